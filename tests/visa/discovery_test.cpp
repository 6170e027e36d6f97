// viFindRsrc's LAN discovery against the emulator's UDP portmapper and mDNS responder on loopback (and,
// as root, in a network namespace of the test's own with the standard ports and the mDNS group), and
// against the test's own UDP peer: the datagrams sent, answers that are malformed, repeated or more than
// is kept, floods of datagrams, and discovery being off unless asked for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "instrument.h"
#include "server.h"
#include "visa.h"
#include "child_process.h"
#include "network_namespace.h"
#include "udp_peer.h"
#include "visa_session.h"

// The bytes allocated by the thread that searches and not yet freed, and the most there were at once:
// each block carries its size and whether it was counted in a header of its own.
namespace {
thread_local bool tCounting = false;
std::atomic<long> gLiveBytes{0};
std::atomic<long> gPeakBytes{0};
constexpr size_t kHeader = 16;  // keeps the block as aligned as malloc's

void* allocate(size_t n) noexcept {
  char* block = static_cast<char*>(std::malloc(n + kHeader));
  if (!block) return nullptr;
  *reinterpret_cast<size_t*>(block) = tCounting ? n : 0;
  if (tCounting) {
    const long live = gLiveBytes += static_cast<long>(n);
    long peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
  }
  return block + kHeader;
}
void release(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  gLiveBytes -= static_cast<long>(*reinterpret_cast<size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(size_t n) {
  void* p = allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

namespace {

using kt::test::inNetworkNamespace;
using kt::test::kVethNamespace;
using kt::test::UdpPeer;
using kt::test::VisaRm;

// Every name viFindRsrc lists for expr, and its status.
std::pair<ViStatus, std::vector<std::string>> findAll(const char* expr) {
  VisaRm rm;
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  ViChar name[VI_FIND_BUFLEN] = "";
  std::vector<std::string> names;
  ViStatus st = viFindRsrc(rm.get(), expr, &list, &count, name);
  if (st != VI_SUCCESS) return {st, names};
  names.push_back(name);
  for (ViUInt32 i = 1; i < count; ++i) {
    if (viFindNext(list, name) != VI_SUCCESS) break;
    names.push_back(name);
  }
  viClose(list);
  return {st, names};
}

// Sets the variables for the life of the object and unsets them after; also unsets every other
// variable that steers discovery, so that only what a test names applies.
class Environment {
 public:
  explicit Environment(std::vector<std::pair<const char*, std::string>> values = {}) {
    for (const char* name : {"VISA_DISCOVERY", "VISA_DISCOVERY_ADDRESSES", "VISA_DISCOVERY_TIMEOUT",
                             "VISA_PORTMAPPER_PORT", "VISA_MDNS_PORT", "VISA_RESOURCES"})
      unsetenv(name);
    for (auto& [name, value] : values) setenv(name, value.c_str(), 1);
    names_ = std::move(values);
  }
  ~Environment() {
    for (auto& [name, value] : names_) unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::string>> names_;
};

// The emulator served in this process on 127.0.0.1: raw socket, VXI-11 with its portmapper, HiSLIP
// and the mDNS responder on a unicast address, each on a free port.
class LanInstrument {
 public:
  explicit LanInstrument(bool mdns = true, const std::string& bind = "127.0.0.1", bool fixedPorts = false)
      : inst_(emulator::Config(), 0.0), server_(inst_, options(mdns, bind, fixedPorts)) {
    std::string error;
    if (!server_.open(error)) ADD_FAILURE() << error;
    thread_ = std::thread([this] { server_.run(); });
  }
  ~LanInstrument() {
    server_.requestStop();
    thread_.join();
  }
  std::string portmapperPort() const { return std::to_string(server_.portmapperPort()); }
  std::string mdnsPort() const { return std::to_string(server_.mdnsPort()); }
  std::string socketPort() const { return std::to_string(server_.port()); }
  std::string corePort() const {
    const std::string a = server_.vxi11Address();
    return a.substr(a.rfind(':') + 1);
  }
  std::string hislipPort() const {
    const std::string a = server_.hislipAddress();
    return a.substr(a.rfind(':') + 1);
  }

 private:
  // fixedPorts: the standard ports and the mDNS group, as a network namespace of the test's own allows.
  static emulator::ServerOptions options(bool mdns, const std::string& bind, bool fixedPorts) {
    emulator::ServerOptions o;
    o.bind = bind;
    o.port = fixedPorts ? 5025 : 0;
    o.vxi11 = true;
    o.portmapperPort = fixedPorts ? 111 : 0;
    o.hislipPort = fixedPorts ? 4880 : 0;
    o.mdns = mdns;
    if (!fixedPorts) {
      o.mdnsGroup = "127.0.0.1";
      o.mdnsPort = 0;
    }
    return o;
  }
  emulator::Instrument inst_;
  emulator::Server server_;
  std::thread thread_;
};

// Both probes find the emulator: the portmapper its VXI-11 device, mDNS each of its three services.
// What both find is listed once; the list is sorted; the expression and its attributes select from it.
TEST(Discovery, FindsTheEmulatorByPortmapperAndMdns) {
  LanInstrument emu;
  Environment env({{"VISA_DISCOVERY_ADDRESSES", "127.0.0.1"},
                   {"VISA_PORTMAPPER_PORT", emu.portmapperPort()},
                   {"VISA_MDNS_PORT", emu.mdnsPort()}});
  const std::string hislip = "TCPIP0::127.0.0.1::hislip0," + emu.hislipPort() + "::INSTR";
  const std::string vxi11 = "TCPIP0::127.0.0.1::inst0::INSTR";
  const std::string socket = "TCPIP0::127.0.0.1::" + emu.socketPort() + "::SOCKET";
  struct Case {
    std::string expr;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"TCPIP?*", {socket, hislip, vxi11}},
      {"TCPIP0::?*INSTR", {hislip, vxi11}},
      {"?*::inst0::INSTR", {vxi11}},
      {"tcpip?*socket", {socket}},
      {"TCPIP?*{VI_ATTR_TCPIP_PORT==" + emu.socketPort() + "}", {socket}},
  };
  for (const Case& c : cases) {
    auto [st, names] = findAll(c.expr.c_str());
    EXPECT_EQ(st, VI_SUCCESS) << c.expr;
    EXPECT_EQ(names, c.names) << c.expr;
  }
}

// Each probe alone: the portmapper finds the VXI-11 device only; mDNS finds all three services.
TEST(Discovery, EachProbeAlone) {
  const uint16_t silent = kt::test::closedPort();
  {
    LanInstrument emu(false);
    Environment env({{"VISA_DISCOVERY_ADDRESSES", "127.0.0.1"},
                     {"VISA_PORTMAPPER_PORT", emu.portmapperPort()},
                     {"VISA_MDNS_PORT", std::to_string(silent)}});
    auto [st, names] = findAll("TCPIP?*");
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"TCPIP0::127.0.0.1::inst0::INSTR"});
  }
  {
    LanInstrument emu;
    Environment env({{"VISA_DISCOVERY_ADDRESSES", " 127.0.0.1 , "},
                     {"VISA_PORTMAPPER_PORT", std::to_string(silent)},
                     {"VISA_MDNS_PORT", emu.mdnsPort()}});
    auto [st, names] = findAll("TCPIP?*");
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"TCPIP0::127.0.0.1::" + emu.socketPort() + "::SOCKET",
                                               "TCPIP0::127.0.0.1::hislip0," + emu.hislipPort() + "::INSTR",
                                               "TCPIP0::127.0.0.1::inst0::INSTR"}));
  }
}

