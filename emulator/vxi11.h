// The instrument over VXI-11: ONC RPC calls in record-marked fragments on a TCP connection, for the
// portmapper (GETPORT answers the core channel's port) and the device core channel (links, writes, reads,
// status byte, clear, locks). Each link talks to the instrument through a Session of its own, as a raw
// socket does; the device lock is shared by every connection of the server. Like Session it owns no I/O:
// the server hands it the bytes received and sends what it writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "instrument.h"
#include "session.h"
#include "vxi11_protocol.h"

namespace emulator::vxi11 {

using kt::runtime::vxi11::kCoreProgram;
using kt::runtime::vxi11::kPortmapperProgram;
constexpr uint32_t kMaxRecvSize = 1024;  // bytes of one device_write the instrument takes

// What the connections of one server share: the link ids, the device lock, the core channel's port.
struct Shared {
  uint32_t nextLink = 1;
  uint32_t lockOwner = 0;  // link holding the device lock, 0 for none
  uint16_t corePort = 0;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes to send; close asks for the connection to be dropped instead.
  using Output = std::function<void(const std::string& bytes, bool close)>;

  // Longest record accepted; a longer one closes the connection.
  static constexpr size_t kMaxRecord = 64 * 1024;

  Connection(Instrument& instrument, Shared& shared, Output output);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void feed(const char* data, size_t size);
  // Completes a call that waits (a read for its reply, a lock for its release) when it can or its time
  // is up.
  void tick(Clock::time_point now);
  // When tick has something to look at next; Clock::time_point::max() for nothing.
  Clock::time_point wakeAt() const;

 private:
  struct Pending {
    std::string bytes;
    Clock::time_point release;
    bool close;
  };
  struct Link {
    std::unique_ptr<Session> session;
    std::deque<Pending> replies;
    size_t offset = 0;  // bytes of replies.front() already read
  };
  struct Call {
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t procedure = 0;
    std::string args;
    Clock::time_point started;
  };

  void runQueued(Clock::time_point now);
  // True when the call finished (a reply was sent), false when it waits.
  bool execute(const Call& call, Clock::time_point now);
  bool executeCore(const Call& call, Clock::time_point now);
  void reply(uint32_t xid, uint32_t acceptStat, const std::string& results);
  // A fresh conversation for the link: no pending replies, no unfinished line.
  void attachSession(Link& link);
  Link& newLink(uint32_t id);
  void dropLink(uint32_t id);

  Instrument& inst_;
  Shared& shared_;
  Output output_;
  std::string in_;
  std::string record_;
  std::deque<Call> calls_;  // received, not answered yet; the front one may be waiting
  std::map<uint32_t, std::unique_ptr<Link>> links_;
  bool broken_ = false;
};

}  // namespace emulator::vxi11
