// A PostgreSQL server of the test's own: Debian's initdb and pg_ctl in a temporary folder, on a free
// loopback port, run as an unprivileged user when the test runs as root (the server refuses root), with a
// password for its one user and TLS with a certificate of its own. Stopped by the destructor.
#pragma once

#include <string>

#include "child_process.h"

namespace kt::test {

class PgServer {
 public:
  static constexpr const char* kUser = "lab";
  static constexpr const char* kPassword = "s3cret-Pw";
  PgServer();
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // "" once the server is up, else why not.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // postgresql://lab:PASSWORD@127.0.0.1:PORT/database
  std::string url(const std::string& database = "postgres") const;
  // Stops the server at once (as a crash of it does) and starts it again on the same port.
  bool stop();
  bool start();
  // The server's log.
  std::string log() const;

 private:
  std::string run(const std::vector<std::string>& argv);
  TempDir dir_;
  std::string data_, bin_;
  int port_ = 0;
  std::string error_;
};

}  // namespace kt::test