// Nothing answers: the search ends at its timeout (however it is set) and finds nothing.
TEST(Discovery, EndsAtItsTimeoutWhenNothingAnswers) {
  UdpPeer peer;
  for (const char* timeout : {"0", "30", "not a number", "99999999"}) {
    Environment env({{"VISA_DISCOVERY_ADDRESSES", "127.0.0.1"},
                     {"VISA_DISCOVERY_TIMEOUT", timeout},
                     {"VISA_PORTMAPPER_PORT", peer.port()},
                     {"VISA_MDNS_PORT", peer.port()}});
    EXPECT_EQ(findAll("TCPIP?*").first, VI_ERROR_RSRC_NFOUND) << timeout;
    std::string datagram;
    while (peer.receive(&datagram, 0)) {
    }
  }
}

// The two probes as they leave, byte for byte (the call's transaction id aside).
const char kGetPortCall[] =
    "\x00\x00\x00\x00\x00\x00\x00\x02"   // CALL, RPC version 2
    "\x00\x01\x86\xa0\x00\x00\x00\x02"   // portmapper 100000, version 2
    "\x00\x00\x00\x03"                   // GETPORT
    "\x00\x00\x00\x00\x00\x00\x00\x00"   // credentials AUTH_NONE
    "\x00\x00\x00\x00\x00\x00\x00\x00"   // verifier AUTH_NONE
    "\x00\x06\x07\xaf\x00\x00\x00\x01"   // core channel 0x0607AF, version 1
    "\x00\x00\x00\x06\x00\x00\x00\x00";  // TCP, port 0
