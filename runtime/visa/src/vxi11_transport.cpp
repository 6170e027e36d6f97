// TCPIP[board]::host[::device]::INSTR over VXI-11 (HiSLIP device names have their own row in the transport
// table): the device core channel, found through the host's portmapper, carries every operation as an ONC
// RPC call on one link. Writes go out in pieces of at most the link's maximum receive size, END on the last
// one; reads return one device_read's data and whether it ended a message. The RPC wait of a call covers the
// I/O timeout the device is given, plus the lock timeout, plus a margin for the network; a reply that comes
// later is dropped by its transaction id, after device_abort on the abort channel has ended the call on the
// device. Service requests come on an interrupt channel: the device connects to a socket this side listens on
// and calls device_intr_srq there with the handle given to device_enable_srq.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rpc.h"
#include "vxi11_protocol.h"
#include "sys.h"
#include "transport.h"

namespace visa::vxi11 {
namespace {

using namespace kt::runtime::vxi11;
namespace xdr = kt::runtime::xdr;

constexpr size_t kMaxWriteChunk = 64 * 1024;  // bytes of one device_write, whatever the device takes
constexpr size_t kMaxReadChunk = 64 * 1024;   // bytes asked of one device_read
constexpr size_t kMinRecvSize = 1024;         // what every device takes
constexpr ViUInt32 kMarginMs = 500;           // network and scheduling on top of the device's own timeout
constexpr ViUInt32 kCloseMs = 500;            // destroy_link at close
constexpr ViUInt32 kAbortMs = 500;            // connecting to the abort channel and device_abort's reply
constexpr size_t kHandleSize = 4;             // device_enable_srq's handle: the link id
constexpr int kMoreReads = 16;                // receives for further requests once one has been taken

ViStatus deviceStatus(uint32_t error) {
  switch (error) {
    case 0:
      return VI_SUCCESS;
    case kLocked:
      return VI_ERROR_RSRC_LOCKED;
    case kNoLockHeld:
      return VI_ERROR_SESN_NLOCKED;
    case kIoTimeout:
      return VI_ERROR_TMO;
    case kInvalidLink:  // invalid link identifier: the device forgot the link
      return VI_ERROR_CONN_LOST;
    case kNotSupported:
      return VI_ERROR_NSUP_OPER;
    case kAborted:
      return VI_ERROR_ABORT;
    default:
      return VI_ERROR_IO;
  }
}

uint32_t wireTimeout(ViUInt32 ms) {
  return ms;  // VI_TMO_INFINITE is the largest unsigned 32-bit value on the wire as well
}

// The wait for the replies of an operation with a deadline of its own (a read or a write, which may take
// several calls): that deadline plus the margin, the same moment for every call of the operation, so that
// a call made after the deadline gets what is left of the margin and no fresh one.
Deadline rpcWait(const Deadline& deadline) {
  return deadline.plus(kMarginMs);
}

// The wait for a call's reply: the device's I/O and lock timeouts plus the margin.
Deadline rpcWait(ViUInt32 ioMs, ViUInt32 lockMs) {
  if (ioMs == VI_TMO_INFINITE || lockMs == VI_TMO_INFINITE) return Deadline::never();
  unsigned long long total = 0ull + ioMs + lockMs + kMarginMs;
  if (total >= VI_TMO_INFINITE) return Deadline::never();
  return Deadline::startingNow(static_cast<ViUInt32>(total));
}

ViUInt32 timeLeft(const Deadline& d) {
  if (d.infinite()) return VI_TMO_INFINITE;
  return static_cast<ViUInt32>(d.remainingMs());
}

// This side of the interrupt channel: a socket listening on the local address of the core connection, and
// the one connection the device makes to it (only from the core connection's peer), on which the device
// calls device_intr_srq. Each call is answered; what is not a whole record of ours is dropped.
class InterruptChannel {
 public:
  ~InterruptChannel() { close(); }

  // Listens beside the core connection coreFd; *address (IPv4, host order) and *port for create_intr_chan.
  ViStatus listenBeside(int coreFd, uint32_t* address, uint16_t* port) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    socklen_t peerLen = sizeof peer_;
    if (getsockname(coreFd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
        getpeername(coreFd, reinterpret_cast<sockaddr*>(&peer_), &peerLen) != 0)
      return VI_ERROR_NSUP_OPER;  // the channel's address is IPv4 only
    local.sin_port = 0;
    listen_ = sys::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    len = sizeof local;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listen_, 2) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
      return VI_ERROR_IO;
    *address = ntohl(local.sin_addr.s_addr);
    *port = ntohs(local.sin_port);
    return VI_SUCCESS;
  }

