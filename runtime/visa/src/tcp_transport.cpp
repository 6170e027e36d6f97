// TCPIP[board]::host::port::SOCKET: a plain TCP connection. Connects without blocking so that the open
// timeout bounds it; Nagle's algorithm is off by default because instruments exchange short lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "sys.h"
#include "transport.h"

namespace visa::tcp {
namespace {

// Owns the descriptor from construction on. It must be in blocking mode, as connectOne leaves it,
// because readSome relies on recv to wait.
class TcpTransport final : public Transport {
 public:
  TcpTransport(int fd, const char* address, const char* host, ViUInt16 port) : fd_(fd), port_(port) {
    std::snprintf(address_, sizeof address_, "%s", address);
    std::snprintf(host_, sizeof host_, "%s", host);
  }
  ~TcpTransport() override { close(); }

  ViStatus write(const ViByte* data, size_t size, size_t* sent, const Deadline& deadline) override {
    if (sys::sendAll(fd_, data, size, sent, deadline, true) == 0) return VI_SUCCESS;
    // ETIMEDOUT has two sources: the deadline, and the TCP stack giving up on the peer. Only with
    // the deadline passed is it a timeout; otherwise lostOrIo reports a lost connection.
    return errno == ETIMEDOUT && deadline.expired() ? VI_ERROR_TMO : lostOrIo(errno);
  }

  // The wait happens in recv itself (sys::Receiver), so that a reply costs one system call.
  ViStatus readSome(ViByte* data, size_t capacity, size_t* got, const Deadline& deadline) override {
    *got = 0;
    const ssize_t n = receiver_.some(fd_, data, capacity, deadline);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return VI_SUCCESS;
    }
    if (n == 0) return VI_ERROR_CONN_LOST;
    return errno == ETIMEDOUT && deadline.expired() ? VI_ERROR_TMO : lostOrIo(errno);
  }

  // Nothing is held back in this class: write hands its bytes straight to the socket.
  ViStatus flushOutput(bool) override { return VI_SUCCESS; }

  ViStatus getAttribute(ViAttr attr, ViAttrState* value) override {
    switch (attr) {
      case VI_ATTR_TCPIP_PORT:
        *value = port_;
        return VI_SUCCESS;
      case VI_ATTR_TCPIP_NODELAY:
      case VI_ATTR_TCPIP_KEEPALIVE: {
        int on = 0;
        socklen_t len = sizeof on;
        int opt = attr == VI_ATTR_TCPIP_NODELAY ? TCP_NODELAY : SO_KEEPALIVE;
        int level = attr == VI_ATTR_TCPIP_NODELAY ? IPPROTO_TCP : SOL_SOCKET;
        // The socket itself is asked, so no copy of the option has to be kept in step with
        // setAttribute.
        if (sys::getsockopt(fd_, level, opt, &on, &len) != 0) return VI_ERROR_IO;
        *value = on ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
      }
      default:
        return VI_ERROR_NSUP_ATTR;
    }
  }

  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    if (attr != VI_ATTR_TCPIP_NODELAY && attr != VI_ATTR_TCPIP_KEEPALIVE) return VI_ERROR_NSUP_ATTR;
    if (value != VI_TRUE && value != VI_FALSE) return VI_ERROR_NSUP_ATTR_STATE;
    int on = value ? 1 : 0;
    int opt = attr == VI_ATTR_TCPIP_NODELAY ? TCP_NODELAY : SO_KEEPALIVE;
    int level = attr == VI_ATTR_TCPIP_NODELAY ? IPPROTO_TCP : SOL_SOCKET;
    return sys::setsockopt(fd_, level, opt, &on, sizeof on) == 0 ? VI_SUCCESS : VI_ERROR_IO;
  }

  ViStatus getText(ViAttr attr, ViChar* out) override { return tcp::peerText(attr, address_, host_, out); }

