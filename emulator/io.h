// The one seam between the server and the system calls that move bytes: EINTR is retried here, and every
// outcome is one of four, so callers never look at errno.
#pragma once

#include <cstddef>

namespace emulator::io {

enum class Outcome { kMoved, kWouldBlock, kEnd, kFailed };

struct Result {
  Outcome outcome;
  size_t bytes;  // moved, for kMoved
};

// A socket uses recv/send (no SIGPIPE); a terminal uses read/write. kEnd is an orderly end of the peer.
Result readSome(int fd, bool terminal, char* buffer, size_t size);
Result writeSome(int fd, bool terminal, const char* data, size_t size);

}  // namespace emulator::io