  // Waits until the deadline for the first device_intr_srq carrying handle, then takes the others already
  // there, at most kMoreReads receives more; *count gets how many. Calls that carry no request of ours
  // end the wait at the deadline all the same.
  ViStatus take(const uint8_t* handle, const Deadline& deadline, ViUInt32* count) {
    *count = 0;
    int more = 0;  // rounds since the first request
    for (bool first = true;; first = false) {
      if (*count > 0 && ++more > kMoreReads) return VI_SUCCESS;
      if (*count == 0 && !first && deadline.expired()) return VI_SUCCESS;
      pollfd fds[2] = {{listen_, POLLIN, 0}, {conn_, POLLIN, 0}};
      const int r = ::poll(fds, 2, *count > 0 ? 0 : deadline.remainingMs());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return VI_ERROR_IO;
      if (r == 0) return VI_SUCCESS;
      if (fds[0].revents & POLLIN) accept();
      if (fds[1].fd < 0 || fds[1].fd != conn_ || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = sys::recv(conn_, in_ + have_, sizeof in_ - have_, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        drop();  // the device hung up; it may connect again
        continue;
      }
      have_ += static_cast<size_t>(n);
      *count += serve(handle);
    }
  }

  void close() {
    drop();
    if (listen_ >= 0) sys::close(listen_);
    listen_ = -1;
  }

 private:
  void accept() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer_.sin_addr.s_addr) {
      sys::close(fd);  // not the device
      return;
    }
    drop();
    conn_ = fd;
  }

  void drop() {
    if (conn_ >= 0) sys::close(conn_);
    conn_ = -1;
    have_ = 0;
  }

  // Answers the whole records received; the number of service requests among them.
  ViUInt32 serve(const uint8_t* handle) {
    ViUInt32 requests = 0;
    xdr::RecordMark mark;
    while (xdr::readRecordMark(in_, have_, &mark) == xdr::Status::kOk) {
      const size_t length = mark.length;
      if (!mark.last || length > sizeof in_ - xdr::kRecordMarkSize) {
        drop();  // a call in fragments or larger than any device_intr_srq
        break;
      }
      if (have_ < xdr::kRecordMarkSize + length) break;
      rpc::XdrReader r(in_ + xdr::kRecordMarkSize, length);
      xdr::CallHeader h;
      const bool call = xdr::readCallHeader(r, &h) == xdr::Status::kOk && h.rpcVersion == kRpcVersion;
      size_t size = 0;
      const uint8_t* got = r.opaque(&size);
      const bool ours = h.program == kIntrProgram && h.version == kIntrVersion;
      if (call && r.ok() && ours && h.procedure == kDeviceIntrSrq && size == kHandleSize &&
          std::memcmp(got, handle, kHandleSize) == 0)
        ++requests;
      if (call && r.ok())
        answer(h.xid, !ours ? kProgUnavail : h.procedure == kDeviceIntrSrq ? kSuccess : kProcUnavail);
      std::memmove(in_, in_ + xdr::kRecordMarkSize + length, have_ - xdr::kRecordMarkSize - length);
      have_ -= xdr::kRecordMarkSize + length;
    }
    return requests;
  }

  // The reply to a call: accepted, AUTH_NONE, acceptStat and no results; lost when the socket is full.
  void answer(uint32_t xid, uint32_t acceptStat) {
    uint8_t out[xdr::kRecordMarkSize + xdr::kReplyHeaderSize];
    rpc::XdrWriter w(out + xdr::kRecordMarkSize, xdr::kReplyHeaderSize);
    xdr::writeAcceptedReply(w, xid, acceptStat);
    xdr::writeRecordMark(out, w.size());
    ssize_t n = sys::send(conn_, out, sizeof out, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)n;
  }

  int listen_ = -1;
  int conn_ = -1;
  sockaddr_in peer_{};
  uint8_t in_[256];
  size_t have_ = 0;
};

