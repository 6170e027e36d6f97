// Small helpers for the VISA tests: a resource manager and a session that close themselves.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "visa.h"

namespace kt::test {

// A port nobody listens on: bound and closed again, so that a connection to it is refused.
inline uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class VisaRm {
 public:
  VisaRm() { EXPECT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS); }
  ~VisaRm() { viClose(rm_); }
  VisaRm(const VisaRm&) = delete;
  VisaRm& operator=(const VisaRm&) = delete;
  ViSession get() const { return rm_; }

 private:
  ViSession rm_ = VI_NULL;
};

// An open session with a line-feed terminator, as instrument drivers set it up.
class VisaSession {
 public:
  explicit VisaSession(const std::string& resource, ViUInt32 timeoutMs = 2000) {
    status_ = viOpen(rm_.get(), resource.c_str(), VI_NULL, 0, &vi_);
    if (status_ == VI_SUCCESS) {
      viSetAttribute(vi_, VI_ATTR_TMO_VALUE, timeoutMs);
      viSetAttribute(vi_, VI_ATTR_TERMCHAR, '\n');
      viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    }
  }
  ~VisaSession() {
    if (vi_) viClose(vi_);
  }
  VisaSession(const VisaSession&) = delete;
  VisaSession& operator=(const VisaSession&) = delete;

  ViSession get() const { return vi_; }
  ViSession rm() const { return rm_.get(); }
  ViStatus openStatus() const { return status_; }

  ViStatus write(const std::string& text) {
    ViUInt32 n = 0;
    return viWrite(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
  }
  // One viRead of at most count bytes; the bytes go to *out.
  ViStatus read(std::string* out, ViUInt32 count = 512) {
    std::string buf(count, '\0');
    ViUInt32 n = 0;
    ViStatus st = viRead(vi_, reinterpret_cast<ViPBuf>(&buf[0]), count, &n);
    out->assign(buf.data(), n);
    return st;
  }

 private:
  VisaRm rm_;
  ViSession vi_ = VI_NULL;
  ViStatus status_ = VI_SUCCESS;
};

// VISA_TRACE pointed at a temporary file while the object lives; lines() gives the lines of one direction
// (" write ", " discard ", ...) from the direction on, after the sessions were closed.
class TraceCapture {
 public:
  TraceCapture() {
    char path[] = "/tmp/visa-trace-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    path_ = path;
    setenv("VISA_TRACE", path_.c_str(), 1);
  }
  ~TraceCapture() {
    unsetenv("VISA_TRACE");
    remove(path_.c_str());
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines(const std::string& direction) const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    const std::string key = " " + direction + " ";
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find(key);
      if (at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    return out;
  }

 private:
  std::string path_;
};

// A peer the test drives by hand, to place a late reply exactly between two queries.
class ManualPeer {
 public:
  ManualPeer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ManualPeer() {
    if (client_ >= 0) close(client_);
    close(listen_);
  }
  std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
  void accept() { client_ = ::accept(listen_, nullptr, nullptr); }
  std::string readLine() {
    std::string line;
    char c;
    while (::read(client_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void closeClient() {
    close(client_);
    client_ = -1;
  }
  int client() const { return client_; }

 private:
  int listen_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kt::test