const char kQuery[] =
    "\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00"  // id 0, no flags, three questions
    "\x07_vxi-11\x04_tcp\x05local\x00\x00\x0c\x00\x01"  // PTR, IN
    "\x07_hislip\x04_tcp\x05local\x00\x00\x0c\x00\x01"
    "\x09_scpi-raw\x04_tcp\x05local\x00\x00\x0c\x00\x01";

// Off unless asked: without VISA_DISCOVERY or VISA_DISCOVERY_ADDRESSES, with VISA_DISCOVERY=0, or with
// an expression for another interface, nothing is sent. Asked, each probe sends its one datagram.
TEST(Discovery, SendsNothingUnlessAsked) {
  UdpPeer portmapper, mdns;
  struct Case {
    const char* discovery;
    const char* addresses;
    const char* expr;
    bool sends;
  };
  const Case cases[] = {
      {nullptr, nullptr, "?*", false},
      {"0", "127.0.0.1", "?*", false},
      {"", "", "?*INSTR", false},
      {nullptr, "127.0.0.1", "ASRL?*", false},
      {nullptr, "127.0.0.1", "GPIB0::1::INSTR", false},
      {nullptr, "127.0.0.1", "?*INSTR", true},
      {"1", "127.0.0.1", "TCPIP0::127.0.0.1::inst0::INSTR", true},
      {nullptr, "127.0.0.1", "(ASRL|TCPIP)?*", true},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<const char*, std::string>> values = {{"VISA_PORTMAPPER_PORT", portmapper.port()},
                                                               {"VISA_MDNS_PORT", mdns.port()},
                                                               {"VISA_DISCOVERY_TIMEOUT", "20"}};
    if (c.discovery) values.emplace_back("VISA_DISCOVERY", c.discovery);
    if (c.addresses) values.emplace_back("VISA_DISCOVERY_ADDRESSES", c.addresses);
    Environment env(values);
    findAll(c.expr);
    std::string call, query, extra;
    EXPECT_EQ(portmapper.receive(&call, 50), c.sends) << c.expr;
    EXPECT_EQ(mdns.receive(&query, 50), c.sends) << c.expr;
    if (c.sends) {
      ASSERT_EQ(call.size(), 4 + sizeof kGetPortCall - 1);
      EXPECT_EQ(call.substr(4), std::string(kGetPortCall, sizeof kGetPortCall - 1));
      EXPECT_EQ(query, std::string(kQuery, sizeof kQuery - 1));
    }
    EXPECT_FALSE(portmapper.receive(&extra, 0));
    EXPECT_FALSE(mdns.receive(&extra, 0));
  }
}