class Vxi11Transport final : public Transport {
 public:
  Vxi11Transport(std::unique_ptr<rpc::Client> core, uint32_t link, uint16_t abortPort, size_t chunk,
                 const char* address, const char* host)
      : core_(std::move(core)), link_(link), abortPort_(abortPort), chunk_(chunk) {
    std::snprintf(address_, sizeof address_, "%s", address);
    std::snprintf(host_, sizeof host_, "%s", host);
  }
  ~Vxi11Transport() override { close(); }

  // A device that takes less than it is given gets the rest in further calls, but none once the
  // deadline has passed (for a timeout of 0, once the margin after it has).
  ViStatus write(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) override {
    *sent = 0;
    const bool immediate = timeLeft(deadline) == 0;
    const Deadline wait = rpcWait(deadline);
    do {
      if (*sent > 0 && (immediate ? wait : deadline).expired()) return VI_ERROR_TMO;
      const size_t piece = size - *sent < chunk_ ? size - *sent : chunk_;
      const bool last = *sent + piece == size;
      const ViUInt32 ioMs = timeLeft(deadline);
      rpc::XdrWriter w = core_->arguments();
      w.u32(link_);
      w.u32(wireTimeout(ioMs));
      w.u32(0);  // lock timeout: a device locked by another link refuses at once
      w.u32(last && end_ ? kFlagEnd : 0);
      w.opaque(data + *sent, piece);
      rpc::XdrReader r;
      ViStatus st = coreCall(kDeviceWrite, w, {2, false}, wait, &r);
      if (st != VI_SUCCESS) return st;
      const uint32_t error = r.u32();
      const uint32_t taken = r.u32();
      if (!r.ok()) return VI_ERROR_IO;
      if (error != 0) return deviceStatus(error);
      // A device may take less than it was given: the rest goes in the next call.
      if (taken > piece || (taken == 0 && piece > 0)) return VI_ERROR_IO;
      *sent += taken;
    } while (*sent < size);
    end_ = true;
    return VI_SUCCESS;
  }

  // One device_read's data. A reply with no data and no END (a device with nothing yet) is asked again
  // until the deadline (with a timeout of 0, not at all).
  ViStatus readSome(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) override {
    *got = 0;
    ended_ = false;
    const Deadline wait = rpcWait(deadline);  // the deadline's count starts here
    const size_t request = capacity < kMaxReadChunk ? capacity : kMaxReadChunk;
    for (;;) {
      const ViUInt32 ioMs = timeLeft(deadline);
      rpc::XdrWriter w = core_->arguments();
      w.u32(link_);
      w.u32(static_cast<uint32_t>(request));
      w.u32(wireTimeout(ioMs));
      w.u32(0);
      w.u32(0);  // the generic layer ends reads at the termination character itself
      w.u32(0);
      rpc::XdrReader r;
      ViStatus st = coreCall(kDeviceRead, w, {2, true}, wait, &r);
      if (st != VI_SUCCESS) return st;
      const uint32_t error = r.u32();
      const uint32_t reason = r.u32();
      size_t length = 0;
      const uint8_t* bytes = r.opaque(&length);
      if (!r.ok() || length > request) return VI_ERROR_IO;
      if (error != 0) return deviceStatus(error);
      if (length == 0 && !(reason & kReasonEnd)) {
        if (deadline.expired()) return VI_ERROR_TMO;
        continue;
      }
      if (length) std::memcpy(data, bytes, length);
      *got = length;
      ended_ = (reason & kReasonEnd) != 0;
      return VI_SUCCESS;
    }
  }

  void setEndOfWrite(bool end) override { end_ = end; }
  bool endOfRead() const override { return ended_; }

  ViStatus flushOutput(bool) override { return VI_SUCCESS; }

  ViStatus readStatusByte(ViUInt16* stb, ViUInt32 timeoutMs) override {
    uint32_t value = 0;
    ViStatus st = generic(kDeviceReadStb, timeoutMs, {2, false}, &value);
    if (st == VI_SUCCESS) *stb = static_cast<ViUInt16>(value & 0xFF);
    return st;
  }

  ViStatus clearDevice(ViUInt32 timeoutMs) override {
    return generic(kDeviceClear, timeoutMs, {1, false}, nullptr);
  }

