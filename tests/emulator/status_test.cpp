// Identity, the standard event status register after each class of error, the error queue, refused
// commands and the modal channel selection, all over TCP.
#include <gtest/gtest.h>

#include "emulator_peer.h"

namespace emulator::test {
namespace {

// Drives an emulated instrument with command lines over TCP and judges the outcome from its
// replies. Each test gets its own instrument and connection, so it starts in the power-on state
// with event bit 128 set. Errors are followed along two paths, the event bits read by *ESR? and
// the queue read by SYST:ERR?, and reading either one removes what it reports. The later tests
// pair setting commands with queries to see which state changed.
class StatusTest : public ::testing::Test {
 protected:
  ServedInstrument served_;
  // Must stay below served_: members are built in declaration order, and the client needs the port
  // of an existing server.
  Client c_{served_.port()};
};

TEST_F(StatusTest, IdentityAndPowerOnStatus) {
  EXPECT_EQ(c_.query("*IDN?"), "Morvale,KT5810,EMU00001,1.00");
  EXPECT_EQ(c_.query("*ESR?"), "128");  // power on
  EXPECT_EQ(c_.query("*ESR?"), "0");    // read and cleared
  EXPECT_EQ(c_.query("SYST:ERR?"), "0,\"No error\"");
  EXPECT_EQ(c_.query("*TST?"), "0");
  EXPECT_EQ(c_.query("*OPC?"), "1");
}

TEST_F(StatusTest, EachErrorClassSetsItsEventBitAndQueuesItsCode) {
  struct Case {
    std::string line;
    const char* error;
    int esr;
  };
  const Case cases[] = {
      {"FOO:BAR 1", "-113,\"Undefined header\"", 32},
      {"SOUR:VOLT$ 1", "-102,\"Syntax error\"", 32},
      {"SOUR:VOLT abc", "-104,\"Data type error\"", 32},
      {"*RST 1", "-108,\"Parameter not allowed\"", 32},
      {"SOUR:VOLT", "-109,\"Missing parameter\"", 32},
      {"SOUR:VOLT 1,2", "-108,\"Parameter not allowed\"", 32},
      {"SOUR:VOLT 1700.5", "-222,\"Data out of range\"", 16},
      {"SOUR:MOD FAST", "-224,\"Illegal parameter value\"", 16},
      {"BATT:CAP 10", "-221,\"Settings conflict\"", 16},
      {"OUTP:STAT PAUSE", "-221,\"Settings conflict\"", 16},
      {std::string(Session::kMaxLine + 10, 'A'), "-363,\"Input buffer overrun\"", 8},
      {"EMUL:ESR 8", "0,\"No error\"", 8},
  };
  // Drops the power-on bit; otherwise the first case would read 128 + 32 = 160 instead of 32.
  c_.query("*CLS;*ESR?");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line.substr(0, 40));
    c_.send(k.line + "\n");
    // Reading also clears the register, so the next case starts from zero.
    EXPECT_EQ(c_.query("*ESR?"), std::to_string(k.esr));
    EXPECT_EQ(c_.query("SYST:ERR?"), k.error);
    // A second read shows that the line queued no further error.
    EXPECT_EQ(c_.query("SYST:ERR?"), "0,\"No error\"");
  }
}

TEST_F(StatusTest, ReplyLargerThanTheOutputBoundIsAQueryError) {
  // Six input characters ask for a 28-character identity, so the reply outgrows the line. The loop
  // leaves room for the last six, which keeps the input itself under kMaxLine.
  std::string line;
  while (line.size() + 12 < Session::kMaxLine) line += "*IDN?;";
  c_.send(line + "*IDN?\n");
  EXPECT_EQ(c_.query("*ESR?"), std::to_string(128 | 4));
  EXPECT_EQ(c_.query("SYST:ERR?"), "-430,\"Query DEADLOCKED\"");
}

TEST_F(StatusTest, QueueKeepsOldestErrorsAndReportsOverflowLast) {
  for (int i = 0; i < kErrorQueueSize + 5; ++i) c_.send(i % 2 == 0 ? "NOPE\n" : "SOUR:VOLT -1\n");
  EXPECT_EQ(c_.query("SYST:ERR:COUN?"), std::to_string(kErrorQueueSize));
  // The oldest kErrorQueueSize - 1 entries survive in order of arrival; the last slot holds the
  // overflow entry.
  for (int i = 0; i < kErrorQueueSize - 1; ++i) {
    EXPECT_EQ(c_.query("SYST:ERR?"), i % 2 == 0 ? "-113,\"Undefined header\"" : "-222,\"Data out of range\"");
  }
  EXPECT_EQ(c_.query("SYST:ERR?"), "-350,\"Queue overflow\"");
  EXPECT_EQ(c_.query("SYST:ERR?"), "0,\"No error\"");
  // The overflow adds its own bit 8 to those of the two errors sent.
  EXPECT_EQ(c_.query("*ESR?"), std::to_string(128 | 32 | 16 | 8));
}

