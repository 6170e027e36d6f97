// The attribute store: inherent attributes, resolution of attribute and channel, the pipelines, the
// held-session paths in front of them and registration. A set runs, in order: access, check (only with
// RangeCheck on), coerce, cache compare, write, store with invalidations, status check (only for direct user
// calls). Refusals of access made by driver code (option flags without IVI_VAL_DIRECT_USER_CALL) are returned
// without touching the error record, so that the driver's own record, which names the argument, is the
// session's first error.
#include "attribute_pipeline.h"
#include "status.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "guard.h"
#include "numbers.h"
#include "registry.h"
#include "text.h"

namespace ivi {

namespace {

// ---- Inherent attributes ------------------------------------------------------------------------------

struct InherentAttribute {
  ViAttr id;
  const char* name;
  ViInt32 type;
  IviAttrFlags flags;
};

// Texts that describe the driver or the instrument are set by driver code only. The resource descriptor
// is not writable at all until start-up clears the bit; the error attributes read the error record.
constexpr IviAttrFlags kDriverOnly = IVI_VAL_NOT_USER_WRITABLE;
// This flag stops driver calls as well as user calls. The engine fills such attributes through
// storeValue and storeText, which do not look at flags.
constexpr IviAttrFlags kReadOnly = IVI_VAL_NOT_WRITABLE;

// addInherentAttributes registers these rows in order, each as a session-wide attribute. The type
// in a row must agree with the function that later stores into it, because storeValue and
// storeText pick the slot by their own type and do not compare it with the row.
constexpr InherentAttribute kInherentAttributes[] = {
    {IVI_ATTR_RANGE_CHECK, "IVI_ATTR_RANGE_CHECK", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_QUERY_INSTRUMENT_STATUS, "IVI_ATTR_QUERY_INSTRUMENT_STATUS", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_CACHE, "IVI_ATTR_CACHE", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_SIMULATE, "IVI_ATTR_SIMULATE", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_RECORD_COERCIONS, "IVI_ATTR_RECORD_COERCIONS", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_DRIVER_SETUP, "IVI_ATTR_DRIVER_SETUP", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_INTERCHANGE_CHECK, "IVI_ATTR_INTERCHANGE_CHECK", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_SPY, "IVI_ATTR_SPY", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_USE_SPECIFIC_SIMULATION, "IVI_ATTR_USE_SPECIFIC_SIMULATION", IVI_VAL_BOOLEAN, 0},
    {IVI_ATTR_PRIMARY_ERROR, "IVI_ATTR_PRIMARY_ERROR", IVI_VAL_INT32, kReadOnly},
    {IVI_ATTR_SECONDARY_ERROR, "IVI_ATTR_SECONDARY_ERROR", IVI_VAL_INT32, kReadOnly},
    {IVI_ATTR_ERROR_ELABORATION, "IVI_ATTR_ERROR_ELABORATION", IVI_VAL_STRING, kReadOnly},
    {IVI_ATTR_CHANNEL_COUNT, "IVI_ATTR_CHANNEL_COUNT", IVI_VAL_INT32, kDriverOnly},
    {IVI_ATTR_CLASS_DRIVER_PREFIX, "IVI_ATTR_CLASS_DRIVER_PREFIX", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_PREFIX, "IVI_ATTR_SPECIFIC_DRIVER_PREFIX", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_LOCATOR, "IVI_ATTR_SPECIFIC_DRIVER_LOCATOR", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_IO_RESOURCE_DESCRIPTOR, "IVI_ATTR_IO_RESOURCE_DESCRIPTOR", IVI_VAL_STRING, kReadOnly},
    {IVI_ATTR_LOGICAL_NAME, "IVI_ATTR_LOGICAL_NAME", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_VISA_RM_SESSION, "IVI_ATTR_VISA_RM_SESSION", IVI_VAL_SESSION, kDriverOnly},
    {IVI_ATTR_IO_SESSION, "IVI_ATTR_IO_SESSION", IVI_VAL_SESSION, kDriverOnly},
    {IVI_ATTR_IO_SESSION_TYPE, "IVI_ATTR_IO_SESSION_TYPE", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, "IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS", IVI_VAL_STRING,
     kDriverOnly},
    {IVI_ATTR_GROUP_CAPABILITIES, "IVI_ATTR_GROUP_CAPABILITIES", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_FUNCTION_CAPABILITIES, "IVI_ATTR_FUNCTION_CAPABILITIES", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_ENGINE_MAJOR_VERSION, "IVI_ATTR_ENGINE_MAJOR_VERSION", IVI_VAL_INT32, kReadOnly},
    {IVI_ATTR_ENGINE_MINOR_VERSION, "IVI_ATTR_ENGINE_MINOR_VERSION", IVI_VAL_INT32, kReadOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION, "IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION", IVI_VAL_INT32,
     kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION, "IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION", IVI_VAL_INT32,
     kDriverOnly},
    {IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, "IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION", IVI_VAL_STRING,
     kDriverOnly},
    {IVI_ATTR_INSTRUMENT_MANUFACTURER, "IVI_ATTR_INSTRUMENT_MANUFACTURER", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_INSTRUMENT_MODEL, "IVI_ATTR_INSTRUMENT_MODEL", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_VENDOR, "IVI_ATTR_SPECIFIC_DRIVER_VENDOR", IVI_VAL_STRING, kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION, "IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION", IVI_VAL_STRING,
     kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, "IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION",
     IVI_VAL_INT32, kDriverOnly},
    {IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, "IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION",
     IVI_VAL_INT32, kDriverOnly},
    // The driver's revision text is made without I/O, so its read callback also runs while simulating.
    {IVI_ATTR_SPECIFIC_DRIVER_REVISION, "IVI_ATTR_SPECIFIC_DRIVER_REVISION", IVI_VAL_STRING,
     kDriverOnly | IVI_VAL_USE_CALLBACKS_FOR_SIMULATION},
    {IVI_ATTR_ENGINE_REVISION, "IVI_ATTR_ENGINE_REVISION", IVI_VAL_STRING, kReadOnly},
    {IVI_ATTR_OPC_CALLBACK, "IVI_ATTR_OPC_CALLBACK", IVI_VAL_ADDR, IVI_VAL_HIDDEN},
    {IVI_ATTR_CHECK_STATUS_CALLBACK, "IVI_ATTR_CHECK_STATUS_CALLBACK", IVI_VAL_ADDR, IVI_VAL_HIDDEN},
};

constexpr const char* kEngineRevision = "1.0";

struct TypeName {
  ViInt32 type;
  const char* name;
};
constexpr TypeName kTypeNames[] = {
    {IVI_VAL_INT32, "ViInt32"}, {IVI_VAL_REAL64, "ViReal64"},   {IVI_VAL_STRING, "ViString"},
    {IVI_VAL_ADDR, "ViAddr"},   {IVI_VAL_SESSION, "ViSession"}, {IVI_VAL_BOOLEAN, "ViBoolean"},
    {IVI_VAL_INT64, "ViInt64"},
};

}  // namespace

// The result is never null, so it can go straight into a %s of an error text even for a type value
// that is not in the table.
const char* typeName(ViInt32 type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return "unknown";
}

// Returning the given status lets callers refuse and leave in one statement. With a null target
// nothing is formatted or recorded; the pipeline passes null for driver calls to keep the error
// record untouched.
ViStatus refuse(Session* target, ViStatus status, const char* format, ...) {
  if (target == nullptr) return status;
  char text[kElaborationSize];
  va_list args;
  va_start(args, format);
  formatIntoV(text, sizeof text, format, args);
  va_end(args);
  target->error.set(false, status, 0, text);
  return status;
}

namespace {

// ---- Value types ----------------------------------------------------------------------------------------

struct NoCallback {};

// The callback types and the value slot of each attribute type.
template <ViInt32 Type, typename R, typename W, typename C, typename Co, auto Slot>
struct KindOf {
  // This is the run-time side of the compile-time type: resolve compares it with the attribute's
  // own type. Once they agree, the callback casts and the slot access of the same Kind are valid.
  static constexpr ViInt32 kType = Type;
  using Read = R;
  using Write = W;
  using Check = C;
  using Coerce = Co;
  using Stored = std::remove_reference_t<decltype(std::declval<Instance&>().*Slot)>;
  // Stored is deduced from the member pointer and can differ from the type in the interface. Text
  // arrives as a ViConstString but is held in a string object, so the engine does not depend on
  // the caller's memory after a set.
  static Stored& slot(Instance& i) { return i.*Slot; }
};

// The primary template has no definition, so using the pipeline with a type that has no
// specialisation fails at compile time.
template <typename T>
struct Kind;
template <>
struct Kind<ViInt32> : KindOf<IVI_VAL_INT32, ReadAttrViInt32_CallbackPtr, WriteAttrViInt32_CallbackPtr,
                              CheckAttrViInt32_CallbackPtr, CoerceAttrViInt32_CallbackPtr, &Instance::int32> {
};
template <>
struct Kind<ViReal64>
    : KindOf<IVI_VAL_REAL64, ReadAttrViReal64_CallbackPtr, WriteAttrViReal64_CallbackPtr,
             CheckAttrViReal64_CallbackPtr, CoerceAttrViReal64_CallbackPtr, &Instance::real64> {};
template <>
struct Kind<ViBoolean>
    : KindOf<IVI_VAL_BOOLEAN, ReadAttrViBoolean_CallbackPtr, WriteAttrViBoolean_CallbackPtr,
             CheckAttrViBoolean_CallbackPtr, CoerceAttrViBoolean_CallbackPtr, &Instance::boolean> {};
// Sessions and addresses have no check or coerce callback types. NoCallback makes runCheck and
// runCoerce drop those calls at compile time.
template <>
struct Kind<ViSession> : KindOf<IVI_VAL_SESSION, ReadAttrViSession_CallbackPtr,
                                WriteAttrViSession_CallbackPtr, NoCallback, NoCallback, &Instance::session> {
};
template <>
struct Kind<ViAddr> : KindOf<IVI_VAL_ADDR, ReadAttrViAddr_CallbackPtr, WriteAttrViAddr_CallbackPtr,
                             NoCallback, NoCallback, &Instance::addr> {};
// Specialised for the const pointer, because that is the parameter type of the set and check
// functions. The frames therefore pass ViConstString as the type although their names end in
// ViString.
template <>
struct Kind<ViConstString>
    : KindOf<IVI_VAL_STRING, ReadAttrViString_CallbackPtr, WriteAttrViString_CallbackPtr,
             CheckAttrViString_CallbackPtr, CoerceAttrViString_CallbackPtr, &Instance::text> {};

template <typename T>
constexpr bool kIsText = std::is_same_v<T, ViConstString>;
// These are the same two types that Ivi_SetAttrRangeTable accepts; the two lists must stay in
// agreement.
template <typename T>
constexpr bool kHasTable = std::is_same_v<T, ViInt32> || std::is_same_v<T, ViReal64>;

// The cast restores the type the pointer had before it was erased, and calling it through any
// other type is undefined behaviour. Callers rely on resolve having matched the attribute type
// first, and on the setters having matched it when the callback was stored.
template <typename F>
F callback(AnyCallback any) {
  return reinterpret_cast<F>(any);
}

// Shows a value in coercion records and elaborations.
void showValue(char* area, size_t size, ViReal64 value) {
  formatReal(area, size, value);
}
void showValue(char* area, size_t size, ViConstString value) {
  // At most 100 characters of the text are shown. With two quotes and the terminator that is 103
  // bytes, which fits the 128-byte areas of recordCoercion.
  formatInto(area, size, "\"%.100s\"", value);
}
void showValue(char* area, size_t size, const std::string& value) {
  showValue(area, size, value.c_str());
}
void showValue(char* area, size_t size, ViAddr value) {
  formatInto(area, size, "%p", value);
}
void showValue(char* area, size_t size, ViInt32 value) {
  formatInto(area, size, "%d", static_cast<int>(value));
}
// ViSession is an unsigned 32-bit type in the VISA headers, so session handles are shown by this
// overload too.
void showValue(char* area, size_t size, ViUInt32 value) {
  formatInto(area, size, "%u", static_cast<unsigned>(value));
}
void showValue(char* area, size_t size, ViBoolean value) {
  formatInto(area, size, "%u", static_cast<unsigned>(value));
}

template <typename Stored>
bool sameValue(const Stored& cached, const Stored& value, bool fromRead, ViInt32 precision) {
  if constexpr (std::is_same_v<Stored, ViReal64>) {
    if (fromRead && precision > 0) return compareAtPrecision(precision, cached, value) == 0;
    return cached == value;
  } else {
    return cached == value;
  }
}

// ---- Resolution of attribute and channel ----------------------------------------------------------------

struct Target {
  // The pointers are borrowed from the session. They hold only as long as the attribute lives and
  // its vector of instances is not resized.
  Attribute* attribute = nullptr;
  Instance* instance = nullptr;
  // One index serves two vectors: the identifiers of the repeated capability and the instances of
  // the attribute. It is 0 for a session-wide attribute.
  size_t index = 0;
  const char* channel = "";  // the canonical instance name handed to callbacks; "" for session-wide
};

// Turns an ID and a channel name into a Target, testing in order that the attribute exists, is
// supported, has the expected type and has such an instance. A null record makes refusals silent.
// After a failure the Target may be partly filled and must not be used.
__attribute__((always_inline)) inline ViStatus resolve(Session& s, ViConstString channel, ViAttr id,
                                                       ViInt32 type, Session* record, Target* t) {
  Attribute* a = s.find(id);
  if (a == nullptr) return refuse(record, IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID %u is not known.", id);
  if (a->flags & IVI_VAL_NOT_SUPPORTED) {
    return refuse(record, IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED, "Attribute %s is not supported.",
                  a->name.c_str());
  }
  // Type 0 asks for no type check; selectInstance uses it because it serves attributes of every
  // type.
  if (type != 0 && a->type != type) {
    return refuse(record, IVI_ERROR_TYPES_DO_NOT_MATCH, "Attribute %s is of type %s, not %s.",
                  a->name.c_str(), typeName(a->type), typeName(type));
  }
  const bool empty = channel == nullptr || channel[0] == '\0';
  t->attribute = a;
  // A negative repCap marks a session-wide attribute with one instance. A name given for it is
  // refused rather than ignored.
  if (a->repCap < 0) {
    if (!empty) {
      return refuse(record, IVI_ERROR_UNKNOWN_CHANNEL_NAME,
                    "Attribute %s belongs to no repeated capability; the name '%.64s' is not allowed.",
                    a->name.c_str(), channel);
    }
    t->index = 0;
    t->channel = "";
  } else {
    const RepCap& rc = s.repCaps[static_cast<size_t>(a->repCap)];
    if (empty) {
      // A missing name is accepted only if there is exactly one identifier to choose. With two the
      // choice would be open, and with none there would be no instance at index 0 to point to.
      if (rc.identifiers.size() != 1) {
        return refuse(record, IVI_ERROR_CHANNEL_NAME_REQUIRED, "Attribute %s needs a name of %s.",
                      a->name.c_str(), rc.name.c_str());
      }
      t->index = 0;
    } else {
      // The address compare comes first because it is cheaper than a text compare; names typed by
      // a caller are found by equalsText. With identifiers "1" and "2", the name "2" stops the
      // loop at i = 1, and i equal to the size means that no name matched.
      size_t i = 0;
      // A callback hands back the name the engine gave it: the identifier itself, known by its address.
      while (i < rc.identifiers.size() && rc.identifiers[i].c_str() != channel &&
             !equalsText(rc.identifiers[i], channel)) {
        ++i;
      }
      if (i == rc.identifiers.size()) {
        return refuse(record, IVI_ERROR_UNKNOWN_CHANNEL_NAME, "'%.64s' is not a name of %s (attribute %s).",
                      channel, rc.name.c_str(), a->name.c_str());
      }
      t->index = i;
    }
    // Callbacks get the engine's own identifier and not the caller's string. This is what makes
    // the address compare above succeed when a callback passes the name back in.
    t->channel = rc.identifiers[t->index].c_str();
  }
  // Registration gave the attribute one instance per identifier, in the same order, so the index
  // found among the names is valid here.
  t->instance = &a->instances[t->index];
  return kSuccess;
}

// The values of these three live in the error record and not in their instance slots, so the
// getters must branch off before they would use the cache or a slot.
bool errorAttribute(ViAttr id) {
  return id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR || id == IVI_ATTR_ERROR_ELABORATION;
}

// ---- Check and coerce
// ---------------------------------------------------------------------------------------

template <typename T>
__attribute__((always_inline)) inline ViStatus runCheck(Session* record, const Target& t, ViSession vi,
                                                        T value) {
  Attribute& a = *t.attribute;
  if constexpr (!std::is_same_v<typename Kind<T>::Check, NoCallback>) {
    // A check callback replaces the range table: once one is set, the table is not consulted here.
    // Its status is returned unchanged, so a warning passes through, and the wording of an error
    // is left to the callback.
    if (a.check != nullptr) return callback<typename Kind<T>::Check>(a.check)(vi, t.channel, a.id, value);
  }
  if constexpr (kHasTable<T>) {
    // A table compares doubles, and every 32-bit integer converts to double exactly, so one lookup
    // serves both numeric types.
    if (a.rangeTable != nullptr && !valueInTable(a.rangeTable, static_cast<double>(value))) {
      char shown[64];
      showValue(shown, sizeof shown, value);
      // The last two arguments vanish for a session-wide attribute. With a channel named 1 and a
      // value of 7 the text ends in "on 1."; without a channel it ends after the attribute name.
      return refuse(record, IVI_ERROR_INVALID_VALUE, "Value %s is not valid for attribute %s%s%s.", shown,
                    a.name.c_str(), t.channel[0] != '\0' ? " on " : "", t.channel);
    }
  }
  return kSuccess;
}

// A frame for a string callback's Ivi_SetValInStringCallback, pushed for the callback's duration.
class StringFrameScope {
 public:
  // The session keeps the address of the member frame, so a scope has to stay where it was built.
  // It is used as a local variable around a single callback.
  StringFrameScope(Session& s, ViAttr id) : session_(s), frame_{id, {}, false} {
    s.stringFrames.push_back(&frame_);
  }
  // Removing the last entry is right because scopes nest strictly: an inner callback's scope ends
  // before the outer one. Doing it in the destructor also covers the early returns after a failed
  // callback.
  ~StringFrameScope() { session_.stringFrames.pop_back(); }
  StringFrame& frame() { return frame_; }

 private:
  Session& session_;
  StringFrame frame_;
};

template <typename T>
__attribute__((always_inline)) inline ViStatus runCoerce(Session& s, const Target& t, ViSession vi, T value,
                                                         typename Kind<T>::Stored* coerced) {
  // The coerced value starts as a copy of the desired one. A coerce callback has the first say;
  // without one, a number may be moved by a coerced range table; otherwise the copy stands.
  Attribute& a = *t.attribute;
  if constexpr (kIsText<T>) {
    *coerced = value;
    if (a.coerce != nullptr) {
      StringFrameScope scope(s, a.id);
      const ViStatus status = callback<typename Kind<T>::Coerce>(a.coerce)(vi, t.channel, a.id, value);
      if (status < 0) return status;
      // A callback that handed over no text leaves the desired value in force. The text has to be
      // taken here, before the scope ends and the frame goes with it.
      if (scope.frame().set) *coerced = scope.frame().value;
    }
    return kSuccess;
  } else {
    *coerced = value;
    // The callback finds the desired value already in its output, so one that returns without
    // writing to it means no coercion.
    if constexpr (!std::is_same_v<typename Kind<T>::Coerce, NoCallback>) {
      if (a.coerce != nullptr)
        return callback<typename Kind<T>::Coerce>(a.coerce)(vi, t.channel, a.id, value, coerced);
    }
    if constexpr (kHasTable<T>) {
      double target = 0.0;
      // Only a table of type IVI_VAL_COERCED changes values; other tables merely accept or refuse
      // them in runCheck. If coercedFromTable finds no entry, the value stays as it was.
      if (a.rangeTable != nullptr && a.rangeTable->type == IVI_VAL_COERCED &&
          coercedFromTable(a.rangeTable, static_cast<double>(value), &target)) {
        // The table yields a double. Converting one outside the 32-bit range straight to an
        // integer is undefined in C++, hence the helper for ViInt32.
        if constexpr (std::is_same_v<T, ViInt32>) {
          *coerced = clampToInt32(target);
        } else {
          *coerced = target;
        }
      }
    }
    return kSuccess;
  }
}

template <typename T>
void recordCoercion(Session& s, const Target& t, const T& desired, const typename Kind<T>::Stored& coerced) {
  // The record is built in an area of exactly one queue slot, so its length is limited while
  // formatting and before it is pushed.
  char from[128], to[128], text[TextQueue::kSlotSize];
  showValue(from, sizeof from, desired);
  showValue(to, sizeof to, coerced);
  if (t.channel[0] != '\0') {
    formatInto(text, sizeof text, "Attribute %s on %s was coerced from %s to %s.", t.attribute->name.c_str(),
               t.channel, from, to);
  } else {
    formatInto(text, sizeof text, "Attribute %s was coerced from %s to %s.", t.attribute->name.c_str(), from,
               to);
  }
  s.coercions.push(text);
}

// Only the direct targets are marked. If A invalidates B and B invalidates C, a store into A
// leaves C valid; such a chain needs its own A to C entry.
void invalidateDependents(const Attribute& a, size_t index) {
  for (size_t i = 0; i < a.invalidations.size(); ++i) {
    const Invalidation inv = a.invalidations[i];
    Attribute& target = *inv.target;
    // An index means the same channel only when both attributes belong to the same repeated
    // capability. Then a store at index 1 of four channels drops just instance 1 of the target. In
    // all other cases, even with sameChannel set, every instance of the target is dropped.
    if (inv.sameChannel && a.repCap >= 0 && a.repCap == target.repCap) {
      target.instances[index].valid = false;
    } else {
      for (Instance& instance : target.instances) instance.valid = false;
    }
  }
}

__attribute__((always_inline)) inline bool cacheServes(Session& s, const Attribute& a, const Instance& inst) {
  // An invalid instance or the never-cache flag decides first, so IVI_VAL_NEVER_CACHE wins if both
  // cache flags are set.
  if (!inst.valid || (a.flags & IVI_VAL_NEVER_CACHE)) return false;
  // IVI_VAL_ALWAYS_CACHE overrides the session's IVI_ATTR_CACHE setting, which governs the
  // attributes that carry neither flag.
  return (a.flags & IVI_VAL_ALWAYS_CACHE) || s.boolean(IVI_ATTR_CACHE);
}

// While the session simulates, read and write callbacks are skipped unless the attribute asks for
// them by flag. Check and coerce callbacks do not depend on this and run in simulation too.
bool callbacksRun(Session& s, const Attribute& a) {
  return !s.simulating() || (a.flags & IVI_VAL_USE_CALLBACKS_FOR_SIMULATION);
}

// A session without an operation-complete callback does not wait and succeeds. Callers stop on a
// negative status only, so a warning from the wait does not reach the user.
ViStatus waitForOperationComplete(Session& s, ViSession vi) {
  auto opc = reinterpret_cast<IviOPCCallbackPtr>(s.addrValue(IVI_ATTR_OPC_CALLBACK));
  if (opc == nullptr) return kSuccess;
  return opc(vi, s.sessionValue(IVI_ATTR_IO_SESSION));
}

// ---- The pipelines
// --------------------------------------------------------------------------------------------

// The flags, status and words of one direction of access.
struct AccessRule {
  // This bit binds everyone, driver code included.
  IviAttrFlags notAtAll;
  // This bit matters only for calls that carry IVI_VAL_DIRECT_USER_CALL.
  IviAttrFlags notByUser;
  ViStatus refusal;
  const char* able;  // "writable"
  const char* verb;  // "set"
};
constexpr AccessRule kWriteRule{IVI_VAL_NOT_WRITABLE, IVI_VAL_NOT_USER_WRITABLE,
                                IVI_ERROR_IVI_ATTR_NOT_WRITABLE, "writable", "set"};
constexpr AccessRule kReadRule{IVI_VAL_NOT_READABLE, IVI_VAL_NOT_USER_READABLE,
                               IVI_ERROR_IVI_ATTR_NOT_READABLE, "readable", "read"};

// Whether the attribute may be accessed so, by driver code or (direct) by the user.
__attribute__((always_inline)) inline ViStatus checkAccess(Session* record, const Attribute& a, bool direct,
                                                           const AccessRule& rule) {
  if (a.flags & rule.notAtAll) {
    return refuse(record, rule.refusal, "Attribute %s is not %s.", a.name.c_str(), rule.able);
  }
  if (direct && (a.flags & rule.notByUser)) {
    return refuse(record, rule.refusal, "Attribute %s cannot be %s by the user.", a.name.c_str(), rule.verb);
  }
  return kSuccess;
}
// Shared by set and check, so a value cannot pass a check on an attribute that a set would refuse
// as not writable.
__attribute__((always_inline)) inline ViStatus checkWritable(Session* record, const Attribute& a,
                                                             bool direct) {
  return checkAccess(record, a, direct, kWriteRule);
}

// The access rules of a set, after the attribute and the channel are resolved.
template <typename T>
__attribute__((always_inline)) inline ViStatus checkSetAccess(Session& s, Session* record, const Attribute& a,
                                                              bool direct, T value) {
  // Writability is tested before the value is looked at, so a read-only text attribute reports
  // that it is not writable even when the text is null.
  const ViStatus writable = checkWritable(record, a, direct);
  if (writable < 0) return writable;
  if constexpr (kIsText<T>) {
    if (value == nullptr) {
      return refuse(record, IVI_ERROR_NULL_POINTER, "Null address for the value of attribute %s.",
                    a.name.c_str());
    }
  } else if constexpr (std::is_same_v<T, ViBoolean>) {
    // Simulation can be switched on but not off again, and this holds for driver code as well as
    // for the user. Storing false in a session that does not simulate is allowed.
    if (a.id == IVI_ATTR_SIMULATE && value == VI_FALSE && s.simulating()) {
      return refuse(record, IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE,
                    "Simulation cannot be turned off in a session that simulates.");
    }
  }
  return kSuccess;
}

// The value is taken as given: no check, no coercion, no write, and no dependent attribute is
// invalidated. The valid mark is set even under IVI_VAL_NEVER_CACHE, because cacheServes tests
// that flag on its own.
template <typename T>
void storeCacheOnly(Instance& inst, T value) {
  Kind<T>::slot(inst) = value;
  inst.valid = true;
  inst.fromRead = false;
}

// What a held-session path gives when the call needs the whole pipeline; never leaves the engine.
constexpr ViStatus kUsePipeline = 1;

// A cache-only store of a number on a held session (driver code storing what it has just read): the same
// resolution, access rules and records as the pipeline, without its frame, lock or reference.
template <typename T>
__attribute__((always_inline)) inline ViStatus storeOnHeldSession(ViSession vi, ViConstString channel,
                                                                  ViAttr id, ViInt32 optionFlags, T value) {
  if constexpr (kIsText<T>) {
    return kUsePipeline;  // a text store allocates: it runs in the pipeline's guard
  } else {
    // Every other kind of set may call into the driver, which needs the full pipeline.
    if (!(optionFlags & IVI_VAL_SET_CACHE_ONLY)) return kUsePipeline;
    Session* held = heldSession(vi);
    if (held == nullptr) return kUsePipeline;
    const bool direct = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
    Session* record = direct ? held : nullptr;
    Target t;
    // These steps repeat the start of setValue, up to its own cache-only branch. A new access rule
    // belongs in resolve or checkSetAccess, where both paths pick it up.
    ViStatus status = resolve(*held, channel, id, Kind<T>::kType, record, &t);
    if (status < 0) return status;
    status = checkSetAccess(*held, record, *t.attribute, direct, value);
    if (status < 0) return status;
    storeCacheOnly(*t.instance, value);
    return kSuccess;
  }
}

// The full pipeline, out of line so that the held-session paths in front of it need no frame of its size.
template <typename T>
__attribute__((noinline)) ViStatus setValue(ViSession vi, ViConstString channel, ViAttr id,
                                            ViInt32 optionFlags, T value) {
  using K = Kind<T>;
  // Everything below reaches the session through this object, so it must stay alive until the
  // function returns.
  SessionAccess access(vi);
  if (!access) return access.status();
  Session& s = access.session();
  const bool direct = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
  Session* record = direct ? &s : nullptr;

  // 1. access
  Target t;
  ViStatus status = resolve(s, channel, id, K::kType, record, &t);
  if (status < 0) return status;
  Attribute& a = *t.attribute;
  Instance& inst = *t.instance;
  status = checkSetAccess(s, record, a, direct, value);
  if (status < 0) return status;
  // Cache-only stores end up here when the session is not held or the value is text. They have
  // passed the access rules and skip all later steps, even the invalidation of dependents.
  if (optionFlags & IVI_VAL_SET_CACHE_ONLY) {
    storeCacheOnly(inst, value);
    return kSuccess;
  }

  // 2. check, 3. coerce
  if (s.boolean(IVI_ATTR_RANGE_CHECK)) {
    // The check sees the value as the caller gave it, before coercion, so a table or callback has
    // to accept the values it expects to be coerced later.
    status = runCheck(record, t, vi, value);
    if (status < 0) return status;
  }
  typename K::Stored coerced{};
  status = runCoerce(s, t, vi, value, &coerced);
  if (status < 0) return status;
  // A callback may have closed the session. The flag is tested before more of its state is used,
  // so a closed session gives an invalid handle and no further work.
  if (s.disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
  // The coercion is recorded before the cache compare and the write, so it appears in the queue
  // even when the cache makes the write unnecessary or the write fails.
  if (s.boolean(IVI_ATTR_RECORD_COERCIONS)) {
    bool changed;
    if constexpr (kIsText<T>) {
      changed = coerced != value;
    } else {
      changed = !(coerced == value);
    }
    if (changed) recordCoercion(s, t, value, coerced);
  }

  // 4. cache compare
  if (cacheServes(s, a, inst) && sameValue(K::slot(inst), coerced, inst.fromRead, a.comparePrecision)) {
    return kSuccess;
  }

  // 5. write
  ViStatus warning = kSuccess;
  // Tells a value that reached the write callback from one that was only stored, as happens while
  // simulating or without a callback.
  bool wrote = false;
  if (a.write != nullptr && callbacksRun(s, a)) {
    // Set before the call, so that a failed write also leaves the instrument's status waiting for
    // a check.
    s.needToCheckStatus = true;
    const ViSession io = s.sessionValue(IVI_ATTR_IO_SESSION);
    if constexpr (kIsText<T>) {
      status = callback<typename K::Write>(a.write)(vi, io, t.channel, id, coerced.c_str());
    } else {
      status = callback<typename K::Write>(a.write)(vi, io, t.channel, id, coerced);
    }
    // Tested before the status, so a session closed by its own callback always reports the invalid
    // handle, whatever the callback returned.
    if (s.disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (status < 0) return status;
    // A positive status is a warning. It is kept apart because status is reused by the steps
    // below, and it is returned once the set is complete.
    warning = status;
    wrote = true;
    if (a.flags & IVI_VAL_WAIT_FOR_OPC_AFTER_WRITES) {
      status = waitForOperationComplete(s, vi);
      if (status < 0) return status;
    }
  }

  // 6. store and invalidate
  K::slot(inst) = std::move(coerced);
  // The stored value is kept but not trusted in two cases: the attribute is never cached, or the
  // instrument itself may have altered what was written. In the second case the next get must ask
  // the instrument for the value really in force. While simulating, wrote stays false, so the
  // value remains valid because no instrument could change it.
  inst.valid = !(a.flags & IVI_VAL_NEVER_CACHE) && !(wrote && (a.flags & IVI_VAL_COERCEABLE_ONLY_BY_INSTR));
  // The value is now the engine's own, so the next cache compare is exact and ignores the compare
  // precision.
  inst.fromRead = false;
  // Runs after the store and only when the value was not already served by the cache, so repeating
  // a set does not cost the dependents their cached values.
  invalidateDependents(a, t.index);

  // 7. status check after a direct user call
  if (direct && s.needToCheckStatus && s.boolean(IVI_ATTR_QUERY_INSTRUMENT_STATUS) && !s.simulating() &&
      !(a.flags & IVI_VAL_DONT_CHECK_STATUS)) {
    auto check = reinterpret_cast<IviCheckStatusCallbackPtr>(s.addrValue(IVI_ATTR_CHECK_STATUS_CALLBACK));
    if (check != nullptr) {
      // Writes made by driver code raise needToCheckStatus but never check it themselves. A direct
      // user call that leads to several of them therefore ends in one status query. The flag is
      // lowered only when the query succeeds, so after an error the next direct set that writes
      // queries again.
      status = check(vi, s.sessionValue(IVI_ATTR_IO_SESSION));
      if (s.disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
      if (status < 0) return status;
      s.needToCheckStatus = false;
    }
  }
  return warning;
}

// Brings the instance up to date for a get: the cache when it serves, else the read callback, else the
// stored value.
template <typename T>
ViStatus refresh(Session& s, const Target& t, ViSession vi) {
  using K = Kind<T>;
  Attribute& a = *t.attribute;
  Instance& inst = *t.instance;
  // Any one of these leaves the slot as the answer: a usable cached value, no read callback, or a
  // simulating session whose attribute does not ask for callbacks.
  if (cacheServes(s, a, inst) || a.read == nullptr || !callbacksRun(s, a)) return kSuccess;
  ViStatus status;
  if (a.flags & IVI_VAL_WAIT_FOR_OPC_BEFORE_READS) {
    status = waitForOperationComplete(s, vi);
    if (status < 0) return status;
  }
  const ViSession io = s.sessionValue(IVI_ATTR_IO_SESSION);
  if constexpr (kIsText<T>) {
    // The callback receives the present text as input and gives the new one through the frame. If
    // it gives none, the present text stays and counts as the result of this read.
    StringFrameScope scope(s, a.id);
    status = callback<typename K::Read>(a.read)(vi, io, t.channel, a.id, inst.text.c_str());
    if (s.disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (status < 0) return status;
    if (scope.frame().set) inst.text = std::move(scope.frame().value);
  } else {
    // The callback works on a copy, so a failed read leaves the stored value untouched. The copy
    // also gives it the present value to start from.
    typename K::Stored value = K::slot(inst);
    status = callback<typename K::Read>(a.read)(vi, io, t.channel, a.id, &value);
    if (s.disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (status < 0) return status;
    K::slot(inst) = value;
  }
  // The slot holds the fresh value even when it is not marked valid, and the caller copies it out
  // straight after this call. A never-cached attribute thus returns what was just read and is read
  // again next time.
  inst.valid = !(a.flags & IVI_VAL_NEVER_CACHE);
  // Makes the next set of a ViReal64 compare at the attribute's precision, since this value came
  // through the instrument.
  inst.fromRead = true;
  return status;
}

// Access checks of a get; the error attributes are answered from the record by the callers.
__attribute__((always_inline)) inline ViStatus resolveForGet(Session& s, ViConstString channel, ViAttr id,
                                                             ViInt32 type, bool direct, Target* t) {
  Session* record = direct ? &s : nullptr;
  const ViStatus status = resolve(s, channel, id, type, record, t);
  if (status < 0) return status;
  const Attribute& a = *t->attribute;
  // The error attributes stay readable whatever their flags say, so a caller can always find out
  // what failed.
  if (errorAttribute(id)) return kSuccess;
  return checkAccess(record, a, direct, kReadRule);
}

// A get on a held session that the cache (or the stored value) answers without a callback: the same
// resolution, access rules and records as the pipeline, without its frame, lock or reference.
template <typename T>
__attribute__((always_inline)) inline ViStatus getOnHeldSession(ViSession vi, ViConstString channel,
                                                                ViAttr id, bool direct, T* out) {
  Session* held = heldSession(vi);
  // A null output goes to the pipeline, which composes the refusal. The error attributes go there
  // because their slots do not hold the live values.
  if (held == nullptr || out == nullptr || errorAttribute(id)) return kUsePipeline;
  Session& s = *held;
  Target t;
  const ViStatus status = resolveForGet(s, channel, id, Kind<T>::kType, direct, &t);
  if (status < 0) return status;
  const Attribute& a = *t.attribute;
  // This is the opposite of the early return in refresh: a callback would have to run. The two
  // conditions must change together, or this path would hand out a stale slot where the pipeline
  // would read.
  if (!cacheServes(s, a, *t.instance) && a.read != nullptr && callbacksRun(s, a)) return kUsePipeline;
  *out = Kind<T>::slot(*t.instance);
  return kSuccess;
}

template <typename T>
__attribute__((noinline)) ViStatus getValue(ViSession vi, ViConstString channel, ViAttr id,
                                            ViInt32 optionFlags, T* out) {
  const bool direct = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
  if constexpr (std::is_same_v<T, ViInt32>) {
    // Without a session there is no session record, so handle 0 reads the record of the calling
    // thread. Only the numeric error codes are answered this way here; the elaboration is text and
    // is handled in getText.
    if (vi == 0 && (id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR)) {
      if (out == nullptr) return IVI_ERROR_NULL_POINTER;
      const ErrorRecord& r = threadErrorRecord();
      *out = id == IVI_ATTR_PRIMARY_ERROR ? r.primary : r.secondary;
      return kSuccess;
    }
  }
  SessionAccess access(vi);
  if (!access) return access.status();
  Session& s = access.session();
  // Tested before resolution, so the message can name the attribute only by its ID.
  if (out == nullptr) {
    return refuse(direct ? &s : nullptr, IVI_ERROR_NULL_POINTER,
                  "Null address for the value of attribute %u.", id);
  }
  Target t;
  ViStatus status = resolveForGet(s, channel, id, Kind<T>::kType, direct, &t);
  if (status < 0) return status;
  if constexpr (std::is_same_v<T, ViInt32>) {
    // Answered from the live record before refresh, so reading an error never runs a callback or
    // depends on the cache.
    if (id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR) {
      *out = id == IVI_ATTR_PRIMARY_ERROR ? s.error.primary : s.error.secondary;
      return kSuccess;
    }
  }
  status = refresh<T>(s, t, vi);
  if (status < 0) return status;
  *out = Kind<T>::slot(*t.instance);
  // A warning from the read callback is passed on together with the value.
  return status;
}

ViStatus getText(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, ViInt32 bufSize,
                 ViChar* value) {
  const bool direct = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
  // As in getValue, handle 0 asks for the calling thread's record and needs no session.
  if (vi == 0 && id == IVI_ATTR_ERROR_ELABORATION)
    return handOutText(threadErrorRecord().elaboration, bufSize, value);
  SessionAccess access(vi);
  if (!access) return access.status();
  Session& s = access.session();
  Target t;
  ViStatus status = resolveForGet(s, channel, id, IVI_VAL_STRING, direct, &t);
  if (status < 0) return status;
  // Both buffer tests come before refresh, so a call with an unusable buffer does not trigger a
  // read from the instrument. A null buffer is accepted when the size is 0.
  if (bufSize < 0) {
    return refuse(direct ? &s : nullptr, IVI_ERROR_INVALID_VALUE, "Buffer size %d is negative.",
                  static_cast<int>(bufSize));
  }
  if (bufSize > 0 && value == nullptr) {
    return refuse(direct ? &s : nullptr, IVI_ERROR_NULL_POINTER,
                  "Null address for the value of attribute %s.", t.attribute->name.c_str());
  }
  if (id == IVI_ATTR_ERROR_ELABORATION) return handOutText(s.error.elaboration, bufSize, value);
  status = refresh<ViConstString>(s, t, vi);
  if (status < 0) return status;
  const ViStatus handed = handOutText(t.instance->text, bufSize, value);
  // The outcome of handing out the text comes first, so the caller learns of it even if the read
  // gave a warning. The warning is returned only when the text was handed out with plain success.
  return handed != kSuccess ? handed : status;
}

template <typename T>
ViStatus checkValue(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T value) {
  // Runs the access and check steps of a set and nothing after them: no coercion, write or change
  // to the cache.
  SessionAccess access(vi);
  if (!access) return access.status();
  Session& s = access.session();
  const bool direct = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
  Session* record = direct ? &s : nullptr;
  Target t;
  ViStatus status = resolve(s, channel, id, Kind<T>::kType, record, &t);
  if (status < 0) return status;
  status = checkWritable(record, *t.attribute, direct);
  if (status < 0) return status;
  if constexpr (kIsText<T>) {
    if (value == nullptr) return refuse(record, IVI_ERROR_NULL_POINTER, "Null address for the value.");
  }
  // The check runs whether or not IVI_ATTR_RANGE_CHECK is on, because the caller asked for it
  // explicitly.
  return runCheck(record, t, vi, value);
}

// The engine's own store, past flags, checks and invalidations. T has to match the registered
// type, which is not compared here. Only instance 0 is filled, which is the whole of a
// session-wide attribute, and an unknown ID is ignored without an error.
template <typename T>
void storeValue(Session& s, ViAttr id, const T& value) {
  if (Attribute* a = s.find(id)) {
    Kind<T>::slot(a->instances[0]) = value;
    a->instances[0].valid = true;
  }
}

}  // namespace

// ---- Entry points of the C interface --------------------------------------------------------------------

template <typename T>
ViStatus setAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T value) {
  // The short path runs outside guarded, which is why it leaves text, whose store may allocate and
  // throw, to the pipeline. It returns success, a negative error or kUsePipeline, so the positive
  // marker cannot be mistaken for a result.
  const ViStatus held = storeOnHeldSession(vi, channel, id, optionFlags, value);
  if (held != kUsePipeline) return held;
  return guarded([&] { return setValue<T>(vi, channel, id, optionFlags, value); });
}

template <typename T>
ViStatus getAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T* value) {
  // The short path calls no driver callback, so it has no warning to report. A get that needs the
  // read callback falls through to getValue.
  const ViStatus held =
      getOnHeldSession(vi, channel, id, (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0, value);
  if (held != kUsePipeline) return held;
  return guarded([&] { return getValue<T>(vi, channel, id, optionFlags, value); });
}

ViStatus getTextAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags,
                          ViInt32 bufSize, ViChar* value) {
  // Text gets have no held-session path and go through the guard every time.
  return guarded([&] { return getText(vi, channel, id, optionFlags, bufSize, value); });
}

template <typename T>
ViStatus checkAttribute(ViSession vi, ViConstString channel, ViAttr id, ViInt32 optionFlags, T value) {
  return guarded([&] { return checkValue<T>(vi, channel, id, optionFlags, value); });
}

ViStatus selectInstance(Session& s, ViConstString channel, ViAttr id, Attribute** attribute,
                        Instance** instance) {
  Target t;
  // Refusals are recorded in the session here, whether a user or the driver called, because there
  // are no option flags to tell them apart.
  const ViStatus status = resolve(s, channel, id, 0, &s, &t);
  if (status < 0) return status;
  *attribute = t.attribute;
  *instance = t.instance;
  return kSuccess;
}

template <typename T>
ViStatus addTyped(ViSession vi, ViConstString repCapName, bool repeated, ViAttr id, ViConstString name,
                  T defaultValue, IviAttrFlags flags, AnyCallback read, AnyCallback write,
                  const IviRangeTable* rangeTable, ViInt32 precision) {
  SessionAccess access(vi);
  if (!access) return access.status();
  Session& s = access.session();
  // -1 stands for session-wide and is also what findRepCap gives for an unknown name. Hence the
  // failure test sits inside the branch for repeated attributes.
  int repCap = -1;
  if (repeated) {
    repCap = s.findRepCap(repCapName);
    if (repCap < 0) {
      return refuse(&s, IVI_ERROR_INVALID_PARAMETER, "Unknown repeated capability '%.64s' for attribute %u.",
                    repCapName == nullptr ? "" : repCapName, id);
    }
  }
  Attribute* a = nullptr;
  const ViStatus status = addAttribute(s, repCap, id, name, Kind<T>::kType, flags, &a);
  if (status < 0) return status;
  // Each instance starts with the same default, and a null text becomes an empty one. The valid
  // mark is not set here, so the default does not claim to be a value known from the instrument.
  for (Instance& inst : a->instances) {
    if constexpr (kIsText<T>) {
      inst.text = defaultValue == nullptr ? "" : defaultValue;
    } else {
      Kind<T>::slot(inst) = defaultValue;
    }
  }
  // Check and coerce callbacks are not part of registration; drivers add them afterwards through
  // the setter functions.
  a->read = read;
  a->write = write;
  a->rangeTable = rangeTable;
  a->comparePrecision = precision;
  return kSuccess;
}

// The templates are defined in this file but called from attribute_api.cpp, so each combination
// used there has to be instantiated here.
template ViStatus setAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViInt32);
template ViStatus setAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViReal64);
template ViStatus setAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViConstString);
template ViStatus setAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViBoolean);
template ViStatus setAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViSession);
template ViStatus setAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViAddr);
// There is no ViConstString among the gets, because text is fetched through getTextAttribute with
// a buffer size.
template ViStatus getAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViInt32*);
template ViStatus getAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViReal64*);
template ViStatus getAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViBoolean*);
template ViStatus getAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViSession*);
template ViStatus getAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViAddr*);
template ViStatus checkAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViInt32);
template ViStatus checkAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViReal64);
template ViStatus checkAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViConstString);
template ViStatus checkAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViBoolean);
template ViStatus checkAttribute(ViSession, ViConstString, ViAttr, ViInt32, ViSession);
#define KT_IVI_ADD_TYPED(Type)                                                                          \
  template ViStatus addTyped(ViSession, ViConstString, bool, ViAttr, ViConstString, Type, IviAttrFlags, \
                             AnyCallback, AnyCallback, const IviRangeTable*, ViInt32);
