// The instrument over VXI-11: ONC RPC calls in record-marked fragments on a TCP connection, for the
// portmapper (GETPORT answers the core channel's port), the device core channel (links, writes, reads,
// status byte, clear, locks, service requests) and the abort channel (device_abort ends a call that waits
// on a link of any connection). Each link talks to the instrument through a Session of its own, as a raw
// socket does; the device lock is shared by every connection of the server. A connection whose client
// asked for an interrupt channel calls device_intr_srq on it, with the handle of each link that enabled
// service requests, when the instrument requests service. Like Session it owns no I/O: the server hands it
// the bytes received and sends what it writes. The procedures of the core and abort channels are rows of
// one table (program, procedure, handler, the shape of an error reply, whether it acts on a link and
// whether it may wait), as the SCPI commands are.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "instrument.h"
#include "protocol.h"
#include "session.h"
#include "vxi11_protocol.h"
#include "xdr_codec.h"

namespace emulator::vxi11 {

using kt::runtime::vxi11::kCoreProgram;
using kt::runtime::vxi11::kPortmapperProgram;
constexpr uint32_t kMaxRecvSize = 1024;  // bytes of one device_write the instrument takes

// What the portmapper knows beyond the shared protocol constants (RFC 1833, version 2).
constexpr uint32_t kPortmapperSet = 1;
constexpr uint32_t kPortmapperUnset = 2;
constexpr uint32_t kPortmapperDump = 4;
constexpr uint32_t kUdp = 17;
constexpr uint32_t kOutOfResources = 9;  // create_link beyond the link limits

// Links the instrument keeps open: on one connection, and on all of them together.
constexpr size_t kMaxLinksPerConnection = 16;
constexpr size_t kMaxLinks = 256;

class Connection;

// What the connections of one server share: the link ids and the connection of each, the ports of the
// core and abort channels and of the portmapper, the link limits and how many calls device_abort ended.
// The device lock is the instrument's.
struct Shared {
  uint32_t nextLink = 1;
  uint16_t corePort = 0;
  uint16_t abortPort = 0;       // announced by create_link; 0 for none
  uint16_t portmapperPort = 0;  // the portmapper's own mapping, TCP and UDP alike
  size_t maxLinksPerConnection = kMaxLinksPerConnection;
  size_t maxLinks = kMaxLinks;
  std::map<uint32_t, Connection*> links;
  std::atomic<uint32_t> aborts{0};  // read by other threads (tests)
};

// The interrupt channel of a connection, which the server opens towards the client: open connects to the
// client's IPv4 address and port (false when it refuses or cannot), send writes on it, close drops it.
struct Interrupt {
  std::function<bool(uint32_t address, uint16_t port)> open;
  std::function<void(const std::string& bytes)> send;
  std::function<void()> close;
};

class Connection final : public Protocol {
 public:
  // Bytes to send; close asks for the connection to be dropped instead.
  using Output = std::function<void(const std::string& bytes, bool close)>;

  // Longest record accepted; a longer one closes the connection.
  static constexpr size_t kMaxRecord = 64 * 1024;
  // Calls received and not answered yet (behind one that waits) before the server stops reading.
  static constexpr size_t kMaxQueuedCalls = 32;

  Connection(Instrument& instrument, Shared& shared, Output output, Interrupt interrupt = Interrupt());
  ~Connection() override;

  void feed(const char* data, size_t size) override;
  // Completes a call that waits (a read for its reply, a lock for its release) when it can or its time
  // is up.
  void tick(Clock::time_point now) override;
  // When tick has something to look at next; Clock::time_point::max() for nothing.
  Clock::time_point wakeAt() const override;
  // False while enough calls wait for their answers: the server reads no more until they are answered.
  bool wantsInput() const override { return calls_.size() < kMaxQueuedCalls && !broken_; }
  // True while a call waits (a read for its reply, a lock for its release): the connection is not idle.
  bool waiting() const override { return !calls_.empty(); }
  // The instrument requests service: device_intr_srq for each link that enabled it, on the interrupt
  // channel when there is one (false: nothing for this connection itself to send).
  bool serviceRequest(uint8_t statusByte) override;
  // device_abort for a link of this connection: a call waiting on it ends with the aborted error, and the
  // reply the device was stuck on is given up. False when the connection has no such link.
  bool abortLink(uint32_t link);

