/*
 * Serves one HiSLIP channel: incoming bytes are cut into messages, and the first message decides
 * whether the connection is the synchronous or the asynchronous channel of a session. The
 * synchronous one takes a session id, enters itself in Shared and owns the Session that runs the
 * commands; the asynchronous one looks that id up, so it can only be opened second. Replies of
 * both kinds leave through the output callback. A lock request that can't be granted at once stays
 * pending until a later tick.
 */
#include "hislip.h"

#include <cstring>

#include "big_endian.h"
#include "hislip_header.h"

namespace emulator::hislip {
namespace {

using namespace kt::runtime::hislip;

// Error codes of the standard
constexpr uint8_t kPoorlyFormed = 1;
constexpr uint8_t kUnidentified = 0;
constexpr uint8_t kUnrecognizedType = 1;

}  // namespace

Connection::Connection(Instrument& instrument, Shared& shared, Output output)
    : inst_(instrument), shared_(shared), output_(std::move(output)) {}

// Only the synchronous channel owns the map entry and the lock: closing the asynchronous one
// leaves the session and its lock in place. The map holds raw pointers, so the entry must go
// before the object does.
Connection::~Connection() {
  if (synchronous_) {
    shared_.sync.erase(session_);
    inst_.releaseLock(lockKey());
  }
}

void Connection::send(uint8_t type, uint8_t control, uint32_t parameter, const char* payload, size_t size,
                      int delayMs) {
  std::string out(kHeaderSize + size, '\0');
  encodeHeader(reinterpret_cast<uint8_t*>(out.data()), Header{type, control, parameter, size});
  if (size) std::memcpy(out.data() + kHeaderSize, payload, size);
  output_(out, delayMs, false);
}

void Connection::send(uint8_t type, uint8_t control, uint32_t parameter, const char* text) {
  send(type, control, parameter, text, std::strlen(text));
}

// The error text must be queued before the empty close request. Once broken_ is set, feed ignores
// further input and stops working through what it has buffered.
void Connection::fatal(uint8_t code, const char* text) {
  send(kFatalError, code, 0, text);
  output_(std::string(), 0, true);
  broken_ = true;
}

void Connection::attachSession() {
  // Assigning a new Session destroys the old one along with its half-received line, which is how a
  // device clear starts afresh.
  scpi_ = std::make_unique<Session>(inst_, [this](const Reply& r) {
    if (r.hang) return;  // never answered
    if (r.close) {
      output_(std::string(), r.delayMs, true);
      return;
    }
    // A reply cut short by a fault has no line feed and goes without END.
    const bool whole = r.size > 0 && r.data[r.size - 1] == '\n';
    send(whole ? kDataEnd : kData, 0, lastMessageId_, r.data, r.size, r.delayMs);
  });
}

void Connection::feed(const char* data, size_t size) {
  if (broken_) return;
  in_.append(data, size);
  size_t used = 0;  // bytes of in_ handled, dropped once at the end
  while (!broken_) {
    Header h;
    const auto* p = reinterpret_cast<const uint8_t*>(in_.data()) + used;
    const HeaderStatus status = decodeHeader(p, in_.size() - used, &h);
    if (status == HeaderStatus::kShort) break;
    if (status == HeaderStatus::kNotHislip) return fatal(kPoorlyFormed, "not a HiSLIP header");
    // This limit is checked before waiting for the payload, so a huge declared length can't make
    // in_ grow without end.
    if (h.length > kMaxPayload) return fatal(kPoorlyFormed, "message too large");
    if (in_.size() - used - kHeaderSize < h.length) break;
    const char* payload = in_.data() + used + kHeaderSize;
    // The payload points into in_, so in_ stays untouched until the loop ends. An Initialize with
    // the payload "hislip" moves used by 16 + 6 = 22.
    used += kHeaderSize + h.length;
    handle(h.type, h.control, h.parameter, payload, h.length);
  }
  in_.erase(0, used);
}

void Connection::handle(uint8_t type, uint8_t control, uint32_t parameter, const char* payload, size_t size) {
  if (!synchronous_ && !asynchronous_) {
    if (type == kInitialize) {
      // Only the first six bytes count, so "hislip0" is accepted too.
      if (size < 6 || std::memcmp(payload, "hislip", 6) != 0)
        return fatal(kUnidentified, "no such sub-address");
      synchronous_ = true;
      // Ids from 1 up; one still in use after the count wraps is skipped.
      while (shared_.nextSession == 0 || shared_.sync.count(shared_.nextSession) != 0) ++shared_.nextSession;
      session_ = shared_.nextSession++;
      shared_.sync[session_] = this;
      attachSession();
      // The parameter packs the protocol version into the upper 16 bits and the session id into
      // the lower 16.
      send(kInitializeResponse, 0, (kProtocolVersion << 16) | session_);  // synchronized mode
      return;
    }
    if (type == kAsyncInitialize) {
      auto it = shared_.sync.find(static_cast<uint16_t>(parameter & 0xFFFF));
      if (it == shared_.sync.end()) return fatal(kUnidentified, "no such session");
      asynchronous_ = true;
      session_ = it->first;
      send(kAsyncInitializeResponse, 0, kVendor);
      return;
    }
    return fatal(kUnidentified, "initialize first");
  }
  if (synchronous_) {
    switch (type) {
      case kData:
      case kDataEnd:
        // While another client holds the lock the message is refused, as VXI-11 refuses a locked-out
        // link's writes and reads: nothing of it reaches the instrument.
        if (inst_.lockedByOther(lockKey())) {
          send(kError, kUnidentified, 0, kLockedText);
          return;
        }
        // Set before feed, because the reply callback stamps its messages with this id.
        lastMessageId_ = parameter;
        scpi_->feed(payload, size);
        return;
      case kDeviceClearComplete:
        attachSession();  // no reply pending, no unfinished line
        send(kDeviceClearAcknowledge, 0, 0);
        return;
      case kTrigger:
        return;
      default:
        send(kError, kUnrecognizedType, 0, "unexpected message on the synchronous channel");
        return;
    }
  }
  switch (type) {
    case kAsyncMaximumMessageSize: {
      uint8_t most[8];
      // The limit travels as an eight-byte big-endian payload. The client is told 4096, while feed
      // accepts up to 65536.
      kt::runtime::put64(most, kMaxMessageSize);
      send(kAsyncMaximumMessageSizeResponse, 0, 0, reinterpret_cast<const char*>(most), sizeof most);
      return;
    }
    case kAsyncStatusQuery:
      send(kAsyncStatusResponse, inst_.statusByte(), 0);
      return;
    case kAsyncDeviceClear:
      send(kAsyncDeviceClearAcknowledge, 0, 0);
      return;
    case kAsyncRemoteLocalControl:
      send(kAsyncRemoteLocalResponse, 0, 0);
      return;
    case kAsyncLockInfo:
      send(kAsyncLockInfoResponse, inst_.lockHolder() != 0 ? 1 : 0, inst_.lockHolder() != 0 ? 1 : 0);
      return;
    case kAsyncLock:
      if (control == 0) {  // release
        // Read before the release, which clears the holder.
        const bool held = inst_.lockHolder() == lockKey();
        inst_.releaseLock(lockKey());
        send(kAsyncLockResponse, held ? 1 : 3, 0);
        return;
      }
      lockWaiting_ = true;
      lockUntil_ = Clock::now() + std::chrono::milliseconds(parameter);
      // Trying at once grants a free lock without waiting for the next loop round.
      tick(Clock::now());
      return;
    default:
      send(kError, kUnrecognizedType, 0, "unexpected message on the asynchronous channel");
      return;
  }
}

void Connection::tick(Clock::time_point now) {
  if (!lockWaiting_) return;
  // A session that already holds the lock passes this test as well and is granted it again.
  if (!inst_.lockedByOther(lockKey())) {
    inst_.setLockHolder(lockKey());
    lockWaiting_ = false;
    send(kAsyncLockResponse, 1, 0);
  } else if (now >= lockUntil_) {
    lockWaiting_ = false;
    send(kAsyncLockResponse, 0, 0);  // not granted within the timeout
  }
}

bool Connection::serviceRequest(uint8_t statusByte) {
  if (!asynchronous_ || broken_) return false;
  send(kAsyncServiceRequest, statusByte, 0);
  return true;
}

Connection::Clock::time_point Connection::wakeAt() const {
  // Releasing the lock wakes nobody, so a waiting request looks again every 5 ms.
  return lockWaiting_ ? Clock::now() + std::chrono::milliseconds(5) : Clock::time_point::max();
}

}  // namespace emulator::hislip
