#include "token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kt5810station::http {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kShortestToken = 32;  // characters of a token a user wrote into the file

std::string systemError(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

bool randomBytes(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string makeToken(const std::string& path, std::string& token) {
  unsigned char bytes[kTokenBytes];
  if (!randomBytes(bytes, sizeof bytes)) return systemError(path, "no random bytes for a token");
  static const char kHex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  // Written under another name and renamed, so that a reader never sees half a token.
  std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return systemError(temporary, "cannot make the token file");
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, token.data(), token.size()) == ssize_t(token.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string error = systemError(path, "cannot write the token file");
    ::unlink(temporary.c_str());
    return error;
  }
  return "";
}

}  // namespace

bool tokensEqual(std::string_view given, std::string_view expected) {
  // Every byte of the expected token is looked at whatever the given one holds.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0 && !expected.empty();
}

std::string loadOrMakeToken(const std::string& path, std::string& token) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return makeToken(path, token);
    return systemError(path, "cannot read the token file");
  }
  struct stat st {};
  std::string error;
  if (::fstat(fd, &st) != 0) {
    error = systemError(path, "cannot read the token file");
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": the token file is not a plain file";
  } else if (st.st_uid != ::geteuid()) {
    error = path + ": the token file belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = path + ": the token file may be read by others (mode " + mode +
            "); remove it for a new token, or make it mode 0600 if no one else has read it";
  } else {
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      error = systemError(path, "cannot read the token file");
    } else {
      std::string text(buffer, static_cast<std::size_t>(n));
      auto first = text.find_first_not_of(" \t\r\n");
      auto last = text.find_last_not_of(" \t\r\n");
      token = first == std::string::npos ? "" : text.substr(first, last - first + 1);
      bool printable = true;
      for (char c : token) printable = printable && c > ' ' && c < 127;
      if (token.size() < kShortestToken || n == ssize_t(sizeof buffer) || !printable)
        error = path +
                ": the token file holds no token (32 to 500 printable characters); remove it for a new one";
    }
  }
  ::close(fd);
  return error;
}

}  // namespace kt5810station::http
