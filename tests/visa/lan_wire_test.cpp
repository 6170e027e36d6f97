// Our VISA's VXI-11 and HiSLIP frames, byte for byte, against a scripted peer on loopback: what it
// receives is compared with a table built from the published message layouts (RFC 5531 record marking
// and call header and the VXI-11 core, abort and interrupt channels' XDR structures; the HiSLIP 1.0 header
// and messages), and it answers with the quirks some instruments show: a stale reply before the right one,
// a device that takes part of a write, a last fragment without its bit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lan_peer.h"
#include "visa.h"
#include "visa_session.h"

namespace {

using kt::test::lan::call;
using kt::test::lan::hs;
using kt::test::lan::kCore;
using kt::test::lan::kPortmapper;
using kt::test::lan::listenOnLoopback;
using kt::test::lan::opaque;
using kt::test::lan::readFrame;
using kt::test::lan::reply;
using kt::test::lan::u32;

// Serves the script: for each step one message is read from the step's connection (accepted when it is
// the next one) and kept, and the step's bytes are sent on it. Messages are RPC records or, with hislip,
// HiSLIP messages.
class ScriptedPeer {
 public:
  struct Step {
    size_t connection;
    std::string answer;
  };

  explicit ScriptedPeer(bool hislip = false) : hislip_(hislip) { listen_ = listenOnLoopback(&port_); }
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
  // Runs in the peer's thread after each step's message is read, before its answer is sent, with the
  // connections accepted so far.
  std::function<void(size_t step, const std::string& message, const std::vector<int>& fds)> onMessage;

 private:
  bool readMessage(int fd, std::string* message) {
    return readFrame(fd, hislip_, message, [](int) { return true; });
  }
  void serve() {
    std::vector<int> fds;
    for (const Step& step : steps_) {
      if (step.connection == fds.size()) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        fds.push_back(fd);
      }
      std::string message;
      if (step.connection >= fds.size() || !readMessage(fds[step.connection], &message)) break;
      received_.push_back(message);
      if (onMessage) onMessage(received_.size() - 1, message, fds);
      if (send(fds[step.connection], step.answer.data(), step.answer.size(), MSG_NOSIGNAL) < 0) break;
    }
    for (int fd : fds) close(fd);
  }

  bool hislip_;
  std::vector<Step> steps_;
  std::vector<std::string> received_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// What both scripts answer: "*IDN?" gets "KT\n", the status byte is 0x42.
void queryThenStatusByte(ViSession vi) {
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
  EXPECT_EQ(n, 6u);
  char buf[16] = {};
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "KT\n");
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x42);
}

// The I/O timeout field at byte offset at of a frame, checked to lie in (low, full] and put back as full.
std::string withTimeout(std::string frame, size_t at, uint32_t low, uint32_t full) {
  if (frame.size() < at + 4) return frame;
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(frame[at + k])); };
  const uint32_t left = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  EXPECT_GT(left, low);
  EXPECT_LE(left, full);
  return frame.replace(at, 4, u32(full));
}

