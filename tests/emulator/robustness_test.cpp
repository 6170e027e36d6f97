// Untrusted input and awkward clients: over-long lines, binary garbage, a client gone mid-line, one that
// never reads; and the faults injected by EMUL:FAULT. Other clients must keep being served throughout.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <random>
#include <thread>

#include "emulator_peer.h"

namespace emulator::test {
namespace {

const char kIdn[] = "Morvale,KT5810,EMU00001,1.00";

class RobustnessTest : public ::testing::Test {
 protected:
  ServedInstrument served_;
  Client c_{served_.port()};
};

TEST_F(RobustnessTest, OverlongLineIsRefusedAndDiscardedUpToItsLineFeed) {
  // A query buried past the limit must not run: the whole line is skipped.
  c_.send(std::string(3 * Session::kMaxLine, 'X') + ";*IDN?\n*IDN?\n");
  EXPECT_EQ(c_.readLine(), kIdn);
  EXPECT_EQ(c_.query("SYST:ERR?"), "-363,\"Input buffer overrun\"");
  EXPECT_EQ(c_.query("SYST:ERR?"), "0,\"No error\"");
  // A line just under the limit is still executed.
  std::string pad(Session::kMaxLine - 8, ' ');
  EXPECT_EQ(c_.query(pad + "*IDN?"), kIdn);
}

TEST_F(RobustnessTest, BinaryGarbageNeverStopsTheParser) {
  std::mt19937 rng(5810);
  std::string junk;
  for (int i = 0; i < 64 * 1024; ++i) {
    char b = static_cast<char>(rng() & 0xFF);
    junk += b == '?' ? '!' : b;  // no accidental queries, so the reply stream stays predictable
  }
  c_.send(junk + "\n*CLS\n");
  EXPECT_EQ(c_.query("*IDN?"), kIdn);
  Client other(served_.port());
  EXPECT_EQ(other.query("*IDN?"), kIdn);
}

TEST_F(RobustnessTest, ClientGoneMidLineLeavesNoTrace) {
  // Each leaves a whole line, which runs, and a partial one, which must not.
  {
    Client gone(served_.port());
    gone.send("SOUR:CURR 1\nSOUR:VOLT 5.000;SOUR:CURR");  // then the connection ends
  }
  {
    Client reset(served_.port());
    reset.send("SOUR:POW 2\nSOUR:VOLT 6");
    linger l{1, 0};  // close with a reset instead of a FIN
    setsockopt(reset.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // Wait until the server has taken both clients' bytes.
  std::string seen;
  for (int i = 0; i < 500 && seen != "1;2"; ++i) seen = c_.query("SOUR:CURR?;POW?");
  EXPECT_EQ(seen, "1;2");
  EXPECT_EQ(c_.query("SOUR:VOLT?"), "0");
  EXPECT_EQ(c_.query("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(RobustnessTest, ClientThatNeverReadsDoesNotBlockOthers) {
  Client hog(served_.port());
  // Queue queries without reading a byte until the kernel buffers between us are full.
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += "MEAS:ALL?\n";
  size_t sent = 0;
  for (int i = 0; i < 2000; ++i) {
    ssize_t n = ::send(hog.fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_GT(sent, Server::kMaxBacklog);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c_.query("*IDN?"), kIdn);
  // Once it does read, it gets whole replies.
  EXPECT_EQ(splitFields(hog.readLine()).size(), 21u);
}

TEST_F(RobustnessTest, ManyClientsShareOneInstrument) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<Client>(served_.port()));
  for (int i = 0; i < 10; ++i)
    clients[i]->send("CHAN " + std::to_string(i % 3 + 1) + ";:SOUR:VOLT " + std::to_string(i) +
                     ";:SOUR:VOLT?\n");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(clients[i]->readLine(), std::to_string(i));
}

TEST_F(RobustnessTest, EachLineRunsWholeBetweenOtherClientsLines) {
  // Two clients select their channel and set it in one line, interleaved as fast as they can: since a
  // line is never split by another client's, each setting lands on its own channel.
  Client a(served_.port());
  Client b(served_.port());
  std::string lineA, lineB;
  for (int i = 0; i < 300; ++i) {
    lineA += "CHAN 2;:SOUR:VOLT " + std::to_string(i) + "\n";
    lineB += "CHAN 3;:SOUR:VOLT " + std::to_string(1000 + i) + "\n";
  }
  std::thread other([&] { b.send(lineB + "*OPC?\n"); });
  a.send(lineA + "*OPC?\n");
  other.join();
  EXPECT_EQ(a.readLine(), "1");
  EXPECT_EQ(b.readLine(), "1");
  EXPECT_EQ(c_.query("CHAN 2;:SOUR:VOLT?"), "299");
  EXPECT_EQ(c_.query("CHAN 3;:SOUR:VOLT?"), "1299");
  EXPECT_EQ(c_.query("CHAN 1;:SOUR:VOLT?"), "0");
}

TEST_F(RobustnessTest, ClientsBeyondTheLimitAreTurnedAway) {
  std::vector<std::unique_ptr<Client>> clients;
  for (size_t i = 1; i < ServerOptions().maxConnections; ++i)
    clients.push_back(std::make_unique<Client>(served_.port()));
  for (auto& c : clients) EXPECT_EQ(c->query("*OPC?"), "1");
  Client extra(served_.port());
  EXPECT_TRUE(extra.closedWithin(3000));
  clients.pop_back();
  // The FIN of the closed client is queued before this query, so the server drops that client in the round
  // that answers it, before it accepts another.
  EXPECT_EQ(c_.query("*OPC?"), "1");
  Client next(served_.port());
  EXPECT_EQ(next.query("*OPC?"), "1");
  EXPECT_EQ(c_.query("*IDN?"), kIdn);
}

TEST_F(RobustnessTest, InjectedFaultsHitTheNextReplyOfAnyConnection) {
  Client control(served_.port());
  // Arms a fault from the control connection; its own EMUL query is spared and confirms the arming.
  auto arm = [&](const std::string& fault, const char* name) {
    control.send(fault + "\n");
    EXPECT_EQ(control.query("EMUL:FAUL?"), name);
  };
  arm("EMUL:FAUL:DEL 1000", "DELAY");
  c_.send("*IDN?\n");
  EXPECT_EQ(c_.readFor(200), "");
  EXPECT_EQ(c_.readLine(5000), kIdn);
  arm("EMUL:FAULT:DROP", "DROP");
  c_.send("*IDN?\n");
  EXPECT_EQ(c_.readFor(200), "");
  EXPECT_EQ(c_.query("*IDN?"), kIdn);
  arm("EMUL:FAUL:HANG", "HANG");
  c_.send("*IDN?\n");
  EXPECT_EQ(c_.readFor(200), "");
  EXPECT_EQ(c_.query("*IDN?"), kIdn);
  arm("EMUL:FAUL:TRUN", "TRUNCATE");
  c_.send("*IDN?\n");
  EXPECT_EQ(c_.readBytes(14), "Morvale,KT5810");
  EXPECT_EQ(c_.readFor(100), "");  // and nothing after it
  arm("EMUL:FAUL:GARB", "GARBLE");
  EXPECT_EQ(c_.query("*IDN?"), "Morvale~KT####~EMU#####~####");
  arm("EMUL:FAUL:DROP;:EMUL:FAUL:CLE", "NONE");
  EXPECT_EQ(c_.query("*IDN?"), kIdn);
  // ESR bits, as if the instrument had seen errors of its own.
  c_.query("*ESR?");
  control.send("EMUL:ESR 60\n");
  EXPECT_EQ(control.query("EMUL:FAUL?"), "NONE");
  EXPECT_EQ(c_.query("*ESR?"), "60");
  // Close: the connection ends instead of the reply; the others carry on.
  arm("EMUL:FAUL:CLOS", "CLOSE");
  c_.send("*IDN?\n");
  EXPECT_TRUE(c_.closedWithin(3000));
  EXPECT_EQ(control.query("*IDN?"), kIdn);
}

}  // namespace
}  // namespace emulator::test
