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

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_paths.h"

extern char** environ;

namespace kt::test {

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative timeout would make poll wait without limit, so a passed deadline becomes 0, which
  // still picks up data already waiting.
  return left < 0 ? 0 : static_cast<int>(left);
}

bool readSome(int fd, std::string& out, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, msLeft(deadline));
  // An interrupted call counts as success with nothing appended; callers loop, and the next round
  // recomputes the time left.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  out.append(buffer, static_cast<size_t>(n));
  return true;
}

bool fillLine(int fd, std::string& buffer, Clock::time_point deadline) {
  while (buffer.find('\n') == std::string::npos)
    if (!readSome(fd, buffer, deadline)) return false;
  return true;
}

std::string takeLine(std::string& buffer) {
  size_t lf = buffer.find('\n');
  std::string line = buffer.substr(0, lf);
  // With "ab\ncd" the line is "ab" and three characters go, leaving "cd". Without a line feed,
  // npos makes the whole buffer the line and empties it.
  buffer.erase(0, lf == std::string::npos ? lf : lf + 1);
  return line;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           bool withStderr) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes on its
  // standard streams stay open.
  if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& given : environment)
      replaced = replaced || entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  for (const auto& e : environment) envStrings.push_back(e);
  std::vector<char*> env;
  // These pointers refer into envStrings, so they are taken only once it is complete; growing it
  // later could move the strings.
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reading would never reach end of file after the child
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGTERM);
    if (waitExit(5000) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

bool ChildProcess::nextLine(std::string& line, Clock::time_point deadline) {
  // On failure a partial line stays in buffer_, where a later readLine or readAll can still return
  // it.
  if (out_ < 0 || !fillLine(out_, buffer_, deadline)) return false;
  line = takeLine(buffer_);
  return true;
}

std::string ChildProcess::readLine(int timeoutMs) {
  std::string line;
  if (nextLine(line, Clock::now() + std::chrono::milliseconds(timeoutMs))) return line;
  line.swap(buffer_);
  return line;
}

std::string ChildProcess::readAll(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0 && readSome(out_, buffer_, deadline)) {
  }
  std::string all;
  all.swap(buffer_);
  return all;
}

// Checks at least once, even with a timeout of 0. The status can be collected only once: after a
// successful call, waitpid finds no such child and the result is -1.
int ChildProcess::waitExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    // Polling the child's exit; nothing to wait on but time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string emulatorProgram() {
  return std::string(binDir()) + "/kt5810-emulator";
}

namespace {

std::vector<std::string> emulatorArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{emulatorProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> withFreePort(std::vector<std::string> options) {
  options.insert(options.begin(), {"--port", "0"});
  return options;
}

}  // namespace

ChildEmulator::ChildEmulator(const std::vector<std::string>& args) : ChildProcess(emulatorArgv(args)) {
  if (!started()) ADD_FAILURE() << "cannot start " << emulatorProgram();
}

int ChildEmulator::listeningPort(std::string* firstLine) {
  std::string line = readLine();
  if (firstLine != nullptr) *firstLine = line;
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.compare(0, prefix.size(), prefix) != 0) return 0;
  return std::atoi(line.c_str() + prefix.size());
}

Emulator::Emulator(std::vector<std::string> options) : child_(withFreePort(options)) {
  if (!child_.started()) {
    error_ = "cannot start " + emulatorProgram();
    return;
  }
  bool wantPty = false;
  for (const auto& o : options) wantPty = wantPty || o == "--pty";
  // Only whole lines count: the port and the pseudo-terminal may arrive in pieces.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string seen;
  int port = 0;
  // The two lines may come in either order; without --pty the port alone ends the loop.
  while (port == 0 || (wantPty && pty_.empty())) {
    std::string line;
    if (!child_.nextLine(line, deadline)) {
      // readAll(0) adds what has already arrived, including an unfinished line, without waiting
      // for more.
      error_ = "the emulator did not report its port; it wrote: " + seen + child_.readAll(0);
      return;
    }
    seen += line + "\n";
    if (line.rfind("listening on ", 0) == 0) port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
    if (line.rfind("pty ", 0) == 0) pty_ = line.substr(4);
  }
  // Set last, so running() stays false when the port was reported but the requested
  // pseudo-terminal was not.
  port_ = port;
}

std::string Emulator::resource() const {
  return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may overwrite errno, and callers are promised the reason connect failed.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Control::Control(int port) : fd_(connectLoopback(port)) {}

Control::~Control() {
  if (fd_ >= 0) close(fd_);
}

std::string Control::query(const std::string& line) {
  if (fd_ < 0) return "";
  std::string out = line + "\n";
  for (size_t sent = 0; sent < out.size();) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return "";
    sent += static_cast<size_t>(n);
  }
  if (!fillLine(fd_, pending_, Clock::now() + std::chrono::seconds(5))) return "";
  return takeLine(pending_);
}

void Control::command(const std::string& line) {
  // Just one reply line is read, so the commands themselves should not produce replies.
  query(line + "\n*OPC?");
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout) {
  ProgramResult result;
  auto deadline = Clock::now() + timeout;
  ChildProcess child(argv, environment, true);
  if (!child.started()) {
    result.output = "cannot start " + (argv.empty() ? std::string() : argv[0]);
    return result;
  }
  // Output is drained before waiting for the exit, because a child blocked on a full pipe would
  // never end. Both steps share one deadline.
  result.output = child.readAll(msLeft(deadline));
  int status = child.waitExit(msLeft(deadline));
  // Only kills; the destructor of child reaps it on return.
  if (status == -1) kill(child.pid(), SIGKILL);
  result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kt5810-e2e-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name)) << text;
}

TempConfigStore::TempConfigStore() : path_(dir_.file("config.toml")) {
  const char* previous = std::getenv("IVI_CONFIG_STORE");
  // Remembers unset separately from empty, so the destructor can restore either state exactly.
  hadPrevious_ = previous != nullptr;
  if (hadPrevious_) previous_ = previous;
  setenv("IVI_CONFIG_STORE", path_.c_str(), 1);
}

TempConfigStore::~TempConfigStore() {
  if (hadPrevious_) {
    setenv("IVI_CONFIG_STORE", previous_.c_str(), 1);
  } else {
    unsetenv("IVI_CONFIG_STORE");
  }
}

// The temporary stream closes at the end of the statement, so the text is flushed before a reader
// opens the file.
void TempConfigStore::write(const std::string& text) const {
  std::ofstream(path_) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace kt::test