TEST(VisaVxi11Wire, FramesAndQuirks) {
  const uint32_t clientId = static_cast<uint32_t>(getpid());
  const uint32_t link = 7;
  ScriptedPeer peer;  // the portmapper and, at the port it gives, the device
  peer.start({
      {0, reply(1, u32(peer.port()))},                             // GETPORT
      {1, reply(1, u32(0) + u32(link) + u32(0) + u32(1024))},      // create_link
      {1, reply(1, u32(0) + u32(6)) + reply(2, u32(0) + u32(4))},  // stale reply, then 4 bytes taken
      {1, reply(3, u32(0) + u32(2))},                              // the last 2 bytes
      {1, reply(4, u32(0) + u32(4) + opaque("KT\n"), false)},      // END, last fragment without its bit
      {1, reply(5, u32(0) + u32(0x42))},                           // device_readstb
      {1, reply(6, u32(0))},                                       // device_clear
      {1, reply(7, u32(0))},                                       // destroy_link
  });
  setenv("VISA_PORTMAPPER_PORT", std::to_string(peer.port()).c_str(), 1);
  {
    kt::test::VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), "TCPIP::127.0.0.1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    queryThenStatusByte(vi);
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
  // Each call carries the I/O timeout it has left, which is 2000 ms less what the call has used so far: on
  // a loaded machine a few milliseconds. The field must lie in (1000, 2000] and is compared as 2000.
  const auto withFullTimeout = [](std::string frame) {
    size_t at = 0;  // byte offset of the I/O timeout after the record mark and the 40-byte call header
    switch (frame.size() >= 28 ? static_cast<uint8_t>(frame[27]) : 0) {
      case 11:
        at = 48;
        break;  // device_write: link, timeout
      case 12:
        at = 52;
        break;  // device_read: link, request size, timeout
      case 13:
      case 15:
        at = 56;
        break;  // device_readstb, device_clear: link, flags, lock timeout, timeout
      default:
        return frame;
    }
    return withTimeout(frame, at, 1000, 2000);
  };
  ASSERT_EQ(peer.received().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(withFullTimeout(peer.received()[i]), expected[i]) << "call " << i;
}

constexpr uint32_t kAbortChannel = 0x0607B0;
constexpr uint32_t kInterrupt = 0x0607B1;

// A read that gets no reply within its time is aborted on the abort channel, and its late reply dropped;
// service requests come as device_intr_srq calls on the interrupt channel, which each get a reply.
TEST(VisaVxi11Wire, AbortAndInterruptChannels) {
  const uint32_t link = 7;
  const std::string handle = u32(link);
  ScriptedPeer peer;  // the portmapper, the device at the port it gives, and its abort channel there too
  uint16_t interruptPort = 0;
  int interruptFd = -1;
  peer.onMessage = [&](size_t step, const std::string& message, const std::vector<int>&) {
    if (step == 4 && message.size() >= 52) {  // create_intr_chan: connect back to the port it names
      interruptPort =
          static_cast<uint16_t>(static_cast<uint8_t>(message[50]) << 8 | static_cast<uint8_t>(message[51]));
      interruptFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(interruptPort);
      EXPECT_EQ(connect(interruptFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    if (step == 5 && interruptFd >= 0) {  // device_enable_srq: a request with another handle, then ours
      const std::string calls = call(0x50, kInterrupt, 1, 30, opaque(u32(link + 1))) +
                                call(0x51, kInterrupt, 1, 30, opaque(handle));
      EXPECT_EQ(send(interruptFd, calls.data(), calls.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(calls.size()));
    }
  };
  peer.start({
      {0, reply(1, u32(peer.port()))},                                   // GETPORT
      {1, reply(1, u32(0) + u32(link) + u32(peer.port()) + u32(1024))},  // create_link, abort port
      {1, ""},                                                           // device_read: no reply
      {2, reply(1, u32(0))},                                             // device_abort
      {1, reply(3, u32(0))},                                             // create_intr_chan
      {1, reply(2, u32(23) + u32(0) + u32(0)) + reply(4, u32(0))},       // aborted read, late; enable
      {1, reply(5, u32(0))},                                             // device_enable_srq off
      {1, reply(6, u32(0))},                                             // destroy_intr_chan
      {1, reply(7, u32(0))},                                             // destroy_link
  });
  setenv("VISA_PORTMAPPER_PORT", std::to_string(peer.port()).c_str(), 1);
  {
    kt::test::VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), "TCPIP::127.0.0.1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    char buf[16];
    ViUInt32 n = 99;
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    // The request with another handle was answered but is no event.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
  peer.finish();
  unsetenv("VISA_PORTMAPPER_PORT");

  const std::string expected[] = {
      call(1, kPortmapper, 2, 3, u32(kCore) + u32(1) + u32(6) + u32(0)),
      call(1, kCore, 1, 10, u32(static_cast<uint32_t>(getpid())) + u32(0) + u32(0) + opaque("inst0")),
      // device_read(link, request size 4096, I/O timeout 200, lock timeout 0, flags 0, term char 0)
      call(2, kCore, 1, 12, u32(link) + u32(4096) + u32(200) + u32(0) + u32(0) + u32(0)),
      // device_abort(link), the first call on the abort channel
      call(1, kAbortChannel, 1, 1, u32(link)),
      // create_intr_chan(127.0.0.1, the port this side listens on, DEVICE_INTR, version 1, DEVICE_TCP)
      call(3, kCore, 1, 25, u32(0x7F000001) + u32(interruptPort) + u32(kInterrupt) + u32(1) + u32(0)),
      // device_enable_srq, procedure 20 (link, enable, handle), and off again with an empty handle
      call(4, kCore, 1, 20, u32(link) + u32(1) + opaque(handle)),
      call(5, kCore, 1, 20, u32(link) + u32(0) + opaque("")),
      call(6, kCore, 1, 26, ""),  // destroy_intr_chan
      call(7, kCore, 1, 23, u32(link)),
  };
  EXPECT_NE(interruptPort, 0);
  ASSERT_EQ(peer.received().size(), std::size(expected));
  // viEnableEvent's call to the byte: record mark, xid 4, CALL, RPC 2, the core channel, version 1,
  // procedure 20 (device_enable_srq), AUTH_NONE credentials and verifier.
  const std::string enableHeader(
      "\x80\0\0\x38"
      "\0\0\0\x04"
      "\0\0\0\0"
      "\0\0\0\x02"
      "\0\x06\x07\xaf"
      "\0\0\0\x01"
      "\0\0\0\x14"
      "\0\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0",
      44);
  EXPECT_EQ(peer.received()[5].substr(0, enableHeader.size()), enableHeader);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const std::string got = i == 2 ? withTimeout(peer.received()[i], 52, 0, 200) : peer.received()[i];
    EXPECT_EQ(got, expected[i]) << "call " << i;
  }

  // Both device_intr_srq calls were answered: accepted, AUTH_NONE, SUCCESS, no results.
  ASSERT_GE(interruptFd, 0);
  std::string answers;
  char chunk[256];
  timeval wait{2, 0};
  setsockopt(interruptFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (ssize_t r; (r = recv(interruptFd, chunk, sizeof chunk, 0)) > 0;)
    answers.append(chunk, static_cast<size_t>(r));
  close(interruptFd);
  EXPECT_EQ(answers, reply(0x50, "") + reply(0x51, ""));
}

TEST(VisaHislipWire, FramesAndQuirks) {
  ScriptedPeer peer(true);  // connection 0 synchronous, 1 asynchronous
  const std::string fourBytes = u32(0) + u32(4);
  peer.start({
      {0, hs(1, 0, 0x01000005)},            // InitializeResponse: version 1.0, session 5, synchronized
      {1, hs(18, 0, 0x00004b45)},           // AsyncInitializeResponse: the server's vendor
      {1, hs(16, 0, 0, fourBytes)},         // AsyncMaximumMessageSizeResponse: 4 bytes a message
      {0, ""},                              // Data "*IDN"
      {0, hs(7, 0, 0xFFFFFEFE, "OLD\n") +   // a late answer to an earlier query, dropped by its id,
              hs(6, 0, 0xFFFFFF02, "KT") +  // then the answer in two messages
              hs(7, 0, 0xFFFFFF02, "\n")},  //
      {1, hs(22, 0x42, 0)},                 // AsyncStatusResponse: status byte 0x42
      {0, ""},                              // DataEnd "A\n"
      {1, hs(23, 0, 0)},                    // AsyncDeviceClearAcknowledge
      {0, hs(9, 0, 0)},                     // DeviceClearAcknowledge
      {1, hs(5, 1, 0)},                     // AsyncLockResponse: granted
      {1, hs(5, 1, 0)},                     // AsyncLockResponse: released
      {0, ""},                              // DataEnd "B\n"
  });
  {
    kt::test::VisaRm rm;
    ViSession vi = VI_NULL;
    const std::string name = "TCPIP0::127.0.0.1::hislip0," + std::to_string(peer.port()) + "::INSTR";
    ASSERT_EQ(viOpen(rm.get(), name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    queryThenStatusByte(vi);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("A\n"), 2, &n), VI_SUCCESS);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 300, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("B\n"), 2, &n), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
  peer.finish();

  const std::string expected[] = {
      hs(0, 0, 0x01004b56, "hislip0"),         // Initialize: version 1.0, vendor "KV", the sub-address
      hs(17, 0, 5),                            // AsyncInitialize: the session id
      hs(15, 0, 0, u32(0) + u32(0x00100000)),  // AsyncMaximumMessageSize: we take 1 MiB
      hs(6, 0, 0xFFFFFF00, "*IDN"),            // Data, the first message id
      hs(7, 0, 0xFFFFFF02, "?\n"),             // DataEnd, the next id
      hs(21, 1, 0xFFFFFF02),                   // AsyncStatusQuery: RMT delivered, the last id sent
      hs(7, 0, 0xFFFFFF04, "A\n"),
      hs(19, 0, 0),                 // AsyncDeviceClear
      hs(8, 0, 0),                  // DeviceClearComplete: synchronized mode
      hs(4, 1, 300),                // AsyncLock request, the lock timeout
      hs(4, 0, 0xFFFFFEFE),         // AsyncLock release, the last id sent (none since the clear)
      hs(7, 0, 0xFFFFFF00, "B\n"),  // message ids start again after a device clear
  };
  ASSERT_EQ(peer.received().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(peer.received()[i], expected[i]) << "message " << i;
}

// AsyncServiceRequest (type 20, the status byte as control code) on the asynchronous channel is the event:
// one sent before the events were enabled is dropped, one that comes ahead of a status answer is kept.
TEST(VisaHislipWire, AsyncServiceRequestIsTheEvent) {
  const std::string request = hs(20, 0x60, 0);
  ScriptedPeer peer(true);
  peer.onMessage = [&](size_t step, const std::string&, const std::vector<int>& fds) {
    if (step == 3) send(fds[1], request.data(), request.size(), MSG_NOSIGNAL);  // after "*OPC"
  };
  peer.start({
      {0, hs(1, 0, 0x01000005)},
      {1, hs(18, 0, 0x00004b45)},
      {1, hs(16, 0, 0, u32(0) + u32(4096)) + request},  // a request before the events are on
      {0, ""},                                          // DataEnd "*OPC\n"
      {1, request + hs(22, 0x60, 0)},                   // a request, then AsyncStatusResponse
      {1, hs(22, 0x20, 0)},                             // AsyncStatusResponse, after the events are off
  });
  {
    kt::test::VisaRm rm;
    ViSession vi = VI_NULL;
    const std::string name = "TCPIP0::127.0.0.1::hislip0," + std::to_string(peer.port()) + "::INSTR";
    ASSERT_EQ(viOpen(rm.get(), name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*OPC\n"), 5, &n), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    ViEventType attr = 0;
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_EVENT_TYPE, &attr), VI_SUCCESS);
    EXPECT_EQ(attr, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 50, &type, VI_NULL), VI_ERROR_TMO);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x60);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x20);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
  peer.finish();

  const std::string expected[] = {
      hs(0, 0, 0x01004b56, "hislip0"),         // Initialize
      hs(17, 0, 5),                            // AsyncInitialize
      hs(15, 0, 0, u32(0) + u32(0x00100000)),  // AsyncMaximumMessageSize
      hs(7, 0, 0xFFFFFF00, "*OPC\n"),          // DataEnd
      hs(21, 0, 0xFFFFFF00),                   // AsyncStatusQuery: no reply delivered, the last id sent
      hs(21, 0, 0xFFFFFF00),                   // and again
  };
  ASSERT_EQ(peer.received().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(peer.received()[i], expected[i]) << "message " << i;
}

TEST(VisaHislipWire, OverlappedModeIsRefused) {
  ScriptedPeer peer(true);
  peer.start({{0, hs(1, 1, 0x01000005)}});  // InitializeResponse in overlapped mode
  kt::test::VisaRm rm;
  ViSession vi = 0x1234;
  const std::string name = "TCPIP0::127.0.0.1::hislip0," + std::to_string(peer.port()) + "::INSTR";
  EXPECT_EQ(viOpen(rm.get(), name.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, VI_NULL);
  peer.finish();
  ASSERT_EQ(peer.received().size(), 1u);
}

}  // namespace
