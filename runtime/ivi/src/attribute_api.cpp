// The C interface of the attribute store: registration, callbacks, flags and range tables, the typed
// set, get and check frames, invalidation. Each frame hands its call to the pipeline
// (attribute_pipeline.cpp); no exception leaves a frame.
#include "attribute_pipeline.h"

#include "guard.h"
#include "registry.h"
#include "text.h"

using namespace ivi;

namespace {

// The slot is a pointer to member, so this one function serves the read, write, check and coerce
// setters alike. The type test has to come before the assignment: an AnyCallback no longer carries
// its signature, and the pipeline casts it back by the attribute's value type. A ViReal64 callback
// stored on a ViInt32 attribute would later be called through the wrong function type.
ViStatus setCallback(ViSession vi, ViAttr id, ViInt32 type, AnyCallback Attribute::*slot, AnyCallback fn) {
  return withAttribute(vi, id, [&](Session& s, Attribute& a) {
    if (a.type != type) {
      return refuse(&s, IVI_ERROR_TYPES_DO_NOT_MATCH, "Attribute %s is of type %s, not %s.", a.name.c_str(),
                    typeName(a.type), typeName(type));
    }
    a.*slot = fn;
    return kSuccess;
  });
}

}  // namespace

extern "C" {

// ---- Registration ----------------------------------------------------------------------------------------

// The registration frames: Ivi_Add[Repeated]Attribute<Suffix>. RepCapParams and TableParams are
// parenthesised parameter lists, each empty or beginning with a comma; KT_IVI_PARAMS unwraps them.
#define KT_IVI_PARAMS(...) __VA_ARGS__
// Suffix and Type are separate because they differ for text: the suffix ViString builds the
// function name and the callback type names, while Type is ViConstString and selects the addTyped
// instantiation. The callbacks stay typed in the parameter list, so the compiler checks the
// caller's signatures, and they are erased by anyCallback only on the way into addTyped.
#define KT_IVI_ADD(Repeated, RepCapParams, repCap, repeated, Suffix, Type, TableParams, table, precision) \
  ViStatus _VI_FUNC Ivi_Add##Repeated##Attribute##Suffix(                                                 \
      ViSession vi KT_IVI_PARAMS RepCapParams, ViAttr attributeId, ViConstString attributeName,           \
      Type defaultValue, IviAttrFlags flags, ReadAttr##Suffix##_CallbackPtr readCallback,                 \
      WriteAttr##Suffix##_CallbackPtr writeCallback KT_IVI_PARAMS TableParams) {                          \
    return guarded([&] {                                                                                  \
      return addTyped<Type>(vi, repCap, repeated, attributeId, attributeName, defaultValue, flags,        \
                            anyCallback(readCallback), anyCallback(writeCallback), table, precision);     \
    });                                                                                                   \
  }

// An empty first argument pastes to nothing, so this line yields Ivi_AddAttributeViInt32, while
// the lines with Repeated yield Ivi_AddRepeatedAttribute names. The closing 0 is the compare
// precision, which has a meaning for ViReal64 only.
KT_IVI_ADD(, (), nullptr, false, ViInt32, ViInt32, (, IviRangeTablePtr rangeTable), rangeTable, 0)
KT_IVI_ADD(, (), nullptr, false, ViReal64, ViReal64,
           (, IviRangeTablePtr rangeTable, ViInt32 comparePrecision), rangeTable, comparePrecision)
KT_IVI_ADD(, (), nullptr, false, ViString, ViConstString, (), nullptr, 0)
KT_IVI_ADD(, (), nullptr, false, ViBoolean, ViBoolean, (), nullptr, 0)
KT_IVI_ADD(, (), nullptr, false, ViSession, ViSession, (), nullptr, 0)
KT_IVI_ADD(, (), nullptr, false, ViAddr, ViAddr, (), nullptr, 0)
KT_IVI_ADD(Repeated, (, ViConstString repCapName), repCapName, true, ViInt32, ViInt32,
           (, IviRangeTablePtr rangeTable), rangeTable, 0)
KT_IVI_ADD(Repeated, (, ViConstString repCapName), repCapName, true, ViReal64, ViReal64,
           (, IviRangeTablePtr rangeTable, ViInt32 comparePrecision), rangeTable, comparePrecision)
