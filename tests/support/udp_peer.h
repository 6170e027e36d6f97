// A UDP socket of a test's own on 127.0.0.1 (a free port): sends datagrams, reads what arrives within a
// time, and answers the sender of the last one read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kt::test {

class UdpPeer {
 public:
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::string port() const { return std::to_string(port_); }
  void sendTo(const std::string& datagram, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram within the time (its sender kept for answer()), or false.
  bool receive(std::string* datagram, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char buf[9000];
    fromSize_ = sizeof from_;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from_), &fromSize_);
    if (n < 0) return false;
    datagram->assign(buf, static_cast<size_t>(n));
    return true;
  }
  // The answer to a datagram sent to 127.0.0.1:port; empty when none comes within the time.
  std::string exchange(const std::string& datagram, int port, int timeoutMs = 2000) {
    sendTo(datagram, port);
    std::string answer;
    return receive(&answer, timeoutMs) ? answer : std::string();
  }
  // The port the last datagram read came from.
  int senderPort() const { return ntohs(from_.sin_port); }
  void answer(const std::string& datagram) {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from_), fromSize_);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in from_{};
  socklen_t fromSize_ = 0;
};

}  // namespace kt::test