KT_IVI_ADD_TYPED(ViInt32)
KT_IVI_ADD_TYPED(ViReal64)
KT_IVI_ADD_TYPED(ViConstString)
KT_IVI_ADD_TYPED(ViBoolean)
KT_IVI_ADD_TYPED(ViSession)
KT_IVI_ADD_TYPED(ViAddr)
#undef KT_IVI_ADD_TYPED

// ---- Registration ----------------------------------------------------------------------------------------

int Session::findRepCap(const char* name) const {
  // A null name counts as unknown, so addTyped can refuse it with a message instead of passing
  // null to strcmp.
  if (name == nullptr) return -1;
  for (size_t i = 0; i < repCaps.size(); ++i) {
    // The position in the vector is stored in each attribute as its repCap, so existing entries
    // must keep their places.
    if (std::strcmp(repCaps[i].name.c_str(), name) == 0) return static_cast<int>(i);
  }
  return -1;
}

ViStatus addAttribute(Session& s, int repCap, ViAttr id, const char* name, ViInt32 type, IviAttrFlags flags,
                      Attribute** added) {
  // IDs are unique over the whole session, across all repeated capabilities, because find looks up
  // by ID alone.
  if (const Attribute* existing = s.find(id)) {
    return refuse(&s, IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID %u is already registered as %s.", id,
                  existing->name.c_str());
  }
  // Each attribute is allocated on its own, so its address stays the same when the vector of
  // attributes grows. The ID index, the invalidation lists and the hot pointers all rely on this.
  auto attribute = std::make_unique<Attribute>();
  attribute->id = id;
  attribute->name = name == nullptr ? "" : name;
  attribute->type = type;
  attribute->flags = flags;
  attribute->repCap = repCap;
  // The number of instances is taken from the identifiers known now. The names of a repeated
  // capability have to be in place before its attributes are added, or the index found by resolve
  // would not fit the instances.
  const size_t count = repCap < 0 ? 1 : s.repCaps[static_cast<size_t>(repCap)].identifiers.size();
  attribute->instances.resize(count);
  *added = attribute.get();
  const int hot = Session::hotSlot(id);
  // A shortcut to the first instance for the IDs that have a hot slot. It stays good only while
  // the instances are not resized. With no identifiers there is no first instance to point to.
  if (hot >= 0 && count > 0) s.hot[static_cast<size_t>(hot)] = &attribute->instances[0];
  // The caller's pointer was taken before this move, which empties the local one. The attribute
  // must join the vector before it is indexed, because indexAttribute sizes the table by the
  // number of attributes.
  s.attributes.push_back(std::move(attribute));
  s.indexAttribute(*added);
  return kSuccess;
}

