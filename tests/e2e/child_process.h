// Child processes for end-to-end tests: the emulator as a server on a free port (optionally with a serial
// pseudo-terminal), a plain TCP control connection to it, and programs run to completion with their output
// captured. Everything is bounded by deadlines, so a hung child fails the test instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kt::e2e {

// kt5810-emulator from this build tree, started with --port 0 and the given options; the port (and the
// pseudo-terminal) are read from its first lines. Stopped with SIGTERM and reaped in the destructor.
class Emulator {
 public:
  explicit Emulator(std::vector<std::string> options = {"--time-scale", "0"});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool running() const { return port_ != 0; }
  const std::string& error() const { return error_; }  // why it did not start
  int port() const { return port_; }
  std::string resource() const;  // TCPIP0::127.0.0.1::<port>::SOCKET
  const std::string& ptyPath() const { return pty_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;  // kept open: the emulator must never write into a closed pipe
  int port_ = 0;
  std::string pty_;
  std::string error_;
};

// A TCP connection to the emulator beside the driver's own, for preparing and inspecting the instrument.
// Settings and the selected channel are instrument-wide, so this sees what the driver did.
class Control {
 public:
  explicit Control(int port);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Sends one line and returns its reply without the line feed ("" on timeout or a closed connection).
  std::string query(const std::string& line);
  // Sends commands and waits until the instrument has executed them (an "*OPC?" behind them).
  void command(const std::string& line);

 private:
  int fd_ = -1;
  std::string pending_;
};

struct ProgramResult {
  int exitCode = -1;   // -1: killed or did not exit in time
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (a path) with extra environment entries ("NAME=value"), waits at most timeout.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A fresh directory under $TMPDIR (or /tmp), removed with its files by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);

}  // namespace kt::e2e
