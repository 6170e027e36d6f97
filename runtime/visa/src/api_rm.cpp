// Resource manager operations: sessions, resource names, search, close, status descriptions.
#include <cstdio>
#include <cstring>

#include "api.h"
#include "find.h"
#include "status_table.h"
#include "trace.h"

using namespace visa;

namespace {

// The reason the last open through this resource manager failed, for viStatusDesc.
struct OpenFailure {
  // Guards status and reason as a pair, so viStatusDesc can't join the code of one failure to the
  // text of another while opens run in parallel.
  std::mutex mutex;
  ViStatus status = VI_SUCCESS;
  char reason[kNameSize] = {};
};

struct Rm : ResourceManagerObject {
  OpenFailure failure;
};

// Replaces the previous record and copies the text, cut to kNameSize - 1 characters. Failures in
// parsing the name or taking the lock don't come through here and leave the record as it was.
void noteFailure(Rm& rm, ViStatus status, const char* reason) {
  std::lock_guard<std::mutex> guard(rm.failure.mutex);
  rm.failure.status = status;
  std::snprintf(rm.failure.reason, sizeof rm.failure.reason, "%s", reason);
}

// Both callers hold s.mutex. Locks go first, while the session is still whole; the transport test
// lets a session that has no transport pass through.
void closeInstrument(Instrument& s) {
  locks::releaseAll(s);
  if (s.transport) {
    s.transport->close();
    s.transport.reset();
  }
  trace::log(s.handle, s.name.canonical, "close", nullptr, 0, VI_SUCCESS);
}

ViStatus closeObject(ViObject handle) {
  // Removing the handle first means a second close of it gets VI_ERROR_INV_OBJECT, while the
  // shared_ptr keeps the object alive until this call is done with it.
  std::shared_ptr<Object> o = Registry::instance().remove(handle);
  if (!o) return VI_ERROR_INV_OBJECT;
  if (o->kind == ObjectKind::Instrument) {
    // Waits for whoever holds the session's mutex before the transport is taken away. Declared
    // after o, the guard unlocks before the object can be destroyed.
    std::lock_guard guard(o->mutex);
    closeInstrument(static_cast<Instrument&>(*o));
  } else if (o->kind == ObjectKind::ResourceManager) {
    // Sessions and find lists carry their manager's handle in rm. Their results are dropped, so a
    // child that another thread has already closed doesn't fail the manager's close.
    for (ViObject child : Registry::instance().ownedBy(handle)) closeObject(child);
  }
  return VI_SUCCESS;
}

// Runs in stages: parse, pick a transport, connect, register, then lock if asked. The handle is
// stored in vi only when all of them succeed, so a failed open leaves the VI_NULL set by viOpen.
ViStatus openSession(Rm& rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
  ResourceName parsed;
  ViStatus st = parseResource(name, &parsed);
  if (st < 0) return st;
  const TransportEntry* entry = findTransport(parsed);
  if (!entry || !entry->open) {
    // An entry without an open function must supply a non-null unavailable text, because strlen
    // below reads it.
    const char* reason = entry ? entry->unavailable : "no transport for this kind of resource";
    noteFailure(rm, VI_ERROR_RSRC_NFOUND, reason);
    trace::log(VI_NULL, parsed.canonical, "open", reinterpret_cast<const ViByte*>(reason),
               std::strlen(reason), VI_ERROR_RSRC_NFOUND);
    return VI_ERROR_RSRC_NFOUND;
  }
  auto s = std::make_shared<Instrument>();
  s->name = parsed;
  s->rm = rm.handle;
  s->input.allocate(kDefaultBufferSize);
  s->readBuf.allocate(kDefaultBufferSize);
  s->writeBuf.allocate(kDefaultBufferSize);
  // Keyed by the canonical name, so different spellings that parse to the same resource ask for
  // the same lock.
  s->lock = locks::forResource(parsed.canonical);
  // The open timeout bounds the connection; 0 (what most callers pass) means the default timeout.
  ViUInt32 connectMs = timeout > 0 ? timeout : rm.timeoutMs;
  st = entry->open(parsed, connectMs, &s->transport);
  if (st < 0) {
    noteFailure(rm, st, "the connection could not be made");
    trace::log(VI_NULL, parsed.canonical, "open", nullptr, 0, st);
    return st;
  }
  ViSession handle = Registry::instance().add(s);
  trace::log(handle, parsed.canonical, "open", nullptr, 0, VI_SUCCESS);
  if (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) {
    std::lock_guard guard(s->mutex);
    ViAccessMode type = (mode & VI_EXCLUSIVE_LOCK) ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK;
    // Gets the caller's timeout as given, not connectMs: a 0 isn't replaced by the manager's
    // default here.
    st = locks::lock(*s, type, timeout, nullptr, nullptr);
    if (st < 0) {
      // The session is already registered and connected, so a failed lock has to undo both.
      Registry::instance().remove(handle);
      closeInstrument(*s);
      return st == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : st;
    }
  }
  *vi = handle;
  return VI_SUCCESS;
}

}  // namespace

