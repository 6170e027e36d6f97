// Basic I/O, buffers, attributes, locks and events of instrument sessions.
#include <cstring>
#include <thread>

#include "api.h"
#include "attributes.h"
#include "trace.h"

using namespace visa;

namespace {

constexpr ViUInt32 kSrqPollMs = 20;  // status-byte polling period while waiting for a service request

ViStatus resize(ByteBuffer& b, ViUInt32 size) {
  // Buffered bytes are kept: the buffer never becomes smaller than what it holds.
  size_t keep = b.size();
  size_t capacity = size > keep ? size : keep;
  ByteBuffer fresh;
  fresh.allocate(capacity);
  fresh.append(b.data(), keep);
  b = std::move(fresh);
  return VI_SUCCESS;
}

// Service requests the device signals itself (VXI-11's interrupt channel, HiSLIP's asynchronous channel).
bool nativeSrq(const Instrument& s) {
  return s.transport && s.transport->nativeServiceRequests();
}

bool supportsSrq(const Instrument& s) {
  return nativeSrq(s) || s.ioProtocol == VI_PROT_4882_STRS;
}

// Queues service requests the device signalled, up to the queue's length.
void queueServiceRequests(Instrument& s, ViUInt32 count) {
  const ViUInt32 room = s.maxQueueLength > s.srqQueued ? s.maxQueueLength - s.srqQueued : 0;
  s.srqQueued += count < room ? count : room;
  if (count > room) s.srqOverflow = true;
}

// Event types a session knows: only service requests, from the device itself or, in 488.2-strings mode,
// seen in the status byte.
ViStatus checkEventType(const Instrument& s, ViEventType type, bool allowAll) {
  if (type == VI_EVENT_SERVICE_REQ) return supportsSrq(s) ? VI_SUCCESS : VI_ERROR_INV_EVENT;
  if (allowAll && type == VI_ALL_ENABLED_EVENTS) return VI_SUCCESS;
  return VI_ERROR_INV_EVENT;
}

ViStatus checkMechanism(ViUInt16 mechanism, bool allowAll) {
  if (mechanism == VI_QUEUE) return VI_SUCCESS;
  if (allowAll && mechanism == VI_ALL_MECH) return VI_SUCCESS;
  if (mechanism == VI_HNDLR || mechanism == VI_SUSPEND_HNDLR) return VI_ERROR_NSUP_MECH;
  return VI_ERROR_INV_MECH;
}

// The type and mechanism checks every event operation starts with.
ViStatus checkEvent(const Instrument& s, ViEventType type, ViUInt16 mechanism, bool allowAll) {
  ViStatus st = checkEventType(s, type, allowAll);
  return st < 0 ? st : checkMechanism(mechanism, allowAll);
}

ViStatus deliverEvent(ViSession rm, ViEventType type, ViPEventType outType, ViPEvent outContext) {
  if (outType) *outType = type;
  if (outContext) {
    auto e = std::make_shared<EventObject>();
    e->type = type;
    e->rm = rm;
    *outContext = Registry::instance().add(e);
  }
  return VI_SUCCESS;
}

}  // namespace

VISA_EXPORT ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    size_t got = 0;
    ViStatus st = io::read(s, buf, cnt, &got);
    if (retCnt) *retCnt = static_cast<ViUInt32>(got);
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    size_t sent = 0;
    ViStatus st = io::write(s, buf, cnt, &sent);
    if (retCnt) *retCnt = static_cast<ViUInt32>(sent);
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status) {
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    if (!status) return VI_ERROR_INV_PARAMETER;
    if (s.ioProtocol == VI_PROT_4882_STRS) return io::queryStatusByte(s, status);
    return s.transport->readStatusByte(status, s.timeoutMs);
  });
}

VISA_EXPORT ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    if (s.ioProtocol != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    static const ViByte kTrigger[] = {'*', 'T', 'R', 'G', '\n'};
    size_t sent = 0;
    return io::write(s, kTrigger, sizeof kTrigger, &sent);
  });
}

