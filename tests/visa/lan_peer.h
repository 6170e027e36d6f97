// The VXI-11 and HiSLIP frames as the published message layouts give them (RFC 5531 record marking and
// call header, the VXI-11 core channel's XDR structures, the HiSLIP 1.0 header), and a peer on 127.0.0.1
// that serves them from a thread of the test: a well-behaved instrument, or one that misbehaves in one of
// the ways a faulty or hostile one does (it keeps sending, or answers at once with nothing). Every peer stops
// by itself: when the client hangs up, when the test ends, and at the latest after kPeerLifetime.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kt::test::lan {

inline std::string u32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

inline uint32_t get32(const std::string& s, size_t at) {
  if (s.size() < at + 4) return 0;
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + k])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

inline std::string opaque(const std::string& bytes) {
  return u32(static_cast<uint32_t>(bytes.size())) + bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

// A call: record mark with the last-fragment bit, xid, CALL, RPC version 2, program, version, procedure,
// AUTH_NONE credentials and verifier.
inline std::string call(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                        const std::string& args) {
  std::string body = u32(xid) + u32(0) + u32(2) + u32(program) + u32(version) + u32(procedure) + u32(0) +
                     u32(0) + u32(0) + u32(0) + args;
  return u32(0x80000000u | static_cast<uint32_t>(body.size())) + body;
}

// The body of an accepted, successful reply: xid, REPLY, MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS.
inline std::string replyBody(uint32_t xid, const std::string& results) {
  return u32(xid) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) + results;
}

// An accepted, successful reply; lastBit false leaves the bit off the (only) fragment.
inline std::string reply(uint32_t xid, const std::string& results, bool lastBit = true) {
  std::string body = replyBody(xid, results);
  return u32((lastBit ? 0x80000000u : 0) | static_cast<uint32_t>(body.size())) + body;
}

// A HiSLIP message: 'H' 'S', type, control code, parameter (32 bits), payload length (64 bits), payload.
inline std::string hs(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload = "") {
  return std::string{'H', 'S', static_cast<char>(type), static_cast<char>(control)} + u32(parameter) +
         u32(0) + u32(static_cast<uint32_t>(payload.size())) + payload;
}

