#include "emulator_peer.h"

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

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace emulator::test {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads from `fd` into `buffer` until a line feed is there or the deadline passes; false on timeout or EOF.
bool fillLine(int fd, std::string& buffer, Clock::time_point deadline) {
  while (buffer.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, remainingMs(deadline));
    if (r <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Everything already buffered plus whatever arrives within the time (or until EOF).
std::string drainFor(int fd, std::string& buffer, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  std::string all;
  all.swap(buffer);
  return all;
}

std::string takeLine(std::string& buffer) {
  size_t lf = buffer.find('\n');
  std::string line = buffer.substr(0, lf);
  buffer.erase(0, lf + 1);
  return line;
}

}  // namespace

ServedInstrument::ServedInstrument(const Config& config)
    : inst_(config, 0.0), server_(inst_, ServerOptions{"127.0.0.1", 0, false}) {
  std::string error;
  if (!server_.open(error)) ADD_FAILURE() << error;
  port_ = server_.port();
  thread_ = std::thread([this] { server_.run(); });
}

ServedInstrument::~ServedInstrument() {
  server_.requestStop();
  thread_.join();
}

Client::Client(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect to port " << port << ": " << std::strerror(errno);
    close();
    return;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Client::~Client() {
  close();
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send: " << std::strerror(errno);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string Client::readLine(int timeoutMs) {
  timedOut_ = !fillLine(fd_, buffer_, Clock::now() + std::chrono::milliseconds(timeoutMs));
  if (timedOut_) return "";
  return takeLine(buffer_);
}

std::string Client::readBytes(size_t count, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buffer_.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, count - buffer_.size()));
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  std::string head = buffer_.substr(0, count);
  buffer_.erase(0, head.size());
  return head;
}

std::string Client::readFor(int timeoutMs) {
  return drainFor(fd_, buffer_, timeoutMs);
}

std::string Client::query(const std::string& q, int timeoutMs) {
  send(q + "\n");
  std::string line = readLine(timeoutMs);
  EXPECT_FALSE(timedOut_) << "no reply to " << q;
  return line;
}

std::string Client::errorAfter(const std::string& line) {
  send(line + "\n");
  return query("SYST:ERR?");
}

void Client::command(const std::string& c) {
  send(c + "\n");
  EXPECT_EQ(query("SYST:ERR?"), "0,\"No error\"") << "after " << c;
}

bool Client::closedWithin(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char chunk[256];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return true;
  }
}

std::string emulatorPath() {
  return KT_EMULATOR_PATH;
}

ChildEmulator::ChildEmulator(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<std::string> all{emulatorPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
}

ChildEmulator::~ChildEmulator() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string ChildEmulator::readLine(int timeoutMs) {
  if (!fillLine(out_, buffer_, Clock::now() + std::chrono::milliseconds(timeoutMs))) {
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }
  return takeLine(buffer_);
}

std::string ChildEmulator::readAll(int timeoutMs) {
  return drainFor(out_, buffer_, timeoutMs);
}

int ChildEmulator::waitExit(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (Clock::now() >= deadline) return -1;
    // Polling the child's exit; nothing to wait on but time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildEmulator::listeningPort(std::string* firstLine) {
  std::string line = readLine();
  if (firstLine != nullptr) *firstLine = line;
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.compare(0, prefix.size(), prefix) != 0) return 0;
  return std::atoi(line.c_str() + prefix.size());
}

std::vector<std::string> splitFields(const std::string& record) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = record.find(',', start);
    out.push_back(record.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

double realOf(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : std::nan("");
}

std::string writeTempFile(const std::string& text) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/kt5810-emulator-test-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp";
    return "";
  }
  ssize_t n = ::write(fd, text.data(), text.size());
  EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
  ::close(fd);
  return path;
}

}  // namespace emulator::test
