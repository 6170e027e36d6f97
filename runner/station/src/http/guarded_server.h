// The HTTP server's connections: httplib's request handling over a stream of our own, so that a request must
// arrive whole within the read timeout (httplib's own timeout restarts with every byte, which keeps a client
// that sends a byte a second forever), a request's bytes are bounded, and idle connections end with the
// server. Plain TCP and TLS alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace kt5810station::http {

struct ConnectionLimits {
  std::chrono::milliseconds readTimeout{5000};   // a whole request, from its first byte to its last
  std::chrono::milliseconds writeTimeout{5000};  // each write of an answer
  std::chrono::milliseconds idleTimeout{5000};   // a kept-alive connection waiting for its next request
  std::size_t requestBytes = (1u << 20) + (64u << 10);  // a request's head and body together
  std::size_t requestsPerConnection = 100;
};

// Whether the request being handled on this thread went over ConnectionLimits::requestBytes (its body
// was cut short: the answer is 413, not httplib's 400).
bool requestOverLimit();
// Ends the connection after the answer being made on this thread (a refused request whose bytes may not all
// have been read).
void closeAfterAnswer();

// The connection served on this thread, for an answer that writes bytes of its own (the event stream's
// chunks); null on other threads. Its socket when it is plain TCP, else -1.
httplib::Stream* currentStream();
int currentPlainSocket();

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const ConnectionLimits& limits) : limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;
  ConnectionLimits limits_;
};

class GuardedTlsServer : public httplib::SSLServer {
 public:
  GuardedTlsServer(const std::string& certificate, const std::string& key, const ConnectionLimits& limits)
      : httplib::SSLServer(certificate.c_str(), key.c_str()), limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;
  ConnectionLimits limits_;
};

}  // namespace kt5810station::http
