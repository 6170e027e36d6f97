#include "guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace kt5810station::http {
namespace {

using Clock = std::chrono::steady_clock;

thread_local bool tOverLimit = false;
thread_local bool tCloseAfter = false;
thread_local httplib::Stream* tStream = nullptr;
thread_local int tPlainSocket = -1;

// The connection's stream as the thread's current one while it is served.
struct CurrentStream {
  CurrentStream(httplib::Stream* stream, int plainSocket) {
    tStream = stream;
    tPlainSocket = plainSocket;
  }
  ~CurrentStream() {
    tStream = nullptr;
    tPlainSocket = -1;
  }
};

// Waits for the socket to become readable (POLLIN) or writable (POLLOUT) until the deadline; false on
// timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void formatAddress(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// One connection's bytes, over a non-blocking socket, optionally through TLS. Reads are buffered (httplib
// reads a request's head a byte at a time) and all share the request's deadline.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, const ConnectionLimits& limits) : fd_(fd), ssl_(ssl), limits_(limits) {}

  void beginRequest() {
    deadline_ = Clock::now() + limits_.readTimeout;
    bytes_ = 0;
    tOverLimit = false;
    tCloseAfter = false;
  }
  bool failed() const { return readFailed_ || failed_ || tCloseAfter; }
  bool buffered() const { return off_ < size_ || (ssl_ && SSL_pending(ssl_) > 0); }

  bool is_readable() const override { return buffered() || waitFor(fd_, POLLIN, deadline_); }
  bool is_writable() const override {
    if (!waitFor(fd_, POLLOUT, Clock::now() + limits_.writeTimeout)) return false;
    // A peer that has closed its end reads as end of file; a peer with bytes to send is alive.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0 || errno == EAGAIN;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (readFailed_ || failed_) return -1;
    if (off_ == size_) {
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    size_t n = std::min(size, size_ - off_);
    if (bytes_ + n > limits_.requestBytes) {
      // The rest is never read; the answer (413) can still be written.
      tOverLimit = true;
      readFailed_ = true;
      return -1;
    }
    std::memcpy(ptr, buffer_.data() + off_, n);
    off_ += n;
    bytes_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    auto deadline = Clock::now() + limits_.writeTimeout;
    for (;;) {
      if (ssl_) {
        int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        int e = SSL_get_error(ssl_, n);
        if ((e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) ||
            !waitFor(fd_, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline))
          return fail();
      } else {
        ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if ((errno != EAGAIN && errno != EINTR) || !waitFor(fd_, POLLOUT, deadline)) return fail();
      }
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) formatAddress(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) formatAddress(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t fail() {
    failed_ = true;
    return -1;
  }

  // Reads what the peer has sent into the buffer, waiting until the request's deadline.
  ssize_t fill() {
    off_ = size_ = 0;
    for (;;) {
      if (ssl_) {
        int n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
        if (n > 0) {
          size_ = static_cast<size_t>(n);
          return n;
        }
        int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
            !waitFor(fd_, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline_))
          return fail();
      } else {
        ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n > 0) {
          size_ = static_cast<size_t>(n);
          return n;
        }
        if (n == 0) return 0;
        if ((errno != EAGAIN && errno != EINTR) || !waitFor(fd_, POLLIN, deadline_)) return fail();
      }
    }
  }

  int fd_;
  SSL* ssl_;
  const ConnectionLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  std::size_t bytes_ = 0;
  bool readFailed_ = false, failed_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t off_ = 0, size_ = 0;
};

// Waits up to the idle timeout for the next request's first byte, in short slices so that a stopping server
// ends its idle connections at once.
template <class IsRunning>
bool awaitRequest(ConnectionStream& stream, int fd, std::chrono::milliseconds idle, IsRunning running) {
  auto end = Clock::now() + idle;
  while (running()) {
    if (stream.buffered()) return true;
    auto slice = std::min(end, Clock::now() + std::chrono::milliseconds(100));
    if (waitFor(fd, POLLIN, slice)) return true;
    if (Clock::now() >= end) return false;
  }
  return false;
}

void closeSocket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

bool requestOverLimit() {
  return tOverLimit;
}
void closeAfterAnswer() {
  tCloseAfter = true;
}
httplib::Stream* currentStream() {
  return tStream;
}
int currentPlainSocket() {
  return tPlainSocket;
}

// httplib's keep-alive loop, over our stream: one request at a time, each under its own deadline.
template <class Running, class Process>
static bool serveConnection(Running running, ConnectionStream& stream, int fd, const ConnectionLimits& limits,
                            Process process) {
  bool ok = false;
  for (std::size_t count = limits.requestsPerConnection; count > 0; --count) {
    if (!awaitRequest(stream, fd, limits.idleTimeout, running)) break;
    stream.beginRequest();
    bool closed = false;
    ok = process(stream, count == 1, closed);
    if (!ok || closed || stream.failed()) break;
  }
  return ok;
}

// Non-blocking (every wait is a poll with a deadline), and without Nagle's delay: an answer's head and body
// are separate writes, and the second would wait for the client's delayed acknowledgement of the first.
static void prepareSocket(int sock) {
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  prepareSocket(sock);
  ConnectionStream stream(sock, nullptr, limits_);
  CurrentStream current(&stream, sock);
  bool ok = serveConnection([this] { return svr_sock_ != INVALID_SOCKET; }, stream, sock, limits_,
                            [this](httplib::Stream& s, bool last, bool& closed) {
                              return process_request(s, last, closed, nullptr);
                            });
  closeSocket(sock);
  return ok;
}

bool GuardedTlsServer::process_and_close_socket(socket_t sock) {
  prepareSocket(sock);
  bool ok = false;
  SSL* ssl = SSL_new(ssl_context());
  if (ssl && SSL_set_fd(ssl, sock) == 1) {
    // The handshake is bounded by the read timeout as a request is.
    auto deadline = Clock::now() + limits_.readTimeout;
    int r;
    while ((r = SSL_accept(ssl)) != 1) {
      int e = SSL_get_error(ssl, r);
      if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
          !waitFor(sock, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline))
        break;
    }
    if (r == 1) {
      ConnectionStream stream(sock, ssl, limits_);
      CurrentStream current(&stream, -1);
      ok = serveConnection([this] { return svr_sock_ != INVALID_SOCKET; }, stream, sock, limits_,
                           [this](httplib::Stream& s, bool last, bool& closed) {
                             return process_request(s, last, closed, nullptr);
                           });
      SSL_shutdown(ssl);
    }
  }
  if (ssl) SSL_free(ssl);
  ERR_clear_error();
  closeSocket(sock);
  return ok;
}

}  // namespace kt5810station::http
