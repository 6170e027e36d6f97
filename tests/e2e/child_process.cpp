/*
 * Runs child processes with their output on a pipe, talks to a server on the loopback address, and
 * handles temporary files. spawn creates pipe and child, readSome collects bytes, and reap turns
 * the pid into an exit code; Emulator and runProgram are built on these three, while Control uses
 * readSome on its socket. Deadlines are steady-clock points fixed before a loop begins, so many
 * small reads cannot stretch the total wait.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_paths.h"

extern char** environ;

namespace kt::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; with 0 it still reports
// data that is already there.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what is available from fd into out until a line feed arrives or the deadline passes; false on
// end of file or timeout.
bool readSome(int fd, std::string& out, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, msLeft(deadline));
  // An interrupted call counts as progress with nothing appended: the caller loops and the time
  // left is computed anew.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  // One call makes at most one read of 4096 bytes, so callers loop and look for the line feed
  // themselves.
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  out.append(buffer, static_cast<size_t>(n));
  return true;
}

// Spawns argv with stdout (and stderr when both) into a new pipe; returns the pid, -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            bool withStderr, int* readEnd) {
  int fds[2];
  // Close-on-exec keeps the pipe out of other children, where a stray write end would hold back
  // end of file; the dup2 copies lack the flag and survive exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The given entries replace inherited ones of the same name.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The comparison includes the '=': "LC_ALL=C" matches on its first 7 characters, so an
    // inherited "LC_ALLX=1" stays.
    for (const auto& given : environment)
      replaced = replaced || entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  for (const auto& e : environment) envStrings.push_back(e);
  // Pointers are taken only once envStrings is complete, since a growing vector may move its
  // strings.
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as a path without a PATH search, and errors come back as the return value.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reading would never see end of file after the child
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  *readEnd = fds[0];
  return pid;
}

// Waits for pid until the deadline, then kills it; returns its exit code, -1 when it had to be killed.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Death by a signal also gives -1; only a normal exit has a status to extract.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

}  // namespace

Emulator::Emulator(std::vector<std::string> options) {
  std::vector<std::string> argv{std::string(kt::test::binDir()) + "/kt5810-emulator", "--port", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  bool wantPty = false;
  for (const auto& o : options) wantPty = wantPty || o == "--pty";
  pid_ = spawn(argv, {}, false, &out_);
  if (pid_ < 0) {
    error_ = "cannot start " + argv[0];
    return;
  }
  // Only whole lines count: the port and the pseudo-terminal may arrive in pieces.
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  int port = 0;
  // On timeout or end of file pid_ and out_ stay set, so the destructor still stops the child and
  // closes the pipe.
  while (port == 0 || (wantPty && pty_.empty())) {
    size_t lf = text.find('\n');
    if (lf == std::string::npos) {
      if (!readSome(out_, text, deadline)) {
        error_ = "the emulator did not report its port; it wrote: " + text;
        return;
      }
      continue;
    }
    std::string line = text.substr(0, lf);
    text.erase(0, lf + 1);
    if (line.rfind("listening on ", 0) == 0) port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
    if (line.rfind("pty ", 0) == 0) pty_ = line.substr(4);
  }
  // Set last, so running() stays false when a requested pseudo-terminal was never reported.
  port_ = port;
}

Emulator::~Emulator() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    reap(pid_, Clock::now() + std::chrono::seconds(5));
  }
  // Closed only after the child is reaped, so its last output still has a reader.
  if (out_ >= 0) close(out_);
}

std::string Emulator::resource() const {
  return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

Control::Control(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd_);
    fd_ = -1;
  }
  int one = 1;
  // Sends short command lines at once instead of letting TCP hold them back to combine them.
  if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Control::~Control() {
  if (fd_ >= 0) close(fd_);
}

std::string Control::query(const std::string& line) {
  if (fd_ < 0) return "";
  std::string out = line + "\n";
  for (size_t sent = 0; sent < out.size();) {
    // send may take only part of the line, and MSG_NOSIGNAL turns a closed connection into an
    // error instead of a SIGPIPE that would end the test.
    ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return "";
    sent += static_cast<size_t>(n);
  }
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (pending_.find('\n') == std::string::npos)
    if (!readSome(fd_, pending_, deadline)) return "";
  size_t lf = pending_.find('\n');
  std::string reply = pending_.substr(0, lf);
  // Bytes behind the line feed wait for the next call: "1\n7.5\n" returns "1" and keeps "7.5\n".
  pending_.erase(0, lf + 1);
  return reply;
}

void Control::command(const std::string& line) {
  // The one reply awaited is that of *OPC?, so line must hold no query of its own; its answer
  // would be taken instead.
  query(line + "\n*OPC?");
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout) {
  ProgramResult result;
  int out = -1;
  auto deadline = Clock::now() + timeout;
  pid_t pid = spawn(argv, environment, true, &out);
  if (pid < 0) {
    result.output = "cannot start " + argv[0];
    return result;
  }
  // Draining the pipe before waiting keeps a child with much output from blocking on a full pipe.
  while (readSome(out, result.output, deadline)) {
  }
  close(out);
  // The deadline is shared with the reading: if that used it up, a child still running is killed
  // at once.
  result.exitCode = reap(pid, deadline);
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kt5810-e2e-XXXXXX";
  // mkdtemp overwrites the X's in place, hence the writable, terminated copy; on failure path_
  // stays empty.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  // The temporary stream closes at the end of the statement, so the text is on file when write
  // returns.
  std::ofstream(file(name)) << text;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kt::e2e
