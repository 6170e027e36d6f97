// Sessions: creation with the inherent attributes and options, disposal, locks, state queries, repeated
// capabilities, logical names and the default setup of the configuration store.
#include <cstring>
#include <memory>
#include <string>

#include "attribute_pipeline.h"
#include "status.h"
#include "config_store.h"
#include "guard.h"
#include "options.h"
#include "registry.h"
#include "text.h"
#include "visa_library.h"

namespace ivi {

namespace {

constexpr size_t kInfoAreaSize = 256;  // Ivi_GetInfoFromResourceName's result areas

// What Ivi_GetInfoFromResourceName resolved on this thread, for the Ivi_SpecificDriverNew that follows it
// with the resolved option string.
struct PendingLogicalName {
  // Needed beside optionString: an untouched record has an empty string, which would equal the
  // null or empty option string of a call that no resolution came before.
  bool active = false;
  std::string optionString;
  DriverSessionInfo info;
};

// One record per thread, so a resolution on one thread is never seen by a create on another; the
// two calls must come from the same thread to be linked.
PendingLogicalName& pendingLogicalName() {
  thread_local PendingLogicalName pending;
  return pending;
}

bool isEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

// A name with the form of a VISA resource descriptor ("TCPIP0::host::5025::SOCKET", "ASRL1::INSTR"): a
// store that cannot be read or parsed cannot turn it into anything else, so it opens as the resource it
// names. A logical name has no "::" unless it is quoted so in the store.
bool hasDescriptorForm(const char* name) {
  return std::strstr(name, "::") != nullptr;
}

// Every option in the table is stored, whether or not the string named it: one left out gets the
// table's default, and a missing driver setup becomes an empty text.
ViStatus applyOptions(Session& s, const Options& options) {
  for (const BooleanOption& option : kBooleanOptions) {
    const std::optional<bool>& value = options.*(option.member);
    storeBoolean(s, option.attribute, value ? *value : option.defaultValue);
  }
  storeText(s, IVI_ATTR_DRIVER_SETUP, options.driverSetup ? options.driverSetup->c_str() : "");
  return kSuccess;
}

// Builds the session completely before registering it, so no other thread can find one half made.
// Until then there is no handle whose record could carry an error, so failures go to the thread's
// record, and *newVi stays 0 unless the whole call succeeds.
ViStatus createSession(ViConstString prefix, ViConstString optionString, ViSession* newVi) {
  ErrorRecord& record = threadErrorRecord();
  char elaboration[kElaborationSize] = {};
  if (newVi == nullptr) {
    record.set(false, IVI_ERROR_NULL_POINTER, 0, "Null address for the new session handle.");
    return IVI_ERROR_NULL_POINTER;
  }
  *newVi = 0;

  PendingLogicalName pending;
  std::swap(pending, pendingLogicalName());  // consumed by this call whatever its outcome
  // The link to the resolution is the exact option text it handed out, with null counted as "". If
  // it gave "A" and this call passes "B", the call is taken as unrelated and the resolved name
  // plays no part in it.
  const bool fromLogicalName =
      pending.active && pending.optionString == (optionString == nullptr ? "" : optionString);

  Options options;
  ViStatus status = parseOptions(optionString, &options, elaboration, sizeof elaboration);
  if (status < 0) {
    record.set(false, status, 0, elaboration);
    return status;
  }
  if (fromLogicalName && !pending.info.softwareModule.empty() && pending.info.softwareModule != prefix) {
    formatInto(elaboration, sizeof elaboration,
               "Logical name '%.64s' in %.100s is for driver '%.32s', not '%.32s'.",
               pending.info.logicalName.c_str(), pending.info.file.c_str(),
               pending.info.softwareModule.c_str(), prefix == nullptr ? "" : prefix);
    record.set(false, IVI_ERROR_RESOURCE_UNKNOWN, 0, elaboration);
    return IVI_ERROR_RESOURCE_UNKNOWN;
  }

  auto session = std::make_shared<Session>();
  Session& s = *session;
  status = addInherentAttributes(s, prefix);
  if (status < 0) {
    // The text comes from the new session's own record, which is destroyed on return, so it has to
    // be copied into the thread's record first.
    record.set(false, status, 0, s.error.elaboration);
    return status;
  }
  applyOptions(s, options);
  if (fromLogicalName) {
    storeText(s, IVI_ATTR_LOGICAL_NAME, pending.info.logicalName.c_str());
    storeText(s, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, pending.info.resource.c_str());
    // Only kept here: the entries are applied when Ivi_ApplyDefaultSetup is called, which sets
    // them through the ordinary attribute functions and so needs a registered handle.
    s.defaultSetup = std::move(pending.info.defaultSetup);
  }

  // A simulating session opens no resource manager. For the others, only a negative status from
  // VISA is a failure; a positive one is a warning and creation goes on.
  if (!s.simulating()) {
    const VisaApi* visa = visaLibrary(elaboration, sizeof elaboration);
    if (visa == nullptr) {
      record.set(false, static_cast<ViStatus>(0xBFFF009E), 0, elaboration);  // VI_ERROR_LIBRARY_NFOUND
      return static_cast<ViStatus>(0xBFFF009E);
    }
    ViSession rm = 0;
    status = visa->openDefaultRM(&rm);
    if (status < 0) {
      record.set(false, status, 0, "The VISA resource manager cannot be opened.");
      return status;
    }
    // From here the session record is the only place that holds the manager's handle. Session has
    // no destructor that closes it, so each way out must do so: the failed registration below, or
    // disposeSession later.
    storeSession(s, IVI_ATTR_VISA_RM_SESSION, rm);
  }

  const ViSession handle = registerSession(session);
  if (handle == 0) {
    if (const VisaApi* visa = visaLibrary(elaboration, sizeof elaboration)) {
      if (ViSession rm = s.sessionValue(IVI_ATTR_VISA_RM_SESSION)) visa->close(rm);
    }
    record.set(false, IVI_ERROR_CANNOT_RECOVER, 0, "No session handle is left in this process.");
    return IVI_ERROR_CANNOT_RECOVER;
  }
  *newVi = handle;
  return kSuccess;
}

// The local shared_ptr keeps the session, and the lock inside it, allocated after the registry has
// dropped its own reference. Without it, the release at the end could touch freed memory.
ViStatus disposeSession(ViSession vi) {
  std::shared_ptr<Session> session = findSession(vi);
  if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
  session->lock.lock();  // waits for calls in progress on other threads
  // Two threads can both find the session before either has the lock. The second gets here once
  // the first is done, sees the flag and gives up, so the resource manager is closed once.
  if (session->disposed) {
    session->lock.unlock();
    return IVI_ERROR_INVALID_SESSION_HANDLE;
  }
  // Set under the lock and before the table entry goes. Threads that have the session in their
  // cache never ask the registry; this flag is what turns them away.
  session->disposed = true;
  // The registry lock is taken here while the session lock is held. Registry functions take no
  // session lock, so the order cannot be reversed into a deadlock; keep it so when changing either
  // side.
  unregisterSession(vi);
  ViStatus status = kSuccess;
  const ViSession rm = session->sessionValue(IVI_ATTR_VISA_RM_SESSION);
  if (rm != 0) {
    char elaboration[kElaborationSize];
    if (const VisaApi* visa = visaLibrary(elaboration, sizeof elaboration)) {
      status = visa->close(rm);
      // A warning from the close does not reach the caller, but an error does. In both cases the
      // session is already disposed and cannot be disposed again.
      if (status > 0) status = kSuccess;
    }
  }
  // One unlock would not be enough if the caller also holds the lock from outside: after
  // Ivi_LockSession the depth here is 2, and a level left over would block waiting threads for
  // good. An enclosing frame's later unlock finds that the thread is no longer the owner and does
  // nothing.
  session->lock.releaseAll();
  return status;
}

// Sets one entry of the default setup with an ordinary set of the attribute's type.
ViStatus applyDefaultEntry(ViSession vi, Session& s, const DefaultSetupEntry& e) {
  Attribute* a = nullptr;
  // ID 0 means the entry names its attribute by text. That search goes through all attributes
  // without stopping, so if two shared a name, the one registered last would be taken.
  if (e.attributeId != 0) {
    a = s.find(e.attributeId);
  } else {
    for (auto& candidate : s.attributes) {
      if (candidate->name == e.attribute) a = candidate.get();
    }
  }
  if (a == nullptr) {
    recordError(&s, IVI_ERROR_INVALID_ATTRIBUTE, 0,
                "%.120s: the default setup names an unknown attribute '%.64s'.", e.origin.c_str(),
                e.attributeId != 0 ? std::to_string(e.attributeId).c_str() : e.attribute.c_str());
    return IVI_ERROR_INVALID_ATTRIBUTE;
  }
  if (a->flags & (IVI_VAL_NOT_USER_WRITABLE | IVI_VAL_NOT_WRITABLE)) {
    recordError(&s, IVI_ERROR_IVI_ATTR_NOT_WRITABLE, 0,
                "%.120s: attribute %.64s cannot be set by a default setup.", e.origin.c_str(),
                a->name.c_str());
    return IVI_ERROR_IVI_ATTR_NOT_WRITABLE;
  }
  using K = DefaultSetupEntry::Kind;
  const char* channel = e.channel.c_str();
  const ViAttr id = a->id;
  // Stands as the result when no branch below accepts the pair of attribute type and value kind.
  ViStatus status = IVI_ERROR_TYPES_DO_NOT_MATCH;
  // An integer also fits a real attribute, so 5 is set as 5.0, but a real never fits an integer
  // one. The range test comes before the narrowing cast: 3000000000 is above INT32_MAX and is
  // refused instead of being cut to another number.
  if (a->type == IVI_VAL_INT32 && e.kind == K::Integer && e.integer >= INT32_MIN && e.integer <= INT32_MAX) {
    status = Ivi_SetAttributeViInt32(vi, channel, id, 0, static_cast<ViInt32>(e.integer));
  } else if (a->type == IVI_VAL_REAL64 && (e.kind == K::Real || e.kind == K::Integer)) {
    status = Ivi_SetAttributeViReal64(vi, channel, id, 0,
                                      e.kind == K::Real ? e.real : static_cast<double>(e.integer));
  } else if (a->type == IVI_VAL_BOOLEAN && e.kind == K::Boolean) {
    status = Ivi_SetAttributeViBoolean(vi, channel, id, 0, e.boolean ? VI_TRUE : VI_FALSE);
  } else if (a->type == IVI_VAL_STRING && e.kind == K::Text) {
    status = Ivi_SetAttributeViString(vi, channel, id, 0, e.text.c_str());
  } else {
    recordError(&s, status, 0, "%.120s: the value does not fit attribute %.64s of type %d.", e.origin.c_str(),
                a->name.c_str(), static_cast<int>(a->type));
    return status;
  }
  // Adds where the entry came from. recordError does not overwrite, so an error already in the
  // session's record stays and this text is dropped.
  if (status < 0) {
    recordError(&s, status, 0, "%.120s: the default setup of attribute %.64s%s%.16s failed.",
                e.origin.c_str(), a->name.c_str(), channel[0] != '\0' ? " on " : "", channel);
  }
  return status;
}

ViStatus resolveResourceName(ViRsrc resourceName, ViString optionString, ViChar* newResourceName,
                             ViChar* newOptionString, ViBoolean* isLogicalName) {
  ErrorRecord& record = threadErrorRecord();
  // Cleared before any check, so that a resolution that fails cannot leave an earlier name behind
  // for the next create on this thread.
  pendingLogicalName() = PendingLogicalName();
  if (resourceName == nullptr || newResourceName == nullptr || newOptionString == nullptr ||
      isLogicalName == nullptr) {
    record.set(
        false, IVI_ERROR_NULL_POINTER, 0,
        resourceName == nullptr ? "Null address for the resource name." : "Null address for a result area.");
    return IVI_ERROR_NULL_POINTER;
  }
  const char* options = optionString == nullptr ? "" : optionString;
  char elaboration[kElaborationSize] = {};
  DriverSessionInfo info;
  bool found = false, fileLevel = false;
  ViStatus status =
      lookupLogicalName(resourceName, &info, &found, &fileLevel, elaboration, sizeof elaboration);
  // A failure is passed over only when it concerns the store file itself and the name contains
  // "::". "ASRL1::INSTR" then goes on as its own resource, while a plain name such as "scope"
  // stops here with the store's error.
  if (status < 0 && !(fileLevel && hasDescriptorForm(resourceName))) {
    record.set(false, status, 0, elaboration);
    return status;
  }
  // For a name that is not found, both texts go back as they came. The caller's options are then
  // not parsed here, so a mistake in them shows up only in createSession.
  std::string resource = resourceName;
  std::string merged = options;
  if (found) {
    Options callers;
    status = parseOptions(options, &callers, elaboration, sizeof elaboration);
    if (status < 0) {
      record.set(false, status, 0, elaboration);
      return status;
    }
    Options combined = info.options;  // the store's options, the caller's overriding them
    mergeOptions(&combined, callers);
    merged = formatOptions(combined);
    resource = info.resource;
  }
  // Both lengths are tested before either area is written, so a refusal leaves them untouched. The
  // terminator needs a place as well: 255 characters fit, 256 do not.
  if (resource.size() >= kInfoAreaSize || merged.size() >= kInfoAreaSize) {
    formatInto(elaboration, sizeof elaboration, "The %s is %zu characters long; at most %zu fit.",
               resource.size() >= kInfoAreaSize ? "resource name" : "option string",
               resource.size() >= kInfoAreaSize ? resource.size() : merged.size(), kInfoAreaSize - 1);
    record.set(false, IVI_ERROR_INVALID_VALUE, 0, elaboration);
    return IVI_ERROR_INVALID_VALUE;
  }
  // The areas carry no size of their own, so the caller must supply 256 bytes for each.
  copyBounded(newResourceName, kInfoAreaSize, resource);
  copyBounded(newOptionString, kInfoAreaSize, merged);
  *isLogicalName = found ? VI_TRUE : VI_FALSE;
  // Saved only once nothing can be refused any more, and with the same text the caller was given,
  // since createSession compares the two. The move empties info, so it has to follow its last use.
  if (found) {
    PendingLogicalName& pending = pendingLogicalName();
    pending.active = true;
    pending.optionString = merged;
    pending.info = std::move(info);
  }
  return kSuccess;
}

// Parses "a, b, c" into identifiers; blanks around names are ignored, empty or repeated names refused.
ViStatus parseIdentifiers(const char* list, std::vector<std::string>* ids, char* elaboration, size_t size) {
  // For "CH1, CH2" the first comma is at 3 and gives "CH1"; the rest " CH2" is trimmed to "CH2"
  // and, having no comma, ends the loop. "CH1," leaves an empty rest, which is refused as an empty
  // name, as is an empty list. On a refusal ids keeps the names read so far, so the caller must
  // discard it.
  std::string_view rest = list;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view name = trimBlanks(rest.substr(0, comma));
    if (name.empty()) {
      formatInto(elaboration, size, "The identifier list '%.100s' has an empty name.", list);
      return IVI_ERROR_INVALID_PARAMETER;
    }
    for (const std::string& existing : *ids) {
      if (existing == name) {
        formatInto(elaboration, size, "The identifier list '%.100s' names '%.32s' twice.", list,
                   existing.c_str());
        return IVI_ERROR_INVALID_PARAMETER;
      }
    }
    ids->emplace_back(name);
    if (comma == std::string_view::npos) return kSuccess;
    rest = rest.substr(comma + 1);
  }
}

// The slow path of sessionQuery, out of line so that each query carries only the test for a held
// session. The result is made before access is destroyed, so read has finished when the lock is
// let go.
template <typename T, typename F>
__attribute__((noinline)) T lockedQuery(ViSession vi, F read, T invalid) {
  SessionAccess access(vi);
  if (!access) return invalid;
  return read(access.session());
}

// Ivi_LockSession and Ivi_UnlockSession on a found session, with the callerHasLock rule: a caller that has
// the lock is not locked again, one that has not is not unlocked. The disposed flag is read again under
// the lock, since a disposal on another thread may have taken it first.
ViStatus lockFor(Session& session, ViBoolean* callerHasLock) {
  // With a flag, repeated calls take one level: the first sets it to VI_TRUE and the next returns
  // here. With a null flag every call adds a level, and each needs its own unlock.
  if (callerHasLock != nullptr && *callerHasLock != VI_FALSE) return kSuccess;
  session.lock.lock();
  if (session.disposed) {
    session.lock.unlock();
    return IVI_ERROR_INVALID_SESSION_HANDLE;
  }
  // Written only after the disposed test, so a refused lock leaves the flag at VI_FALSE and a
  // later unlock with it does nothing.
  if (callerHasLock != nullptr) *callerHasLock = VI_TRUE;
  return kSuccess;
}

// Does not test for disposal, because a disposal has already released all levels of its thread.
// The flag is cleared and success returned even when this thread held nothing.
ViStatus unlockFor(Session& session, ViBoolean* callerHasLock) {
  if (callerHasLock != nullptr && *callerHasLock == VI_FALSE) return kSuccess;
  session.lock.unlock();  // a lock this thread does not hold is left alone
  if (callerHasLock != nullptr) *callerHasLock = VI_FALSE;
  return kSuccess;
}

// A read (or a plain store) of one value of the session, which calls nothing: on a held session as it
// stands, else under the lock. read must not throw; invalid is the result for an unknown or disposed
// handle.
template <typename T, typename F>
__attribute__((always_inline)) inline T sessionQuery(ViSession vi, F read, T invalid = T{}) noexcept {
  if (Session* held = heldSession(vi)) return read(*held);
  return lockedQuery<T>(vi, read, invalid);
}

}  // namespace

}  // namespace ivi