void Session::indexAttribute(Attribute* attribute) {
  auto place = [this](Attribute* a) {
    // Collisions are settled by stepping to the next free slot, wrapping at the end through the
    // mask. That works only for a capacity that is a power of two, and the loop ends because the
    // table always has free slots.
    uint32_t i = idHome(a->id);
    while (idSlots[i].attribute != nullptr) i = (i + 1) & idMask;
    idSlots[i] = {a->id, a};
  };
  // The new attribute is already counted. With 64 slots the test is 16 * 4 = 64, not greater, so
  // 16 attributes fit; the 17th gives 68 and doubles the table to 128.
  if (attributes.size() * 4 > size_t{idMask} + 1) {
    // Grow to keep the table at most a quarter full, and place every attribute again.
    const uint32_t capacity = (idMask + 1) * 2;
    // The trailing parentheses clear the new slots, and a null attribute is what marks a slot as
    // free for the probe above.
    idSlots.reset(new IdSlot[capacity]());
    idMask = capacity - 1;
    // Mask and shift describe the same capacity and change together, before any attribute is
    // placed again, since home positions depend on the table size.
    --idShift;
    for (const std::unique_ptr<Attribute>& a : attributes) {
      // The new attribute is skipped because the last line places it in either case; otherwise it
      // would take two slots after a growth.
      if (a.get() != attribute) place(a.get());
    }
  }
  place(attribute);
}

