// TCPIP[board]::host[::device]::INSTR over VXI-11 (HiSLIP device names go to hislip_transport.cpp): the
// device core channel, found through the host's portmapper, carries every operation as an ONC RPC call on one
// link. Writes go out in pieces of at most the link's maximum receive size, END on the last one; reads return
// one device_read's data and whether it ended a message. The RPC wait of a call covers the I/O timeout the
// device is given, plus the lock timeout, plus a margin for the network; a reply that comes later is dropped
// by its transaction id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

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

constexpr size_t kMaxWriteChunk = 64 * 1024;  // bytes of one device_write, whatever the device takes
constexpr size_t kMaxReadChunk = 64 * 1024;   // bytes asked of one device_read
constexpr size_t kMinRecvSize = 1024;         // what every device takes
constexpr ViUInt32 kMarginMs = 500;           // network and scheduling on top of the device's own timeout
constexpr ViUInt32 kCloseMs = 500;            // destroy_link at close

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

class Vxi11Transport final : public Transport {
 public:
  Vxi11Transport(std::unique_ptr<rpc::Client> core, uint32_t link, size_t chunk, const char* address,
                 const char* host)
      : core_(std::move(core)), link_(link), chunk_(chunk) {
    std::snprintf(address_, sizeof address_, "%s", address);
    std::snprintf(host_, sizeof host_, "%s", host);
  }
  ~Vxi11Transport() override { close(); }

  ViStatus write(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) override {
    *sent = 0;
    do {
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
      ViStatus st =
          core_->call(kCoreProgram, kCoreVersion, kDeviceWrite, w, {2, false}, rpcWait(ioMs, 0), &r);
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

  ViStatus readSome(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) override {
    *got = 0;
    ended_ = false;
    const ViUInt32 ioMs = timeLeft(deadline);
    const size_t request = capacity < kMaxReadChunk ? capacity : kMaxReadChunk;
    rpc::XdrWriter w = core_->arguments();
    w.u32(link_);
    w.u32(static_cast<uint32_t>(request));
    w.u32(wireTimeout(ioMs));
    w.u32(0);
    w.u32(0);  // the generic layer ends reads at the termination character itself
    w.u32(0);
    rpc::XdrReader r;
    ViStatus st = core_->call(kCoreProgram, kCoreVersion, kDeviceRead, w, {2, true}, rpcWait(ioMs, 0), &r);
    if (st != VI_SUCCESS) return st;
    const uint32_t error = r.u32();
    const uint32_t reason = r.u32();
    size_t length = 0;
    const uint8_t* bytes = r.opaque(&length);
    if (!r.ok() || length > request) return VI_ERROR_IO;
    if (error != 0) return deviceStatus(error);
    if (length) std::memcpy(data, bytes, length);
    *got = length;
    ended_ = (reason & kReasonEnd) != 0;
    return VI_SUCCESS;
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
    ViStatus st = core_->call(kCoreProgram, kCoreVersion, kDeviceLock, w, {1, false},
                              rpcWait(ioTimeoutMs, lockTimeoutMs), &r);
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

  void close() override {
    if (!core_) return;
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
    ViStatus st = core_->call(kCoreProgram, kCoreVersion, procedure, w, shape, rpcWait(timeoutMs, 0), &r);
    if (st != VI_SUCCESS) return st;
    const uint32_t error = r.u32();
    const uint32_t v = value ? r.u32() : 0;
    if (!r.ok()) return VI_ERROR_IO;
    if (value) *value = v;
    return deviceStatus(error);
  }

  // A call whose only argument is the link.
  ViStatus linkOnly(uint32_t procedure, const Deadline& wait) {
    rpc::XdrWriter w = core_->arguments();
    w.u32(link_);
    rpc::XdrReader r;
    ViStatus st = core_->call(kCoreProgram, kCoreVersion, procedure, w, {1, false}, wait, &r);
    if (st != VI_SUCCESS) return st;
    const uint32_t error = r.u32();
    return r.ok() ? deviceStatus(error) : VI_ERROR_IO;
  }

  std::unique_ptr<rpc::Client> core_;
  uint32_t link_;
  size_t chunk_;
  bool end_ = true;
  bool ended_ = false;
  char address_[INET6_ADDRSTRLEN] = {};
  char host_[kNameSize] = {};
};

// The portmapper to ask: VISA_PORTMAPPER_PORT when set (a test's own), else the standard port.
uint16_t portmapperPort() {
  const char* text = std::getenv("VISA_PORTMAPPER_PORT");
  if (!text || !*text) return rpc::kPortmapperPort;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  return (*end == '\0' && v > 0 && v <= 0xFFFF) ? static_cast<uint16_t>(v) : rpc::kPortmapperPort;
}

}  // namespace

ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out) {
  if (hislip::isHislipDevice(name.device)) return hislip::open(name, openTimeoutMs, out);
  const Deadline deadline = Deadline::startingNow(openTimeoutMs);
  uint16_t port = 0;
  ViStatus st = rpc::getPort(name.host, portmapperPort(), kCoreProgram, kCoreVersion, deadline, &port);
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
  r.u32();  // abort port
  uint32_t maxRecv = r.u32();
  if (!r.ok() || error != 0) return VI_ERROR_RSRC_NFOUND;
  if (maxRecv < kMinRecvSize) maxRecv = kMinRecvSize;
  const size_t chunk = maxRecv < kMaxWriteChunk ? maxRecv : kMaxWriteChunk;
  out->reset(new (std::nothrow) Vxi11Transport(std::move(core), link, chunk, address, name.host));
  return *out ? VI_SUCCESS : VI_ERROR_ALLOC;
}

}  // namespace visa::vxi11
