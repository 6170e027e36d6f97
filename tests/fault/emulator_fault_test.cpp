// The driver against the emulator binary with its injected faults armed from a control connection: a
// dropped, closed, truncated, garbled or delayed reply, and error bits in the event status register. A
// fault hits only the next reply, so each test also shows the session (or a new one) working afterwards.
#include <string>

#include "emulator_session.h"
#include "fault_session.h"

namespace kt5810::fault_test {
namespace {

using kt::test::kChargeDischarge;

class EmulatorFault : public kt::test::EmulatorSession {
 protected:
  // Arms a fault with a line that asks only EMUL: queries, so its own reply is spared.
  void arm(const std::string& fault, const std::string& expected) {
    ASSERT_EQ(control_->query("EMUL:FAUL:" + fault + ";:EMUL:FAUL?"), expected);
  }
  ViReal64 voltage() {
    ViReal64 value = -1.0;
    EXPECT_EQ(mrvKT5810_FetchMeasurement(vi_, "CH1", MRVKT5810_VAL_MEASURE_VOLTAGE, &value), 0);
    return value;
  }
  std::string measAll() { return channelQuery(1, "MEAS:ALL?"); }
};

TEST_F(EmulatorFault, DroppedReplyTimesOutAndTheSessionGoesOn) {
  ViSession vi = open(kChargeDischarge);
  arm("DROP", "DROP");
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), kTimeout);
  EXPECT_EQ(control_->query("EMUL:FAUL?"), "NONE");
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << kt::test::errorText(vi);
  EXPECT_GT(voltage(), 0.0);
}

TEST_F(EmulatorFault, ClosedConnectionIsReportedAndANewSessionWorks) {
  ViSession vi = open(kChargeDischarge);
  arm("CLOS", "CLOSE");
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), kConnectionLost);
  EXPECT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 1.0), kConnectionLost);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  vi_ = 0;
  vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << kt::test::errorText(vi);
}

TEST_F(EmulatorFault, TruncatedReplyTimesOutAndLeavesNothingBehind) {
  ViSession vi = open(kChargeDischarge);
  arm("TRUN", "TRUNCATE");
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), kTimeout);
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << kt::test::errorText(vi);
  EXPECT_GT(voltage(), 0.0);
}

TEST_F(EmulatorFault, GarbledRecordIsRefusedWithTheBytesShown) {
  ViSession vi = open(kChargeDischarge);
  // The clock is frozen, so the garbled reply is this one with its digits and separators replaced.
  std::string garbled = measAll();
  for (char& c : garbled) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') c = '#';
    if (c == ',' || c == ';') c = '~';
  }
  arm("GARB", "GARBLE");
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), kUnexpectedResponse);
  ErrorRecord error = takeError(vi);
  EXPECT_EQ(error.primary, kUnexpectedResponse);
  EXPECT_EQ(error.elaboration,
            "Command: MEAS:ALL?<LF>, Response: " + garbled + "<LF>, Scan format: " + kMeasAllFormat);
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << kt::test::errorText(vi);
}

TEST_F(EmulatorFault, DelayedReplyWithinTheTimeoutIsTaken) {
  ViSession vi = open(kChargeDischarge);
  arm("DEL 300", "DELAY");
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << kt::test::errorText(vi);
  EXPECT_GT(voltage(), 0.0);
}

TEST_F(EmulatorFault, ErrorBitsFailTheNextCheckOnly) {
  ViSession vi = open(kChargeDischarge);
  for (int bits : {4, 8, 16, 32}) {
    ASSERT_EQ(control_->query("EMUL:ESR " + std::to_string(bits) + ";:EMUL:FAUL?"), "NONE");
    EXPECT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH2", bits / 4.0), kInstrumentStatus) << bits;
    EXPECT_EQ(takeError(vi).primary, kInstrumentStatus);
    // "*ESR?" cleared the register, so the next check passes.
    EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH2"), 0) << bits;
  }
  EXPECT_EQ(channelQuery(2, "SOUR:CURR?"), "8");
}

}  // namespace
}  // namespace kt5810::fault_test
