/*
 * Runs an instrument server on a background thread and talks to it through a socket client whose
 * reads are bounded by deadlines. Bytes read but not yet handed out stay in the client's buffer_,
 * where readBytes() and readFor() look before the socket, so reads of different kinds can follow
 * each other on one connection. Trouble is recorded as a gtest failure, not thrown, so a test
 * carries on and its own checks still run.
 */
#include "emulator_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace emulator::test {
using kt::test::Clock;
using kt::test::connectLoopback;
using kt::test::fillLine;
using kt::test::msLeft;
using kt::test::readSome;
using kt::test::takeLine;

ServerOptions LanServer::freePorts() {
  return everyLanProtocolOnFreePorts();
}

// open() finishes on the constructing thread before run() gets its own, so the ports a test asks
// for next belong to a server that has already been through open().
LanServer::LanServer(const ServerOptions& options) : inst_(Config(), 0.0), server_(inst_, options) {
  std::string error;
  if (!server_.open(error)) ADD_FAILURE() << error;
  thread_ = std::thread([this] { server_.run(); });
}

// The stop request has to come before join(), which waits for run() to return. Joining here also
// ends the thread while inst_ and server_, which it uses, still exist.
LanServer::~LanServer() {
  server_.requestStop();
  thread_.join();
}

Client::Client(int port) : fd_(connectLoopback(port)) {
  if (fd_ < 0) ADD_FAILURE() << "connect to port " << port << ": " << std::strerror(errno);
}

Client::~Client() {
  close();
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here a second close, such as the destructor's after an explicit one, does nothing and
  // cannot hit a descriptor number the system has reused.
  fd_ = -1;
}

void Client::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a connection
    // closed by the peer an error return, not a SIGPIPE that would end the test program.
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
    if (poll(&p, 1, msLeft(deadline)) <= 0) break;
    char chunk[4096];
    // Asks for no more than is still missing, so bytes after the count stay in the socket.
    ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, count - buffer_.size()));
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  std::string head = buffer_.substr(0, count);
  buffer_.erase(0, head.size());
  return head;
}

std::string Client::readFor(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (readSome(fd_, buffer_, deadline)) {
  }
  std::string all;
  all.swap(buffer_);
  return all;
}

std::string Client::query(const std::string& q, int timeoutMs) {
  send(q + "\n");
  std::string line = readLine(timeoutMs);
  EXPECT_FALSE(timedOut_) << "no reply to " << q;
  return line;
}

// The line must be one that gives no reply, since query() takes the next line it reads as the
// answer to SYST:ERR?.
std::string Client::errorAfter(const std::string& line) {
  send(line + "\n");
  return query("SYST:ERR?");
}

void Client::command(const std::string& c) {
  send(c + "\n");
  EXPECT_EQ(query("SYST:ERR?"), "0,\"No error\"") << "after " << c;
}

// Data still arriving is read and dropped; end of stream or a read error counts as closed. The
// deadline is set once, so a peer that keeps sending cannot extend it.
bool Client::closedWithin(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) return false;
    char chunk[256];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return true;
  }
}

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty record gives one empty field.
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
  // mkstemp() overwrites the six X's inside path itself, so path names the created file from here
  // on.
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

std::string hex(const char* text) {
  std::string out;
  int high = -1;
  for (const char* p = text; *p; ++p) {
    // Characters other than 0-9 and a-f give -1 and are skipped, even between the two digits of a
    // byte: "48" and "4 8" both become 4 * 16 + 8 = 72, 'H'.
    int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

}  // namespace emulator::test