TEST_F(StatusTest, ClsClearsQueueAndEventsAndStbSummarisesThem) {
  c_.send("*ESE 61\nNOPE\n");
  EXPECT_EQ(c_.query("*ESE?"), "61");
  // 0x04 means the error queue is not empty. 0x20 follows from event bit 32, which the mask 61 =
  // 32 + 16 + 8 + 4 + 1 enables.
  EXPECT_EQ(c_.query("*STB?"), std::to_string(0x04 | 0x20));
  c_.send("*SRE 32\n");
  // The summary bit 0x40 joins once *SRE enables 0x20.
  EXPECT_EQ(c_.query("*STB?"), std::to_string(0x04 | 0x20 | 0x40));
  c_.send("*CLS\n");
  EXPECT_EQ(c_.query("*STB?"), "0");
  EXPECT_EQ(c_.query("SYST:ERR?"), "0,\"No error\"");
  c_.send("*OPC\n");
  EXPECT_EQ(c_.query("*ESR?"), "1");
}

TEST_F(StatusTest, RefusedCommandsLeaveStateUnchanged) {
  struct Case {
    const char* good;
    const char* bad;
    const char* query;
    const char* kept;
  };
  const Case cases[] = {
      {"SOUR:VOLT 4.200", "SOUR:VOLT 1700.001", "SOUR:VOLT?", "4.2"},
      {"SOUR:VOLT 4.200", "SOUR:VOLT -0.5", "SOUR:VOLT?", "4.2"},
      {"SOUR:CURR 10.000", "SOUR:CURR 400.5", "SOUR:CURR?", "10"},
      {"SOUR:CURR:SLEW 5.000", "SOUR:CURR:SLEW 0.0005", "SOUR:CURR:SLEW?", "5"},
      {"SOUR:TIME:CUTOFF 3600", "SOUR:TIME:CUTOFF 65536", "SOUR:TIME:CUTOFF?", "3600"},
      {"SOUR:MOD CVD", "SOUR:MOD 9", "SOUR:MOD?", "CVD"},
      {"SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:STAT MAYBE", "SOUR:VOLT:PROT:STAT?", "1"},
      {"AH:PROT 2.000", "AH:PROT -1.000", "AH:PROT?", "2"},
      {"CHAN 2", "CHAN 4", "CHAN?", "2"},
      {"OUTP:MOD 0", "OUTP:MOD 2", "OUTP:MOD?", "0"},
      {"*ESE 61", "*ESE 256", "*ESE?", "61"},
      {"SOUR:POW 100.000", "SOUR:POW 1,2", "SOUR:POW?", "100"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bad);
    c_.command(k.good);
    c_.send(std::string(k.bad) + "\n");
    EXPECT_NE(c_.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(c_.query(k.query), k.kept);
  }
  // A unit refused inside a line changes nothing itself; its neighbours still run.
  c_.send("SOUR:VOLT 3.000;SOUR:VOLT 9999;SOUR:CURR 1.000\n");
  // CURR? carries no path of its own and is taken under SOUR: from the query before it.
  EXPECT_EQ(c_.query("SOUR:VOLT?;CURR?"), "3;1");
  EXPECT_EQ(c_.query("SYST:ERR?"), "-222,\"Data out of range\"");
}

TEST_F(StatusTest, ChannelSelectionIsModalAndInstrumentWide) {
  c_.command("CHAN 2");
  c_.command("SOUR:CURR 3.000");
  c_.command("CHAN 3");
  c_.command("SOUR:CURR 7.000");
  EXPECT_EQ(c_.query("SOUR:CURR?"), "7");
  c_.command("CHAN 1");
  EXPECT_EQ(c_.query("SOUR:CURR?"), "0");
  c_.command("CHANNEL 2");
  EXPECT_EQ(c_.query("sour:curr?"), "3");
  // Another client shares the selection: it is the instrument's, not the connection's.
  Client other(served_.port());
  EXPECT_EQ(other.query("CHAN?"), "2");
  EXPECT_EQ(other.query("SOUR:CURR?"), "3");
  other.command("CHAN 3");
  // This client last chose channel 2, yet it now reads the 7 stored on channel 3.
  EXPECT_EQ(c_.query("SOUR:CURR?"), "7");
  // *RST restores the settings and selects the first channel again.
  c_.command("*RST");
  EXPECT_EQ(c_.query("CHAN?"), "1");
  c_.command("CHAN 3");
  EXPECT_EQ(c_.query("SOUR:CURR?"), "0");
}

}  // namespace
}  // namespace emulator::test
