#include "vxi11.h"

#include <cstring>

namespace emulator::vxi11 {
namespace {

using namespace kt::runtime::vxi11;

void put32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  out.append(b, 4);
}

void putOpaque(std::string& out, const char* data, size_t size) {
  put32(out, static_cast<uint32_t>(size));
  out.append(data, size);
  out.append((4 - size % 4) % 4, '\0');
}

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  uint32_t u32() {
    if (s_.size() - pos_ < 4) {
      ok_ = false;
      return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data() + pos_);
    pos_ += 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  }
  std::string opaque() {
    uint32_t n = u32();
    size_t padded = (size_t{n} + 3) & ~size_t{3};
    if (!ok_ || s_.size() - pos_ < padded) {
      ok_ = false;
      return {};
    }
    std::string v = s_.substr(pos_, n);
    pos_ += padded;
    return v;
  }
  void skipOpaque() { opaque(); }
  size_t position() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  const std::string& s_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The time a wait of ms from start ends; max() for the infinite timeout.
Connection::Clock::time_point until(Connection::Clock::time_point start, uint32_t ms) {
  if (ms == kInfinite) return Connection::Clock::time_point::max();
  return start + std::chrono::milliseconds(ms);
}

std::string errorOnly(uint32_t error) {
  std::string r;
  put32(r, error);
  return r;
}

}  // namespace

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
  // Record marking: a 4-byte header per fragment, its high bit on the last fragment of a record.
  while (in_.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
    uint32_t header =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    size_t length = header & ~kLastFragment;
    if (record_.size() + length > kMaxRecord) {
      broken_ = true;
      output_(std::string(), true);
      return;
    }
    if (in_.size() < 4 + length) break;
    record_.append(in_, 4, length);
    in_.erase(0, 4 + length);
    if (!(header & kLastFragment)) continue;
    Reader r(record_);
    Call call;
    call.xid = r.u32();
    uint32_t type = r.u32();
    uint32_t rpcVersion = r.u32();
    call.program = r.u32();
    uint32_t version = r.u32();
    call.procedure = r.u32();
    r.u32();
    r.skipOpaque();  // credentials
    r.u32();
    r.skipOpaque();  // verifier
    if (!r.ok() || type != kCall) {
      record_.clear();
      continue;  // not a call: nothing to answer
    }
    call.args = record_.substr(r.position());
    record_.clear();
    if (rpcVersion != 2) {
      // MSG_DENIED, RPC_MISMATCH, supported versions 2 to 2
      std::string out;
      put32(out, kLastFragment | 20);
      put32(out, call.xid);
      put32(out, kReply);
      put32(out, 1);
      put32(out, 0);
      put32(out, 2);
      put32(out, 2);
      output_(out, false);
      continue;
    }
    const bool device = call.program == kCoreProgram || call.program == kAbortProgram;
    const uint32_t expected = device ? 1 : 2;
    if ((device || call.program == kPortmapperProgram) && version != expected) {
      std::string range;
      put32(range, expected);
      put32(range, expected);
      reply(call.xid, kProgMismatch, range);
      continue;
    }
    call.started = Clock::now();
    calls_.push_back(std::move(call));
  }
  runQueued(Clock::now());
}

void Connection::tick(Clock::time_point now) {
  runQueued(now);
}

Connection::Clock::time_point Connection::wakeAt() const {
  if (calls_.empty()) return Clock::time_point::max();
  // A waiting read looks again when a reply of its link is due; every waiting call at the end of its time
  // and, for a lock, every few milliseconds (another connection may have let it go).
  return Clock::now() + std::chrono::milliseconds(5);
}

void Connection::runQueued(Clock::time_point now) {
  while (!calls_.empty() && !broken_) {
    if (!execute(calls_.front(), now)) return;
    calls_.pop_front();
  }
}