  ViStatus lockDevice(ViUInt32 lockTimeoutMs, ViUInt32 ioTimeoutMs) override {
    rpc::XdrWriter w = core_->arguments();
    w.u32(link_);
    w.u32(lockTimeoutMs > 0 ? kFlagWaitLock : 0);
    w.u32(wireTimeout(lockTimeoutMs));
    rpc::XdrReader r;
    ViStatus st = coreCall(kDeviceLock, w, {1, false}, rpcWait(ioTimeoutMs, lockTimeoutMs), &r);
    if (st != VI_SUCCESS) return st;
    const uint32_t error = r.u32();
    if (!r.ok()) return VI_ERROR_IO;
    // Another link kept the lock for the whole lock timeout.
    return error == kLocked ? VI_ERROR_TMO : deviceStatus(error);
  }

  ViStatus unlockDevice(ViUInt32 ioTimeoutMs) override {
    return linkOnly(kDeviceUnlock, rpcWait(ioTimeoutMs, 0));
  }

  ViStatus getText(ViAttr attr, ViChar* out) override { return tcp::peerText(attr, address_, host_, out); }

  bool nativeServiceRequests() const override { return true; }

  ViStatus enableServiceRequests(bool on, ViUInt32 timeoutMs) override {
    if (on == (interrupt_ != nullptr)) return VI_SUCCESS;
    const Deadline wait = rpcWait(timeoutMs, 0);
    if (!on) {
      // device_enable_srq off, then destroy_intr_chan; the listener goes whatever the device answers.
      ViStatus st = enableSrq(false, wait);
      ViStatus destroyed = errorCall(kDestroyIntrChan, core_->arguments(), wait);
      interrupt_.reset();
      return st < 0 ? st : destroyed;
    }
    std::unique_ptr<InterruptChannel> channel(new (std::nothrow) InterruptChannel);
    if (!channel) return VI_ERROR_ALLOC;
    uint32_t address = 0;
    uint16_t port = 0;
    ViStatus st = channel->listenBeside(core_->fd(), &address, &port);
    if (st < 0) return st;
    rpc::XdrWriter w = core_->arguments();
    w.u32(address);
    w.u32(port);
    w.u32(kIntrProgram);
    w.u32(kIntrVersion);
    w.u32(kIntrTcp);
    st = errorCall(kCreateIntrChan, w, wait);
    if (st < 0) return st;
    st = enableSrq(true, wait);
    if (st < 0) {
      errorCall(kDestroyIntrChan, core_->arguments(), wait);
      return st;
    }
    interrupt_ = std::move(channel);
    return VI_SUCCESS;
  }

  ViStatus takeServiceRequests(const Deadline& deadline, ViUInt32* count) override {
    *count = 0;
    if (!interrupt_) return VI_ERROR_NENABLED;
    uint8_t handle[kHandleSize];
    handleOf(handle);
    return interrupt_->take(handle, deadline, count);
  }

  void close() override {
    if (!core_) return;
    interrupt_.reset();  // the device drops the channel with the connection
    linkOnly(kDestroyLink, Deadline::startingNow(kCloseMs));
    core_.reset();
  }

 private:
  // A call with Device_GenericParms (link, flags, lock timeout, I/O timeout); *value gets the unit after
  // the error when the results have one.
  ViStatus generic(uint32_t procedure, ViUInt32 timeoutMs, rpc::ResultShape shape, uint32_t* value) {
    rpc::XdrWriter w = core_->arguments();
    w.u32(link_);
    w.u32(0);
    w.u32(0);
    w.u32(wireTimeout(timeoutMs));
    rpc::XdrReader r;
    ViStatus st = coreCall(procedure, w, shape, rpcWait(timeoutMs, 0), &r);
    if (st != VI_SUCCESS) return st;
    const uint32_t error = r.u32();
    const uint32_t v = value ? r.u32() : 0;
    if (!r.ok()) return VI_ERROR_IO;
    if (value) *value = v;
    return deviceStatus(error);
  }

  // A core call. When its reply does not come within the wait, device_abort on the abort channel ends the
  // call on the device; its late reply is dropped by the next call, by its transaction id.
  ViStatus coreCall(uint32_t procedure, const rpc::XdrWriter& w, rpc::ResultShape shape, const Deadline& wait,
                    rpc::XdrReader* r) {
    ViStatus st = core_->call(kCoreProgram, kCoreVersion, procedure, w, shape, wait, r);
    if (st == VI_ERROR_TMO) abortCall();
    return st;
  }

