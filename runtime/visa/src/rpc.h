// ONC RPC over TCP for the LAN transports: one call at a time on a connected socket, its record marked
// (a 4-byte header per fragment, its high bit on the last one), its XDR written and read by the codec the
// emulator shares. The buffers are sized when the client is made; a call allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "deadline.h"
#include "sys.h"
#include "visa.h"
#include "vxi11_protocol.h"
#include "xdr_codec.h"

namespace visa::rpc {

using kt::runtime::vxi11::kPortmapperPort;

// XDR units into a caller's area and out of a caller's bytes, with the sticky status of the shared codec:
// ok() turns false, and stays so, when an item does not fit or the data ends early.
using XdrWriter = kt::runtime::xdr::Writer;
using XdrReader = kt::runtime::xdr::Reader;

// The shape of a procedure's results, so that a reply whose last fragment lacks its bit (some
// instruments send it so) is still known to be whole: a number of 4-byte units, then an optional opaque.
struct ResultShape {
  uint32_t words;
  bool opaqueAtEnd;
};

// Reads a reply header; on success r is left at the results. VI_SUCCESS, or VI_ERROR_IO for a reply the
// server refused or could not run, or one cut short; *xid gets its transaction id.
ViStatus readReplyHeader(XdrReader& r, uint32_t* xid);

class Client {
 public:
  // maxArguments bounds the arguments of one call, maxResults the results of one reply.
  static std::unique_ptr<Client> make(int fd, size_t maxArguments, size_t maxResults);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The area the next call's arguments are written into.
  XdrWriter arguments();
  // Sends the call with the arguments written and waits until the deadline for its reply; replies to an
  // earlier transaction (one that timed out here) are read and dropped, as are records too large for any
  // reply, but only until the deadline: a server that keeps sending them does not hold the call. *results
  // reads the results.
  // VI_ERROR_TMO at the deadline, VI_ERROR_CONN_LOST when the server hung up, VI_ERROR_IO for a reply
  // that is malformed, refused or larger than maxResults.
  ViStatus call(uint32_t program, uint32_t version, uint32_t procedure, const XdrWriter& args,
                ResultShape shape, const Deadline& deadline, XdrReader* results);
  int fd() const { return fd_; }
  void close();

 private:
  Client(int fd) : fd_(fd) { input_.attach(fd); }
  ViStatus readRecord(ResultShape shape, const Deadline& deadline, size_t* size);
  ViStatus finishRecord(const Deadline& deadline);
  // Notes where a record was cut off by a failure, so that the next call drops the rest of it first.
  ViStatus cut(ViStatus st, uint64_t fragmentLeft, bool lastFragment);

  int fd_;
  sys::StreamReader input_;
  // A record that a failure cut off: the bytes of its fragment still to come, whether that fragment is
  // its last.
  bool recordOpen_ = false;
  uint64_t fragmentLeft_ = 0;
  bool lastFragment_ = false;
  uint32_t xid_ = 0;
  std::unique_ptr<uint8_t[]> out_;
  size_t outCapacity_ = 0;
  std::unique_ptr<uint8_t[]> in_;
  size_t inCapacity_ = 0;
};

// The portmapper to ask: VISA_PORTMAPPER_PORT when it holds a port number (a test's own), else 111.
uint16_t portmapperPort();

// Asks the portmapper at host:port for the TCP port of program/version; 0 when it has none.
ViStatus getPort(const char* host, uint16_t portmapper, uint32_t program, uint32_t version,
                 const Deadline& deadline, uint16_t* port);

}  // namespace visa::rpc
