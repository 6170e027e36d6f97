// One client's conversation with the instrument: it takes the bytes the client sends, in any pieces,
// executes each complete line whole and hands the reply to a writer. It owns no I/O, so the TCP server,
// the pseudo-terminal, tests and fuzzers all drive it the same way; to the server it is the protocol of a
// raw socket, which has nothing that waits and no service request of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "instrument.h"
#include "protocol.h"

namespace emulator {

// A reply line (or, under an injected fault, a broken one). delayMs asks the transport to hold it back;
// close asks it to drop the connection instead of sending anything further; hang stands for a reply the
// device is stuck on: nothing is sent, and a protocol whose reads wait for it waits past its timeout.
struct Reply {
  const char* data;
  size_t size;
  int delayMs;
  bool close;
  bool hang;
};

class Session final : public Protocol {
 public:
  using Writer = std::function<void(const Reply&)>;

  // Longest line accepted; a longer one is refused with -363 and skipped up to its line feed.
  static constexpr size_t kMaxLine = 8192;
  // Longest reply to one line; a line whose queries would answer more is cut off there with -430 and gets
  // no reply.
  static constexpr size_t kMaxReply = 16384;

  Session(Instrument& instrument, Writer writer);

  void feed(const char* data, size_t size) override;

 private:
  void executeLine();
  void send(std::string& text, bool faultable);

  Instrument& inst_;
  Writer writer_;
  std::string line_;
  bool discarding_ = false;
};

}  // namespace emulator
