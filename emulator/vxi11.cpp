#include "vxi11.h"

#include <cstring>

namespace emulator::vxi11 {
namespace {

using namespace kt::runtime::vxi11;
using kt::runtime::xdr::Reader;
using kt::runtime::xdr::Writer;
namespace xdr = kt::runtime::xdr;

// The time a wait of ms from start ends; max() for the infinite timeout.
Connection::Clock::time_point until(Connection::Clock::time_point start, uint32_t ms) {
  // Every clock value is below max(), so a wait with the infinite timeout never expires.
  if (ms == kInfinite) return Connection::Clock::time_point::max();
  return start + std::chrono::milliseconds(ms);
}

}  // namespace

// The procedures of the core and abort channels. The instrument serves neither device_trigger, nor remote
// and local, nor any device_docmd command: those answer error 8, as does a core procedure without a row;
// the abort channel's others are PROC_UNAVAIL.
constexpr Connection::Procedure Connection::kProcedures[] = {
    {kCoreProgram, kCreateLink, &Connection::createLink, 0, false, false},
    {kCoreProgram, kDeviceWrite, &Connection::deviceWrite, 1, true, true},
    {kCoreProgram, kDeviceRead, &Connection::deviceRead, 2, true, true},
    {kCoreProgram, kDeviceReadStb, &Connection::deviceReadStb, 1, true, false},
    {kCoreProgram, kDeviceTrigger, &Connection::notSupported, 0, true, false},
    {kCoreProgram, kDeviceClear, &Connection::deviceClear, 0, true, false},
    {kCoreProgram, kDeviceRemote, &Connection::notSupported, 0, true, false},
    {kCoreProgram, kDeviceLocal, &Connection::notSupported, 0, true, false},
    {kCoreProgram, kDeviceLock, &Connection::deviceLock, 0, true, true},
    {kCoreProgram, kDeviceUnlock, &Connection::deviceUnlock, 0, true, false},
    {kCoreProgram, kDeviceEnableSrq, &Connection::enableSrq, 0, true, false},
    {kCoreProgram, kDeviceDocmd, &Connection::notSupported, 1, true, false},
    {kCoreProgram, kDestroyLink, &Connection::destroyLink, 0, true, false},
    {kCoreProgram, kCreateIntrChan, &Connection::createIntrChan, 0, false, false},
    {kCoreProgram, kDestroyIntrChan, &Connection::destroyIntrChan, 0, false, false},
    {kAbortProgram, kDeviceAbort, &Connection::deviceAbort, 0, false, false},
};

constexpr bool Connection::rowsUnique() {
  for (const Procedure& a : kProcedures) {
    int same = 0;
    for (const Procedure& b : kProcedures) same += a.program == b.program && a.number == b.number;
    if (same != 1 || (a.program != kCoreProgram && a.program != kAbortProgram)) return false;
  }
  return true;
}

const Connection::Procedure* Connection::findProcedure(uint32_t program, uint32_t number) {
  static_assert(rowsUnique(), "each procedure has one row, on the core or the abort channel");
  for (const Procedure& p : kProcedures) {
    if (p.program == program && p.number == number) return &p;
  }
  return nullptr;
}

Connection::Connection(Instrument& instrument, Shared& shared, Output output, Interrupt interrupt)
    : inst_(instrument), shared_(shared), output_(std::move(output)), interrupt_(std::move(interrupt)) {}

Connection::~Connection() {
  for (auto& [id, link] : links_) {
    inst_.releaseLock(id);
    shared_.links.erase(id);
  }
  // The interrupt channel is the server's: it closes it with this connection.
}

void Connection::feed(const char* data, size_t size) {
  if (broken_) return;
  in_.append(data, size);
  size_t used = 0;  // bytes of in_ taken, dropped once at the end
  xdr::RecordMark mark;
  while (xdr::readRecordMark(reinterpret_cast<const uint8_t*>(in_.data()) + used, in_.size() - used, &mark) ==
         xdr::Status::kOk) {
    if (record_.size() + mark.length > kMaxRecord) {
      broken_ = true;
      output_(std::string(), true);
      return;
    }
    if (in_.size() - used - xdr::kRecordMarkSize < mark.length) break;
    record_.append(in_, used + xdr::kRecordMarkSize, mark.length);
    used += xdr::kRecordMarkSize + mark.length;
    if (!mark.last) continue;
    Reader r(record_.data(), record_.size());
    xdr::CallHeader h;
    if (xdr::readCallHeader(r, &h) != xdr::Status::kOk) {
      record_.clear();
      continue;  // not a call: nothing to answer
    }
    if (h.rpcVersion != kRpcVersion) {
      record_.clear();
      Writer w(out_ + xdr::kRecordMarkSize, xdr::kRpcMismatchSize);
      xdr::writeRpcMismatch(w, h.xid, kRpcVersion, kRpcVersion);
      xdr::writeRecordMark(out_, w.size());
      output_(std::string(reinterpret_cast<const char*>(out_), xdr::kRecordMarkSize + w.size()), false);
      continue;
    }
    const bool device = h.program == kCoreProgram || h.program == kAbortProgram;
    const uint32_t expected = device ? 1 : 2;
    if ((device || h.program == kPortmapperProgram) && h.version != expected) {
      record_.clear();
      Writer range = results();
      range.u32(expected);
      range.u32(expected);
      reply(h.xid, kProgMismatch, range);
      continue;
    }
    Call call;
    call.xid = h.xid;
    call.program = h.program;
    call.procedure = h.procedure;
    call.args.assign(record_, r.position(), std::string::npos);
    call.started = Clock::now();
    record_.clear();
    calls_.push_back(std::move(call));
  }
  in_.erase(0, used);
  runQueued(Clock::now());
}

void Connection::tick(Clock::time_point now) {
  runQueued(now);
}

Connection::Clock::time_point Connection::wakeAt() const {
  // Any queued call, whatever it waits for, is looked at about every 5 ms, so timeouts and due
  // replies can be noticed a few milliseconds late. This also picks up calls left behind by
  // abortLink().
  if (calls_.empty()) return Clock::time_point::max();
  // A waiting read looks again when a reply of its link is due; every waiting call at the end of its time
  // and, for a lock, every few milliseconds (another connection may have let it go).
  return Clock::now() + std::chrono::milliseconds(5);
}

void Connection::runQueued(Clock::time_point now) {
  while (!calls_.empty() && !broken_) {
    // A call that is not finished blocks those behind it, so the calls of one connection are
    // answered in the order they came.
    if (!execute(calls_.front(), now)) return;
    calls_.pop_front();
  }
}

void Connection::reply(uint32_t xid, uint32_t acceptStat, size_t resultsSize) {
  Writer head(out_ + xdr::kRecordMarkSize, xdr::kReplyHeaderSize);
  xdr::writeAcceptedReply(head, xid, acceptStat);
  xdr::writeRecordMark(out_, xdr::kReplyHeaderSize + resultsSize);
  output_(std::string(reinterpret_cast<const char*>(out_), kResultsAt + resultsSize), false);
}

bool Connection::garbage(const Call& call) {
  reply(call.xid, kGarbageArgs);
  return true;
}

void Connection::replyError(const Call& call, uint32_t error, uint8_t units) {
  Writer w = results();
  w.u32(error);
  for (uint8_t i = 0; i < units; ++i) w.u32(0);  // device_read: reason and no data
  reply(call.xid, kSuccess, w);
}

// The portmapper answers as the system's rpcbind does for the mappings it holds: its own (version 2, TCP
// and UDP, on its port) and the core channel's (version 1, TCP). GETPORT matches the program and the
// protocol and answers the port whatever version is asked, 0 for a program it does not hold; DUMP lists
// the mappings; SET and UNSET are refused (FALSE), the mappings being fixed.
bool Connection::executePortmapper(const Call& call) {
  struct Mapping {
    uint32_t program, version, protocol, port;
  };
  const Mapping mappings[] = {{kPortmapperProgram, kPortmapperVersion, kTcp, shared_.portmapperPort},
                              {kPortmapperProgram, kPortmapperVersion, kUdp, shared_.portmapperPort},
                              {kCoreProgram, kCoreVersion, kTcp, shared_.corePort}};
  Writer out = results();
  switch (call.procedure) {
    case 0:
      break;
    case kPortmapperSet:
    case kPortmapperUnset:
      out.u32(0);
      break;
    case kGetPort: {
      Reader r(call.args.data(), call.args.size());
      const uint32_t program = r.u32();
      r.u32();  // version: any
      const uint32_t protocol = r.u32();
      if (!r.ok()) {
        reply(call.xid, kGarbageArgs);
        return true;
      }
      uint32_t port = 0;
      for (const Mapping& m : mappings) {
        if (m.program == program && m.protocol == protocol) {
          port = m.port;
          break;
        }
      }
      out.u32(port);
      break;
    }
    case kPortmapperDump:
      for (const Mapping& m : mappings) {
        out.u32(1);  // another entry follows
        out.u32(m.program);
        out.u32(m.version);
        out.u32(m.protocol);
        out.u32(m.port);
      }
      out.u32(0);
      break;
    default:
      reply(call.xid, kProcUnavail);
      return true;
  }
  reply(call.xid, kSuccess, out);
  return true;
}

bool Connection::execute(const Call& call, Clock::time_point now) {
  if (call.program == kPortmapperProgram) return executePortmapper(call);
  Reader r(call.args.data(), call.args.size());
  const Procedure* p = findProcedure(call.program, call.procedure);
  if (p == nullptr) {
    if (call.program == kAbortProgram) {
      reply(call.xid, kProcUnavail);
    } else if (call.program == kCoreProgram) {
      replyError(call, links_.count(r.u32()) ? kNotSupported : kInvalidLink, 0);
    } else {
      reply(call.xid, kProgUnavail);
    }
    return true;
  }
  Link* link = nullptr;
  if (p->onLink) {
    auto it = links_.find(r.u32());
    if (it == links_.end()) {
      replyError(call, kInvalidLink, p->errorUnits);
      return true;
    }
    link = it->second.get();
  }
  return (this->*(p->run))(call, r, link, now);
}

bool Connection::abortLink(uint32_t id) {
  auto it = links_.find(id);
  if (it == links_.end()) return false;
  Link& link = *it->second;
  if (!link.replies.empty() && link.replies.front().hang) link.replies.pop_front();
  // Only a call already waiting is ended: the front one when it reads, writes or locks on this link.
  if (!calls_.empty()) {
    const Call& front = calls_.front();
    const Procedure* p = findProcedure(front.program, front.procedure);
    Reader r(front.args.data(), front.args.size());
    if (p && p->waits && r.u32() == id) {
      replyError(front, kAborted, p->errorUnits);
      calls_.pop_front();  // the calls behind it run at the next tick
    }
  }
  return true;
}

bool Connection::serviceRequest(uint8_t) {
  if (!interruptOpen_) return false;
  for (auto& [id, link] : links_) {
    if (!link->srqEnabled) continue;
    uint8_t call[xdr::kRecordMarkSize + xdr::kCallHeaderSize + 4 + xdr::padded(kMaxSrqHandle)];
    Writer w(call + xdr::kRecordMarkSize, sizeof call - xdr::kRecordMarkSize);
    xdr::writeCallHeader(w, ++interruptXid_, kIntrProgram, kIntrVersion, kDeviceIntrSrq);
    w.opaque(link->srqHandle.data(), link->srqHandle.size());
    xdr::writeRecordMark(call, w.size());
    interrupt_.send(std::string(reinterpret_cast<const char*>(call), xdr::kRecordMarkSize + w.size()));
  }
  return false;
}

// Replacing the Session is how a link is cleared: the unfinished line goes with the old object,
// and the replies and read offset are reset beside it.
void Connection::attachSession(Link& link) {
  Link* raw = &link;
  link.replies.clear();
  link.offset = 0;
  // The plain pointer stays valid because the link is held by unique_ptr and owns the session.
  // Hang and close are stored as entries too, and take effect when a read reaches them.
  link.session = std::make_unique<Session>(inst_, [raw](const Reply& r) {
    raw->replies.push_back(Pending{std::string(r.data ? r.data : "", r.size),
                                   Clock::now() + std::chrono::milliseconds(r.delayMs), r.close, r.hang});
  });
}

Connection::Link& Connection::newLink(uint32_t id) {
  auto link = std::make_unique<Link>();
  Link* raw = link.get();
  attachSession(*raw);
  links_[id] = std::move(link);
  // Registered in the shared table as well, so that an abort call can find it; dropLink() undoes
  // both entries.
  shared_.links[id] = this;
  return *raw;
}

void Connection::dropLink(uint32_t id) {
  inst_.releaseLock(id);
  links_.erase(id);
  shared_.links.erase(id);
}

bool Connection::createLink(const Call& call, Reader& r, Link*, Clock::time_point) {
  r.u32();  // client id
  const uint32_t lockDevice = r.u32();
  r.u32();  // lock timeout
  size_t size = 0;
  const auto* device = reinterpret_cast<const char*>(r.opaque(&size));
  if (!r.ok()) return garbage(call);
  uint32_t error = kNoError;
  if (size < 4 || std::memcmp(device, "inst", 4) != 0) {
    error = kNotAccessible;
  } else if (links_.size() >= shared_.maxLinksPerConnection || shared_.links.size() >= shared_.maxLinks) {
    error = kOutOfResources;
  } else if (lockDevice && inst_.lockHolder() != 0) {
    error = kLocked;
  }
  Writer out = results();
  if (error != kNoError) {
    out.u32(error);
    for (int i = 0; i < 3; ++i) out.u32(0);  // link, abort port, maximum receive size
  } else {
    // Ids from 1 up; one still in use after the count wraps is skipped.
    while (shared_.nextLink == 0 || shared_.links.count(shared_.nextLink) != 0) ++shared_.nextLink;
    const uint32_t id = shared_.nextLink++;
    newLink(id);
    if (lockDevice) inst_.setLockHolder(id);
    out.u32(kNoError);
    out.u32(id);
    out.u32(shared_.abortPort);
    out.u32(kMaxRecvSize);
  }
  reply(call.xid, kSuccess, out);
  return true;
}

bool Connection::createIntrChan(const Call& call, Reader& r, Link*, Clock::time_point) {
  const uint32_t address = r.u32();
  const uint32_t port = r.u32();
  const uint32_t program = r.u32();
  const uint32_t version = r.u32();
  const uint32_t family = r.u32();
  if (!r.ok()) return garbage(call);
  if (interruptOpen_ && interrupt_.close) interrupt_.close();
  interruptOpen_ = program == kIntrProgram && version == kIntrVersion && family == kIntrTcp && port > 0 &&
                   port <= 0xFFFF && interrupt_.open && interrupt_.open(address, static_cast<uint16_t>(port));
  replyError(call, interruptOpen_ ? kNoError : kChannelNotEstablished, 0);
  return true;
}

bool Connection::destroyIntrChan(const Call& call, Reader&, Link*, Clock::time_point) {
  const bool open = interruptOpen_;
  if (open && interrupt_.close) interrupt_.close();
  interruptOpen_ = false;
  replyError(call, open ? kNoError : kChannelNotEstablished, 0);
  return true;
}

bool Connection::notSupported(const Call& call, Reader&, Link*, Clock::time_point) {
  replyError(call, kNotSupported, findProcedure(call.program, call.procedure)->errorUnits);  // its own row
  return true;
}

bool Connection::deviceWrite(const Call& call, Reader& r, Link* link, Clock::time_point now) {
  r.u32();  // I/O timeout: the instrument takes the data at once
  const uint32_t lockTimeout = r.u32();
  const uint32_t flags = r.u32();
  size_t size = 0;
  const auto* data = reinterpret_cast<const char*>(r.opaque(&size));
  if (!r.ok()) return garbage(call);
  if (inst_.lockedByOther(call.linkId())) {
    if ((flags & kFlagWaitLock) && now < until(call.started, lockTimeout)) return false;
    replyError(call, kLocked, 1);
    return true;
  }
  // The instrument takes at most its maximum receive size; the client sends the rest again.
  const bool cut = size > kMaxRecvSize;
  if (cut) size = kMaxRecvSize;
  link->session->feed(data, size);
  // END ends the message as a line feed does: clients may send a command without one.
  if ((flags & kFlagEnd) && !cut && (size == 0 || data[size - 1] != '\n')) link->session->feed("\n", 1);
  Writer out = results();
  out.u32(kNoError);
  out.u32(static_cast<uint32_t>(size));
  reply(call.xid, kSuccess, out);
  return true;
}

bool Connection::deviceRead(const Call& call, Reader& r, Link* link, Clock::time_point now) {
  const uint32_t requestSize = r.u32();
  const uint32_t ioTimeout = r.u32();
  const uint32_t lockTimeout = r.u32();
  const uint32_t flags = r.u32();
  const char termChar = static_cast<char>(r.u32());
  if (!r.ok()) return garbage(call);
  if (inst_.lockedByOther(call.linkId())) {
    if ((flags & kFlagWaitLock) && now < until(call.started, lockTimeout)) return false;
    replyError(call, kLocked, 2);
    return true;
  }
  // A reply the device is stuck on keeps the read waiting past its timeout, until device_abort.
  if (!link->replies.empty() && link->replies.front().hang) return false;
  if (link->replies.empty() || link->replies.front().release > now) {
    if (now < until(call.started, ioTimeout)) return false;
    replyError(call, kIoTimeout, 2);
    return true;
  }
  Pending& p = link->replies.front();
  if (p.close) {
    broken_ = true;
    output_(std::string(), true);
    return true;
  }
  const size_t left = p.bytes.size() - link->offset;
  size_t take = left < requestSize ? left : requestSize;
  // A reply line always fits the reply area; should one not, the rest goes in the next read.
  if (take > kMaxResults - 3 * 4) take = kMaxResults - 3 * 4;
  uint32_t reason = 0;
  const char* from = p.bytes.data() + link->offset;
  if (flags & kFlagTermChar) {
    if (const void* hit = std::memchr(from, termChar, take)) {
      take = static_cast<size_t>(static_cast<const char*>(hit) - from) + 1;
      reason |= kReasonChr;
    }
  }
  // A reply cut short by a fault has no line feed and no END: the client waits for the rest.
  const bool whole = !p.bytes.empty() && p.bytes.back() == '\n';
  if (take == left && whole) reason |= kReasonEnd;
  if (take == requestSize && !(reason & (kReasonEnd | kReasonChr))) reason |= kReasonReqCnt;
  Writer out = results();
  out.u32(kNoError);
  out.u32(reason);
  out.opaque(from, take);
  link->offset += take;
  if (link->offset == p.bytes.size()) {
    link->replies.pop_front();
    link->offset = 0;
  }
  reply(call.xid, kSuccess, out);
  return true;
}

bool Connection::deviceReadStb(const Call& call, Reader&, Link*, Clock::time_point) {
  const bool lockedByOther = inst_.lockedByOther(call.linkId());
  Writer out = results();
  out.u32(lockedByOther ? kLocked : kNoError);
  out.u32(lockedByOther ? 0 : inst_.statusByte());
  reply(call.xid, kSuccess, out);
  return true;
}

bool Connection::deviceClear(const Call& call, Reader&, Link* link, Clock::time_point) {
  if (inst_.lockedByOther(call.linkId())) {
    replyError(call, kLocked, 0);
    return true;
  }
  // The link forgets its pending replies and any unfinished line.
  attachSession(*link);
  replyError(call, kNoError, 0);
  return true;
}

bool Connection::deviceLock(const Call& call, Reader& r, Link*, Clock::time_point now) {
  const uint32_t flags = r.u32();
  const uint32_t lockTimeout = r.u32();
  if (!r.ok()) return garbage(call);
  if (inst_.lockedByOther(call.linkId())) {
    if ((flags & kFlagWaitLock) && now < until(call.started, lockTimeout)) return false;
    replyError(call, kLocked, 0);
    return true;
  }
  inst_.setLockHolder(call.linkId());
  replyError(call, kNoError, 0);
  return true;
}

bool Connection::deviceUnlock(const Call& call, Reader&, Link*, Clock::time_point) {
  const uint32_t id = call.linkId();
  if (inst_.lockHolder() != id) {
    replyError(call, kNoLockHeld, 0);
    return true;
  }
  inst_.releaseLock(id);
  replyError(call, kNoError, 0);
  return true;
}

bool Connection::enableSrq(const Call& call, Reader& r, Link* link, Clock::time_point) {
  const uint32_t enable = r.u32();
  size_t size = 0;
  const auto* handle = reinterpret_cast<const char*>(r.opaque(&size, kMaxSrqHandle));
  if (!r.ok()) return garbage(call);
  link->srqEnabled = enable != 0;
  link->srqHandle.assign(enable ? handle : "", enable ? size : 0);
  replyError(call, kNoError, 0);
  return true;
}

bool Connection::destroyLink(const Call& call, Reader&, Link*, Clock::time_point) {
  dropLink(call.linkId());
  replyError(call, kNoError, 0);
  return true;
}

// device_abort for a link of any connection, on the abort channel.
bool Connection::deviceAbort(const Call& call, Reader& r, Link*, Clock::time_point) {
  const uint32_t id = r.u32();
  if (!r.ok()) return garbage(call);
  auto it = shared_.links.find(id);
  const bool found = it != shared_.links.end() && it->second->abortLink(id);
  if (found) shared_.aborts.fetch_add(1, std::memory_order_relaxed);
  replyError(call, found ? kNoError : kInvalidLink, 0);
  return true;
}

}  // namespace emulator::vxi11
