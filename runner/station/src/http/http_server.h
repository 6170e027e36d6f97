// The station's HTTP interface over Control: the routes of the API, the token, the event stream, the page's
// files, and the bounds every request is held to.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "control.h"

namespace kt5810station::http {

struct ServerOptions {
  std::string token;                            // the bearer token every request but health needs
  std::string tlsCertificate, tlsKey;           // both for TLS, else plain HTTP
  std::chrono::milliseconds readTimeout{5000};  // a whole request, head and body
  std::chrono::milliseconds keepalive{15000};   // the event stream's comment when nothing else is sent
  std::size_t threads = 48;                     // the pool that serves connections, streams included
  std::size_t maxStreams = 32;  // event streams at once; beyond, 503 (the rest stay for the API)
  std::function<void(const std::string&)> log;  // a line of the service's log; none: stderr
};

class Server {
 public:
  Server(Control& control, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host and port (0: any free port); "" or the reason (also a TLS certificate that does not load).
  std::string bind(const std::string& host, int port);
  int port() const;
  // Serves until stop(); every connection and event stream has ended when it returns.
  void run();
  // From any thread (a signal's thread too): ends the event streams and the listening.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The OpenAPI 3.0 document of every route.
Json openApiDocument(const std::string& version);

}  // namespace kt5810station::http
