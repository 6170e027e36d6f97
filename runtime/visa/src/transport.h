// The interface every transport implements, and the registry of transports by resource prefix. The
// generic layer (session.cpp, io.cpp) owns locking, termination, buffering and timeouts, so that a
// transport only moves bytes.
#pragma once

#include <cstddef>
#include <memory>

#include "deadline.h"
#include "resource.h"
#include "visa.h"

namespace visa {

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends every byte or fails; *sent tells how many left before a failure. VI_ERROR_TMO at the deadline,
  // VI_ERROR_CONN_LOST when the peer is gone, VI_ERROR_IO for other failures.
  virtual ViStatus write(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) = 0;

  // Waits until at least one byte is available, then returns what is there, at most capacity bytes.
  virtual ViStatus readSome(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) = 0;

  // Drops, without reading it, input the line still holds after the generic layer has read and dropped
  // one input buffer's worth: a serial line's kernel queue. A socket has no such call; what a peer sends
  // beyond that stays for the next read.
  virtual void discardInput() {}

  // Waits until queued output has left (discard false) or drops it (discard true).
  virtual ViStatus flushOutput(bool discard) = 0;

  // Sends a break or marks the end of a write, for transports whose line has such a thing.
  virtual ViStatus sendBreak() { return VI_ERROR_NSUP_OPER; }

  // Native status byte (a bus with a status-byte line, a LAN instrument protocol); a plain byte stream
  // has none.
  virtual ViStatus readStatusByte(ViUInt16*, ViUInt32 /*timeoutMs*/) { return VI_ERROR_NSUP_OPER; }

  // Whether the next write's last byte carries END (instrument protocols that mark message ends).
  virtual void setEndOfWrite(bool) {}
  // Whether the last byte that readSome returned ended a message (END from the device).
  virtual bool endOfRead() const { return false; }
  // The device clear of an instrument protocol; a byte stream has none (VI_ERROR_NSUP_OPER) and sends
  // nothing.
  virtual ViStatus clearDevice(ViUInt32 /*timeoutMs*/) { return VI_ERROR_NSUP_OPER; }
  // An exclusive lock held by the device itself against other clients, for protocols that have one;
  // lockTimeoutMs bounds the wait for it.
  virtual ViStatus lockDevice(ViUInt32 /*lockTimeoutMs*/, ViUInt32 /*ioTimeoutMs*/) { return VI_SUCCESS; }
  virtual ViStatus unlockDevice(ViUInt32 /*ioTimeoutMs*/) { return VI_SUCCESS; }

  // Service requests the device signals by itself (an interrupt channel, an asynchronous message), for
  // protocols that have them; a byte stream has none, and the generic layer polls the status byte.
  virtual bool nativeServiceRequests() const { return false; }
  // Starts (on) or stops taking them; starting twice or stopping twice does nothing the second time.
  virtual ViStatus enableServiceRequests(bool /*on*/, ViUInt32 /*timeoutMs*/) { return VI_ERROR_NSUP_OPER; }
  // Waits until the deadline for the first service request, takes those that arrived, and counts them
  // in *count (0 when the deadline came first).
  virtual ViStatus takeServiceRequests(const Deadline&, ViUInt32* count) {
    *count = 0;
    return VI_ERROR_NSUP_OPER;
  }

  // Transport-owned attributes (line settings, socket options).
  virtual ViStatus getAttribute(ViAttr, ViAttrState*) { return VI_ERROR_NSUP_ATTR; }
  virtual ViStatus setAttribute(ViAttr, ViAttrState) { return VI_ERROR_NSUP_ATTR; }
  // Text attributes into a buffer of kNameSize bytes.
  virtual ViStatus getText(ViAttr, ViChar*) { return VI_ERROR_NSUP_ATTR; }

  virtual void close() = 0;
};

using OpenTransport = ViStatus (*)(const ResourceName& name, ViUInt32 openTimeoutMs,
                                   std::unique_ptr<Transport>* out);

// One row per resource prefix and class, and for a prefix and class that several protocols share, per
// start of the device name (case-insensitive); a row without one takes the other device names. A transport
// that cannot run here has no open function and says why in unavailable.
struct TransportEntry {
  const char* keyword;
  const char* rsrcClass;
  OpenTransport open;
  const char* unavailable;
  const char* devicePrefix = nullptr;
};

// The row for a parsed name, or nullptr when no transport knows the interface.
const TransportEntry* findTransport(const ResourceName& name);

namespace tcp {
ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out);
// Connects a blocking TCP socket to host:port within the deadline (Nagle off); *fd gets it and address,
// when given, the peer's numeric address. VI_ERROR_RSRC_NFOUND when no address answers.
ViStatus connectHost(const char* host, ViUInt16 port, const Deadline& deadline, int* fd, char* address,
                     size_t addressSize);
// The status of a failed socket call: VI_ERROR_CONN_LOST when the connection is gone, else VI_ERROR_IO.
ViStatus lostOrIo(int err);
// VI_ATTR_TCPIP_ADDR and VI_ATTR_TCPIP_HOSTNAME of a connection, into a buffer of kNameSize bytes.
ViStatus peerText(ViAttr attr, const char* address, const char* host, ViChar* out);
}  // namespace tcp
namespace vxi11 {
ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out);
}
namespace hislip {
ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out);
}  // namespace hislip
namespace serial {
ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out);
}

}  // namespace visa
