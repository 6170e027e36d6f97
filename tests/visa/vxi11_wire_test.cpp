// Our VISA's VXI-11 frames, byte for byte, against a scripted RPC peer on loopback that plays both the
// portmapper and the device: the calls it receives are compared with a table built from the published
// message layouts (RFC 5531 record marking and call header, the VXI-11 core channel's XDR structures),
// and it answers with the quirks some instruments show: a stale reply before the right one, a device
// that takes part of a write, a last fragment without its bit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "visa.h"
#include "visa_session.h"

namespace {

std::string u32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string opaque(const std::string& bytes) {
  return u32(static_cast<uint32_t>(bytes.size())) + bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

// A call: record mark with the last-fragment bit, xid, CALL, RPC version 2, program, version, procedure,
// AUTH_NONE credentials and verifier.
std::string call(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                 const std::string& args) {
  std::string body = u32(xid) + u32(0) + u32(2) + u32(program) + u32(version) + u32(procedure) + u32(0) +
                     u32(0) + u32(0) + u32(0) + args;
  return u32(0x80000000u | static_cast<uint32_t>(body.size())) + body;
}

// An accepted, successful reply; lastBit false leaves the bit off the (only) fragment.
std::string reply(uint32_t xid, const std::string& results, bool lastBit = true) {
  std::string body = u32(xid) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) + results;
  return u32((lastBit ? 0x80000000u : 0) | static_cast<uint32_t>(body.size())) + body;
}

constexpr uint32_t kPortmapper = 100000;
constexpr uint32_t kCore = 0x0607AF;

// Serves the script: for each step the next connection (when asked) is accepted, one record is read and
// kept, and the step's bytes are sent.
class ScriptedPeer {
 public:
  struct Step {
    bool newConnection;
    std::string answer;
  };

  ScriptedPeer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ScriptedPeer() {
    shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  void start(std::vector<Step> steps) {
    steps_ = std::move(steps);
    thread_ = std::thread([this] { serve(); });
  }
  // Waits for the script to end.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  // The records received, whole, record marks included.
  const std::vector<std::string>& received() const { return received_; }

 private:
  static bool readExactly(int fd, char* p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void serve() {
    int fd = -1;
    for (const Step& step : steps_) {
      if (step.newConnection) {
        if (fd >= 0) close(fd);
        fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
      }
      char mark[4];
      if (!readExactly(fd, mark, 4)) break;
      uint32_t length = ((uint32_t(uint8_t(mark[0])) << 24) | (uint32_t(uint8_t(mark[1])) << 16) |
                         (uint32_t(uint8_t(mark[2])) << 8) | uint32_t(uint8_t(mark[3]))) &
                        0x7FFFFFFFu;
      std::string record(mark, 4);
      record.resize(4 + length);
      if (!readExactly(fd, &record[4], length)) break;
      received_.push_back(record);
      if (send(fd, step.answer.data(), step.answer.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (fd >= 0) close(fd);
  }

  std::vector<Step> steps_;
  std::vector<std::string> received_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(VisaVxi11Wire, FramesAndQuirks) {
  const uint32_t clientId = static_cast<uint32_t>(getpid());
  const uint32_t link = 7;
  ScriptedPeer peer;  // the portmapper and, at the port it gives, the device
  peer.start({
      {true, reply(1, u32(peer.port()))},                              // GETPORT
      {true, reply(1, u32(0) + u32(link) + u32(0) + u32(1024))},       // create_link
      {false, reply(1, u32(0) + u32(6)) + reply(2, u32(0) + u32(4))},  // stale reply, then 4 bytes taken
      {false, reply(3, u32(0) + u32(2))},                              // the last 2 bytes
      {false, reply(4, u32(0) + u32(4) + opaque("KT\n"), false)},      // END, last fragment without its bit
      {false, reply(5, u32(0) + u32(0x42))},                           // device_readstb
      {false, reply(6, u32(0))},                                       // device_clear
      {false, reply(7, u32(0))},                                       // destroy_link
  });
  setenv("VISA_PORTMAPPER_PORT", std::to_string(peer.port()).c_str(), 1);
  {
    kt::test::VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), "TCPIP::127.0.0.1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
    EXPECT_EQ(n, 6u);
    char buf[16] = {};
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "KT\n");
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x42);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
  peer.finish();
  unsetenv("VISA_PORTMAPPER_PORT");

  const std::string expected[] = {
      // GETPORT(DEVICE_CORE, version 1, TCP, 0)
      call(1, kPortmapper, 2, 3, u32(kCore) + u32(1) + u32(6) + u32(0)),
      // create_link(client id, no lock, lock timeout 0, "inst0")
      call(1, kCore, 1, 10, u32(clientId) + u32(0) + u32(0) + opaque("inst0")),
      // device_write(link, I/O timeout 2000, lock timeout 0, END, data)
      call(2, kCore, 1, 11, u32(link) + u32(2000) + u32(0) + u32(8) + opaque("*IDN?\n")),
      call(3, kCore, 1, 11, u32(link) + u32(2000) + u32(0) + u32(8) + opaque("?\n")),
      // device_read(link, request size 4096, I/O timeout 2000, lock timeout 0, flags 0, term char 0)
      call(4, kCore, 1, 12, u32(link) + u32(4096) + u32(2000) + u32(0) + u32(0) + u32(0)),
      // device_readstb and device_clear(link, flags 0, lock timeout 0, I/O timeout 2000)
      call(5, kCore, 1, 13, u32(link) + u32(0) + u32(0) + u32(2000)),
      call(6, kCore, 1, 15, u32(link) + u32(0) + u32(0) + u32(2000)),
      // destroy_link(link)
      call(7, kCore, 1, 23, u32(link)),
  };
  ASSERT_EQ(peer.received().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(peer.received()[i], expected[i]) << "call " << i;
}

}  // namespace
