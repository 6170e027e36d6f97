#include "trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "status_table.h"

namespace visa::trace {

std::atomic<int> gTraceFd{-1};

namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kPathSize = 1024;

std::mutex gConfigMutex;
char gPath[kPathSize] = "";

// Escapes one byte into out (room for at least 5 bytes); returns the length written.
size_t escapeByte(ViByte b, char* out) {
  switch (b) {
    case '\n':
      std::memcpy(out, "\\n", 2);
      return 2;
    case '\r':
      std::memcpy(out, "\\r", 2);
      return 2;
    case '\t':
      std::memcpy(out, "\\t", 2);
      return 2;
    case '\\':
      std::memcpy(out, "\\\\", 2);
      return 2;
    case '"':
      std::memcpy(out, "\\\"", 2);
      return 2;
    default:
      if (b >= 0x20 && b < 0x7f) {
        out[0] = static_cast<char>(b);
        return 1;
      }
      std::snprintf(out, 5, "\\x%02X", b);
      return 4;
  }
}

// Opens the trace file without ever blocking: a FIFO without a reader would hold the open (and every
// session opened after it) forever, and one with a reader would stall each traced call. Only a regular
// file or a terminal is kept; for anything else, or a path that cannot be opened, the trace stays off and
// standard error says why. Returns the descriptor, or -1.
int openTraceFile(const char* path) {
  auto refuse = [path]() {
    std::fprintf(stderr, "VISA_TRACE: %s is not a regular file or a terminal; tracing is off\n", path);
    return -1;
  };
  // Looked at before the open too, so that a directory or a FIFO gets this message rather than the
  // open's own error (EISDIR, ENXIO); the descriptor is checked again against a swap in between.
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return refuse();
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "VISA_TRACE: cannot open %s (%s); tracing is off\n", path, std::strerror(errno));
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd)))) {
    ::close(fd);
    return refuse();
  }
  // Lines are written whole: from here on a write waits for the file as any log write does.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void configure() {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  const char* path = std::getenv("VISA_TRACE");
  if (!path || !*path) {
    gPath[0] = '\0';
    gTraceFd.store(-1);
    return;
  }
  // The same path again: keep its descriptor, or, when it was refused, stay off without saying so again.
  if (std::strcmp(path, gPath) == 0) return;
  int fd = std::strcmp(path, "-") == 0 ? STDERR_FILENO : openTraceFile(path);
  std::snprintf(gPath, sizeof gPath, "%s", path);
  // A descriptor that other threads may still be writing to stays open; only the current one is used.
  gTraceFd.store(fd);
}

void write(ViSession vi, const char* resource, const char* direction, const ViByte* data, size_t size,
           ViStatus status) {
  int fd = gTraceFd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  char line[kLineSize];
  int n = std::snprintf(line, sizeof line, "%lld %u %s %s \"", static_cast<long long>(now),
                        static_cast<unsigned>(vi), resource ? resource : "-", direction);
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  // Room kept for the tail: quote, the count of left-out bytes, the status name and the line end.
  const size_t limit = sizeof line - 128;
  size_t i = 0;
  for (; i < size && len < limit; ++i) len += escapeByte(data[i], line + len);
  line[len++] = '"';
  if (i < size) {
    len += static_cast<size_t>(
        std::snprintf(line + len, sizeof line - len, "...(+%zu bytes)", static_cast<size_t>(size - i)));
  }
  len += static_cast<size_t>(std::snprintf(line + len, sizeof line - len, " %s\n", statusName(status)));
  if (len > sizeof line) len = sizeof line;
  // One write per line, so that lines of several threads never mix.
  ssize_t ignored = ::write(fd, line, len);
  (void)ignored;
}

}  // namespace visa::trace