 private:
  struct Pending {
    std::string bytes;
    Clock::time_point release;
    bool close;
    bool hang;  // never released: a read waits for it until aborted
  };
  struct Link {
    std::unique_ptr<Session> session;
    std::deque<Pending> replies;
    size_t offset = 0;  // bytes of replies.front() already read
    bool srqEnabled = false;
    std::string srqHandle;
  };
  struct Call {
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t procedure = 0;
    std::string args;
    Clock::time_point started;
    // The link a core call's arguments begin with; 0 when they are shorter.
    uint32_t linkId() const {
      return args.size() < 4 ? 0 : kt::runtime::get32(reinterpret_cast<const uint8_t*>(args.data()));
    }
  };

  // One row of the procedure table. A handler answers the call and returns true, or returns false while
  // the call waits (it runs again at the next tick); link is the call's link for a row that acts on one.
  using HandlerType = bool(const Call& call, kt::runtime::xdr::Reader& args, Link* link,
                           Clock::time_point now);
  using Handler = HandlerType Connection::*;
  struct Procedure {
    uint32_t program;
    uint32_t number;
    Handler run;
    uint8_t errorUnits;  // zero units after the error code when the call ends with an error alone
    bool onLink;         // its arguments begin with a link id of this connection
    bool waits;          // may wait for a reply or the lock: device_abort ends it
  };
  static const Procedure kProcedures[];
  static const Procedure* findProcedure(uint32_t program, uint32_t number);
  static constexpr bool rowsUnique();

  void runQueued(Clock::time_point now);
  // True when the call finished (a reply was sent), false when it waits.
  bool execute(const Call& call, Clock::time_point now);
  bool executePortmapper(const Call& call);

  // The handlers of the rows.
  HandlerType createLink, deviceWrite, deviceRead, deviceReadStb, deviceClear, deviceLock, deviceUnlock,
      enableSrq, destroyLink, createIntrChan, destroyIntrChan, notSupported, deviceAbort;
  // Answers GARBAGE_ARGS; true, as a handler that answered.
  bool garbage(const Call& call);

  // The results of the reply being built: the area after its record mark and header.
  kt::runtime::xdr::Writer results() {
    return kt::runtime::xdr::Writer(out_ + kResultsAt, sizeof out_ - kResultsAt);
  }
  // Sends the reply whose results were written (none by default).
  void reply(uint32_t xid, uint32_t acceptStat, size_t resultsSize = 0);
  void reply(uint32_t xid, uint32_t acceptStat, const kt::runtime::xdr::Writer& w) {
    reply(xid, acceptStat, w.size());
  }
  // A core or abort call that ends with only an error code: the code and the units its results have.
  void replyError(const Call& call, uint32_t error, uint8_t units);
  // A fresh conversation for the link: no pending replies, no unfinished line.
  void attachSession(Link& link);
  Link& newLink(uint32_t id);
  void dropLink(uint32_t id);

  // A reply's record mark and header before its results; the area holds the longest reply, a
  // device_read of a whole reply line.
  static constexpr size_t kResultsAt = kt::runtime::xdr::kRecordMarkSize + kt::runtime::xdr::kReplyHeaderSize;
  static constexpr size_t kMaxResults = 3 * 4 + kt::runtime::xdr::padded(Session::kMaxReply + 1);

  Instrument& inst_;
  Shared& shared_;
  Output output_;
  std::string in_;
  std::string record_;
  std::deque<Call> calls_;  // received, not answered yet; the front one may be waiting
  std::map<uint32_t, std::unique_ptr<Link>> links_;
  Interrupt interrupt_;
  bool interruptOpen_ = false;
  uint32_t interruptXid_ = 0;
  bool broken_ = false;
  uint8_t out_[kResultsAt + kMaxResults];
};

}  // namespace emulator::vxi11
