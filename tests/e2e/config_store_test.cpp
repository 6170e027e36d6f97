// A logical name from the configuration store: the engine resolves it into the emulator's resource, the
// store's options (status checking, the battery-simulator output mode) and a default setup, which the
// driver applies at init and again at mrvKT5810_ResetWithDefaults.
#include <cstdlib>
#include <string>

#include "emulator_session.h"
#include "ivi.h"  // the engine's status codes

namespace kt::test {
namespace {

class LogicalName : public EmulatorSession {
 protected:
  void SetUp() override {
    EmulatorSession::SetUp();
    ASSERT_TRUE(store_.ready());
    store_.write(
        "[LogicalNames]\n"
        "E2EBattery = \"KT5810-E2E\"\n"
        "\n"
        "[DriverSessions.KT5810-E2E]\n"
        "SoftwareModule = \"mrvKT5810\"\n"
        "IOResourceDescriptor = \"" +
        emulator_->resource() +
        "\"\n"
        "QueryInstrStatus = true\n"
        "DriverSetup = \"OutputMode:BATTERY_SIMULATOR\"\n"
        "DefaultSetup = [\n"
        "  { Attribute = \"MRVKT5810_ATTR_BATT_TOTAL_CAPACITY\", Channel = \"CH1\", Value = 7.5 },\n"
        "  { Attribute = \"MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE\", Channel = \"CH1\", Value = 0.05 "
        "},\n"
        "  { Attribute = \"MRVKT5810_ATTR_BATT_TOTAL_CAPACITY\", Channel = \"CH2\", Value = 12.5 },\n"
        "]\n");
  }
  TempConfigStore store_;
};

TEST_F(LogicalName, InitAndResetWithDefaultsApplyTheStoreEntriesOnTheirChannels) {
  control_->command("*RST;:OUTP:MOD 0");
  ASSERT_EQ(mrvKT5810_init("E2EBattery", VI_TRUE, VI_TRUE, &vi_), 0) << errorText(0);
  // The default setup's writes are the last thing init sends: no status query follows them.
  syncDriver(vi_);
  EXPECT_EQ(control_->query("OUTP:MOD?"), "1");
  EXPECT_EQ(channelQuery(1, "BATT:CAP?"), "7.5");
  EXPECT_EQ(channelQuery(1, "BATT:ESR?"), "0.05");
  EXPECT_EQ(channelQuery(2, "BATT:CAP?"), "12.5");
  // The store turned status checking on: a charge/discharge setting in this mode is reported at once.
  EXPECT_EQ(mrvKT5810_ConfigureSourceType(vi_, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC),
            MRVKT5810_ERROR_INSTRUMENT_STATUS);
  ViInt32 code = 0;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi_, &code, message), 0);
  EXPECT_EQ(code, -221);
  mrvKT5810_ClearError(vi_);

  // Reset alone restores the instrument's defaults; reset with defaults then applies the setup again.
  ASSERT_EQ(mrvKT5810_reset(vi_), 0) << errorText(vi_);
  EXPECT_EQ(channelQuery(1, "BATT:CAP?"), "0");
  EXPECT_EQ(channelQuery(2, "BATT:CAP?"), "0");
  control_->command("CHAN 1;:BATT:ESR 1.0");
  ASSERT_EQ(mrvKT5810_ResetWithDefaults(vi_), 0) << errorText(vi_);
  syncDriver(vi_);
  EXPECT_EQ(channelQuery(1, "BATT:CAP?"), "7.5");
  EXPECT_EQ(channelQuery(1, "BATT:ESR?"), "0.05");
  EXPECT_EQ(channelQuery(2, "BATT:CAP?"), "12.5");
  EXPECT_EQ(control_->query("OUTP:MOD?"), "1");
}

TEST_F(LogicalName, UnknownNameIsTakenAsAResourceAndRefused) {
  ViSession vi = 0;
  EXPECT_LT(mrvKT5810_init("E2EBatteryMissing", VI_TRUE, VI_FALSE, &vi), 0);
  EXPECT_EQ(vi, 0u);
}

// The store of SetUp with one more logical name that leads nowhere: only that name is refused, with the
// store's file and line; the good name and a plain resource open as before.
TEST_F(LogicalName, OneBrokenEntryStopsOnlyTheNameThatLeadsToIt) {
  const std::string file = store_.path();
  store_.write(
      "[LogicalNames]\n"
      "E2EBattery = \"KT5810-E2E\"\n"
      "Broken = \"Nowhere\"\n"
      "\n"
      "[DriverSessions.KT5810-E2E]\n"
      "SoftwareModule = \"mrvKT5810\"\n"
      "IOResourceDescriptor = \"" +
      emulator_->resource() + "\"\n");
  errorText(0);  // reading the thread's error record clears it
  ViSession vi = 0;
  EXPECT_EQ(mrvKT5810_InitWithOptions("Broken", VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            IVI_ERROR_INVALID_FILE_FORMAT);
  EXPECT_EQ(vi, 0u);
  const std::string refusal = errorText(0);
  EXPECT_NE(refusal.find(file + ":3: logical name 'Broken' refers to an unknown driver session 'Nowhere'"),
            std::string::npos)
      << refusal;

  ASSERT_EQ(mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            0)
      << errorText(0);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  control_->command("*RST;:OUTP:MOD 0");
  ASSERT_EQ(mrvKT5810_InitWithOptions("E2EBattery", VI_TRUE, VI_FALSE, "", &vi_), 0) << errorText(0);
  syncDriver(vi_);  // a round trip with the emulator the good name leads to
}

// A store that cannot be parsed at all (here nested 10 000 levels deep) refuses every logical name with
// its file and line, and still lets a plain resource open a simulated session.
TEST_F(LogicalName, AnUnreadableStoreRefusesNamesButNotPlainResources) {
  const std::string file = store_.path();
  std::string deep = "[LogicalNames]\nE2EBattery = \"KT5810-E2E\"\n";
  for (int i = 0; i < 10000; ++i) deep += "a.";
  store_.write(deep + "a = 1\n");
  errorText(0);
  ViSession vi = 0;
  EXPECT_EQ(mrvKT5810_InitWithOptions("E2EBattery", VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            IVI_ERROR_INVALID_FILE_FORMAT);
  const std::string refusal = errorText(0);
  EXPECT_NE(refusal.find(file + ":3: expected tables, arrays and dotted keys nested at most 32 deep"),
            std::string::npos)
      << refusal;
  ASSERT_EQ(mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            0)
      << errorText(0);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

}  // namespace
}  // namespace kt::test
