#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

void configure() {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  const char* path = std::getenv("VISA_TRACE");
  if (!path || !*path) {
    gPath[0] = '\0';
    gTraceFd.store(-1);
    return;
  }
  if (std::strcmp(path, gPath) == 0 && gTraceFd.load() >= 0) return;
  int fd = std::strcmp(path, "-") == 0 ? STDERR_FILENO
                                       : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