  // device_abort for the link, on a connection of its own to the abort port create_link gave; nothing when
  // the device has no abort channel or does not answer in time.
  void abortCall() {
    if (abortPort_ == 0) return;
    const Deadline wait = Deadline::startingNow(kAbortMs);
    int fd = -1;
    if (tcp::connectHost(address_, abortPort_, wait, &fd, nullptr, 0) != VI_SUCCESS) return;
    std::unique_ptr<rpc::Client> channel = rpc::Client::make(fd, 4, 4);
    if (!channel) {
      sys::close(fd);
      return;
    }
    rpc::XdrWriter w = channel->arguments();
    w.u32(link_);
    rpc::XdrReader r;
    channel->call(kAbortProgram, kAbortVersion, kDeviceAbort, w, {1, false}, wait, &r);
  }

  // A call whose only result is Device_Error.
  ViStatus errorCall(uint32_t procedure, const rpc::XdrWriter& w, const Deadline& wait) {
    rpc::XdrReader r;
    ViStatus st = coreCall(procedure, w, {1, false}, wait, &r);
    if (st != VI_SUCCESS) return st;
    const uint32_t error = r.u32();
    return r.ok() ? deviceStatus(error) : VI_ERROR_IO;
  }

  // A call whose only argument is the link.
  ViStatus linkOnly(uint32_t procedure, const Deadline& wait) {
    rpc::XdrWriter w = core_->arguments();
    w.u32(link_);
    return errorCall(procedure, w, wait);
  }

  void handleOf(uint8_t* handle) const { kt::runtime::put32(handle, link_); }

  ViStatus enableSrq(bool on, const Deadline& wait) {
    uint8_t handle[kHandleSize];
    handleOf(handle);
    rpc::XdrWriter w = core_->arguments();
    w.u32(link_);
    w.u32(on ? 1 : 0);
    w.opaque(handle, on ? kHandleSize : 0);
    return errorCall(kDeviceEnableSrq, w, wait);
  }

  std::unique_ptr<rpc::Client> core_;
  std::unique_ptr<InterruptChannel> interrupt_;
  uint32_t link_;
  uint16_t abortPort_;
  size_t chunk_;
  bool end_ = true;
  bool ended_ = false;
  char address_[INET6_ADDRSTRLEN] = {};
  char host_[kNameSize] = {};
};

}  // namespace

ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out) {
  const Deadline deadline = Deadline::startingNow(openTimeoutMs);
  uint16_t port = 0;
  ViStatus st = rpc::getPort(name.host, rpc::portmapperPort(), kCoreProgram, kCoreVersion, deadline, &port);
  if (st == VI_ERROR_ALLOC) return st;
  if (st != VI_SUCCESS || port == 0) return VI_ERROR_RSRC_NFOUND;
  int fd = -1;
  char address[INET6_ADDRSTRLEN] = "";
  st = tcp::connectHost(name.host, port, deadline, &fd, address, sizeof address);
  if (st != VI_SUCCESS) return st;
  std::unique_ptr<rpc::Client> core = rpc::Client::make(fd, 24 + kMaxWriteChunk, 12 + kMaxReadChunk);
  if (!core) {
    sys::close(fd);
    return VI_ERROR_ALLOC;
  }
  rpc::XdrWriter w = core->arguments();
  w.u32(static_cast<uint32_t>(getpid()));  // client id
  w.u32(0);                                // no lock at create
  w.u32(0);
  w.opaque(name.device, std::strlen(name.device));
  rpc::XdrReader r;
  st = core->call(kCoreProgram, kCoreVersion, kCreateLink, w, {4, false}, deadline, &r);
  if (st != VI_SUCCESS) return VI_ERROR_RSRC_NFOUND;
  const uint32_t error = r.u32();
  const uint32_t link = r.u32();
  const uint32_t abortPort = r.u32();
  uint32_t maxRecv = r.u32();
  if (!r.ok() || error != 0) return VI_ERROR_RSRC_NFOUND;
  if (maxRecv < kMinRecvSize) maxRecv = kMinRecvSize;
  const size_t chunk = maxRecv < kMaxWriteChunk ? maxRecv : kMaxWriteChunk;
  out->reset(new (std::nothrow) Vxi11Transport(std::move(core), link,
                                               abortPort <= 0xFFFF ? static_cast<uint16_t>(abortPort) : 0,
                                               chunk, address, name.host));
  return *out ? VI_SUCCESS : VI_ERROR_ALLOC;
}

}  // namespace visa::vxi11