void Connection::reply(uint32_t xid, uint32_t acceptStat, const std::string& results) {
  std::string out;
  put32(out, kLastFragment | static_cast<uint32_t>(24 + results.size()));
  put32(out, xid);
  put32(out, kReply);
  put32(out, 0);  // MSG_ACCEPTED
  put32(out, 0);  // verifier AUTH_NONE, empty
  put32(out, 0);
  put32(out, acceptStat);
  out += results;
  output_(out, false);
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
  std::string out;
  switch (call.procedure) {
    case 0:
      break;
    case kPortmapperSet:
    case kPortmapperUnset:
      put32(out, 0);
      break;
    case kGetPort: {
      Reader r(call.args);
      const uint32_t program = r.u32();
      r.u32();  // version: any
      const uint32_t protocol = r.u32();
      if (!r.ok()) {
        reply(call.xid, kGarbageArgs, std::string());
        return true;
      }
      uint32_t port = 0;
      for (const Mapping& m : mappings) {
        if (m.program == program && m.protocol == protocol) {
          port = m.port;
          break;
        }
      }
      put32(out, port);
      break;
    }
    case kPortmapperDump:
      for (const Mapping& m : mappings) {
        put32(out, 1);  // another entry follows
        put32(out, m.program);
        put32(out, m.version);
        put32(out, m.protocol);
        put32(out, m.port);
      }
      put32(out, 0);
      break;
    default:
      reply(call.xid, kProcUnavail, std::string());
      return true;
  }
  reply(call.xid, kSuccess, out);
  return true;
}

bool Connection::execute(const Call& call, Clock::time_point now) {
  if (call.program == kPortmapperProgram) return executePortmapper(call);
  if (call.program == kAbortProgram) {
    Reader r(call.args);
    const uint32_t id = r.u32();
    if (call.procedure != kDeviceAbort) {
      reply(call.xid, kProcUnavail, std::string());
    } else if (!r.ok()) {
      reply(call.xid, kGarbageArgs, std::string());
    } else {
      auto it = shared_.links.find(id);
      const bool found = it != shared_.links.end() && it->second->abortLink(id);
      if (found) shared_.aborts.fetch_add(1, std::memory_order_relaxed);
      reply(call.xid, kSuccess, errorOnly(found ? kNoError : kInvalidLink));
    }
    return true;
  }
  if (call.program != kCoreProgram) {
    reply(call.xid, kProgUnavail, std::string());
    return true;
  }
  return executeCore(call, now);
}

std::string Connection::failure(uint32_t procedure, uint32_t error) const {
  std::string out = errorOnly(error);
  if (procedure == kDeviceWrite || procedure == kDeviceReadStb) put32(out, 0);
  if (procedure == kDeviceRead) {
    put32(out, 0);  // reason
    put32(out, 0);  // no data
  }
  return out;
}

bool Connection::abortLink(uint32_t id) {
  auto it = links_.find(id);
  if (it == links_.end()) return false;
  Link& link = *it->second;
  if (!link.replies.empty() && link.replies.front().hang) link.replies.pop_front();
  // Only a call already waiting is ended: the front one when it reads or locks on this link.
  if (!calls_.empty()) {
    const Call& front = calls_.front();
    Reader r(front.args);
    const bool waits =
        front.program == kCoreProgram &&
        (front.procedure == kDeviceRead || front.procedure == kDeviceWrite || front.procedure == kDeviceLock);
    if (waits && r.u32() == id) {
      reply(front.xid, kSuccess, failure(front.procedure, kAborted));
      calls_.pop_front();  // the calls behind it run at the next tick
    }
  }
  return true;
}

void Connection::serviceRequest() {
  if (!interruptOpen_) return;
  for (auto& [id, link] : links_) {
    if (!link->srqEnabled) continue;
    std::string call;
    put32(call, ++interruptXid_);
    put32(call, kCall);
    put32(call, kRpcVersion);
    put32(call, kIntrProgram);
    put32(call, kIntrVersion);
    put32(call, kDeviceIntrSrq);
    for (int i = 0; i < 4; ++i) put32(call, 0);  // credentials and verifier: AUTH_NONE, empty
    putOpaque(call, link->srqHandle.data(), link->srqHandle.size());
    std::string record;
    put32(record, kLastFragment | static_cast<uint32_t>(call.size()));
    interrupt_.send(record + call);
  }
}

void Connection::attachSession(Link& link) {
  Link* raw = &link;
  link.replies.clear();
  link.offset = 0;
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
  shared_.links[id] = this;
  return *raw;
}

void Connection::dropLink(uint32_t id) {
  inst_.releaseLock(id);
  links_.erase(id);
  shared_.links.erase(id);
}

