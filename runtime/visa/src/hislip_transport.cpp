// TCPIP[board]::host::hislip<n>[,port]::INSTR over HiSLIP 1.0: a synchronous channel for the data and an
// asynchronous one for device clear, the status byte, locks and the maximum message size, both on the
// same port (4880 unless the name gives one). Every message is a 16-byte header ('H' 'S', type, control
// code, a 32-bit parameter, a 64-bit payload length, big-endian) and its payload. Data messages carry a
// message id; a reply whose id is not that of the last message sent is an answer to an earlier query (one
// that timed out) and is dropped. Service requests come on the asynchronous channel as
// AsyncServiceRequest, between or before the answers waited for there. Only the synchronized mode is
// spoken: a server in overlapped mode is refused at open.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "big_endian.h"
#include "hislip_header.h"
#include "hislip_protocol.h"
#include "sys.h"
#include "transport.h"

namespace visa::hislip {
namespace {

using namespace kt::runtime::hislip;

constexpr uint32_t kVendor = ('K' << 8) | 'V';  // ours, two letters
constexpr uint32_t kFirstMessageId = 0xFFFFFF00u;
constexpr uint64_t kOurMaxMessage = 1u << 20;  // what we accept in one message
constexpr uint64_t kMaxChunk = 1u << 20;       // what we send in one message, whatever the server takes
constexpr size_t kCoalesce = 4096;             // a message with at most this much payload leaves in one send
constexpr ViUInt32 kMarginMs = 500;            // asynchronous answers: the device's own timeout plus this
constexpr int kMoreMessages = 64;              // further service requests taken at once after the first

// The header at p, which holds a whole one; VI_ERROR_IO for bytes that are no HiSLIP header, after which
// the stream cannot be followed.
ViStatus decode(const uint8_t* p, Header* h) {
  return decodeHeader(p, kHeaderSize, h) == HeaderStatus::kOk ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus failed(const Deadline& deadline) {
  return errno == ETIMEDOUT && deadline.expired() ? VI_ERROR_TMO : tcp::lostOrIo(errno);
}

// One connection: the socket, its buffered input, and the payload bytes of a message already begun that
// are still to be dropped (a failure, a timeout among them, may leave some for the next call).
struct Channel {
  sys::StreamReader in;
  uint64_t skip = 0;

  int fd() const { return in.fd(); }
  void close() {
    if (in.fd() >= 0) sys::close(in.fd());
    in.attach(-1);
    skip = 0;
  }
};

ViStatus sendMessage(int fd, uint8_t type, uint8_t control, uint32_t parameter, const void* payload,
                     size_t size, const Deadline& deadline) {
  uint8_t header[kHeaderSize];
  encodeHeader(header, Header{type, control, parameter, size});
  size_t sent = 0;
  if (sys::sendAll(fd, header, sizeof header, &sent, deadline, true) != 0) return failed(deadline);
  if (size && sys::sendAll(fd, payload, size, &sent, deadline, true) != 0) return failed(deadline);
  return VI_SUCCESS;
}

// The next message of the given type on c, its payload (at most capacity bytes, no more than a header's
// worth, kept) in payload; other messages are dropped on the way (service requests counted in *requests
// when given), an error message ends the wait, and so does the deadline, however many come.
ViStatus expect(Channel& c, uint8_t type, const Deadline& deadline, Header* h, void* payload = nullptr,
                size_t capacity = 0, ViUInt32* requests = nullptr) {
  for (bool first = true;; first = false) {
    if (!first && deadline.expired()) return VI_ERROR_TMO;
    if (c.skip && c.in.drop(&c.skip, deadline) != 0) return failed(deadline);
    if (c.in.fill(kHeaderSize, deadline) != 0) return failed(deadline);
    if (decode(c.in.data(), h) != VI_SUCCESS) return VI_ERROR_IO;
    const size_t keep = h->type == type && h->length <= capacity ? static_cast<size_t>(h->length) : 0;
    if (keep && c.in.fill(kHeaderSize + keep, deadline) != 0) return failed(deadline);
    if (keep) std::memcpy(payload, c.in.data() + kHeaderSize, keep);
    c.in.consume(kHeaderSize + keep);
    c.skip = h->length - keep;
    if (c.skip && c.in.drop(&c.skip, deadline) != 0) return failed(deadline);
    if (h->type == type) return VI_SUCCESS;
    if (h->type == kAsyncServiceRequest && requests) ++*requests;
    if (h->type == kFatalError) return VI_ERROR_CONN_LOST;
    if (h->type == kError) return VI_ERROR_IO;
  }
}

Deadline asyncWait(ViUInt32 timeoutMs, ViUInt32 lockMs = 0) {
  if (timeoutMs == VI_TMO_INFINITE || lockMs == VI_TMO_INFINITE) return Deadline::never();
  unsigned long long total = 0ull + timeoutMs + lockMs + kMarginMs;
  return total >= VI_TMO_INFINITE ? Deadline::never() : Deadline::startingNow(static_cast<ViUInt32>(total));
}

class HislipTransport final : public Transport {
 public:
  ~HislipTransport() override { close(); }

  // Connects both channels within the deadline; VI_ERROR_RSRC_NFOUND when the server does not answer as
  // a synchronized HiSLIP 1.0 server, in time.
  ViStatus connect(const char* host, uint16_t port, const char* subAddress, const Deadline& deadline) {
    std::snprintf(host_, sizeof host_, "%s", host);
    int fd = -1;
    ViStatus st = tcp::connectHost(host, port, deadline, &fd, address_, sizeof address_);
    if (st != VI_SUCCESS) return st;
    sync_.in.attach(fd);
    Header h;
    st = sendMessage(fd, kInitialize, 0, (kProtocolVersion << 16) | kVendor, subAddress,
                     std::strlen(subAddress), deadline);
    if (st == VI_SUCCESS) st = expect(sync_, kInitializeResponse, deadline, &h);
    if (st != VI_SUCCESS) return VI_ERROR_RSRC_NFOUND;
    // Overlapped mode (control bit 0) would let replies overtake queries: not spoken here.
    if (h.control & 1) return VI_ERROR_RSRC_NFOUND;
    const uint16_t session = static_cast<uint16_t>(h.parameter & 0xFFFF);
    st = tcp::connectHost(host, port, deadline, &fd, nullptr, 0);
    if (st != VI_SUCCESS) return st;
    async_.in.attach(fd);
    st = sendMessage(fd, kAsyncInitialize, 0, session, nullptr, 0, deadline);
    if (st == VI_SUCCESS) st = expect(async_, kAsyncInitializeResponse, deadline, &h);
    uint8_t size[8];
    kt::runtime::put64(size, kOurMaxMessage);
    if (st == VI_SUCCESS) st = sendMessage(fd, kAsyncMaximumMessageSize, 0, 0, size, sizeof size, deadline);
    if (st == VI_SUCCESS)
      st = expect(async_, kAsyncMaximumMessageSizeResponse, deadline, &h, size, sizeof size);
    if (st != VI_SUCCESS || h.length != sizeof size) return VI_ERROR_RSRC_NFOUND;
    const uint64_t serverMax = kt::runtime::get64(size);
    chunk_ = serverMax < kMaxChunk ? static_cast<size_t>(serverMax) : static_cast<size_t>(kMaxChunk);
    if (chunk_ == 0) chunk_ = 1;
    return VI_SUCCESS;
  }

  ViStatus write(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) override {
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(writeOnce(data, size, sent, deadline));
  }
  ViStatus writeOnce(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) {
    *sent = 0;
    do {
      const size_t piece = size - *sent < chunk_ ? size - *sent : chunk_;
      const bool last = *sent + piece == size;
      const uint8_t type = last && end_ ? kDataEnd : kData;
      ViStatus st = sendData(type, data + *sent, piece, deadline);
      if (st != VI_SUCCESS) return st;
      rmt_ = false;
      lastSentId_ = messageId_;
      messageId_ += 2;
      *sent += piece;
    } while (*sent < size);
    end_ = true;
    return VI_SUCCESS;
  }

  ViStatus readSome(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) override {
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(readOnce(data, capacity, got, deadline));
  }
  // The payload of the accepted message being read, else the next header. Messages that bring nothing
  // (other ids, empty Data) are passed over until the deadline, however many come.
  ViStatus readOnce(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) {
    *got = 0;
    ended_ = false;
    for (bool first = true;; first = false) {
      if (remaining_ > 0 && !accepted_) {
        if (sync_.in.drop(&remaining_, deadline) != 0) return failed(deadline);
      }
      if (remaining_ > 0) {
        size_t want = remaining_ < capacity ? static_cast<size_t>(remaining_) : capacity;
        if (sync_.in.some(data, want, got, deadline) != 0) return failed(deadline);
        remaining_ -= *got;
        ended_ = remaining_ == 0 && currentEnds_;
        if (ended_) rmt_ = true;
        return VI_SUCCESS;
      }
      // A header already here is read whatever the time (a timeout of 0 still gets a reply that came
      // after a stale one); one still to come only before the deadline.
      if (!first && sync_.in.buffered() < kHeaderSize && deadline.expired()) return VI_ERROR_TMO;
      if (sync_.in.fill(kHeaderSize, deadline) != 0) return failed(deadline);
      Header h;
      if (decode(sync_.in.data(), &h) != VI_SUCCESS) return VI_ERROR_IO;
      sync_.in.consume(kHeaderSize);
      remaining_ = h.length;
      currentEnds_ = h.type == kDataEnd;
      // Only the reply to the last message sent counts; one to an earlier query, late, is dropped.
      accepted_ = (h.type == kData || h.type == kDataEnd) && h.parameter == lastSentId_;
      if (h.type == kFatalError) return VI_ERROR_CONN_LOST;
      if (accepted_ && remaining_ == 0 && currentEnds_) {
        ended_ = true;
        rmt_ = true;
        return VI_SUCCESS;
      }
    }
  }

  void setEndOfWrite(bool end) override { end_ = end; }
  bool endOfRead() const override { return ended_; }
  ViStatus flushOutput(bool) override { return VI_SUCCESS; }

  ViStatus readStatusByte(ViUInt16* stb, ViUInt32 timeoutMs) override {
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(statusOnce(stb, timeoutMs));
  }
  ViStatus statusOnce(ViUInt16* stb, ViUInt32 timeoutMs) {
    const Deadline wait = asyncWait(timeoutMs);
    ViStatus st = sendMessage(async_.fd(), kAsyncStatusQuery, rmt_ ? 1 : 0, lastSentId_, nullptr, 0, wait);
    if (st != VI_SUCCESS) return st;
    rmt_ = false;
    Header h;
    st = expect(async_, kAsyncStatusResponse, wait, &h, nullptr, 0, &requests_);
    if (st == VI_SUCCESS) *stb = h.control;
    return st;
  }

  // AsyncDeviceClear and its acknowledgement on the asynchronous channel, then DeviceClearComplete and
  // its acknowledgement on the synchronous one, where whatever the device had sent before is dropped.
  ViStatus clearDevice(ViUInt32 timeoutMs) override {
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(clearOnce(timeoutMs));
  }
  ViStatus clearOnce(ViUInt32 timeoutMs) {
    const Deadline wait = asyncWait(timeoutMs);
    ViStatus st = sendMessage(async_.fd(), kAsyncDeviceClear, 0, 0, nullptr, 0, wait);
    Header h;
    if (st == VI_SUCCESS) st = expect(async_, kAsyncDeviceClearAcknowledge, wait, &h, nullptr, 0, &requests_);
    if (st != VI_SUCCESS) return st;
    // The rest of a message begun on the synchronous channel goes first, so that the next header is one;
    // expect drops the whole messages after it.
    if (remaining_ > 0 && sync_.in.drop(&remaining_, wait) != 0) st = failed(wait);
    remaining_ = 0;
    const uint8_t features = h.control & 1;
    if (st == VI_SUCCESS) st = sendMessage(sync_.fd(), kDeviceClearComplete, features, 0, nullptr, 0, wait);
    if (st == VI_SUCCESS) st = expect(sync_, kDeviceClearAcknowledge, wait, &h);
    messageId_ = kFirstMessageId;
    lastSentId_ = messageId_ - 2;
    rmt_ = false;
    return st;
  }

  ViStatus lockDevice(ViUInt32 lockTimeoutMs, ViUInt32 ioTimeoutMs) override {
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(lockOnce(lockTimeoutMs, ioTimeoutMs));
  }
  ViStatus lockOnce(ViUInt32 lockTimeoutMs, ViUInt32 ioTimeoutMs) {
    const Deadline wait = asyncWait(ioTimeoutMs, lockTimeoutMs);
    ViStatus st = sendMessage(async_.fd(), kAsyncLock, 1, lockTimeoutMs, nullptr, 0, wait);
    Header h;
    if (st == VI_SUCCESS) st = expect(async_, kAsyncLockResponse, wait, &h, nullptr, 0, &requests_);
    if (st != VI_SUCCESS) return st;
    return h.control == 1 ? VI_SUCCESS : h.control == 0 ? VI_ERROR_TMO : VI_ERROR_IO;
  }

  ViStatus unlockDevice(ViUInt32 ioTimeoutMs) override {
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(unlockOnce(ioTimeoutMs));
  }
  ViStatus unlockOnce(ViUInt32 ioTimeoutMs) {
    const Deadline wait = asyncWait(ioTimeoutMs);
    ViStatus st = sendMessage(async_.fd(), kAsyncLock, 0, lastSentId_, nullptr, 0, wait);
    Header h;
    if (st == VI_SUCCESS) st = expect(async_, kAsyncLockResponse, wait, &h, nullptr, 0, &requests_);
    if (st != VI_SUCCESS) return st;
    return h.control == 1 ? VI_SUCCESS : VI_ERROR_SESN_NLOCKED;
  }

  ViStatus getText(ViAttr attr, ViChar* out) override { return tcp::peerText(attr, address_, host_, out); }

  bool nativeServiceRequests() const override { return true; }

  // The server sends AsyncServiceRequest unasked: nothing goes on the wire, and those that came while
  // service requests were off are dropped when they turn on.
  ViStatus enableServiceRequests(bool on, ViUInt32) override {
    if (on == srqOn_) return VI_SUCCESS;
    srqOn_ = on;
    if (!on) return VI_SUCCESS;
    ViUInt32 before = 0;
    ViStatus st = takeServiceRequests(Deadline::after(0), &before);
    return st == VI_ERROR_NENABLED ? VI_SUCCESS : st;
  }

  ViStatus takeServiceRequests(const Deadline& deadline, ViUInt32* count) override {
    *count = 0;
    if (!srqOn_) return VI_ERROR_NENABLED;
    return lost_ ? VI_ERROR_CONN_LOST : lostOr(takeOnce(deadline, count));
  }
  // Waits until the deadline for the first request, then takes those that follow at once, at most
  // kMoreMessages more, so that a server that keeps sending them does not hold the call.
  ViStatus takeOnce(const Deadline& deadline, ViUInt32* count) {
    for (int more = 0;; ++more) {
      *count += requests_;
      requests_ = 0;
      if (*count > 0 && more > kMoreMessages) return VI_SUCCESS;
      ViStatus st = nextAsync(*count > 0 ? Deadline::after(0) : deadline);
      // Requests already taken go to the caller; a failure after them shows at the next call.
      if (st != VI_SUCCESS) return *count > 0 ? VI_SUCCESS : st;
      if (requests_ == 0) return VI_SUCCESS;
    }
  }
  // One message of the asynchronous channel, when one comes before the deadline; a service request is
  // counted in requests_. A payload that has not all come by then is dropped by the next read.
  ViStatus nextAsync(const Deadline& deadline) {
    const auto quiet = [&]() { return errno == ETIMEDOUT ? VI_SUCCESS : tcp::lostOrIo(errno); };
    if (async_.skip && async_.in.drop(&async_.skip, deadline) != 0) return quiet();
    if (async_.in.fill(kHeaderSize, deadline) != 0) return quiet();
    Header h;
    if (decode(async_.in.data(), &h) != VI_SUCCESS) return VI_ERROR_IO;
    async_.in.consume(kHeaderSize);
    async_.skip = h.length;
    if (h.type == kAsyncServiceRequest) ++requests_;
    if (h.type == kFatalError) return VI_ERROR_CONN_LOST;
    if (async_.skip && async_.in.drop(&async_.skip, deadline) != 0) return quiet();
    return VI_SUCCESS;
  }

  void close() override {
    sync_.close();
    async_.close();
  }

 private:
  // Notes a peer that hung up: it stays gone, and every later call says so without touching the socket.
  ViStatus lostOr(ViStatus st) {
    if (st == VI_ERROR_CONN_LOST) lost_ = true;
    return st;
  }

  // A data message; a short one goes out with its header in one segment, so that the server reads it whole.
  ViStatus sendData(uint8_t type, const ViByte* data, size_t size, const Deadline& deadline) {
    const uint8_t control = rmt_ ? 1 : 0;
    if (size > kCoalesce) return sendMessage(sync_.fd(), type, control, messageId_, data, size, deadline);
    encodeHeader(out_, Header{type, control, messageId_, size});
    if (size) std::memcpy(out_ + kHeaderSize, data, size);
    size_t sent = 0;
    return sys::sendAll(sync_.fd(), out_, kHeaderSize + size, &sent, deadline, true) == 0 ? VI_SUCCESS
                                                                                          : failed(deadline);
  }

  Channel sync_;
  Channel async_;
  size_t chunk_ = 1;
  uint32_t messageId_ = kFirstMessageId;
  uint32_t lastSentId_ = kFirstMessageId - 2;  // replies carry it
  bool end_ = true;
  bool ended_ = false;
  bool rmt_ = false;  // a whole reply was read since the last message sent
  uint8_t out_[kHeaderSize + kCoalesce];
  bool lost_ = false;
  bool srqOn_ = false;
  ViUInt32 requests_ = 0;   // service requests seen while waiting for another answer
  uint64_t remaining_ = 0;  // payload bytes of the current message not read yet
  bool accepted_ = false;
  bool currentEnds_ = false;
  char address_[INET6_ADDRSTRLEN] = {};
  char host_[kNameSize] = {};
};

// "hislip0" or "hislip0,4881": the sub-address, and the port when given.
bool parseDevice(const char* device, char* subAddress, size_t size, uint16_t* port) {
  const char* comma = std::strchr(device, ',');
  size_t n = comma ? static_cast<size_t>(comma - device) : std::strlen(device);
  if (n >= size) return false;
  std::memcpy(subAddress, device, n);
  subAddress[n] = '\0';
  *port = kDefaultPort;
  if (!comma) return true;
  char* end = nullptr;
  long v = std::strtol(comma + 1, &end, 10);
  if (end == comma + 1 || *end != '\0' || v <= 0 || v > 0xFFFF) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out) {
  char subAddress[kNameSize];
  uint16_t port = 0;
  if (!parseDevice(name.device, subAddress, sizeof subAddress, &port)) return VI_ERROR_RSRC_NFOUND;
  std::unique_ptr<HislipTransport> t(new (std::nothrow) HislipTransport);
  if (!t) return VI_ERROR_ALLOC;
  ViStatus st = t->connect(name.host, port, subAddress, Deadline::startingNow(openTimeoutMs));
  if (st != VI_SUCCESS) return st;
  *out = std::move(t);
  return VI_SUCCESS;
}

}  // namespace visa::hislip