// A socket listening on 127.0.0.1 at a port of its own, which *port gets.
inline int listenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// One message from fd: a record mark and its fragment, or (hislip) a HiSLIP header and its payload.
// ready(fd) is asked before each receive and ends the read when it says false.
template <typename Ready>
bool readFrame(int fd, bool hislip, std::string* message, Ready ready) {
  const auto exactly = [&](char* p, size_t n) {
    while (n > 0) {
      if (!ready(fd)) return false;
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  };
  const size_t headerSize = hislip ? 16 : 4;
  message->assign(headerSize, '\0');
  if (!exactly(&(*message)[0], headerSize)) return false;
  const uint64_t length = hislip ? (uint64_t{get32(*message, 8)} << 32 | get32(*message, 12))
                                 : (get32(*message, 0) & 0x7FFFFFFFu);
  message->resize(headerSize + length);
  return exactly(&(*message)[headerSize], length);
}

constexpr uint32_t kPortmapper = 100000;
constexpr uint32_t kCore = 0x0607AF;

// How the peer behaves once the session is open (or, for the open faults, while it opens).
enum class Fault {
  kNone,               // "*IDN?" gets "KT\n"; every other call succeeds
  kEmptyReads,         // VXI-11: each device_read answered at once with no data and no END
  kHugeFragment,       // VXI-11: a device_read answered by a 2^31-1 byte fragment, then bytes without end
  kEndlessFragments,   // VXI-11: a device_read answered by fragments without the last-fragment bit, for ever
  kWrongXids,          // VXI-11: a device_read answered by replies to other transactions, for ever
  kSlowOneByteWrites,  // VXI-11: each device_write takes one byte, after 150 ms
  kEmptyData,          // HiSLIP: a query answered by empty Data messages with its id, for ever
  kRequestsAtOpen,     // HiSLIP: AsyncServiceRequest for ever after AsyncInitializeResponse
  kRequestsAtStatus,   // HiSLIP: AsyncServiceRequest for ever after AsyncStatusQuery
};

constexpr auto kPeerLifetime = std::chrono::seconds(10);

class LanPeer {
 public:
  LanPeer(bool hislip, Fault fault) : hislip_(hislip), fault_(fault) {
    listen_ = listenOnLoopback(&port_);
    if (!hislip_) setenv("VISA_PORTMAPPER_PORT", std::to_string(port_).c_str(), 1);
    thread_ = std::thread([this] { hislip_ ? serveHislip() : serveVxi11(); });
  }
  ~LanPeer() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    if (!hislip_) unsetenv("VISA_PORTMAPPER_PORT");
  }
  LanPeer(const LanPeer&) = delete;
  LanPeer& operator=(const LanPeer&) = delete;

  std::string resource() const {
    return hislip_ ? "TCPIP0::127.0.0.1::hislip0," + std::to_string(port_) + "::INSTR"
                   : "TCPIP0::127.0.0.1::inst0::INSTR";
  }

 private:
  bool alive() const { return !stop_ && std::chrono::steady_clock::now() - start_ < kPeerLifetime; }

  // Waits up to 100 ms at a time for fd to be readable, while the peer lives.
  bool readable(int fd) {
    while (alive()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  int acceptOne() {
    if (!readable(listen_)) return -1;
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      timeval wait{0, 100000};  // a flood notices the end of the test between its sends
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    return fd;
  }
  bool readMessage(int fd, std::string* message) {
    return readFrame(fd, hislip_, message, [this](int f) { return readable(f); });
  }
  bool sendAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      if (!alive()) return false;
      ssize_t r = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (r <= 0) return false;
      off += static_cast<size_t>(r);
    }
    return true;
  }
  // Sends unit again and again until the client hangs up or the peer's life ends.
  void flood(int fd, const std::string& unit) {
    std::string many;
    while (many.size() < 8192) many += unit;
    while (sendAll(fd, many)) {
    }
  }

  void serveVxi11() {
    for (int fd; (fd = acceptOne()) >= 0;) {
      std::string m;
      while (readMessage(fd, &m) && answerVxi11(fd, m)) {
      }
      close(fd);
    }
  }
  bool answerVxi11(int fd, const std::string& m) {
    const uint32_t xid = get32(m, 4);
    const uint32_t procedure = get32(m, 24);
    switch (procedure) {
      case 3:  // GETPORT: the core channel is here too
        return sendAll(fd, reply(xid, u32(port_)));
      case 10:  // create_link: link 1, no abort channel, 1024 bytes a write
        return sendAll(fd, reply(xid, u32(0) + u32(1) + u32(0) + u32(1024)));
      case 11: {  // device_write
        const uint32_t size = get32(m, 60);
        if (fault_ != Fault::kSlowOneByteWrites) return sendAll(fd, reply(xid, u32(0) + u32(size)));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return sendAll(fd, reply(xid, u32(0) + u32(1)));
      }
      case 12:  // device_read
        switch (fault_) {
          case Fault::kEmptyReads:
            return sendAll(fd, reply(xid, u32(0) + u32(0) + opaque("")));
          case Fault::kHugeFragment:
            sendAll(fd, u32(0x7FFFFFFFu));
            flood(fd, std::string(64, 'x'));
            return false;
          case Fault::kEndlessFragments:
            sendAll(fd, u32(replyBody(xid, "").size()) + replyBody(xid, ""));
            flood(fd, u32(4) + u32(0xFFFFFFFFu));  // never completes a reply
            return false;
          case Fault::kWrongXids:
            flood(fd, reply(xid + 1000, u32(0) + u32(4) + opaque("OLD\n")));
            return false;
          default:
            return sendAll(fd, reply(xid, u32(0) + u32(4) + opaque("KT\n")));
        }
      case 13:  // device_readstb
        return sendAll(fd, reply(xid, u32(0) + u32(0x42)));
      default:  // device_clear, destroy_link, ...
        return sendAll(fd, reply(xid, u32(0)));
    }
  }

  void serveHislip() {
    const int sync = acceptOne();
    std::string m;
    if (sync < 0 || !readMessage(sync, &m) || !sendAll(sync, hs(1, 0, 0x01000005))) {
      if (sync >= 0) close(sync);
      return;
    }
    const int async = acceptOne();
    if (async >= 0 && readMessage(async, &m) && sendAll(async, hs(18, 0, 0x00004b45))) {
      if (fault_ == Fault::kRequestsAtOpen) {
        flood(async, hs(20, 0x40, 0));
      } else if (readMessage(async, &m) && sendAll(async, hs(16, 0, 0, u32(0) + u32(0x100000)))) {
        serveHislipSession(sync, async);
      }
    }
    if (async >= 0) close(async);
    close(sync);
  }
  void serveHislipSession(int sync, int async) {
    std::string m;
    while (alive()) {
      pollfd p[2] = {{sync, POLLIN, 0}, {async, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      const int fd = (p[0].revents & (POLLIN | POLLHUP)) ? sync : async;
      if (!readMessage(fd, &m)) return;
      const uint8_t type = static_cast<uint8_t>(m[2]);
      const uint32_t id = get32(m, 4);
      if (type == 7 && fault_ == Fault::kEmptyData) return flood(sync, hs(6, 0, id));
      if (type == 21 && fault_ == Fault::kRequestsAtStatus) return flood(async, hs(20, 0x40, 0));
      bool ok = true;
      if (type == 7) ok = sendAll(sync, hs(7, 0, id, "KT\n"));  // DataEnd: the answer
      if (type == 21) ok = sendAll(async, hs(22, 0x42, 0));     // AsyncStatusQuery
      if (type == 19) ok = sendAll(async, hs(23, 0, 0));        // AsyncDeviceClear
      if (type == 8) ok = sendAll(sync, hs(9, 0, 0));           // DeviceClearComplete
      if (!ok) return;
    }
  }

  bool hislip_;
  Fault fault_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

}  // namespace kt::test::lan