VISA_EXPORT ViStatus _VI_FUNC viClear(ViSession vi) {
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    // A socket or a serial line has no device clear: the session forgets what it buffered and what is
    // pending, and sends nothing. An instrument protocol clears the device, which drops what it had
    // pending, and the session forgets what it had received.
    ViStatus st = s.transport->clearDevice(s.timeoutMs);
    const bool deviceCleared = st != VI_ERROR_NSUP_OPER;
    if (!deviceCleared) st = VI_SUCCESS;
    io::discardAllInput(s, !deviceCleared);
    s.writeBuf.clear();
    s.stale = false;
    if (s.isSerial()) s.transport->flushOutput(true);
    trace::log(s.handle, s.name.canonical, "clear", nullptr, 0, st);
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    constexpr ViUInt16 kKnown = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    if (mask == 0 || (mask & ~kKnown)) return VI_ERROR_INV_MASK;
    if (size == 0 || size > kMaxBufferSize) return VI_ERROR_ALLOC;
    ViStatus st = VI_SUCCESS;
    if (mask & VI_READ_BUF) resize(s.readBuf, size);
    if (mask & VI_WRITE_BUF) {
      st = io::flushWriteBuffer(s);
      if (st < 0) return st;
      resize(s.writeBuf, size);
    }
    if (mask & VI_IO_IN_BUF) resize(s.input, size);
    // The kernel owns the output queue of sockets and serial lines; its size is not ours to set.
    if (mask & VI_IO_OUT_BUF) st = VI_WARN_NSUP_BUF;
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask) {
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    constexpr ViUInt16 kKnown = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD |
                                VI_IO_IN_BUF | VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    if (mask == 0 || (mask & ~kKnown)) return VI_ERROR_INV_MASK;
    // Two operations on the same buffer contradict each other.
    auto both = [mask](ViUInt16 a, ViUInt16 b) { return (mask & a) && (mask & b); };
    if (both(VI_READ_BUF, VI_READ_BUF_DISCARD) || both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) ||
        both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD) || both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD))
      return VI_ERROR_INV_MASK;
    ViStatus st = VI_SUCCESS;
    if (mask & VI_WRITE_BUF) st = io::flushWriteBuffer(s);
    if (mask & VI_WRITE_BUF_DISCARD) s.writeBuf.clear();
    if (st >= 0 && (mask & VI_READ_BUF)) st = io::discardReadBuffer(s, true);
    if (mask & VI_READ_BUF_DISCARD) io::discardReadBuffer(s, false);
    if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) io::discardInput(s);
    if (st >= 0 && (mask & VI_IO_OUT_BUF)) st = s.transport->flushOutput(false);
    if (mask & VI_IO_OUT_BUF_DISCARD) s.transport->flushOutput(true);
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  return withObject(vi, [&](Object& o) { return attributes::get(o, attrName, attrValue); });
}

VISA_EXPORT ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  return withObject(vi, [&](Object& o) { return attributes::set(o, attrName, attrValue); });
}

VISA_EXPORT ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                                     ViConstKeyId requestedKey, ViChar accessKey[]) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    if (lockType != VI_EXCLUSIVE_LOCK && lockType != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    if (lockType == VI_SHARED_LOCK && !accessKey) return VI_ERROR_INV_PARAMETER;
    ViStatus st = locks::lock(s, lockType, timeout, requestedKey, accessKey);
    // The first level of an exclusive lock also locks the device against other clients, where the
    // protocol has such a lock; shared locks stay within the process.
    if (st != VI_SUCCESS || lockType != VI_EXCLUSIVE_LOCK) return st;
    ViStatus device = s.transport->lockDevice(timeout, s.timeoutMs);
    if (device < 0) {
      locks::unlock(s);
      return device;
    }
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viUnlock(ViSession vi) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    const bool exclusive = locks::state(s) == VI_EXCLUSIVE_LOCK;
    ViStatus st = locks::unlock(s);
    if (st == VI_SUCCESS && exclusive && locks::state(s) != VI_EXCLUSIVE_LOCK) {
      ViStatus device = s.transport->unlockDevice(s.timeoutMs);
      if (device < 0) return device;
    }
    return st;
  });
}