// Frames built here from the published layouts, not by the code under test.
std::string be16(unsigned v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string be32(uint32_t v) {
  return be16(v >> 16) + be16(v & 0xFFFF);
}
std::string label(const std::string& text) {
  return static_cast<char>(text.size()) + text;
}
std::string record(const std::string& owner, unsigned type, const std::string& data, uint32_t ttl = 120,
                   unsigned rclass = 1) {
  return owner + be16(type) + be16(rclass) + be32(ttl) + be16(static_cast<unsigned>(data.size())) + data;
}
const std::string kRawType = label("_scpi-raw") + label("_tcp") + label("local") + '\0';
std::string header(unsigned answers, unsigned flags = 0x8400, unsigned questions = 0) {
  return be16(0) + be16(flags) + be16(questions) + be16(answers) + be16(0) + be16(0);
}
// A response naming a raw socket on `port`: PTR from the type to the instance (rdata followed by
// ptrTail), SRV of the instance, A of its host (rdata `address`); names in full. Each bad frame below
// changes one thing, so that it would name a resource if that one fault were overlooked.
std::string rawSocketAt(unsigned port, const std::string& address = be32(0x7F000001),
                        const std::string& instance = label("Bad"),
                        const std::string& ptrTail = std::string()) {
  const std::string name = instance + kRawType, host = label("bad") + label("local") + '\0';
  return header(3) + record(kRawType, 12, name + ptrTail) +
         record(name, 33, be16(0) + be16(0) + be16(port) + host) + record(host, 1, address);
}

// Answers that are malformed anywhere add nothing; the well-formed ones after them still count.
TEST(Discovery, IgnoresMalformedAnswers) {
  UdpPeer portmapper, mdns;
  Environment env({{"VISA_DISCOVERY_ADDRESSES", "127.0.0.1"},
                   {"VISA_DISCOVERY_TIMEOUT", "500"},
                   {"VISA_PORTMAPPER_PORT", portmapper.port()},
                   {"VISA_MDNS_PORT", mdns.port()}});
  std::thread peers([&] {
    std::string call, query;
    if (!portmapper.receive(&call, 2000) || !mdns.receive(&query, 2000)) return;
    const std::string xid = call.substr(0, 4);
    const std::string accepted = be32(1) + be32(0) + be32(0) + be32(0);  // REPLY, MSG_ACCEPTED, verifier
    const std::string badReplies[] = {
        be32(0x12345678) + accepted + be32(0) + be32(700),      // another transaction
        xid + accepted + be32(0) + be16(2),                     // cut short
        xid + accepted + be32(0) + be32(700) + be32(0),         // a unit too many
        xid + accepted + be32(0) + be32(0),                     // port 0: not registered
        xid + accepted + be32(0) + be32(70000),                 // not a port
        xid + be32(1) + be32(1) + be32(0) + be32(0) + be32(0),  // MSG_DENIED
        xid + accepted + be32(1) + be32(700),                   // PROG_UNAVAIL
        xid + be32(0) + be32(2) + be32(100000) + be32(2),       // a call, not a reply
        std::string(),
    };
    for (const std::string& r : badReplies) portmapper.answer(r);
    portmapper.answer(xid + accepted + be32(0) + be32(700));

    std::string longName;  // 25 labels of 10 letters: with the type, past 255 bytes
    for (int i = 0; i < 25; ++i) longName += label("abcdefghij");
    const std::string rest = rawSocketAt(1009).substr(12 + kRawType.size());  // all but the PTR's owner
    const std::string badAnswers[] = {
        rawSocketAt(1001).substr(0, 11),                             // shorter than a header
        header(3, 0x0000) + rawSocketAt(1002).substr(12),            // a query, not a response
        header(3, 0x8403) + rawSocketAt(1003).substr(12),            // an error
        header(3, 0x8C00) + rawSocketAt(1004).substr(12),            // another opcode
        rawSocketAt(1005) + std::string(1, '\0'),                    // a byte after the records
        rawSocketAt(1006).substr(0, rawSocketAt(1006).size() - 1),   // the last record cut short
        rawSocketAt(1015).substr(0, rawSocketAt(1015).size() - 23),  // cut short in a label
        header(4) + rawSocketAt(1007).substr(12),                    // a record fewer than announced
        header(3, 0x8400, 1) + "\xC0\x0C" + be16(12) + be16(1) + rawSocketAt(1008).substr(12),  // a loop
        header(3) + "\xC0\x0C" + rest,                                 // an owner pointing at itself
        header(3) + std::string("\x01", 1) + "a" + "\xC0\x0C" + rest,  // a label, then back to it
        header(3) + "\xC0\x1C" + rest,  // pointing forward, at the type in the PTR's own data
        rawSocketAt(1010, be32(0x7F000001), "\x40" + std::string(64, 'x')),  // a reserved label kind
        rawSocketAt(1011, be32(0x7F000001), longName),                       // a name past 255 bytes
        rawSocketAt(1012, be32(0x7F000001), label("Bad"), "xy"),             // PTR data longer than its name
        rawSocketAt(1014, std::string("\x7F\0\0", 3)),                       // an address of 3 bytes
        header(3) + record(kRawType, 12, label("Bad") + kRawType) +
            record(label("Bad") + kRawType, 33, be16(0) + be16(0) + be16(1013)),  // SRV without its target
    };
    for (const std::string& a : badAnswers) mdns.answer(a);
    // Withdrawn records (time to live 0) and other classes name nothing either.
    const std::string gone = label("Gone") + kRawType, goneHost = label("gone") + label("local") + '\0';
    mdns.answer(header(3) + record(kRawType, 12, gone, 0) +
                record(gone, 33, be16(0) + be16(0) + be16(1100) + goneHost) + record(goneHost, 1, be32(1)));
    mdns.answer(header(2) + record(kRawType, 12, gone, 120, 3) +
                record(gone, 33, be16(0) + be16(0) + be16(1101) + goneHost, 120, 3));
    // A good one, its names compressed: the instance points at the type in the first answer, the SRV
    // target and the A record at the host in the SRV record.
    const std::string good = header(3) + kRawType + be16(12) + be16(1) + be32(4500) + be16(7) +
                             label("Good") + "\xC0\x0C" + "\xC0\x2C" + be16(33) + be16(0x8001) + be32(120) +
                             be16(13) + be16(0) + be16(0) + be16(5025) + label("good") + "\xC0\x1B" +
                             "\xC0\x45" + be16(1) + be16(0x8001) + be32(120) + be16(4) + be32(0x7F000002);
    mdns.answer(good);
  });
  auto [st, names] = findAll("TCPIP?*");
  peers.join();
  EXPECT_EQ(st, VI_SUCCESS);
  EXPECT_EQ(names,
            (std::vector<std::string>{"TCPIP0::127.0.0.1::inst0::INSTR", "TCPIP0::127.0.0.2::5025::SOCKET"}));
}

// A name from a response's own bytes: a compression pointer to offset.
std::string pointerTo(size_t offset) {
  return be16(0xC000 | static_cast<unsigned>(offset));
}
// An SRV record's data: priority and weight 0, the port, the target.
std::string srvData(unsigned port, const std::string& target) {
  return be16(0) + be16(0) + be16(port) + target;
}
std::string fullName(const std::string& first) {
  return label(first) + label("local") + '\0';
}
// A response naming a raw socket: instance on host at address, on port, all in full.
std::string rawSocket(const std::string& instance, const std::string& host, unsigned port, uint32_t address) {
  const std::string name = label(instance) + kRawType, target = fullName(host);
  return header(3) + record(kRawType, 12, name) + record(name, 33, srvData(port, target)) +
         record(target, 1, be32(address));
}
std::string socketName(const char* address, unsigned port) {
  return std::string("TCPIP0::") + address + "::" + std::to_string(port) + "::SOCKET";
}

// What one search found, and the most bytes its thread held at once while it ran.
struct Search {
  ViStatus status;
  std::vector<std::string> names;
  long peakBytes;
};

// viFindRsrc("TCPIP?*") against the test's own mDNS peer (and portmapper peer): once both probes came,
// send(mdns, portmapper, call) answers (call: the GETPORT call, for its transaction id).
Search searchAgainst(const std::function<void(UdpPeer&, UdpPeer&, const std::string&)>& send,
                     const char* timeoutMs = "1000") {
  UdpPeer portmapper, mdns;
  Environment env({{"VISA_DISCOVERY_ADDRESSES", "127.0.0.1"},
                   {"VISA_DISCOVERY_TIMEOUT", timeoutMs},
                   {"VISA_PORTMAPPER_PORT", portmapper.port()},
                   {"VISA_MDNS_PORT", mdns.port()}});
  std::thread peers([&] {
    std::string call, query;
    if (portmapper.receive(&call, 2000) && mdns.receive(&query, 2000)) send(mdns, portmapper, call);
  });
  gPeakBytes = gLiveBytes.load();
  const long before = gLiveBytes;
  tCounting = true;
  auto [st, names] = findAll("TCPIP?*");
  tCounting = false;
  peers.join();
  return {st, names, gPeakBytes - before};
}

// Sends the datagrams with a short pause after every few, so that the kernel's buffer for the search's
// socket seldom fills (a full one drops what comes); settle() waits for it to be read before an answer
// that must not be lost.
class Paced {
 public:
  void operator()(UdpPeer& peer, const std::string& datagram) {
    peer.answer(datagram);
    if (++sent_ % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

 private:
  size_t sent_ = 0;
};

// Responses that repeat records, and more of them than is kept: records are deduplicated as they come,
// so that repeats name their resource once; the records kept (512 that lead to a resource) and the
// resources listed (256, the first by name) are bounded, and so is the memory of the search.
TEST(Discovery, KeepsAndListsABoundedNumberOfDistinctRecords) {
  // One response of 8.5 KB: 170 times the same PTR, SRV and A record of one instance, names compressed.
  std::string repeated;
  {
    const std::string instance = label("Dup") + pointerTo(12);
    const size_t instanceAt = 12 + kRawType.size() + 10;
    std::string body = record(kRawType, 12, instance);
    for (int i = 1; i < 170; ++i) body += record(pointerTo(12), 12, pointerTo(instanceAt));
    const size_t hostAt = 12 + body.size() + 2 + 10 + 6;
    body += record(pointerTo(instanceAt), 33, srvData(5025, fullName("dup")));
    for (int i = 1; i < 170; ++i) body += record(pointerTo(instanceAt), 33, srvData(5025, pointerTo(hostAt)));
    for (int i = 0; i < 170; ++i) body += record(pointerTo(hostAt), 1, be32(0x7F000002));
    repeated = header(510) + body;
  }
  ASSERT_EQ(repeated.size(), 8545u);
  // One response naming 400 resources: a HiSLIP instance on two ports of a host with 200 addresses.
  std::string wide;
  std::vector<std::string> wideNames;
  {
    const std::string type = label("_hislip") + label("_tcp") + label("local") + '\0';
    const std::string instance = label("Wide") + pointerTo(12);
    std::string body = record(type, 12, instance);
    const size_t instanceAt = 12 + type.size() + 10;
    const size_t hostAt = 12 + body.size() + 2 + 10 + 6;
    body += record(pointerTo(instanceAt), 33, srvData(5001, fullName("wide")));
    body += record(pointerTo(instanceAt), 33, srvData(5002, pointerTo(hostAt)));
    for (uint32_t i = 0; i < 200; ++i) {
      body += record(pointerTo(hostAt), 1, be32(0x0A000001 + i));
      for (const char* port : {",5001", ",5002"}) {
        wideNames.push_back("TCPIP0::10.0.0." + std::to_string(1 + i) + "::hislip0" + port + "::INSTR");
      }
    }
    wide = header(203) + body;
  }
  std::sort(wideNames.begin(), wideNames.end());
  wideNames.resize(256);
  // 250 instances, each on a host of its own, in 5000 small responses (each one 20 times in a row): 170
  // fit in the 512 records (3 each), the first to come; a response with new ones that do not fit adds
  // nothing.
  std::vector<std::string> many, manyNames;
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    for (int copy = 0; copy < 20; ++copy) many.push_back(rawSocket("i" + n, "h" + n, 10000 + i, 0x7F000002));
    manyNames.push_back(socketName("127.0.0.2", 10000 + i));
  }
  std::sort(manyNames.begin(), manyNames.end());
  // The SRV and A records first, the PTR record that names their instance after.
  const std::string late = label("Late") + kRawType, lateHost = fullName("late");
  const std::vector<std::string> lateOrder = {header(1) + record(late, 33, srvData(6000, lateHost)),
                                              header(1) + record(lateHost, 1, be32(0x7F000003)),
                                              header(1) + record(kRawType, 12, late)};

  // count names are listed, each one of names (all of them when there are count).
  struct Case {
    const char* what;
    std::vector<std::string> datagrams;
    size_t count;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"170 times the same PTR, SRV and A record", {repeated}, 1, {socketName("127.0.0.2", 5025)}},
      {"5000 times the same small response",
       std::vector<std::string>(5000, rawSocket("Same", "same", 5025, 0x7F000002)),
       1,
       {socketName("127.0.0.2", 5025)}},
      {"250 instances in 5000 responses", many, 170, manyNames},
      {"400 resources in one response", {wide}, 256, wideNames},
      {"a PTR record after its SRV and A records", lateOrder, 1, {socketName("127.0.0.3", 6000)}},
  };
  for (const Case& c : cases) {
    Search found = searchAgainst([&](UdpPeer& mdns, UdpPeer&, const std::string&) {
      Paced paced;
      for (const std::string& d : c.datagrams) paced(mdns, d);
    });
    EXPECT_EQ(found.status, VI_SUCCESS) << c.what;
    if (c.count == c.names.size()) {
      EXPECT_EQ(found.names, c.names) << c.what;
    } else {
      EXPECT_EQ(found.names.size(), c.count) << c.what;
      EXPECT_TRUE(std::is_sorted(found.names.begin(), found.names.end())) << c.what;
      for (const std::string& name : found.names) {
        EXPECT_TRUE(std::binary_search(c.names.begin(), c.names.end(), name)) << c.what << ": " << name;
      }
    }
    EXPECT_LT(found.peakBytes, 1L << 20) << c.what;
  }
}

// A flood of datagrams on both probes' sockets (not DNS responses, queries, responses about other
// services, portmapper replies to other calls, a response from another port than the mDNS port) neither
// ends the search early nor hides the instrument's answers: the mDNS one amid the flood, the
// portmapper's after it.
TEST(Discovery, FindsTheInstrumentAmidAFlood) {
  UdpPeer elsewhere;
  Search found = searchAgainst(
      [&](UdpPeer& mdns, UdpPeer& portmapper, const std::string& call) {
        elsewhere.sendTo(rawSocketAt(6000), mdns.senderPort());
        const std::string xid = call.substr(0, 4);
        const uint32_t other =
            ((uint32_t{static_cast<uint8_t>(xid[0])} << 24) | (uint32_t{static_cast<uint8_t>(xid[1])} << 16) |
             (uint32_t{static_cast<uint8_t>(xid[2])} << 8) | static_cast<uint8_t>(xid[3])) +
            1;
        const std::string accepted = be32(1) + be32(0) + be32(0) + be32(0);
        const std::string printer = label("_printer") + label("_tcp") + label("local") + '\0';
        Paced paced;
        for (int i = 0; i < 4096; ++i) {
          const std::string n = std::to_string(i);
          const std::string junk[] = {
              std::string(40, '\xFF'),
              std::string(kQuery, sizeof kQuery - 1),
              header(3) + record(printer, 12, label("p" + n) + printer) +
                  record(label("p" + n) + printer, 33, srvData(631, fullName("p" + n))) +
                  record(fullName("p" + n), 1, be32(0x0A000000u + static_cast<uint32_t>(i))),
              header(1) + record(fullName("a" + n), 1, be32(0x0A000000u + static_cast<uint32_t>(i))),
          };
          paced(mdns, junk[i % 4]);
          if (i == 2048) Paced::settle(), paced(mdns, rawSocketAt(5025));
          if (i % 2)
            paced(portmapper, be32(other + static_cast<uint32_t>(i)) + accepted + be32(0) + be32(700));
        }
        Paced::settle();
        paced(portmapper, xid + accepted + be32(0) + be32(700));
      },
      "1500");
  EXPECT_EQ(found.status, VI_SUCCESS);
  EXPECT_EQ(found.names,
            (std::vector<std::string>{socketName("127.0.0.1", 5025), "TCPIP0::127.0.0.1::inst0::INSTR"}));
}

// As root: a namespace with a veth pair, one end 192.0.2.1/24 (with broadcast and multicast) and the other
// without an address, the emulator on every interface with the standard ports, and discovery over every
// interface: the portmapper by broadcast to 192.0.2.255:111, mDNS in 224.0.0.251:5353.
TEST(Discovery, FindsTheEmulatorByBroadcastAndMulticastInANetworkNamespace) {
  const std::string skip = inNetworkNamespace(kVethNamespace, [] {
    LanInstrument emu(true, "0.0.0.0", true);
    Environment env({{"VISA_DISCOVERY", std::string("1")}});
    auto [st, names] = findAll("TCPIP?*");
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"TCPIP0::192.0.2.1::5025::SOCKET",
                                               "TCPIP0::192.0.2.1::hislip0::INSTR",
                                               "TCPIP0::192.0.2.1::inst0::INSTR"}));
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// The system's portmapper (rpcbind), started in a namespace with a /run of its own, holds the emulator's
// core channel as a VXI-11 server registers it: our VISA's TCP lookup on port 111 finds it and opens the
// device, and the discovery probe by UDP finds the device there.
TEST(Discovery, RpcbindAnswersOurLookupAndProbe) {
  if (std::system("command -v rpcbind >/dev/null 2>&1 && command -v unshare >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs rpcbind and unshare";
  const std::string skip = inNetworkNamespace("ip link set lo up", [] {
    kt::test::ChildProcess rpcbind(
        {"/usr/bin/unshare", "--mount", "sh", "-c", "mount -t tmpfs tmpfs /run && exec rpcbind -f -w -i"});
    ASSERT_TRUE(rpcbind.started());
    LanInstrument emu(false);
    UdpPeer client;
    // PMAPPROC_SET: the core channel, version 1, TCP, at the emulator's port; rpcbind answers TRUE.
    const std::string set = be32(1) + be32(0) + be32(2) + be32(100000) + be32(2) + be32(1) + be32(0) +
                            be32(0) + be32(0) + be32(0) + be32(0x0607AF) + be32(1) + be32(6) +
                            be32(static_cast<uint32_t>(std::stoi(emu.corePort())));
    std::string reply;
    for (int i = 0; i < 50 && reply.empty(); ++i) reply = client.exchange(set, 111, 100);
    EXPECT_EQ(reply, be32(1) + be32(1) + be32(0) + be32(0) + be32(0) + be32(0) + be32(1));
    {
      Environment env;
      kt::test::VisaSession s("TCPIP0::127.0.0.1::inst0::INSTR");
      EXPECT_EQ(s.openStatus(), VI_SUCCESS);
      std::string idn;
      EXPECT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
      EXPECT_EQ(s.read(&idn), VI_SUCCESS_TERM_CHAR);
      EXPECT_EQ(idn, "Morvale,KT5810,EMU00001,1.00\n");
    }
    {
      Environment env({{"VISA_DISCOVERY_ADDRESSES", std::string("127.0.0.1")}});
      auto [st, names] = findAll("TCPIP?*");
      EXPECT_EQ(st, VI_SUCCESS);
      EXPECT_EQ(names, std::vector<std::string>{"TCPIP0::127.0.0.1::inst0::INSTR"});
    }
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// An independent responder, Debian's python3-zeroconf, in a namespace with a veth pair: our query in
// the mDNS group out of 192.0.2.1 finds the services it announces there.
TEST(Discovery, FindsWhatAnIndependentResponderAnnounces) {
  if (std::system("/usr/bin/python3 -c 'import zeroconf' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs python3-zeroconf";
  const std::string skip = inNetworkNamespace(kVethNamespace, [] {
    kt::test::ChildProcess peer({"/usr/bin/python3", KT_ZEROCONF_SCRIPT, "announce", "192.0.2.1"});
    ASSERT_EQ(peer.readLine(20000), "ready");
    Environment env({{"VISA_DISCOVERY", std::string("1")}, {"VISA_DISCOVERY_TIMEOUT", std::string("1000")}});
    auto [st, names] = findAll("TCPIP?*");
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"TCPIP0::192.0.2.1::5025::SOCKET",
                                               "TCPIP0::192.0.2.1::hislip0,4999::INSTR"}));
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
