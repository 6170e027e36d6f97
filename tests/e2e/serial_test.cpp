// The driver over a serial line: the emulator serves a pseudo-terminal beside its TCP port, and our VISA
// opens it by its device path (ASRL/dev/pts/N::INSTR). Both reach the one instrument, so the TCP control
// connection sees what the serial session did.
#include <string>

#include "emulator_session.h"

namespace kt::test {
namespace {

class Serial : public EmulatorSession {
 protected:
  static void SetUpTestSuite() { start({"--time-scale", "0", "--pty"}); }
};

TEST_F(Serial, SessionOverAPseudoTerminal) {
  ASSERT_FALSE(emulator_->ptyPath().empty());
  control_->command("*RST;*CLS;:OUTP:MOD 0;:CHAN 1;:EMUL:PACK:SOC 50");
  std::string resource = "ASRL" + emulator_->ptyPath() + "::INSTR";
  ASSERT_EQ(mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, VI_TRUE, "QueryInstrStatus=1", &vi_), 0)
      << resource << ": " << errorText(0);
  ViChar idn[256] = "";
  ASSERT_EQ(mrvKT5810_GetAttributeViString(vi_, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof idn, idn), 0);
  EXPECT_STREQ(idn, kIdn);
  ASSERT_EQ(mrvKT5810_ConfigureSourceType(vi_, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC), 0) << errorText(vi_);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi_, "CH1", 3.0), 0) << errorText(vi_);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeVoltageCondition(vi_, "CH1", 4.2, 4.2), 0) << errorText(vi_);
  ASSERT_EQ(mrvKT5810_SetOutputState(vi_, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON), 0) << errorText(vi_);
  EXPECT_EQ(channelQuery(1, "SOUR:CURR?"), "3");
  control_->command("EMUL:STEP 30");
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi_, "CH1"), 0) << errorText(vi_);
  ViReal64 time = 0, current = 0;
  mrvKT5810_FetchTime(vi_, "CH1", &time);
  mrvKT5810_FetchMeasurement(vi_, "CH1", MRVKT5810_VAL_MEASURE_CURRENT, &current);
  EXPECT_EQ(time, 30.0);
  EXPECT_EQ(current, 3.0);
  // The instrument error path works the same way over the serial line.
  EXPECT_EQ(mrvKT5810_ConfigureBatteryTotalCapacity(vi_, "CH1", 5.0), MRVKT5810_ERROR_INSTRUMENT_STATUS);
  ViInt32 code = 0;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi_, &code, message), 0);
  EXPECT_EQ(code, -221);
  EXPECT_STREQ(message, "Settings conflict");
}

}  // namespace
}  // namespace kt::test
