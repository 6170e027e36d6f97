/*
 * Makes remote procedure calls over one TCP connection, with requests and replies framed as
 * records. A caller fills the writer from arguments(), which lies in the send buffer behind room
 * for the headers, and hands it to call(), which puts the headers in front, sends, and reads
 * records until one carries its transaction id. When a failure interrupts a record, cut() notes
 * what is left of it and finishRecord() drops that before the next record is read, so the stream
 * stays in step after a timeout. getPort() uses such a client for a single portmapper lookup.
 */
#include "rpc.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sys.h"
#include "transport.h"

namespace visa::rpc {

// The whole text must be a number from 1 to 65535; "0", "111x" and "70000" all fall back to
// kPortmapperPort.
uint16_t portmapperPort() {
  const char* text = std::getenv("VISA_PORTMAPPER_PORT");
  if (!text || !*text) return kPortmapperPort;
  const char* end = text + std::strlen(text);
  unsigned v = 0;
  auto [p, ec] = std::from_chars(text, end, v);
  return (ec == std::errc() && p == end && v > 0 && v <= 0xFFFF) ? static_cast<uint16_t>(v) : kPortmapperPort;
}

namespace {

using namespace kt::runtime::vxi11;

namespace xdr = kt::runtime::xdr;

// Where the arguments start in out_: behind the record mark and the call header.
constexpr size_t kCallHeaderSize = xdr::kRecordMarkSize + xdr::kCallHeaderSize;

// True when [p, p+n) holds a whole accepted reply of the given shape.
bool wholeReply(const uint8_t* p, size_t n, ResultShape shape) {
  XdrReader r(p, n);
  uint32_t xid = 0;
  // A reply that reports failure has no results to wait for, so it is whole when the header uses
  // up all the bytes.
  if (readReplyHeader(r, &xid) != VI_SUCCESS) return r.ok() && r.left() == 0;
  r.skip(4 * size_t{shape.words});
  if (shape.opaqueAtEnd) {
    size_t len = 0;
    r.opaque(&len);
  }
  return r.ok() && r.left() == 0;
}

}  // namespace

// *xid is set on failure too, so that call() can tell a refusal of its own request from a reply to
// another.
ViStatus readReplyHeader(XdrReader& r, uint32_t* xid) {
  xdr::ReplyHeader h;
  const xdr::Status st = xdr::readReplyHeader(r, &h);
  *xid = h.xid;
  return st == xdr::Status::kOk && h.acceptStat == kSuccess ? VI_SUCCESS : VI_ERROR_IO;
}

// The limits are bytes of XDR data without headers: getPort passes 16 and 4, for four words out
// and one back.
std::unique_ptr<Client> Client::make(int fd, size_t maxArguments, size_t maxResults) {
  std::unique_ptr<Client> c(new (std::nothrow) Client(fd));
  if (!c) return nullptr;
  c->outCapacity_ = kCallHeaderSize + maxArguments;
  c->inCapacity_ = xdr::kReplyHeaderSize + maxResults;
  c->out_.reset(new (std::nothrow) uint8_t[c->outCapacity_]);
  c->in_.reset(new (std::nothrow) uint8_t[c->inCapacity_]);
  if (!c->out_ || !c->in_) return nullptr;
  return c;
}

Client::~Client() {
  close();
}

// May be called repeatedly; afterwards call() returns VI_ERROR_CONN_LOST.
void Client::close() {
  if (fd_ >= 0) {
    sys::close(fd_);
    fd_ = -1;
  }
}

// Each writer starts at the same place in out_, so only one request can be prepared at a time.
XdrWriter Client::arguments() {
  XdrWriter w(out_.get() + kCallHeaderSize, outCapacity_ - kCallHeaderSize);
  return w;
}

namespace {

// Reads errno, so it must run straight after the call that failed.
ViStatus failed() {
  return errno == ETIMEDOUT ? VI_ERROR_TMO : tcp::lostOrIo(errno);
}

}  // namespace

// Returns st unchanged so that a caller can note the position and return in one step. With 0 and
// false, the next thing expected is a record mark.
ViStatus Client::cut(ViStatus st, uint64_t fragmentLeft, bool lastFragment) {
  recordOpen_ = true;
  fragmentLeft_ = fragmentLeft;
  lastFragment_ = lastFragment;
  return st;
}

// Drops the rest of a record an earlier failure cut off, whatever it holds.
ViStatus Client::finishRecord(const Deadline& deadline) {
  while (recordOpen_) {
    // The count left is kept in the member, so if this times out as well, the next call carries on
    // from there.
    if (input_.drop(&fragmentLeft_, deadline) != 0) return failed();
    if (lastFragment_) {
      recordOpen_ = false;
      break;
    }
    if (deadline.expired()) return VI_ERROR_TMO;
    xdr::RecordMark mark;
    if (input_.fill(xdr::kRecordMarkSize, deadline) != 0) return failed();
    xdr::readRecordMark(input_.data(), xdr::kRecordMarkSize, &mark);
    input_.consume(xdr::kRecordMarkSize);
    fragmentLeft_ = mark.length;
    lastFragment_ = mark.last;
  }
  return VI_SUCCESS;
}

// Reads one record into in_. A record too large for in_ is read and dropped (VI_ERROR_IO). A fragment
// without the last-fragment bit that completes a reply of the expected shape ends the record. Between
// fragments the deadline is checked, so that endless fragments end at it.
ViStatus Client::readRecord(ResultShape shape, const Deadline& deadline, size_t* size) {
  *size = 0;
  ViStatus st = finishRecord(deadline);
  if (st != VI_SUCCESS) return st;
  bool tooLarge = false;
  for (bool first = true;; first = false) {
    if (!first && deadline.expired()) return cut(VI_ERROR_TMO, 0, false);
    // Before the first mark no record has begun, so there is nothing to finish later; after it,
    // the next call must resume at a mark.
    if (input_.fill(xdr::kRecordMarkSize, deadline) != 0) return first ? failed() : cut(failed(), 0, false);
    xdr::RecordMark mark;
    xdr::readRecordMark(input_.data(), xdr::kRecordMarkSize, &mark);
    input_.consume(xdr::kRecordMarkSize);
    const size_t length = mark.length;
    const bool last = mark.last;
    // tooLarge stays set, so a small later fragment is not stored behind a gap. With room for 100
    // bytes, fragments of 60 and 50 fail at the second, as 40 < 50. *size never exceeds
    // inCapacity_, so the subtraction cannot wrap.
    if (tooLarge || inCapacity_ - *size < length) {
      tooLarge = true;
      uint64_t left = length;
      if (input_.drop(&left, deadline) != 0) return cut(failed(), left, last);
    } else {
      size_t got = 0;
      if (input_.exact(in_.get() + *size, length, &got, deadline) != 0)
        return cut(failed(), length - got, last);
      *size += length;
    }
    if (last) return tooLarge ? VI_ERROR_IO : VI_SUCCESS;
    if (!tooLarge && wholeReply(in_.get(), *size, shape)) return VI_SUCCESS;
  }
}

ViStatus Client::call(uint32_t program, uint32_t version, uint32_t procedure, const XdrWriter& args,
                      ResultShape shape, const Deadline& deadline, XdrReader* results) {
  if (fd_ < 0) return VI_ERROR_CONN_LOST;
  if (!args.ok()) return VI_ERROR_IO;
  // A new id for each call is what lets the loop below pass over a late reply to an earlier one.
  const uint32_t xid = ++xid_;
  XdrWriter header(out_.get() + xdr::kRecordMarkSize, xdr::kCallHeaderSize);
  xdr::writeCallHeader(header, xid, program, version, procedure);
  const size_t total = kCallHeaderSize + args.size();
  // The length in the mark does not count the mark itself.
  xdr::writeRecordMark(out_.get(), total - xdr::kRecordMarkSize);
  size_t sent = 0;
  // ETIMEDOUT can also mean that TCP gave up on the peer, so it counts as the caller's timeout
  // only once the deadline has passed.
  if (sys::sendAll(fd_, out_.get(), total, &sent, deadline, true) != 0)
    return errno == ETIMEDOUT && deadline.expired() ? VI_ERROR_TMO : tcp::lostOrIo(errno);
  for (;;) {
    size_t size = 0;
    ViStatus st = readRecord(shape, deadline, &size);
    if (st == VI_SUCCESS) {
      XdrReader r(in_.get(), size);
      uint32_t got = 0;
      st = readReplyHeader(r, &got);
      if (got == xid) {
        // The reader works on in_, which the next call overwrites, so results must be used before
        // then.
        if (st == VI_SUCCESS) *results = r;
        return st;
      }
    } else if (st != VI_ERROR_IO) {
      return st;
    }
    // An oversized record, or the late reply to a call that timed out here: no reply of ours.
    if (deadline.expired()) return VI_ERROR_TMO;
  }
}

// A port of 0 comes back with VI_SUCCESS: it is the portmapper's answer for a program that is not
// registered, so callers must test for it. A failure to connect, whatever its cause, is reported
// as VI_ERROR_RSRC_NFOUND.
ViStatus getPort(const char* host, uint16_t portmapper, uint32_t program, uint32_t version,
                 const Deadline& deadline, uint16_t* port) {
  *port = 0;
  int fd = -1;
  if (tcp::connectHost(host, portmapper, deadline, &fd, nullptr, 0) != VI_SUCCESS)
    return VI_ERROR_RSRC_NFOUND;
  std::unique_ptr<Client> c = Client::make(fd, 16, 4);
  if (!c) {
    sys::close(fd);
    return VI_ERROR_ALLOC;
  }
  XdrWriter w = c->arguments();
  w.u32(program);
  w.u32(version);
  w.u32(kTcp);
  // The request has a port field that this procedure ignores.
  w.u32(0);
  XdrReader r;
  ViStatus st = c->call(kPortmapperProgram, kPortmapperVersion, kGetPort, w, {1, false}, deadline, &r);
  if (st != VI_SUCCESS) return st;
  uint32_t p = r.u32();
  if (!r.ok() || p > 0xFFFF) return VI_ERROR_IO;
  *port = static_cast<uint16_t>(p);
  return VI_SUCCESS;
}

}  // namespace visa::rpc
