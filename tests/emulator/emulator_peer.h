// What the emulator tests talk through: an in-process server on a free loopback port, a plain-socket
// client with deadlines, and the real kt5810-emulator program started as a child process.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "config.h"
#include "instrument.h"
#include "served_instrument.h"
#include "server.h"

namespace emulator::test {

// An instrument served on 127.0.0.1 by a server thread, frozen in time unless the test steps it.
using kt::test::ServedInstrument;

// An instrument served in this process by a server thread with the given options (on 127.0.0.1), frozen in
// time unless the test steps it.
class LanServer {
 public:
  // The raw socket, VXI-11 (with a portmapper of its own) and HiSLIP, each on a free port.
  static ServerOptions freePorts();
  explicit LanServer(const ServerOptions& options);
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;
  Server& server() { return server_; }
  int corePort() const { return portOf(server_.vxi11Address()); }
  int hislipPort() const { return portOf(server_.hislipAddress()); }

 private:
  static int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }
  Instrument inst_;
  Server server_;
  std::thread thread_;
};

class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // The next line without its line feed; empty with timedOut() set when none arrives in time.
  std::string readLine(int timeoutMs = 3000);
  // Exactly `count` bytes, or fewer when the time runs out first.
  std::string readBytes(size_t count, int timeoutMs = 3000);
  // Whatever bytes arrive within the time, terminated or not.
  std::string readFor(int timeoutMs);
  std::string query(const std::string& q, int timeoutMs = 3000);
  // Sends a line and answers the first error it queued (0,"No error" for none).
  std::string errorAfter(const std::string& line);
  // Sends a command line and checks the error queue is still empty.
  void command(const std::string& c);
  bool timedOut() const { return timedOut_; }
  // True when the peer closes the connection within the time.
  bool closedWithin(int timeoutMs);
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
  std::string buffer_;
  bool timedOut_ = false;
};

// The real program, started as a child with its standard output on a pipe (shared with the end-to-end
// tests).
using kt::test::ChildEmulator;

// "80000038 00000001" -> bytes; blanks are ignored.
std::string hex(const char* text);

// ONC RPC's fixed parts (RFC 5531): a call header after its record mark (xid, CALL, RPC version 2,
// program, version, procedure, AUTH_NONE credentials and verifier) and an accepted, successful reply
// header, as hex() text.
#define CALL(xid, prog, vers, proc) \
  xid " 00000000 00000002 " prog " " vers " " proc " 00000000 00000000 00000000 00000000 "
#define REPLY(xid) xid " 00000001 00000000 00000000 00000000 00000000 "
#define CORE "000607af"

std::vector<std::string> splitFields(const std::string& record);
// A reply number read with '.' whatever the test program's locale; NaN unless the whole text is one.
double realOf(const std::string& text);
// A fresh file in the test temporary folder holding `text`; removed by the caller.
std::string writeTempFile(const std::string& text);

}  // namespace emulator::test
