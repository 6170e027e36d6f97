// The one seam between this library and the operating system. Every system call a transport makes goes
// through ops(), so that EINTR is retried in one place and tests can replace an entry to inject short
// writes, interruptions and resets.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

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

}  // namespace visa::sys
