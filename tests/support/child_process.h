// Child processes for tests: the emulator program of this tree started on a free port and a control
// connection to it, programs run to completion with their output captured, and the plain-file utilities
// those tests use. Every wait has a deadline, so a hung child fails the test instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kt::test {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, 0 once it has passed.
int msLeft(Clock::time_point deadline);

// Reads what fd has into out, waiting at most until the deadline; false on end of file or timeout.
bool readSome(int fd, std::string& out, Clock::time_point deadline);

// Reads from fd into buffer until it holds a line feed; false on end of file or timeout.
bool fillLine(int fd, std::string& buffer, Clock::time_point deadline);

// Removes the first line of buffer and returns it without its line feed.
std::string takeLine(std::string& buffer);

// A program started with its standard output (and, when asked, its standard error) on a pipe. The
// destructor ends a child that is still running (SIGTERM, then SIGKILL after a few seconds) and reaps it.
class ChildProcess {
 public:
  // argv[0] is a path; environment entries ("NAME=value") replace inherited ones of the same name.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment = {}, bool withStderr = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next whole line of output, without its line feed; false on end of output or at the deadline.
  bool nextLine(std::string& line, Clock::time_point deadline);
  // The next line, or whatever output is left when none ends in time.
  std::string readLine(int timeoutMs = 5000);
  // Everything up to the end of its output, or what arrived within the time.
  std::string readAll(int timeoutMs = 5000);
  // Exit status as waitpid gives it, or -1 when the child does not end in time.
  int waitExit(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int out_ = -1;  // kept open until the end: the child must never write into a closed pipe
  std::string buffer_;
  bool reaped_ = false;
};

// The emulator program of this tree.
std::string emulatorProgram();

// kt5810-emulator with exactly the given arguments (no port is added).
class ChildEmulator : public ChildProcess {
 public:
  explicit ChildEmulator(const std::vector<std::string>& args);
  // The port of its "listening on 127.0.0.1:PORT" line (read first), 0 if that line is wrong.
  int listeningPort(std::string* firstLine = nullptr);
};

// kt5810-emulator started with --port 0 and the given options; the port (and the pseudo-terminal, with
// --pty) are read from its first lines.
class Emulator {
 public:
  explicit Emulator(std::vector<std::string> options = {"--time-scale", "0"});

  bool running() const { return port_ != 0; }
  const std::string& error() const { return error_; }  // why it did not start
  int port() const { return port_; }
  std::string resource() const;  // TCPIP0::127.0.0.1::<port>::SOCKET
  const std::string& ptyPath() const { return pty_; }

 private:
  ChildEmulator child_;
  int port_ = 0;
  std::string pty_;
  std::string error_;
};

// A TCP connection to 127.0.0.1:port with Nagle's delay off; -1 (errno set) when refused.
int connectLoopback(int port);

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

// Polls done every 20 ms until it holds (true) or the seconds are up (false).
bool waitUntil(const std::function<bool()>& done, double seconds);

// A loopback port that was free a moment ago, for a peer that is not there yet or one started on it.
int freePort();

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

// A configuration store file (config.toml) in a fresh directory, named by IVI_CONFIG_STORE while the
// object lives; the previous value comes back afterwards.
class TempConfigStore {
 public:
  TempConfigStore();
  ~TempConfigStore();
  TempConfigStore(const TempConfigStore&) = delete;
  TempConfigStore& operator=(const TempConfigStore&) = delete;
  bool ready() const { return !dir_.path().empty(); }
  const std::string& path() const { return path_; }
  void write(const std::string& text) const;

 private:
  TempDir dir_;
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

std::string readFile(const std::string& path);

// Whether text holds part; how many times it holds it (overlapping ones counted).
bool contains(const std::string& text, const std::string& part);
size_t occurrences(const std::string& text, const std::string& part);

}  // namespace kt::test