KT_IVI_ADD(Repeated, (, ViConstString repCapName), repCapName, true, ViString, ViConstString, (), nullptr, 0)
KT_IVI_ADD(Repeated, (, ViConstString repCapName), repCapName, true, ViBoolean, ViBoolean, (), nullptr, 0)
#undef KT_IVI_ADD
#undef KT_IVI_PARAMS

#define KT_IVI_CALLBACK_SETTER(Function, Type, Slot, CallbackType, Value)                         \
  ViStatus _VI_FUNC Function(ViSession vi, ViAttr attributeId, CallbackType Value) {              \
    return guarded([&] { return setCallback(vi, attributeId, Type, Slot, anyCallback(Value)); }); \
  }

KT_IVI_CALLBACK_SETTER(Ivi_SetAttrReadCallbackViInt32, IVI_VAL_INT32, &Attribute::read,
                       ReadAttrViInt32_CallbackPtr, readCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrWriteCallbackViInt32, IVI_VAL_INT32, &Attribute::write,
                       WriteAttrViInt32_CallbackPtr, writeCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrCheckCallbackViInt32, IVI_VAL_INT32, &Attribute::check,
                       CheckAttrViInt32_CallbackPtr, checkCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrCoerceCallbackViInt32, IVI_VAL_INT32, &Attribute::coerce,
                       CoerceAttrViInt32_CallbackPtr, coerceCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrReadCallbackViReal64, IVI_VAL_REAL64, &Attribute::read,
                       ReadAttrViReal64_CallbackPtr, readCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrWriteCallbackViReal64, IVI_VAL_REAL64, &Attribute::write,
                       WriteAttrViReal64_CallbackPtr, writeCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrCheckCallbackViReal64, IVI_VAL_REAL64, &Attribute::check,
                       CheckAttrViReal64_CallbackPtr, checkCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrCoerceCallbackViReal64, IVI_VAL_REAL64, &Attribute::coerce,
                       CoerceAttrViReal64_CallbackPtr, coerceCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrReadCallbackViString, IVI_VAL_STRING, &Attribute::read,
                       ReadAttrViString_CallbackPtr, readCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrWriteCallbackViString, IVI_VAL_STRING, &Attribute::write,
                       WriteAttrViString_CallbackPtr, writeCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrReadCallbackViBoolean, IVI_VAL_BOOLEAN, &Attribute::read,
                       ReadAttrViBoolean_CallbackPtr, readCallback)
KT_IVI_CALLBACK_SETTER(Ivi_SetAttrWriteCallbackViBoolean, IVI_VAL_BOOLEAN, &Attribute::write,
                       WriteAttrViBoolean_CallbackPtr, writeCallback)
#undef KT_IVI_CALLBACK_SETTER

ViStatus _VI_FUNC Ivi_SetAttrRangeTable(ViSession vi, ViAttr attributeId, IviRangeTablePtr rangeTable) {
  // Only the two numeric types are accepted, since the pipeline consults a table for ViInt32 and
  // ViReal64 values alone. The value already stored is not tested against the new table.
  return withAttribute(vi, attributeId, [&](Session& s, Attribute& a) {
    if (a.type != IVI_VAL_INT32 && a.type != IVI_VAL_REAL64) {
      return refuse(&s, IVI_ERROR_TYPES_DO_NOT_MATCH, "Attribute %s of type %s takes no range table.",
                    a.name.c_str(), typeName(a.type));
    }
    // The pointer itself is stored, so the table must outlive its use by the attribute, and later
    // changes to its contents take effect at once. A null pointer removes the table, and the
    // pipeline then neither checks nor coerces by range.
    a.rangeTable = rangeTable;
    return kSuccess;
  });
}

// The precision matters in the cache compare of a later set, and there only when the cached value
// came from a read callback. Zero or a negative number means an exact compare.
ViStatus _VI_FUNC Ivi_SetAttrComparePrecision(ViSession vi, ViAttr attributeId, ViInt32 comparePrecision) {
  return withAttribute(vi, attributeId, [&](Session& s, Attribute& a) {
    if (a.type != IVI_VAL_REAL64) {
      return refuse(&s, IVI_ERROR_TYPES_DO_NOT_MATCH, "Attribute %s of type %s has no compare precision.",
                    a.name.c_str(), typeName(a.type));
    }
    a.comparePrecision = comparePrecision;
    return kSuccess;
  });
}