VISA_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi) {
  return guarded([&]() -> ViStatus {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    trace::configure();
    *vi = Registry::instance().add(std::make_shared<Rm>());
    return VI_SUCCESS;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                                     ViPSession vi) {
  return guarded([&]() -> ViStatus {
    // Cleared before any check, so every error return leaves VI_NULL behind.
    if (vi) *vi = VI_NULL;
    auto rm = Registry::instance().find<Rm>(sesn, ObjectKind::ResourceManager);
    if (!rm) return VI_ERROR_INV_OBJECT;
    if (!vi) return VI_ERROR_INV_PARAMETER;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    // Unknown bits are refused, as is asking for both locks: 1 (exclusive) and 2 (shared) pass
    // alone, 3 fails.
    if ((mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG)) ||
        ((mode & VI_EXCLUSIVE_LOCK) && (mode & VI_SHARED_LOCK)))
      return VI_ERROR_INV_ACC_MODE;
    return openSession(*rm, name, mode, timeout, vi);
  });
}

VISA_EXPORT ViStatus _VI_FUNC viClose(ViObject vi) {
  if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
  return guarded([&] { return closeObject(vi); });
}

VISA_EXPORT ViStatus _VI_FUNC viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                            ViPUInt16 intfNum, ViChar rsrcClass[],
                                            ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
  return guarded([&]() -> ViStatus {
    if (!Registry::instance().find<Rm>(rmSesn, ObjectKind::ResourceManager)) return VI_ERROR_INV_OBJECT;
    ResourceName parsed;
    ViStatus st = parseResource(rsrcName, &parsed);
    if (st < 0) return st;
    if (intfType) *intfType = parsed.intfType;
    if (intfNum) *intfNum = parsed.board;
    if (rsrcClass) copyName(rsrcClass, parsed.rsrcClass);
    if (expandedUnaliasedName) copyName(expandedUnaliasedName, parsed.canonical);
    if (aliasIfExists) aliasIfExists[0] = '\0';  // this library keeps no aliases
    return VI_SUCCESS;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                          ViPUInt16 intfNum) {
  return viParseRsrcEx(rmSesn, rsrcName, intfType, intfNum, nullptr, nullptr, nullptr);
}

VISA_EXPORT ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList list,
                                         ViPUInt32 retCnt, ViChar desc[]) {
  return guarded([&]() -> ViStatus {
    if (list) *list = VI_NULL;
    if (retCnt) *retCnt = 0;
    if (!Registry::instance().find<Rm>(sesn, ObjectKind::ResourceManager)) return VI_ERROR_INV_OBJECT;
    auto found = std::make_shared<FindListObject>();
    ViStatus st = find::match(expr, &found->names);
    if (st < 0) return st;
    if (found->names.empty()) return VI_ERROR_RSRC_NFOUND;
    if (retCnt) *retCnt = static_cast<ViUInt32>(found->names.size());
    if (desc) copyName(desc, found->names[0].c_str());
    // The first name goes out through desc here, so viFindNext starts at the second. With three
    // matches it returns names[1], names[2], then VI_ERROR_RSRC_NFOUND.
    found->next = 1;
    found->rm = sesn;
    if (list) *list = Registry::instance().add(found);
    return VI_SUCCESS;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viFindNext(ViFindList vi, ViChar desc[]) {
  return guarded([&]() -> ViStatus {
    auto list = Registry::instance().find<FindListObject>(vi, ObjectKind::FindList);
    if (!list) return VI_ERROR_INV_OBJECT;
    std::lock_guard guard(list->mutex);
    if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
    // Tested before next moves on, so a null buffer doesn't lose a name.
    if (!desc) return VI_ERROR_USER_BUF;
    copyName(desc, list->names[list->next++].c_str());
    return VI_SUCCESS;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  return guarded([&]() -> ViStatus {
    if (!desc) return VI_ERROR_USER_BUF;
    ViStatus st = describeStatus(status, desc);
    // A failed open through a resource manager adds why it failed.
    if (auto rm = Registry::instance().find<Rm>(vi, ObjectKind::ResourceManager)) {
      std::lock_guard<std::mutex> guard(rm->failure.mutex);
      // The reason is added only when the code asked about is the recorded one; status < 0 keeps
      // the initial VI_SUCCESS record from matching.
      if (rm->failure.status == status && status < 0 && rm->failure.reason[0]) {
        size_t len = std::strlen(desc);
        // Appends after the standard text within what is left of kNameSize, so desc must have room
        // for kNameSize characters.
        std::snprintf(desc + len, kNameSize - len, " (%s)", rm->failure.reason);
      }
    }
    return st;
  });
}
