// The emulator's discovery answers: its portmapper by UDP and its mDNS responder, over loopback against
// datagrams built here from the published layouts (RFC 5531, RFC 1833, RFC 1035, RFC 6762, RFC 6763),
// compared byte for byte; the program's options for them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "discovery.h"
#include "emulator_peer.h"
#include "network_namespace.h"
#include "udp_peer.h"

namespace emulator::test {
namespace {

std::string be16(unsigned v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string be32(uint32_t v) {
  return be16(v >> 16) + be16(v & 0xFFFF);
}
// A name from its labels, in wire form without compression.
std::string name(std::initializer_list<std::string> labels) {
  std::string out;
  for (const std::string& l : labels) out += static_cast<char>(l.size()) + l;
  return out + '\0';
}
std::string record(const std::string& owner, unsigned type, unsigned rclass, uint32_t ttl,
                   const std::string& data) {
  return owner + be16(type) + be16(rclass) + be32(ttl) + be16(static_cast<unsigned>(data.size())) + data;
}
std::string txt(std::initializer_list<std::string> strings) {
  std::string out;
  for (const std::string& s : strings) out += static_cast<char>(s.size()) + s;
  return out;
}

const std::string kVxi11 = name({"_vxi-11", "_tcp", "local"});
const std::string kHislip = name({"_hislip", "_tcp", "local"});
const std::string kRaw = name({"_scpi-raw", "_tcp", "local"});
const std::string kHost = name({"kt5810-emu00001", "local"});
std::string instance(const std::string& type) {
  return static_cast<char>(15) + std::string("KT5810 EMU00001") + type;
}
const std::string kTxt = txt(
    {"txtvers=1", "Manufacturer=Morvale", "Model=KT5810", "SerialNumber=EMU00001", "FirmwareVersion=1.00"});

using UdpClient = kt::test::UdpPeer;

// The emulator in this process with VXI-11, HiSLIP and the mDNS responder on 127.0.0.1, free ports.
ServerOptions discoveryOptions(bool mdns) {
  ServerOptions o = LanServer::freePorts();
  o.mdns = mdns;
  o.mdnsGroup = "127.0.0.1";
  o.mdnsPort = 0;
  return o;
}
class DiscoveryServer : public LanServer {
 public:
  explicit DiscoveryServer(bool mdns = true) : LanServer(discoveryOptions(mdns)) {}
};

// The portmapper answers calls by UDP as by TCP, without the record mark; calls to other programs and
// datagrams that are not calls get no answer.
TEST(Discovery, PortmapperAnswersByUdp) {
  DiscoveryServer emu(false);
  const int portmapper = emu.server().portmapperPort();
  const std::string head = be32(0) + be32(2) + be32(100000) + be32(2);           // CALL, RPC 2, portmapper 2
  const std::string auth = be32(0) + be32(0) + be32(0) + be32(0);                // AUTH_NONE twice
  const std::string accepted = be32(1) + be32(0) + be32(0) + be32(0) + be32(0);  // REPLY .. SUCCESS
  struct Case {
    const char* what;
    std::string call;
    std::string reply;  // empty: none
  };
  const Case cases[] = {
      {"GETPORT of the core channel",
       be32(7) + head + be32(3) + auth + be32(0x0607AF) + be32(1) + be32(6) + be32(0),
       be32(7) + accepted + be32(static_cast<uint32_t>(emu.corePort()))},
      {"GETPORT over UDP", be32(8) + head + be32(3) + auth + be32(0x0607AF) + be32(1) + be32(17) + be32(0),
       be32(8) + accepted + be32(0)},
      {"GETPORT of another program",
       be32(9) + head + be32(3) + auth + be32(0x0607B0) + be32(1) + be32(6) + be32(0),
       be32(9) + accepted + be32(0)},
      {"the null procedure", be32(10) + head + be32(0) + auth, be32(10) + accepted},
      {"another portmapper version", be32(11) + be32(0) + be32(2) + be32(100000) + be32(3) + be32(3) + auth,
       be32(11) + be32(1) + be32(0) + be32(0) + be32(0) + be32(2) + be32(2) + be32(2)},
      {"the core channel by UDP", be32(12) + be32(0) + be32(2) + be32(0x0607AF) + be32(1) + be32(10) + auth,
       std::string()},
      {"a reply", be32(13) + be32(1) + be32(0) + be32(100000) + be32(2), std::string()},
      {"shorter than a call's header", be32(14) + head.substr(0, 8), std::string()},
  };
  UdpClient client;
  for (const Case& c : cases) {
    EXPECT_EQ(client.exchange(c.call, portmapper, c.reply.empty() ? 100 : 2000), c.reply) << c.what;
  }
}

// A one-shot query (from another port than 5353) for the three service types: the id and questions
// repeated, the PTR records as answers, the SRV and TXT records of each instance and the host's A record
// as additional records, times to live of 10 s, no cache-flush bit.
TEST(Discovery, MdnsAnswersAOneShotQuery) {
  DiscoveryServer emu;
  const int socketPort = emu.server().port(), hislipPort = emu.hislipPort();
  const int portmapper = emu.server().portmapperPort();
  const std::string questions =
      kVxi11 + be16(12) + be16(1) + kHislip + be16(12) + be16(1) + kRaw + be16(12) + be16(1);
  const std::string query = be16(0x1234) + be16(0) + be16(3) + be16(0) + be16(0) + be16(0) + questions;
  auto srv = [](const std::string& type, int port) {
    return record(instance(type), 33, 1, 10, be16(0) + be16(0) + be16(static_cast<unsigned>(port)) + kHost);
  };
  const std::string expected =
      be16(0x1234) + be16(0x8400) + be16(3) + be16(3) + be16(0) + be16(7) + questions +
      record(kVxi11, 12, 1, 10, instance(kVxi11)) + record(kHislip, 12, 1, 10, instance(kHislip)) +
      record(kRaw, 12, 1, 10, instance(kRaw)) + srv(kVxi11, portmapper) +
      record(instance(kVxi11), 16, 1, 10, kTxt) + record(kHost, 1, 1, 10, be32(0x7F000001)) +
      srv(kHislip, hislipPort) + record(instance(kHislip), 16, 1, 10, kTxt) + srv(kRaw, socketPort) +
      record(instance(kRaw), 16, 1, 10, kTxt);
  UdpClient client;
  EXPECT_EQ(client.exchange(query, emu.server().mdnsPort()), expected);
}

// Questions for what is not announced, and messages that are not well-formed queries, get no answer;
// compressed question names are understood.
TEST(Discovery, MdnsAnswersOnlyWellFormedQueriesForWhatItAnnounces) {
  DiscoveryServer emu;
  const std::string header = be16(1) + be16(0) + be16(1) + be16(0) + be16(0) + be16(0);
  struct Case {
    const char* what;
    std::string query;
    bool answered;
  };
  const Case cases[] = {
      {"another service", header + name({"_http", "_tcp", "local"}) + be16(12) + be16(1), false},
      {"another class", header + kRaw + be16(12) + be16(3), false},
      {"another type", header + kRaw + be16(16) + be16(1), false},
      {"a response",
       be16(1) + be16(0x8400) + be16(1) + be16(0) + be16(0) + be16(0) + kRaw + be16(12) + be16(1), false},
      {"another opcode",
       be16(1) + be16(0x2800) + be16(1) + be16(0) + be16(0) + be16(0) + kRaw + be16(12) + be16(1), false},
      {"cut short", header + kRaw + be16(12), false},
      {"a question more than it holds",
       be16(1) + be16(0) + be16(2) + be16(0) + be16(0) + be16(0) + kRaw + be16(12) + be16(1), false},
      {"a pointer to itself", header + "\xC0\x0C" + be16(12) + be16(1), false},
      {"a pointer forward", header + "\xC0\x12" + be16(12) + be16(1) + kRaw, false},
      {"a label past the end", header + "\x3F_scpi", false},
      {"shorter than a header", header.substr(0, 11), false},
      {"the instance, any type, its suffix compressed",
       be16(1) + be16(0) + be16(2) + be16(0) + be16(0) + be16(0) + kRaw + be16(12) + be16(1) +
           std::string("\x0FKT5810 EMU00001\xC0\x0C", 18) + be16(255) + be16(1),
       true},
  };
  UdpClient client;
  for (const Case& c : cases) {
    EXPECT_EQ(!client.exchange(c.query, emu.server().mdnsPort(), c.answered ? 2000 : 100).empty(), c.answered)
        << c.what;
  }
}

// A multicast querier (from port 5353) gets records with their full times to live and the cache-flush
// bit on the unique ones, no id and no questions; the QU bit changes nothing in it.
TEST(Discovery, MdnsResponseToAMulticastQuerier) {
  const discovery::Announcement a = discovery::announce(Identity(), 111, 4880, 5025);
  struct Case {
    const char* what;
    std::string question;
    std::string answers;
    unsigned answerCount, additionalCount;
  };
  const std::string srv = record(instance(kHislip), 33, 0x8001, 120, be16(0) + be16(0) + be16(4880) + kHost);
  const std::string host = record(kHost, 1, 0x8001, 120, be32(0xC0000201));
  const Case cases[] = {
      {"SRV of the instance", instance(kHislip) + be16(33) + be16(1), srv + host, 1, 1},
      {"the host's address, QU bit set", kHost + be16(1) + be16(0x8001), host, 1, 0},
      {"the service types", name({"_services", "_dns-sd", "_udp", "local"}) + be16(12) + be16(1),
       record(name({"_services", "_dns-sd", "_udp", "local"}), 12, 1, 4500, kVxi11) +
           record(name({"_services", "_dns-sd", "_udp", "local"}), 12, 1, 4500, kHislip) +
           record(name({"_services", "_dns-sd", "_udp", "local"}), 12, 1, 4500, kRaw),
       3, 0},
      {"TXT of the instance, letters in another case",
       std::string("\x0Fkt5810 emu00001\x07_VXI-11\x04_TCP\x05LOCAL\0", 36) + be16(16) + be16(1),
       record(instance(kVxi11), 16, 0x8001, 4500, kTxt), 1, 0},
  };
  for (const Case& c : cases) {
    const std::string query = be16(0) + be16(0) + be16(1) + be16(0) + be16(0) + be16(0) + c.question;
    const std::string response = discovery::respond(reinterpret_cast<const uint8_t*>(query.data()),
                                                    query.size(), a, 0xC0000201, false);
    EXPECT_EQ(response, be16(0) + be16(0x8400) + be16(0) + be16(c.answerCount) + be16(0) +
                            be16(c.additionalCount) + c.answers)
        << c.what;
  }
}

// An independent querier, Debian's dig (bind9-dnsutils), asks the responder as a one-shot querier would:
// each record as dig reads it.
TEST(Discovery, DigReadsTheAnswers) {
  if (std::system("command -v dig >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs dig (bind9-dnsutils)";
  DiscoveryServer emu;
  struct Case {
    const char* name;
    const char* type;
    std::string answer;
  };
  const Case cases[] = {
      {"_scpi-raw._tcp.local", "PTR", "KT5810\\032EMU00001._scpi-raw._tcp.local.\n"},
      {"_services._dns-sd._udp.local", "PTR",
       "_vxi-11._tcp.local.\n_hislip._tcp.local.\n_scpi-raw._tcp.local.\n"},
      {"KT5810\\032EMU00001._hislip._tcp.local", "SRV",
       "0 0 " + std::to_string(emu.hislipPort()) + " kt5810-emu00001.local.\n"},
      {"kt5810\\032emu00001._VXI-11._tcp.local", "TXT",
       "\"txtvers=1\" \"Manufacturer=Morvale\" \"Model=KT5810\" \"SerialNumber=EMU00001\" "
       "\"FirmwareVersion=1.00\"\n"},
      {"kt5810-emu00001.local", "A", "127.0.0.1\n"},
  };
  for (const Case& c : cases) {
    const std::string command = "dig +short +tries=1 +time=2 -p " + std::to_string(emu.server().mdnsPort()) +
                                " @127.0.0.1 '" + c.name + "' " + c.type + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    EXPECT_EQ(out, c.answer) << c.name << " " << c.type;
  }
}

// An independent multicast querier, Debian's python3-zeroconf, in a network namespace of the test's own:
// it resolves each service from port 5353 and reads the answers the emulator gives in the group (the
// emulator on every interface, standard ports).
TEST(Discovery, ZeroconfResolvesTheServicesInTheGroup) {
  if (std::system("/usr/bin/python3 -c 'import zeroconf' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs python3-zeroconf";
  const std::string skip = kt::test::inNetworkNamespace(kt::test::kVethNamespace, [] {
    Instrument inst(Config(), 0.0);
    ServerOptions o;
    o.bind = "0.0.0.0";
    o.vxi11 = true;
    o.hislipPort = 4880;
    o.mdns = true;
    Server server(inst, o);
    std::string error;
    ASSERT_TRUE(server.open(error)) << error;
    std::thread serving([&] { server.run(); });
    kt::test::ChildProcess peer({"/usr/bin/python3", KT_ZEROCONF_SCRIPT, "resolve", "192.0.2.1"});
    EXPECT_EQ(peer.readAll(20000),
              "_vxi-11._tcp.local. 111 192.0.2.1 kt5810-emu00001.local. KT5810\n"
              "_hislip._tcp.local. 4880 192.0.2.1 kt5810-emu00001.local. KT5810\n"
              "_scpi-raw._tcp.local. 5025 192.0.2.1 kt5810-emu00001.local. KT5810\n");
    server.requestStop();
    serving.join();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// What a portmapper on 127.0.0.1:111 answers: rpcinfo -p's listing (a DUMP), and GETPORT by TCP and by
// UDP for the portmapper, the core channel (the version it has and others) and the abort channel.
struct PortmapperAnswers {
  std::string listing;
  std::vector<std::string> getports;
};
PortmapperAnswers askPortmapper() {
  PortmapperAnswers a;
  std::string out;
  if (FILE* p = popen("rpcinfo -p 127.0.0.1 2>&1", "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  a.listing = out;
  const uint32_t queries[][3] = {{100000, 2, 6},   {100000, 2, 17},   {100000, 0, 6},
                                 {100000, 4, 6},   {0x0607AF, 1, 6},  {0x0607AF, 0, 6},
                                 {0x0607AF, 2, 6}, {0x0607AF, 1, 17}, {0x0607B0, 1, 6}};
  UdpClient udp;
  uint32_t xid = 0x100;
  for (const auto& q : queries) {
    const std::string call = be32(++xid) + be32(0) + be32(2) + be32(100000) + be32(2) + be32(3) + be32(0) +
                             be32(0) + be32(0) + be32(0) + be32(q[0]) + be32(q[1]) + be32(q[2]) + be32(0);
    a.getports.push_back("udp " + udp.exchange(call, 111));
    Client tcp(111);
    tcp.send(be32(0x80000000u | static_cast<uint32_t>(call.size())) + call);
    a.getports.push_back("tcp " + tcp.readBytes(32));
  }
  return a;
}

// The emulator's portmapper and Debian's rpcbind, each in a network namespace of its own on port 111, with
// the core channel's mapping (rpcbind has it registered by SET): the same GETPORT calls get the same
// answers, and rpcinfo -p lists the same mappings but for rpcbind's versions 3 and 4 of itself, which the
// emulator does not speak.
TEST(Discovery, PortmapperAnswersAsRpcbindDoes) {
  if (std::system("command -v rpcbind >/dev/null 2>&1 && command -v rpcinfo >/dev/null 2>&1 && "
                  "command -v unshare >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs rpcbind, rpcinfo and unshare";
  PortmapperAnswers emulator, rpcbind;
  int core = 0;
  std::string skip = kt::test::inNetworkNamespace("ip link set lo up", [&] {
    ServerOptions o;
    o.port = 0;
    o.vxi11 = true;  // the portmapper on port 111
    LanServer server(o);
    core = server.corePort();
    emulator = askPortmapper();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_GT(core, 0);
  skip = kt::test::inNetworkNamespace("ip link set lo up", [&] {
    kt::test::ChildProcess daemon(
        {"/usr/bin/unshare", "--mount", "sh", "-c", "mount -t tmpfs tmpfs /run && exec rpcbind -f -w -i"});
    ASSERT_TRUE(daemon.started());
    UdpClient client;
    const std::string set = be32(1) + be32(0) + be32(2) + be32(100000) + be32(2) + be32(1) + be32(0) +
                            be32(0) + be32(0) + be32(0) + be32(0x0607AF) + be32(1) + be32(6) +
                            be32(static_cast<uint32_t>(core));
    std::string reply;
    for (int i = 0; i < 50 && reply.empty(); ++i) reply = client.exchange(set, 111, 100);
    ASSERT_EQ(reply, be32(1) + be32(1) + be32(0) + be32(0) + be32(0) + be32(0) + be32(1));
    rpcbind = askPortmapper();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::string coreLine = "    395183    1   tcp  " + std::to_string(core) + "\n";
  EXPECT_EQ(emulator.listing,
            "   program vers proto   port  service\n"
            "    100000    2   tcp    111  portmapper\n"
            "    100000    2   udp    111  portmapper\n" +
                coreLine);
  EXPECT_EQ(rpcbind.listing,
            "   program vers proto   port  service\n"
            "    100000    4   tcp    111  portmapper\n"
            "    100000    3   tcp    111  portmapper\n"
            "    100000    2   tcp    111  portmapper\n"
            "    100000    4   udp    111  portmapper\n"
            "    100000    3   udp    111  portmapper\n"
            "    100000    2   udp    111  portmapper\n" +
                coreLine);
  EXPECT_EQ(emulator.getports, rpcbind.getports);
  ASSERT_EQ(emulator.getports.size(), 18u);
  // GETPORT of the core channel's version 0 by TCP: its port.
  EXPECT_EQ(emulator.getports[11], "tcp " + be32(0x8000001c) + be32(0x106) + be32(1) + be32(0) + be32(0) +
                                       be32(0) + be32(0) + be32(static_cast<uint32_t>(core)));
}

// The program: --mdns with a unicast address and port 0 names the port it took, and answers there.
TEST(Discovery, ProgramAnswersOnTheMdnsPortItNames) {
  ChildEmulator child({"--port", "0", "--time-scale", "0", "--vxi11", "--portmapper", "0", "--mdns",
                       "--mdns-group", "127.0.0.1", "--mdns-port", "0"});
  const int port = child.listeningPort();
  ASSERT_GT(port, 0);
  int core = 0, portmapper = 0, mdns = 0;
  std::string line = child.readLine();
  ASSERT_EQ(std::sscanf(line.c_str(), "vxi11 listening on 127.0.0.1:%d, portmapper %d", &core, &portmapper),
            2)
      << line;
  line = child.readLine();
  ASSERT_EQ(std::sscanf(line.c_str(), "mdns answering on 127.0.0.1:%d", &mdns), 1) << line;
  EXPECT_EQ(line, "mdns answering on 127.0.0.1:" + std::to_string(mdns));
  UdpClient client;
  const std::string query =
      be16(5) + be16(0) + be16(1) + be16(0) + be16(0) + be16(0) + kRaw + be16(12) + be16(1);
  const std::string response = client.exchange(query, mdns);
  const std::string srv =
      record(instance(kRaw), 33, 1, 10, be16(0) + be16(0) + be16(static_cast<unsigned>(port)) + kHost);
  EXPECT_NE(response.find(srv), std::string::npos);
  // The GETPORT call by UDP to the portmapper's port.
  const std::string call = be32(3) + be32(0) + be32(2) + be32(100000) + be32(2) + be32(3) + be32(0) +
                           be32(0) + be32(0) + be32(0) + be32(0x0607AF) + be32(1) + be32(6) + be32(0);
  EXPECT_EQ(client.exchange(call, portmapper),
            be32(3) + be32(1) + be32(0) + be32(0) + be32(0) + be32(0) + be32(static_cast<uint32_t>(core)));
}

}  // namespace
}  // namespace emulator::test
