// Reads a small hand-written file (a configuration store, a profile, a curve) whole: a regular file only,
// opened without blocking so that a FIFO or a device is refused without waiting on it, and at most
// `largest` bytes of what is really read, whatever the file's size claims (/dev/zero claims none).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace kt::runtime {

enum class FileFault { None, CannotOpen, NotRegular, CannotRead, TooLarge };

// What a file that is not regular is, for a refusal that names it.
inline const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Fills text with the file's bytes (NUL bytes included). kind, when given, receives fileKind() of a file
// refused as not regular.
inline FileFault readRegularFile(const std::string& path, size_t largest, std::string& text,
                                 const char** kind = nullptr) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileFault::CannotOpen;
  FileFault fault = FileFault::None;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fault = FileFault::CannotRead;
  } else if (!S_ISREG(info.st_mode)) {
    fault = FileFault::NotRegular;
    if (kind != nullptr) *kind = fileKind(info.st_mode);
  }
  char chunk[8192];
  while (fault == FileFault::None) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fault = FileFault::CannotRead;
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(n) > largest) {
      fault = FileFault::TooLarge;
    } else {
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (fault != FileFault::None) text.clear();
  return fault;
}

}  // namespace kt::runtime