namespace {

// Turns the queueing of service requests on or off; VI_SUCCESS_EVENT_EN / _DIS when it already was.
ViStatus switchEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, bool enable) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    ViStatus st = checkEvent(s, eventType, mechanism, !enable);
    if (st < 0) return st;
    if (s.srqEnabled == enable) return enable ? VI_SUCCESS_EVENT_EN : VI_SUCCESS_EVENT_DIS;
    if (nativeSrq(s)) {
      // Switched off on this side whatever the device answers.
      st = s.transport->enableServiceRequests(enable, s.timeoutMs);
      if (st < 0 && enable) return st;
    }
    s.srqEnabled = enable;
    return st < 0 ? st : VI_SUCCESS;
  });
}

}  // namespace

VISA_EXPORT ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                            ViEventFilter) {
  return switchEvent(vi, eventType, mechanism, true);
}

VISA_EXPORT ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return switchEvent(vi, eventType, mechanism, false);
}

VISA_EXPORT ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    ViStatus st = checkEvent(s, eventType, mechanism, true);
    if (st < 0) return st;
    if (nativeSrq(s) && s.srqEnabled) {
      ViUInt32 arrived = 0;  // those the device already sent go too
      s.transport->takeServiceRequests(Deadline::after(0), &arrived);
      queueServiceRequests(s, arrived);
    }
    bool empty = s.srqQueued == 0;
    s.srqQueued = 0;
    s.srqOverflow = false;
    return empty ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                            ViPEventType outEventType, ViPEvent outContext) {
  if (outEventType) *outEventType = 0;
  if (outContext) *outContext = VI_NULL;
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    ViStatus st = checkEventType(s, inEventType, true);
    if (st < 0) return st;
    if (!s.srqEnabled) return VI_ERROR_NENABLED;
    // No line carries service requests on a socket or serial line: while waiting, the status byte is
    // polled with "*STB?" and bit 6 (request service) counts as a service request. An instrument protocol
    // brings them itself.
    Deadline deadline = Deadline::startingNow(timeout);
    for (;;) {
      if (s.srqQueued > 0) {
        --s.srqQueued;
        st = deliverEvent(s.rm, VI_EVENT_SERVICE_REQ, outEventType, outContext);
        if (st < 0) return st;
        return s.srqQueued > 0 ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
      }
      if (nativeSrq(s)) {
        ViUInt32 arrived = 0;
        st = s.transport->takeServiceRequests(deadline, &arrived);
        if (st < 0) return st;
        queueServiceRequests(s, arrived);
        if (s.srqQueued == 0 && deadline.expired()) return VI_ERROR_TMO;
        continue;
      }
      ViUInt16 stb = 0;
      st = io::queryStatusByte(s, &stb);
      if (st < 0) return st;
      if (s.srqQueued > 0) continue;
      if (deadline.expired()) return VI_ERROR_TMO;
      int left = deadline.remainingMs();
      ViUInt32 pause =
          (left >= 0 && static_cast<ViUInt32>(left) < kSrqPollMs) ? static_cast<ViUInt32>(left) : kSrqPollMs;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  });
}

VISA_EXPORT ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr, ViAddr) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    ViStatus st = checkEventType(s, eventType, false);
    // Events are only seen while a caller waits for them, so a handler would never run.
    return st < 0 ? st : VI_ERROR_HNDLR_NINSTALLED;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr, ViAddr) {
  return withInstrument(vi, Access::Any, [&](Instrument& s) -> ViStatus {
    ViStatus st = checkEventType(s, eventType, false);
    return st < 0 ? st : VI_ERROR_INV_HNDLR_REF;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viTerminate(ViObject vi, ViUInt16, ViJobId) {
  return withInstrument(vi, Access::Any, [](Instrument&) { return VI_ERROR_INV_JOB_ID; });
}
