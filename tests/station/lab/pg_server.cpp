#include "pg_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kt::test {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
constexpr uid_t kNobody = 65534;

}  // namespace

PgServer::PgServer() : bin_(kBin) {
  data_ = dir_.file("pg");
  const bool root = ::geteuid() == 0;
  ::mkdir(data_.c_str(), 0700);
  dir_.write("pw", kPassword);
  if (root) {
    // The temporary folder is root's: the server's user passes through it to its own folder.
    ::chmod(dir_.path().c_str(), 0711);
    if (::chown(data_.c_str(), kNobody, kNobody) != 0 ||
        ::chown(dir_.file("pw").c_str(), kNobody, kNobody) != 0) {
      error_ = "cannot give the server's folder to nobody";
      return;
    }
  }
  // A certificate of its own, so that a client's sslmode decides whether the connection is encrypted.
  kt::test::ProgramResult tls = runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                            "-nodes", "-keyout", dir_.file("server.key"), "-out",
                                            dir_.file("server.crt"), "-subj", "/CN=127.0.0.1", "-days", "2"});
  if (tls.exitCode != 0) {
    error_ = "cannot make the server's certificate: " + tls.output;
    return;
  }
  if (root && (::chown(dir_.file("server.key").c_str(), kNobody, kNobody) != 0 ||
               ::chown(dir_.file("server.crt").c_str(), kNobody, kNobody) != 0)) {
    error_ = "cannot give the server's certificate to nobody";
    return;
  }
  ::chmod(dir_.file("server.key").c_str(), 0600);
  error_ = run({bin_ + "/initdb", "-D", data_, "-U", kUser, "--pwfile=" + dir_.file("pw"), "-A",
                "scram-sha-256", "--no-sync", "-E", "UTF8", "--locale=C"});
  if (error_.empty()) start();
}

PgServer::~PgServer() {
  run({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "-t", "20", "stop"});
}

std::string PgServer::run(const std::vector<std::string>& argv) {
  std::vector<std::string> full;
  if (::geteuid() == 0) full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  ProgramResult r = runProgram(full, {}, std::chrono::seconds(60));
  return r.exitCode == 0 ? "" : argv[0] + " failed: " + r.output;
}

bool PgServer::start() {
  if (port_ == 0) port_ = freePort();
  error_ = run({bin_ + "/pg_ctl", "-D", data_, "-l", data_ + "/server.log", "-w", "-t", "30", "-o",
                "-p " + std::to_string(port_) + " -k " + data_ +
                    " -c listen_addresses=127.0.0.1 -c fsync=off -c ssl=on -c ssl_cert_file=" +
                    dir_.file("server.crt") + " -c ssl_key_file=" + dir_.file("server.key"),
                "start"});
  return error_.empty();
}

bool PgServer::stop() {
  return run({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "-t", "20", "stop"}).empty();
}

std::string PgServer::url(const std::string& database) const {
  return std::string("postgresql://") + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(port_) +
         "/" + database;
}

std::string PgServer::log() const {
  std::ifstream in(data_ + "/server.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kt::test
