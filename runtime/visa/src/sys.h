// The one seam between this library and the operating system. Every system call a transport makes goes
// through ops(), so that EINTR is retried in one place and tests can replace an entry to inject short
// writes, interruptions and resets.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>

#include "deadline.h"

namespace visa::sys {

struct Ops {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  ssize_t (*recv)(int fd, void* buf, size_t count, int flags);
  ssize_t (*send)(int fd, const void* buf, size_t count, int flags);
  int (*poll)(struct pollfd* fds, nfds_t nfds, int timeoutMs);
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*tcgetattr)(int fd, struct termios* t);
  int (*tcsetattr)(int fd, int action, const struct termios* t);
  int (*tcflush)(int fd, int queue);
  int (*tcdrain)(int fd);
  int (*tcsendbreak)(int fd, int duration);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* len);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t len);
};

// The table in use (the real calls unless a test replaced entries) and the real calls themselves.
Ops& ops();
const Ops& realOps();

// The calls below retry EINTR; the others return -1 with errno set like the system call.
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
ssize_t recv(int fd, void* buf, size_t count, int flags);
ssize_t send(int fd, const void* buf, size_t count, int flags);
int socket(int domain, int type, int protocol);
int connect(int fd, const struct sockaddr* addr, socklen_t len);
int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);  // never retried: on Linux the descriptor is gone even after EINTR
int tcgetattr(int fd, struct termios* t);
int tcsetattr(int fd, int action, const struct termios* t);
int tcflush(int fd, int queue);
int tcdrain(int fd);
int tcsendbreak(int fd, int duration);
int ioctl(int fd, unsigned long request, void* arg);
int getsockopt(int fd, int level, int name, void* value, socklen_t* len);
int setsockopt(int fd, int level, int name, const void* value, socklen_t len);

// Sends every byte with send (sockets, MSG_NOSIGNAL) or write (terminals), waiting for room until the
// deadline. 0 when all left; -1 with errno set otherwise: ETIMEDOUT at the deadline, EPIPE when the other
// end hung up, the call's own errno for other failures. *sent counts what left.
int sendAll(int fd, const void* data, size_t size, size_t* sent, const Deadline& deadline, bool socket);

// Receives exactly size bytes from a socket, waiting until the deadline. 0 when all arrived; -1 with errno
// set otherwise: ETIMEDOUT at the deadline, ECONNRESET when the peer closed, the call's own errno for
// other failures. *got counts what arrived.
int receiveAll(int fd, void* data, size_t size, size_t* got, const Deadline& deadline);

// Waits for events on fd until the deadline: >0 ready (revents in *revents), 0 deadline passed, -1 error.
int pollUntil(int fd, short events, const Deadline& deadline, short* revents);

// Receives from a blocking socket, the wait happening in recv itself under the socket's receive timeout,
// so that data that comes costs one system call and no poll. The timeout is set again only when the time
// left, in whole milliseconds, differs from what the socket holds, which in a run of calls with the same
// timeout is never; a recv that times out or is interrupted before the deadline starts over with the time
// then left. With no time left the recv does not wait.
class Receiver {
 public:
  // At most size bytes, at least one: their count; 0 when the peer closed; -1 with errno set otherwise
  // (ETIMEDOUT once the deadline has passed).
  ssize_t some(int fd, void* data, size_t size, const Deadline& deadline);

 private:
  bool setTimeout(int fd, int ms);
  int timeoutMs_ = -1;  // what SO_RCVTIMEO holds, -1 for none (a new socket's)
};

// The buffered input of a stream socket for the protocols with framed messages: one recv takes a frame's
// header and its body together (and whatever follows), and what is not used stays for the next call. The
// small items a frame begins with are made whole in the buffer before they are used (fill), so that a
// timeout in the middle of one loses nothing. Every function returns 0, or -1 with errno set: ETIMEDOUT at
// the deadline, ECONNRESET when the peer closed, the call's own errno for other failures. The loops that
// read on and on (drop, exact) check the deadline between their receives, so that a peer that keeps
// sending cannot hold them past it.
class StreamReader {
 public:
  static constexpr size_t kCapacity = 4096;

  void attach(int fd) {
    fd_ = fd;
    pos_ = end_ = 0;
  }
  int fd() const { return fd_; }
  size_t buffered() const { return end_ - pos_; }
  const uint8_t* data() const { return buf_ + pos_; }
  void consume(size_t n) { pos_ += n; }

  // Until at least n bytes (n <= kCapacity) are buffered.
  int fill(size_t n, const Deadline& deadline);
  // At least one byte, at most size, into data: buffered ones first; a large read bypasses the buffer.
  int some(void* data, size_t size, size_t* got, const Deadline& deadline);
  // Exactly size bytes into data, *got counting them.
  int exact(void* data, size_t size, size_t* got, const Deadline& deadline);
  // Reads and drops *left bytes, counting *left down as they go.
  int drop(uint64_t* left, const Deadline& deadline);

 private:
  int refill(const Deadline& deadline);

  int fd_ = -1;
  size_t pos_ = 0;
  size_t end_ = 0;
  Receiver receiver_;
  uint8_t buf_[kCapacity];
};

}  // namespace visa::sys