  void close() override {
    // The -1 makes a second close harmless, as when the destructor follows an explicit close; the
    // number might by then belong to another open file.
    if (fd_ >= 0) {
      sys::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
  // Remembers the receive timeout of this one socket, so nothing else may change SO_RCVTIMEO on
  // fd_.
  sys::Receiver receiver_;
  ViUInt16 port_;
  char address_[INET6_ADDRSTRLEN] = {};
  char host_[kNameSize] = {};
};

// One attempt on one address: 0 connected, else the status for this address.
ViStatus connectOne(const struct addrinfo* ai, const Deadline& deadline, int* out) {
  // Non-blocking, so that connect returns at once and the wait falls to pollUntil; close-on-exec
  // keeps the connection out of programs the process starts.
  int fd = sys::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return VI_ERROR_ALLOC;
  int r = sys::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (r != 0 && errno == EINPROGRESS) {
    short revents = 0;
    int p = sys::pollUntil(fd, POLLOUT, deadline, &revents);
    // Both a passed deadline and a failed poll end up here, and both count as resource not found.
    if (p <= 0) {
      sys::close(fd);
      return VI_ERROR_RSRC_NFOUND;
    }
    // POLLOUT says only that the attempt has ended. SO_ERROR tells how: 0 for connected, otherwise
    // the error, for instance a refused connection.
    int err = 0;
    socklen_t len = sizeof err;
    if (sys::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    r = err == 0 ? 0 : -1;
  }
  if (r != 0) {
    sys::close(fd);
    return VI_ERROR_RSRC_NFOUND;
  }
  int on = 1;
  // The result is ignored because the connection works without the option.
  sys::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Reads wait in recv from here on (writes, and reads with no time left, say MSG_DONTWAIT themselves).
  int off = 0;
  // A failure here is fatal: on a socket still non-blocking, recv would return EAGAIN at once and
  // Receiver would spin until the deadline.
  if (sys::ioctl(fd, FIONBIO, &off) != 0) {
    sys::close(fd);
    return VI_ERROR_RSRC_NFOUND;
  }
  *out = fd;
  return VI_SUCCESS;
}

}  // namespace

// Separates errors that mean the peer or the route to it is gone from the rest. Callers must rule
// out their own deadline first, since ETIMEDOUT counts as lost here.
ViStatus lostOrIo(int err) {
  switch (err) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return VI_ERROR_CONN_LOST;
    default:
      return VI_ERROR_IO;
  }
}

// out must have room for kNameSize characters, whatever the length of the text.
ViStatus peerText(ViAttr attr, const char* address, const char* host, ViChar* out) {
  if (attr != VI_ATTR_TCPIP_ADDR && attr != VI_ATTR_TCPIP_HOSTNAME) return VI_ERROR_NSUP_ATTR;
  std::snprintf(out, kNameSize, "%s", attr == VI_ATTR_TCPIP_ADDR ? address : host);
  return VI_SUCCESS;
}

// Tries the resolved addresses in order until one connects. They share one deadline, so an address
// that does not answer uses up the time of those after it. On success the caller owns *fd; after a
// failure it is -1 and the status is that of the last attempt.
ViStatus connectHost(const char* host, ViUInt16 port, const Deadline& deadline, int* fd, char* address,
                     size_t addressSize) {
  *fd = -1;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Enough for the five digits of 65535 and the terminator.
  char service[8];
  std::snprintf(service, sizeof service, "%u", port);
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0 || !list) return VI_ERROR_RSRC_NFOUND;
  ViStatus status = VI_ERROR_RSRC_NFOUND;
  for (const struct addrinfo* ai = list; ai; ai = ai->ai_next) {
    status = connectOne(ai, deadline, fd);
    if (status != VI_SUCCESS) continue;
    if (address && addressSize) {
      // Stays empty for a family other than IPv4 and IPv6.
      address[0] = '\0';
      if (ai->ai_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, address,
                  static_cast<socklen_t>(addressSize));
      } else if (ai->ai_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, address,
                  static_cast<socklen_t>(addressSize));
      }
    }
    break;
  }
  // Freed only now because ai, used for the address text above, points into the list.
  freeaddrinfo(list);
  return status;
}

ViStatus open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out) {
  int fd = -1;
  char address[INET6_ADDRSTRLEN] = "";
  ViStatus status =
      connectHost(name.host, name.port, Deadline::after(openTimeoutMs), &fd, address, sizeof address);
  if (status != VI_SUCCESS) return status;
  out->reset(new (std::nothrow) TcpTransport(fd, address, name.host, name.port));
  // No transport took over the descriptor, so it has to be closed here.
  if (!*out) {
    sys::close(fd);
    return VI_ERROR_ALLOC;
  }
  return VI_SUCCESS;
}

}  // namespace visa::tcp