// The dependency runs one way: a store into attr marks the cached value of invalidateAttr as
// stale, not the reverse. Both attributes must be registered before this call, because the target
// is kept as a pointer and not looked up again by ID.
ViStatus _VI_FUNC Ivi_AddAttributeInvalidation(ViSession vi, ViAttr attr, ViAttr invalidateAttr,
                                               ViBoolean onlyThisChannel) {
  return withAttribute(vi, attr, [&](Session& s, Attribute& a) {
    Attribute* target = s.find(invalidateAttr);
    if (target == nullptr) {
      return refuse(&s, IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID %u is not known.", invalidateAttr);
    }
    // Each target is listed once per attribute. Repeating a pair succeeds and leaves the first
    // entry as it is, including its onlyThisChannel setting.
    for (const Invalidation& inv : a.invalidations) {
      if (inv.target == target) return kSuccess;
    }
    // Comparing with VI_FALSE lets every nonzero ViBoolean count as true.
    a.invalidations.push_back({target, onlyThisChannel != VI_FALSE});
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_GetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags* flags) {
  return withAttribute(vi, attributeId, [&](Session& s, Attribute& a) {
    if (flags == nullptr) return refuse(&s, IVI_ERROR_NULL_POINTER, "Null address for the flags.");
    *flags = a.flags;
    return kSuccess;
  });
}

// The whole flag word is replaced. To change one bit, for instance to clear IVI_VAL_NOT_WRITABLE,
// read the word with Ivi_GetAttributeFlags first and write it back changed, or the other bits are
// lost. The pipeline looks at the flags on each access, so the new ones apply from the next call
// on.
ViStatus _VI_FUNC Ivi_SetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags flags) {
  return withAttribute(vi, attributeId, [&](Session&, Attribute& a) {
    a.flags = flags;
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_GetAttributeType(ViSession vi, ViAttr attributeId, ViInt32* type) {
  return withAttribute(vi, attributeId, [&](Session& s, Attribute& a) {
    if (type == nullptr) return refuse(&s, IVI_ERROR_NULL_POINTER, "Null address for the type.");
    *type = a.type;
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_GetAttributeName(ViSession vi, ViAttr attributeId, ViInt32 bufferSize, ViChar name[]) {
  return withAttribute(vi, attributeId, [&](Session& s, Attribute& a) {
    const ViStatus status = handOutText(a.name, bufferSize, name);
    if (status < 0)
      return refuse(&s, status, "Buffer size %d or buffer not valid.", static_cast<int>(bufferSize));
    // A status that is not negative goes back as handOutText gave it, so a positive result reaches
    // the caller instead of being flattened to success.
    return status;
  });
}

// ---- Access
// -------------------------------------------------------------------------------------------------

// The typed access functions are thin frames over the pipelines.
#define KT_IVI_SET(Suffix, Type)                                                                          \
  ViStatus _VI_FUNC Ivi_SetAttribute##Suffix(ViSession vi, ViConstString channelName, ViAttr attributeId, \
                                             ViInt32 optionFlags, Type value) {                           \
    return setAttribute<Type>(vi, channelName, attributeId, optionFlags, value);                          \
  }
// The list below has no ViString line for this macro: a text result needs the size of the caller's
// buffer as a further argument, so its frame is written out by hand.
#define KT_IVI_GET(Suffix, Type)                                                                          \
  ViStatus _VI_FUNC Ivi_GetAttribute##Suffix(ViSession vi, ViConstString channelName, ViAttr attributeId, \
                                             ViInt32 optionFlags, Type* value) {                          \
    return getAttribute<Type>(vi, channelName, attributeId, optionFlags, value);                          \
  }
// A check takes a value like a set but does not store it or send it to the write callback.
#define KT_IVI_CHECK(Suffix, Type)                                                                          \
  ViStatus _VI_FUNC Ivi_CheckAttribute##Suffix(ViSession vi, ViConstString channelName, ViAttr attributeId, \
                                               ViInt32 optionFlags, Type value) {                           \
    return checkAttribute<Type>(vi, channelName, attributeId, optionFlags, value);                          \
  }

// Each line here needs a matching explicit instantiation at the end of attribute_pipeline.cpp,
// where the templates are defined. A type added in one place only fails to link.
KT_IVI_SET(ViInt32, ViInt32)
KT_IVI_SET(ViReal64, ViReal64)
KT_IVI_SET(ViString, ViConstString)
KT_IVI_SET(ViBoolean, ViBoolean)
KT_IVI_SET(ViSession, ViSession)
KT_IVI_SET(ViAddr, ViAddr)
KT_IVI_GET(ViInt32, ViInt32)
KT_IVI_GET(ViReal64, ViReal64)
KT_IVI_GET(ViBoolean, ViBoolean)
KT_IVI_GET(ViSession, ViSession)
KT_IVI_GET(ViAddr, ViAddr)
KT_IVI_CHECK(ViInt32, ViInt32)
KT_IVI_CHECK(ViReal64, ViReal64)
KT_IVI_CHECK(ViString, ViConstString)
KT_IVI_CHECK(ViBoolean, ViBoolean)
KT_IVI_CHECK(ViSession, ViSession)
#undef KT_IVI_SET
#undef KT_IVI_GET
#undef KT_IVI_CHECK

ViStatus _VI_FUNC Ivi_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                           ViInt32 optionFlags, ViInt32 bufSize, ViChar value[]) {
  return getTextAttribute(vi, channelName, attributeId, optionFlags, bufSize, value);
}

// String callbacks have no output parameter for their result, so they hand it over through this
// function while they run. The pipeline has pushed a StringFrame for the callback and picks the
// text up when it returns; a second call from the same callback replaces the first text.
ViStatus _VI_FUNC Ivi_SetValInStringCallback(ViSession vi, ViAttr attributeId, ViConstString value) {
  return withSession(vi, [&](Session& s) {
    if (value == nullptr)
      return refuse(&s, IVI_ERROR_NULL_POINTER, "Null address for the text of attribute %u.", attributeId);
    // The search runs from the innermost frame outwards. If the read callback of attribute A gets
    // attribute B, whose own callback then runs, the frames are A, B, and a text for either one
    // still finds its frame. When the same attribute is nested twice, the inner callback receives
    // the text.
    for (auto it = s.stringFrames.rbegin(); it != s.stringFrames.rend(); ++it) {
      if ((*it)->id == attributeId) {
        (*it)->value = value;
        (*it)->set = true;
        return kSuccess;
      }
    }
    return refuse(&s, IVI_ERROR_INVALID_PARAMETER,
                  "No read or coerce callback of attribute %u is running to take the text.", attributeId);
  });
}

// Invalidation clears the valid mark and leaves the stored value in place. That value is still
// what a get returns when no read callback can run.
ViStatus _VI_FUNC Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName, ViAttr attributeId) {
  return withSession(vi, [&](Session& s) {
    Attribute* a = s.find(attributeId);
    if (a == nullptr)
      return refuse(&s, IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID %u is not known.", attributeId);
    // For an attribute of a repeated capability, no name means all its instances. A get or set
    // differs here: it accepts a missing name only when the capability has exactly one identifier.
    if (a->repCap >= 0 && (channelName == nullptr || channelName[0] == '\0')) {
      for (Instance& inst : a->instances) inst.valid = false;
      return kSuccess;
    }
    // What remains is a single instance: the session-wide one, or the one that the channel name
    // selects. A name given for a session-wide attribute is refused by selectInstance.
    Attribute* attribute = nullptr;
    Instance* instance = nullptr;
    const ViStatus status = selectInstance(s, channelName, attributeId, &attribute, &instance);
    if (status < 0) return status;
    instance->valid = false;
    return kSuccess;
  });
}

// After this call no cached value can suppress a write, so the next set of any attribute that has
// a write callback reaches it if callbacks may run.
ViStatus _VI_FUNC Ivi_InvalidateAllAttributes(ViSession vi) {
  return withSession(vi, [&](Session& s) {
    for (auto& a : s.attributes) {
      for (Instance& inst : a->instances) inst.valid = false;
    }
    return kSuccess;
  });
}

// The table belongs to the attribute and not to an instance, yet the channel name must still
// resolve as it would for a get. The caller receives the registered pointer itself, which is null
// when the attribute has no table.
ViStatus _VI_FUNC Ivi_GetAttrRangeTable(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                        IviRangeTablePtr* rangeTable) {
  return withSession(vi, [&](Session& s) {
    if (rangeTable == nullptr) return refuse(&s, IVI_ERROR_NULL_POINTER, "Null address for the range table.");
    Attribute* attribute = nullptr;
    Instance* instance = nullptr;
    const ViStatus status = selectInstance(s, channelName, attributeId, &attribute, &instance);
    if (status < 0) return status;
    *rangeTable = const_cast<IviRangeTablePtr>(attribute->rangeTable);
    return kSuccess;
  });
}

}  // extern "C"