ViStatus addInherentAttributes(Session& s, const char* prefix) {
  for (const InherentAttribute& inherent : kInherentAttributes) {
    Attribute* a = nullptr;
    // Every inherent attribute is session-wide, hence the -1. The first failure ends the
    // registration and is handed to the caller.
    const ViStatus status =
        addAttribute(s, -1, inherent.id, inherent.name, inherent.type, inherent.flags, &a);
    if (status < 0) return status;
  }
  // The stores have to follow the loop, as an ID that is not yet registered would be passed over
  // in silence. They also get past the flags, which would refuse even driver code for the engine
  // attributes.
  storeText(s, IVI_ATTR_SPECIFIC_DRIVER_PREFIX, prefix == nullptr ? "" : prefix);
  storeText(s, IVI_ATTR_IO_SESSION_TYPE, "VISA");
  storeText(s, IVI_ATTR_ENGINE_REVISION, kEngineRevision);
  storeValue<ViInt32>(s, IVI_ATTR_ENGINE_MAJOR_VERSION, IVI_ENGINE_MAJOR_VERSION_VALUE);
  storeValue<ViInt32>(s, IVI_ATTR_ENGINE_MINOR_VERSION, IVI_ENGINE_MINOR_VERSION_VALUE);
  return kSuccess;
}

// Maps to the two VISA constants, so the slot always holds exactly VI_TRUE or VI_FALSE and an
// equality compare in the cache is reliable.
void storeBoolean(Session& s, ViAttr id, bool value) {
  storeValue<ViBoolean>(s, id, value ? VI_TRUE : VI_FALSE);
}
void storeSession(Session& s, ViAttr id, ViSession value) {
  storeValue<ViSession>(s, id, value);
}
// The text must not be null, because assigning a null pointer to a string is undefined; a caller
// with an optional text replaces it first, as is done for the prefix. As in storeValue, only the
// first instance is filled and an unknown ID is ignored.
void storeText(Session& s, ViAttr id, const char* value) {
  if (Attribute* a = s.find(id)) {
    a->instances[0].text = value;
    a->instances[0].valid = true;
  }
}

}  // namespace ivi
