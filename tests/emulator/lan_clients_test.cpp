// Several clients of the emulator's LAN servers at once, over real sockets on 127.0.0.1: what a second
// client sees while another holds the device lock (HiSLIP, VXI-11 and the raw socket), and who gets in
// when a listener's connections are all taken.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "emulator_peer.h"
#include "hislip.h"

namespace emulator::test {
namespace {

const std::string kIdnLine = "Morvale,KT5810,EMU00001,1.00\n";  // 29 bytes

// The emulator in this process on free ports, with the given connection limits.
ServerOptions limits(size_t maxConnections, int evictAfterMs) {
  ServerOptions o = LanServer::freePorts();
  o.maxConnections = maxConnections;
  o.evictAfterMs = evictAfterMs;
  return o;
}

// A HiSLIP message: 'H' 'S', type, control code, parameter, 64-bit payload length, payload.
std::string message(int type, int control, uint32_t parameter, const std::string& payload = std::string()) {
  std::string m = {'H', 'S', static_cast<char>(type), static_cast<char>(control)};
  for (int i = 24; i >= 0; i -= 8) m += static_cast<char>(parameter >> i);
  for (int i = 56; i >= 0; i -= 8) m += static_cast<char>(static_cast<uint64_t>(payload.size()) >> i);
  return m + payload;
}

// A HiSLIP client with both channels open: Initialize on the first, AsyncInitialize on the second.
struct HislipClient {
  explicit HislipClient(int port) : sync(port), async(port) {
    sync.send(message(0, 0, 0x01004b56, "hislip0"));
    const std::string response = sync.readBytes(16);
    EXPECT_EQ(response.substr(0, 6), hex("4853 01 00 0100"));
    session = response.size() == 16 ? static_cast<uint32_t>(static_cast<unsigned char>(response[6]) << 8 |
                                                            static_cast<unsigned char>(response[7]))
                                    : 0;
    async.send(message(17, 0, session));
    EXPECT_EQ(async.readBytes(16), hex("4853 12 00 00004b45 00000000 00000000"));
  }
  Client sync;
  Client async;
  uint32_t session = 0;
};

// A VXI-11 client with link inst0 open, on a server that has given no link before: link 1.
struct Vxi11Client {
  explicit Vxi11Client(int port) : core(port) {
    core.send(hex("80000040" CALL("00000001", CORE, "00000001",
                                  "0000000a") "00000011 00000000 00000000 00000005 696e7374 30000000"));
    // The abort channel's port (bytes 36 to 39) is a free one.
    const std::string reply = core.readBytes(44);
    EXPECT_EQ(reply.substr(0, 36), hex("80000028" REPLY("00000001") "00000000 00000001"));
    EXPECT_EQ(reply.substr(40), hex("00000400"));
  }
  Client core;
};

struct Step {
  const char* what;
  Client& client;
  std::string request;
  std::string answer;  // exactly what comes back
};

void run(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    s.client.send(s.request);
    EXPECT_EQ(s.client.readBytes(s.answer.size()), s.answer) << s.what;
  }
}

const std::string kRefused = hex("4853 03 00 00000000 00000000 0000001f") + hislip::kLockedText;

std::string hislipIdn(const char* messageId) {
  return hex((std::string("4853 07 00 ") + messageId + " 00000000 0000001d").c_str()) + kIdnLine;
}

// While one client holds the device lock, another client's HiSLIP data is refused with an Error message
// and its lock request ends ungranted at its timeout; a VXI-11 link's writes and lock requests are refused
// with error 11; the raw socket, which has no locks, is served. The lock is the instrument's, whichever
// protocol takes it; once let go, the other clients are served again.
TEST(LanClients, AClientHoldingTheLockRefusesTheOthersIo) {
  LanServer emu(limits(32, 2000));
  HislipClient a(emu.hislipPort());
  HislipClient b(emu.hislipPort());
  Vxi11Client c(emu.corePort());
  Client raw(emu.server().port());
  ASSERT_EQ(a.session, 1u);
  ASSERT_EQ(b.session, 2u);
  const std::string idnData = message(7, 0, 0xffffff00, "*IDN?\n");
  const std::string vxi11Write = hex("80000044" CALL(
      "00000002", CORE, "00000001",
      "0000000b") "00000001 00000000 00000000 00000008 "
                  "00000006 2a49444e 3f0a0000");
  run({
      {"HiSLIP client A takes the exclusive lock", a.async, message(4, 1, 0),
       hex("4853 05 01 00000000 00000000 00000000")},
      {"B's *IDN? is refused", b.sync, idnData, kRefused},
      {"B's lock request is not granted within its 50 ms", b.async, message(4, 1, 50),
       hex("4853 05 00 00000000 00000000 00000000")},
      {"a VXI-11 link's device_write gets error 11", c.core, vxi11Write,
       hex("80000020" REPLY("00000002") "0000000b 00000000")},
      {"and its device_lock without waiting", c.core,
       hex("80000034" CALL("00000003", CORE, "00000001", "00000012") "00000001 00000000 00000000"),
       hex("8000001c" REPLY("00000003") "0000000b")},
      {"the raw socket is served", raw, "*IDN?\n", kIdnLine},
      {"A itself is served", a.sync, idnData, hislipIdn("ffffff00")},
      {"A lets the lock go", a.async, message(4, 0, 0xffffff00),
       hex("4853 05 01 00000000 00000000 00000000")},
      {"B is served", b.sync, idnData, hislipIdn("ffffff00")},
      {"the VXI-11 link takes the lock", c.core,
       hex("80000034" CALL("00000004", CORE, "00000001", "00000012") "00000001 00000000 00000000"),
       hex("8000001c" REPLY("00000004") "00000000")},
      {"B's *IDN? is refused again", b.sync, idnData, kRefused},
      {"A's lock information: an exclusive lock, held", a.async, message(24, 0, 0),
       hex("4853 19 01 00000001 00000000 00000000")},
      {"the link lets it go", c.core,
       hex("8000002c" CALL("00000005", CORE, "00000001", "00000013") "00000001"),
       hex("8000001c" REPLY("00000005") "00000000")},
      {"B is served", b.sync, idnData, hislipIdn("ffffff00")},
  });
}

// A client that calls create_link without end, its calls sent back to back: the first 16 get links, every
// later one error 9, while another client is served. With 16 links in all, another client's create_link
// is error 9 too until the flood's connection ends with its links.
TEST(LanClients, AClientCreatingLinksWithoutEndIsRefusedAndItsLinksEndWithIt) {
  ServerOptions o = LanServer::freePorts();
  o.maxLinks = 16;
  LanServer emu(o);
  constexpr int kCalls = 2000;
  const std::string createLink = hex("80000040" CALL(
      "00000007", CORE, "00000001",
      "0000000a") "00000011 00000000 00000000 00000005 696e7374 "
                  "30000000");
  {
    Client flood(emu.corePort());
    std::thread sending([&] {
      std::string all;
      for (int i = 0; i < kCalls; ++i) all += createLink;
      flood.send(all);
    });
    int linked = 0, refused = 0;
    for (int i = 0; i < kCalls; ++i) {
      const std::string reply = flood.readBytes(44);
      if (reply.substr(28, 4) == hex("00000000")) ++linked;
      if (reply.substr(28, 4) == hex("00000009") && reply.substr(32) == std::string(12, '\0')) ++refused;
    }
    sending.join();
    EXPECT_EQ(linked, 16);
    EXPECT_EQ(refused, kCalls - 16);
    Client raw(emu.server().port());
    EXPECT_EQ(raw.query("*IDN?"), kIdnLine.substr(0, kIdnLine.size() - 1));
    Client other(emu.corePort());
    other.send(createLink);
    EXPECT_EQ(other.readBytes(44).substr(28), hex("00000009 00000000 00000000 00000000"));
  }
  // The flood's connection is gone once the server has seen it close; then a link is free again.
  Client next(emu.corePort());
  int linked = 0;
  for (int attempt = 0; attempt < 100 && linked == 0; ++attempt) {
    next.send(createLink);
    linked = next.readBytes(44).substr(28, 4) == hex("00000000") ? 1 : 0;
  }
  EXPECT_EQ(linked, 1);
}

// With every connection of a listener taken, a new client is turned away while the others have been idle
// for less than the eviction time; with an eviction time of 0 it takes the place of the one idle longest.
// Each protocol has its own connections: a full raw socket leaves VXI-11 and HiSLIP clients room.
TEST(LanClients, AClientBeyondTheLimitTakesTheIdlestPlace) {
  for (const bool evict : {false, true}) {
    SCOPED_TRACE(evict ? "eviction time 0" : "eviction time 60 s");
    LanServer emu(limits(2, evict ? 0 : 60000));
    const int port = emu.server().port();
    Client first(port);
    Client second(port);
    EXPECT_EQ(first.query("*OPC?"), "1");
    EXPECT_EQ(second.query("*OPC?"), "1");
    Client third(port);
    if (evict) {
      EXPECT_EQ(third.query("*OPC?"), "1");
      EXPECT_TRUE(first.closedWithin(3000));
    } else {
      EXPECT_TRUE(third.closedWithin(3000));
      EXPECT_EQ(first.query("*OPC?"), "1");
      Vxi11Client vxi11(emu.corePort());
      HislipClient hislip(emu.hislipPort());
      EXPECT_EQ(hislip.session, 1u);
    }
    EXPECT_EQ(second.query("*OPC?"), "1");
  }
}

// HiSLIP keeps twice the limit, two channels to a client, and a channel is as busy as its session: the
// asynchronous channel of a client busy on its synchronous one keeps its place, and a new client takes
// the places of the session idle longest, both its channels.
TEST(LanClients, HislipEvictsTheIdlestSessionWhole) {
  LanServer emu(limits(2, 0));
  HislipClient a(emu.hislipPort());
  HislipClient b(emu.hislipPort());
  run({{"A is busy", a.sync, message(7, 0, 0xffffff00, "*IDN?\n"), hislipIdn("ffffff00")}});
  HislipClient c(emu.hislipPort());
  EXPECT_EQ(c.session, 3u);
  EXPECT_TRUE(b.sync.closedWithin(3000));
  EXPECT_TRUE(b.async.closedWithin(3000));
  run({
      {"C is served", c.sync, message(7, 0, 0xffffff00, "*IDN?\n"), hislipIdn("ffffff00")},
      {"A's asynchronous channel is still open", a.async, message(21, 1, 0xffffff00),
       hex("4853 16 00 00000000 00000000 00000000")},
      {"and its synchronous one", a.sync, message(7, 0, 0xffffff02, "*IDN?\n"), hislipIdn("ffffff02")},
  });
}

}  // namespace
}  // namespace emulator::test