bool Connection::executeCore(const Call& call, Clock::time_point now) {
  Reader r(call.args);
  if (call.procedure == kCreateLink) {
    r.u32();  // client id
    uint32_t lockDevice = r.u32();
    r.u32();  // lock timeout
    std::string device = r.opaque();
    if (!r.ok()) {
      reply(call.xid, kGarbageArgs, std::string());
      return true;
    }
    std::string out;
    uint32_t error = kNoError;
    if (device.compare(0, 4, "inst") != 0) {
      error = kNotAccessible;
    } else if (links_.size() >= shared_.maxLinksPerConnection || shared_.links.size() >= shared_.maxLinks) {
      error = kOutOfResources;
    } else if (lockDevice && inst_.lockHolder() != 0) {
      error = kLocked;
    }
    if (error != kNoError) {
      put32(out, error);
      put32(out, 0);
      put32(out, 0);
      put32(out, 0);
    } else {
      // Ids from 1 up; one still in use after the count wraps is skipped.
      while (shared_.nextLink == 0 || shared_.links.count(shared_.nextLink) != 0) ++shared_.nextLink;
      uint32_t id = shared_.nextLink++;
      newLink(id);
      if (lockDevice) inst_.setLockHolder(id);
      put32(out, kNoError);
      put32(out, id);
      put32(out, shared_.abortPort);
      put32(out, kMaxRecvSize);
    }
    reply(call.xid, kSuccess, out);
    return true;
  }
  if (call.procedure == kCreateIntrChan) {
    const uint32_t address = r.u32();
    const uint32_t port = r.u32();
    const uint32_t program = r.u32();
    const uint32_t version = r.u32();
    const uint32_t family = r.u32();
    if (!r.ok()) {
      reply(call.xid, kGarbageArgs, std::string());
      return true;
    }
    if (interruptOpen_ && interrupt_.close) interrupt_.close();
    interruptOpen_ = program == kIntrProgram && version == kIntrVersion && family == kIntrTcp && port > 0 &&
                     port <= 0xFFFF && interrupt_.open &&
                     interrupt_.open(address, static_cast<uint16_t>(port));
    reply(call.xid, kSuccess, errorOnly(interruptOpen_ ? kNoError : kChannelNotEstablished));
    return true;
  }
  if (call.procedure == kDestroyIntrChan) {
    const bool open = interruptOpen_;
    if (open && interrupt_.close) interrupt_.close();
    interruptOpen_ = false;
    reply(call.xid, kSuccess, errorOnly(open ? kNoError : kChannelNotEstablished));
    return true;
  }
  const uint32_t id = r.u32();
  auto it = links_.find(id);
  switch (call.procedure) {
    case kDeviceWrite:
    case kDeviceRead:
    case kDeviceReadStb:
    case kDeviceClear:
    case kDeviceLock:
    case kDeviceUnlock:
    case kDeviceEnableSrq:
    case kDestroyLink:
      break;
    default:
      // trigger, remote, local, docmd: not served
      reply(call.xid, kSuccess, errorOnly(it == links_.end() ? kInvalidLink : kNotSupported));
      return true;
  }
  if (it == links_.end()) {
    reply(call.xid, kSuccess, failure(call.procedure, kInvalidLink));
    return true;
  }
  Link& link = *it->second;
  const bool lockedByOther = inst_.lockedByOther(id);
  switch (call.procedure) {
    case kDeviceWrite: {
      uint32_t ioTimeout = r.u32();
      uint32_t lockTimeout = r.u32();
      uint32_t flags = r.u32();
      std::string data = r.opaque();
      (void)ioTimeout;
      if (!r.ok()) break;
      if (lockedByOther) {
        if ((flags & kFlagWaitLock) && now < until(call.started, lockTimeout)) return false;
        std::string out = errorOnly(kLocked);
        put32(out, 0);
        reply(call.xid, kSuccess, out);
        return true;
      }
      // The instrument takes at most its maximum receive size; the client sends the rest again.
      const bool cut = data.size() > kMaxRecvSize;
      if (cut) data.resize(kMaxRecvSize);
      link.session->feed(data.data(), data.size());
      // END ends the message as a line feed does: clients may send a command without one.
      if ((flags & kFlagEnd) && !cut && (data.empty() || data.back() != '\n')) link.session->feed("\n", 1);
      std::string out = errorOnly(kNoError);
      put32(out, static_cast<uint32_t>(data.size()));
      reply(call.xid, kSuccess, out);
      return true;
    }
    case kDeviceRead: {
      uint32_t requestSize = r.u32();
      uint32_t ioTimeout = r.u32();
      uint32_t lockTimeout = r.u32();
      uint32_t flags = r.u32();
      char termChar = static_cast<char>(r.u32());
      if (!r.ok()) break;
      std::string out;
      if (lockedByOther) {
        if ((flags & kFlagWaitLock) && now < until(call.started, lockTimeout)) return false;
        out = errorOnly(kLocked);
        put32(out, 0);
        put32(out, 0);
        reply(call.xid, kSuccess, out);
        return true;
      }
      // A reply the device is stuck on keeps the read waiting past its timeout, until device_abort.
      if (!link.replies.empty() && link.replies.front().hang) return false;
      if (link.replies.empty() || link.replies.front().release > now) {
        if (now < until(call.started, ioTimeout)) return false;
        out = errorOnly(kIoTimeout);
        put32(out, 0);
        put32(out, 0);
        reply(call.xid, kSuccess, out);
        return true;
      }
      Pending& p = link.replies.front();
      if (p.close) {
        broken_ = true;
        output_(std::string(), true);
        return true;
      }
      size_t left = p.bytes.size() - link.offset;
      size_t take = left < requestSize ? left : requestSize;
      uint32_t reason = 0;
      if (flags & kFlagTermChar) {
        const void* hit = std::memchr(p.bytes.data() + link.offset, termChar, take);
        if (hit) {
          take = static_cast<size_t>(static_cast<const char*>(hit) - (p.bytes.data() + link.offset)) + 1;
          reason |= kReasonChr;
        }
      }
      // A reply cut short by a fault has no line feed and no END: the client waits for the rest.
      const bool whole = !p.bytes.empty() && p.bytes.back() == '\n';
      if (take == left && whole) reason |= kReasonEnd;
      if (take == requestSize && !(reason & (kReasonEnd | kReasonChr))) reason |= kReasonReqCnt;
      out = errorOnly(kNoError);
      put32(out, reason);
      putOpaque(out, p.bytes.data() + link.offset, take);
      link.offset += take;
      if (link.offset == p.bytes.size()) {
        link.replies.pop_front();
        link.offset = 0;
      }
      reply(call.xid, kSuccess, out);
      return true;
    }
    case kDeviceReadStb: {
      std::string out = errorOnly(lockedByOther ? kLocked : kNoError);
      put32(out, lockedByOther ? 0 : inst_.statusByte());
      reply(call.xid, kSuccess, out);
      return true;
    }
    case kDeviceClear:
      if (lockedByOther) {
        reply(call.xid, kSuccess, errorOnly(kLocked));
        return true;
      }
      // The link forgets its pending replies and any unfinished line.
      attachSession(link);
      reply(call.xid, kSuccess, errorOnly(kNoError));
      return true;
    case kDeviceLock: {
      uint32_t flags = r.u32();
      uint32_t lockTimeout = r.u32();
      if (!r.ok()) break;
      if (lockedByOther) {
        if ((flags & kFlagWaitLock) && now < until(call.started, lockTimeout)) return false;
        reply(call.xid, kSuccess, errorOnly(kLocked));
        return true;
      }
      inst_.setLockHolder(id);
      reply(call.xid, kSuccess, errorOnly(kNoError));
      return true;
    }
    case kDeviceUnlock:
      if (inst_.lockHolder() != id) {
        reply(call.xid, kSuccess, errorOnly(kNoLockHeld));
        return true;
      }
      inst_.releaseLock(id);
      reply(call.xid, kSuccess, errorOnly(kNoError));
      return true;
    case kDeviceEnableSrq: {
      const uint32_t enable = r.u32();
      std::string handle = r.opaque();
      if (!r.ok() || handle.size() > kMaxSrqHandle) break;
      link.srqEnabled = enable != 0;
      link.srqHandle = enable ? handle : std::string();
      reply(call.xid, kSuccess, errorOnly(kNoError));
      return true;
    }
    case kDestroyLink:
      dropLink(id);
      reply(call.xid, kSuccess, errorOnly(kNoError));
      return true;
  }
  reply(call.xid, kGarbageArgs, std::string());
  return true;
}

}  // namespace emulator::vxi11
