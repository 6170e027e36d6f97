/*
 * Routes system calls through a replaceable table of function pointers and builds deadline-bounded
 * I/O on top of it. The thin wrappers add little beyond EINTR handling; sendAll and receiveAll try
 * the call first and poll only when it would block, while Receiver lets recv itself do the
 * waiting. StreamReader sits on Receiver and keeps its unread bytes between pos_ and end_, so that
 * one recv can serve several small requests. Failures come back as -1 with the reason in errno, so
 * a caller has to read errno before it makes another call.
 */
#include "sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace visa::sys {
namespace {

ssize_t realRead(int fd, void* buf, size_t count) {
  return ::read(fd, buf, count);
}
ssize_t realWrite(int fd, const void* buf, size_t count) {
  return ::write(fd, buf, count);
}
// open and ioctl are declared with variable arguments, so their addresses do not fit the fixed
// signatures in Ops; these wrappers give them one.
int realOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int realIoctl(int fd, unsigned long request, void* arg) {
  return ::ioctl(fd, request, arg);
}

// Positional: the order must match the fields of Ops. Entries of the same type, such as tcflush
// and tcsendbreak, would swap without a compile error.
constexpr Ops kRealOps = {realRead,  realWrite,     ::recv,    ::send,       ::poll,      ::socket,
                          ::connect, realOpen,      ::close,   ::tcgetattr,  ::tcsetattr, ::tcflush,
                          ::tcdrain, ::tcsendbreak, realIoctl, ::getsockopt, ::setsockopt};

// A plain global without a lock, so entries may be replaced only while no other thread makes
// calls.
Ops gOps = kRealOps;

template <typename Call>
auto retryEintr(Call call) {
  for (;;) {
    auto r = call();
    // errno is consulted only after a negative result, because a call that succeeds may leave an
    // old value there.
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Ops& ops() {
  return gOps;
}
const Ops& realOps() {
  return kRealOps;
}

ssize_t read(int fd, void* buf, size_t count) {
  return retryEintr([&] { return gOps.read(fd, buf, count); });
}
ssize_t write(int fd, const void* buf, size_t count) {
  return retryEintr([&] { return gOps.write(fd, buf, count); });
}
ssize_t recv(int fd, void* buf, size_t count, int flags) {
  return retryEintr([&] { return gOps.recv(fd, buf, count, flags); });
}
ssize_t send(int fd, const void* buf, size_t count, int flags) {
  return retryEintr([&] { return gOps.send(fd, buf, count, flags); });
}
int socket(int domain, int type, int protocol) {
  return gOps.socket(domain, type, protocol);
}
int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  // A connect interrupted by a signal continues in the background; report it as in progress.
  int r = gOps.connect(fd, addr, len);
  if (r < 0 && errno == EINTR) errno = EINPROGRESS;
  return r;
}
int open(const char* path, int flags, mode_t mode) {
  return retryEintr([&] { return gOps.open(path, flags, mode); });
}
int close(int fd) {
  return gOps.close(fd);
}
int tcgetattr(int fd, struct termios* t) {
  return retryEintr([&] { return gOps.tcgetattr(fd, t); });
}
int tcsetattr(int fd, int action, const struct termios* t) {
  return retryEintr([&] { return gOps.tcsetattr(fd, action, t); });
}

int tcflush(int fd, int queue) {
  return gOps.tcflush(fd, queue);
}
int tcdrain(int fd) {
  return retryEintr([&] { return gOps.tcdrain(fd); });
}
int tcsendbreak(int fd, int duration) {
  return gOps.tcsendbreak(fd, duration);
}
int ioctl(int fd, unsigned long request, void* arg) {
  return retryEintr([&] { return gOps.ioctl(fd, request, arg); });
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  return gOps.getsockopt(fd, level, name, value, len);
}
int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  return gOps.setsockopt(fd, level, name, value, len);
}

int sendAll(int fd, const void* data, size_t size, size_t* sent, const Deadline& deadline, bool socket) {
  const char* p = static_cast<const char*>(data);
  *sent = 0;
  while (*sent < size) {
    // MSG_DONTWAIT keeps even a blocking socket from waiting here, so the wait stays in pollUntil
    // under the deadline. write has no such flag: a terminal must be opened non-blocking for the
    // deadline to hold.
    ssize_t n = socket ? send(fd, p + *sent, size - *sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                       : write(fd, p + *sent, size - *sent);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    short revents = 0;
    int r = pollUntil(fd, POLLOUT, deadline, &revents);
    if (r == 0) errno = ETIMEDOUT;
    // A hangup ends the send even when POLLOUT is reported along with it.
    if (r > 0 && (revents & (POLLERR | POLLHUP))) errno = EPIPE;
    if (r <= 0 || (revents & (POLLERR | POLLHUP))) return -1;
  }
  return 0;
}

int receiveAll(int fd, void* data, size_t size, size_t* got, const Deadline& deadline) {
  char* p = static_cast<char*>(data);
  *got = 0;
  while (*got < size) {
    ssize_t n = sys::recv(fd, p + *got, size - *got, MSG_DONTWAIT);
    if (n > 0) {
      *got += static_cast<size_t>(n);
      continue;
    }
    // The loop asks for at least one byte, so 0 can only mean that the peer closed.
    if (n == 0) {
      errno = ECONNRESET;
      return -1;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    short revents = 0;
    int r = pollUntil(fd, POLLIN, deadline, &revents);
    if (r == 0) errno = ETIMEDOUT;
    // POLLHUP and POLLERR are not examined: the next recv delivers what is still queued, then
    // reports the close or the error.
    if (r <= 0) return -1;
  }
  return 0;
}

int pollUntil(int fd, short events, const Deadline& deadline, short* revents) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    // The time left is computed afresh on each turn, so interruptions do not lengthen the wait.
    int r = gOps.poll(&p, 1, deadline.remainingMs());
    if (r > 0) {
      *revents = p.revents;
      return r;
    }
    if (r == 0) {
      // poll rounds to whole milliseconds; only a passed deadline ends the wait.
      if (deadline.expired()) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

// size must not be 0, since the 0 that recv then returns would look like a closed peer.
ssize_t Receiver::some(int fd, void* data, size_t size, const Deadline& deadline) {
  for (;;) {
    const int leftMs = deadline.remainingMs();  // -1: no deadline
    // No time left is handled by MSG_DONTWAIT and not by setTimeout, because a zero SO_RCVTIMEO
    // means to wait forever.
    if (leftMs != 0 && leftMs != timeoutMs_ && !setTimeout(fd, leftMs)) return -1;
    const ssize_t n = gOps.recv(fd, data, size, leftMs == 0 ? MSG_DONTWAIT : 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (leftMs == 0 || deadline.expired()) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
}

bool Receiver::setTimeout(int fd, int ms) {
  struct timeval wait = {};
  // For -1 the zero value stays and switches the timeout off; 2500 ms becomes 2 s and 500000 us.
  if (ms > 0) {
    wait.tv_sec = ms / 1000;
    wait.tv_usec = (ms % 1000) * 1000;
  }
  if (sys::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return false;
  // Noted only after success, so that a failed change is tried again by the next call.
  timeoutMs_ = ms;
  return true;
}

// Needs free space once the bytes are moved: with a buffer full of unread bytes recv would be
// asked for 0 bytes and its result taken for a close. Callers come here only with an empty buffer
// or with fewer bytes than they need.
int StreamReader::refill(const Deadline& deadline) {
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (end_ == kCapacity) {
    std::memmove(buf_, buf_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  const ssize_t n = receiver_.some(fd_, buf_ + end_, kCapacity - end_, deadline);
  if (n > 0) {
    end_ += static_cast<size_t>(n);
    return 0;
  }
  if (n == 0) errno = ECONNRESET;
  return -1;
}

int StreamReader::fill(size_t n, const Deadline& deadline) {
  if (buffered() >= n) return 0;
  // With pos_ 4090, end_ 4094 and n 8, only 6 bytes fit from pos_ on, so the 4 unread ones move to
  // the front and end_ becomes 4.
  if (kCapacity - pos_ < n) {  // room for n bytes from where the item begins
    std::memmove(buf_, buf_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  for (bool first = true; buffered() < n; first = false) {
    // The first receive runs even when the deadline has passed, so that data already at the socket
    // is still taken.
    if (!first && deadline.expired()) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (refill(deadline) != 0) return -1;
  }
  return 0;
}

int StreamReader::some(void* data, size_t size, size_t* got, const Deadline& deadline) {
  *got = 0;
  if (size == 0) return 0;
  // Bypassing is allowed only with an empty buffer; otherwise newer bytes would overtake the
  // buffered ones.
  if (buffered() == 0 && size >= kCapacity) {
    const ssize_t n = receiver_.some(fd_, data, size, deadline);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (n == 0) errno = ECONNRESET;
    return -1;
  }
  if (buffered() == 0 && refill(deadline) != 0) return -1;
  *got = buffered() < size ? buffered() : size;
  std::memcpy(data, buf_ + pos_, *got);
  pos_ += *got;
  return 0;
}

// Unlike fill, bytes copied before a failure have left the buffer, so the caller must use *got to
// carry on.
int StreamReader::exact(void* data, size_t size, size_t* got, const Deadline& deadline) {
  uint8_t* p = static_cast<uint8_t*>(data);
  *got = 0;
  for (bool first = true; *got < size; first = false) {
    if (!first && deadline.expired()) {
      errno = ETIMEDOUT;
      return -1;
    }
    size_t n = 0;
    if (some(p + *got, size - *got, &n, deadline) != 0) return -1;
    *got += n;
  }
  return 0;
}

int StreamReader::drop(uint64_t* left, const Deadline& deadline) {
  for (bool first = true; *left > 0; first = false) {
    if (!first && deadline.expired()) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (buffered() == 0 && refill(deadline) != 0) return -1;
    // The minimum is taken in 64 bits and narrowed only when it is below the buffered count, so a
    // large *left is not truncated.
    const size_t n = buffered() < *left ? buffered() : static_cast<size_t>(*left);
    pos_ += n;
    *left -= n;
  }
  return 0;
}

}  // namespace visa::sys
