/*
 * Retries system calls interrupted by a signal and turns their result into an Outcome through one
 * shared classifier.
 */
#include "io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace emulator::io {
namespace {

// Must directly follow the system call, because a negative n is explained by errno. Zero means the
// end, so a zero-size read also reports kEnd.
Result classify(ssize_t n) {
  if (n > 0) return {Outcome::kMoved, static_cast<size_t>(n)};
  if (n == 0) return {Outcome::kEnd, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {Outcome::kWouldBlock, 0};
  return {Outcome::kFailed, 0};
}

}  // namespace

Result readSome(int fd, bool terminal, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = terminal ? ::read(fd, buffer, size) : ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return classify(n);
  }
}

Result writeSome(int fd, bool terminal, const char* data, size_t size) {
  for (;;) {
    // MSG_DONTWAIT keeps a socket send from blocking whatever the descriptor's mode; a terminal
    // write follows the descriptor's own mode.
    ssize_t n = terminal ? ::write(fd, data, size) : ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return classify(n);
  }
}

}  // namespace emulator::io