using namespace ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_GetInfoFromResourceName(ViRsrc resourceName, ViString optionString,
                                              ViChar newResourceName[], ViChar newOptionString[],
                                              ViBoolean* isLogicalName) {
  return guarded([&] {
    return resolveResourceName(resourceName, optionString, newResourceName, newOptionString, isLogicalName);
  });
}

ViStatus _VI_FUNC Ivi_SpecificDriverNew(ViConstString specificPrefix, ViConstString optionString,
                                        ViSession* newVi) {
  return guarded([&] { return createSession(specificPrefix, optionString, newVi); });
}

ViStatus _VI_FUNC Ivi_Dispose(ViSession vi) {
  return guarded([&] { return disposeSession(vi); });
}

ViStatus _VI_FUNC Ivi_ApplyDefaultSetup(ViSession vi) {
  return withSession(vi, [&](Session& s) {
    // Stops at the first entry that fails; the ones before it stay applied. A warning does not
    // stop the loop and is not returned.
    for (size_t i = 0; i < s.defaultSetup.size(); ++i) {
      const DefaultSetupEntry entry = s.defaultSetup[i];  // a copy: the set's callbacks run in between
      const ViStatus status = applyDefaultEntry(vi, s, entry);
      if (status < 0) return status;
    }
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_LockSession(ViSession vi, ViBoolean* callerHasLock) {
  // The thread's cached session is kept alive by the thread's own reference: no lookup is needed.
  if (Session* cached = cachedSession(vi)) return lockFor(*cached, callerHasLock);
  // The reference ends with this call but the lock level stays. The registry's own reference keeps
  // the session allocated meanwhile, since a disposal on another thread has to wait for that
  // level.
  return guarded([&] {
    SessionRef ref(vi);
    Session* session = ref.get();
    if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
    return lockFor(*session, callerHasLock);
  });
}

ViStatus _VI_FUNC Ivi_UnlockSession(ViSession vi, ViBoolean* callerHasLock) {
  if (Session* cached = cachedSession(vi)) return unlockFor(*cached, callerHasLock);
  return guarded([&] {
    SessionRef ref(vi);
    Session* session = ref.get();
    if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
    return unlockFor(*session, callerHasLock);
  });
}

// Gives 0 for an unknown or disposed handle, which cannot be told from a session whose I/O session
// is not set. The yes-or-no queries below likewise answer VI_FALSE.
ViSession _VI_FUNC Ivi_IOSession(ViSession vi) {
  return sessionQuery<ViSession>(vi, [](Session& s) { return s.sessionValue(IVI_ATTR_IO_SESSION); });
}

ViBoolean _VI_FUNC Ivi_Simulating(ViSession vi) {
  return sessionQuery<ViBoolean>(vi, [](Session& s) { return s.simulating() ? VI_TRUE : VI_FALSE; });
}

ViBoolean _VI_FUNC Ivi_RangeChecking(ViSession vi) {
  return sessionQuery<ViBoolean>(
      vi, [](Session& s) { return s.boolean(IVI_ATTR_RANGE_CHECK) ? VI_TRUE : VI_FALSE; });
}

ViBoolean _VI_FUNC Ivi_QueryInstrStatus(ViSession vi) {
  return sessionQuery<ViBoolean>(
      vi, [](Session& s) { return s.boolean(IVI_ATTR_QUERY_INSTRUMENT_STATUS) ? VI_TRUE : VI_FALSE; });
}

ViBoolean _VI_FUNC Ivi_NeedToCheckStatus(ViSession vi) {
  return sessionQuery<ViBoolean>(vi, [](Session& s) { return s.needToCheckStatus ? VI_TRUE : VI_FALSE; });
}

// The result for a bad handle is passed explicitly: the default, a zero ViStatus, would read as
// success.
ViStatus _VI_FUNC Ivi_SetNeedToCheckStatus(ViSession vi, ViBoolean needToCheckStatus) {
  return sessionQuery<ViStatus>(
      vi,
      [needToCheckStatus](Session& s) {
        s.needToCheckStatus = needToCheckStatus != VI_FALSE;
        return kSuccess;
      },
      IVI_ERROR_INVALID_SESSION_HANDLE);
}

ViStatus _VI_FUNC Ivi_BuildRepCapTable(ViSession vi, ViConstString repCapName, ViConstString identifierList) {
  return withSession(vi, [&](Session& s) {
    if (isEmpty(repCapName) || identifierList == nullptr) {
      recordError(&s, IVI_ERROR_INVALID_PARAMETER, 0,
                  "A repeated capability needs a name and an identifier list.");
      return IVI_ERROR_INVALID_PARAMETER;
    }
    if (s.findRepCap(repCapName) >= 0) {
      recordError(&s, IVI_ERROR_INVALID_PARAMETER, 0, "The repeated capability '%.64s' already exists.",
                  repCapName);
      return IVI_ERROR_INVALID_PARAMETER;
    }
    // Filled as a local and added only after the whole list has parsed, so a refused call leaves
    // the session as it was.
    RepCap repCap{repCapName, {}};
    char elaboration[kElaborationSize];
    const ViStatus status =
        parseIdentifiers(identifierList, &repCap.identifiers, elaboration, sizeof elaboration);
    if (status < 0) {
      recordError(&s, status, 0, "%s", elaboration);
      return status;
    }
    // Only this exact name updates the channel count. The value is written straight into the
    // attribute's first instance, with no callback run, and a session without that attribute skips
    // it.
    if (std::strcmp(repCapName, "Channel") == 0) {
      if (Attribute* count = s.find(IVI_ATTR_CHANNEL_COUNT)) {
        count->instances[0].int32 = static_cast<ViInt32>(repCap.identifiers.size());
      }
    }
    // Attributes refer to a repeated capability by its position in this vector, so entries may be
    // appended but not reordered or removed.
    s.repCaps.push_back(std::move(repCap));
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_GetRepCapIndex(ViSession vi, ViConstString repCapName, ViConstString repCapIdentifier,
                                     ViInt32* index) {
  // Refusals are not recorded: the driver records them with the position of its channel argument.
  return sessionQuery<ViStatus>(
      vi,
      [&](Session& s) {
        if (index == nullptr) return IVI_ERROR_NULL_POINTER;
        const int rc = s.findRepCap(repCapName);
        if (rc < 0) return IVI_ERROR_INVALID_PARAMETER;
        if (isEmpty(repCapIdentifier)) return IVI_ERROR_CHANNEL_NAME_REQUIRED;
        const std::vector<std::string>& ids = s.repCaps[static_cast<size_t>(rc)].identifiers;
        // Positions are handed out from 1: with "CH1,CH2", "CH2" is found at i = 1 and gives 2.
        // Ivi_GetNthRepCapName counts the same way, so its index can come from here. *index is
        // written only on a match.
        for (size_t i = 0; i < ids.size(); ++i) {
          if (equalsText(ids[i], repCapIdentifier)) {
            *index = static_cast<ViInt32>(i + 1);
            return kSuccess;
          }
        }
        return IVI_ERROR_UNKNOWN_CHANNEL_NAME;
      },
      IVI_ERROR_INVALID_SESSION_HANDLE);
}

ViStatus _VI_FUNC Ivi_GetNthRepCapName(ViSession vi, ViConstString repCapName, ViInt32 index,
                                       ViInt32 bufferSize, ViChar name[]) {
  return withSession(vi, [&](Session& s) {
    const int rc = s.findRepCap(repCapName);
    if (rc < 0) {
      recordError(&s, IVI_ERROR_INVALID_PARAMETER, 0, "Unknown repeated capability '%.64s'.",
                  repCapName == nullptr ? "" : repCapName);
      return IVI_ERROR_INVALID_PARAMETER;
    }
    const std::vector<std::string>& ids = s.repCaps[static_cast<size_t>(rc)].identifiers;
    // The lower test matters for 0, which would pass the size test and then index the vector at
    // -1.
    if (index < 1 || static_cast<size_t>(index) > ids.size()) {
      recordError(&s, IVI_ERROR_INVALID_VALUE, 0, "Index %d is outside 1 to %zu of %.64s.",
                  static_cast<int>(index), ids.size(), repCapName);
      return IVI_ERROR_INVALID_VALUE;
    }
    const ViStatus status = handOutText(ids[static_cast<size_t>(index - 1)], bufferSize, name);
    // Only a negative status is recorded; a positive one goes back to the caller as it is.
    if (status < 0)
      recordError(&s, status, 0, "Buffer size %d or buffer not valid.", static_cast<int>(bufferSize));
    return status;
  });
}

}  // extern "C"
