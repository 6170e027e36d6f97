// What the server drives on each connection, whatever the protocol: the SCPI session of a raw socket or
// the pseudo-terminal, a VXI-11 (or portmapper) connection, a HiSLIP channel. It takes the bytes received,
// is ticked to finish what waits on time or on another connection, says when it wants the next tick, and
// hears when the instrument requests service. None of them owns I/O: each writes through the output it was
// made with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace emulator {

class Protocol {
 public:
  using Clock = std::chrono::steady_clock;

  Protocol() = default;
  // Other objects hold on to it (the server's output lambdas, the links' writers): never copied.
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;
  virtual ~Protocol() = default;

  // Bytes as they came in, in any pieces.
  virtual void feed(const char* data, size_t size) = 0;
  // Finishes what waits (a read for its reply, a lock for its release) when it can or its time is up.
  virtual void tick(Clock::time_point) {}
  // When tick has something to look at next; Clock::time_point::max() for nothing.
  virtual Clock::time_point wakeAt() const { return Clock::time_point::max(); }
  // The status byte's request-service bit has just turned on. True when this connection's own output got
  // something to send at once (the server flushes it ahead of the reply that raised the request).
  virtual bool serviceRequest(uint8_t /*statusByte*/) { return false; }
  // False while the server should not read more (calls queued behind one that waits).
  virtual bool wantsInput() const { return true; }
  // True while something waits on time or another client: the connection is not idle.
  virtual bool waiting() const { return false; }
  // Connections with the same non-zero key belong to one client and are idle or busy together (the two
  // channels of a HiSLIP session); 0 for a connection on its own.
  virtual uint32_t client() const { return 0; }
};

// A connection whose input means nothing to the instrument (what a client answers on the interrupt
// channel the instrument opened to it): read and dropped.
class Discard final : public Protocol {
 public:
  void feed(const char*, size_t) override {}
};

}  // namespace emulator
