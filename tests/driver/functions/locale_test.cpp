// A program that sets a comma-decimal locale itself (setlocale(LC_ALL, "de_DE.UTF-8"), as many labs
// run): every number on the wire, every value read back and every text the driver composes is the same
// as in the C locale. Each test sets the locale for its own length and restores the one before.
#include <cstring>
#include <string>

#include "function_case.h"

namespace kt::test {
namespace {

class CommaDecimalProgram : public LiveSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(locale_.set()) << "this machine has no de_DE.UTF-8 (locale-gen it)";
    open(kCheckingOptions);
  }

 private:
  ProgramLocale locale_{"de_DE.UTF-8"};
};

TEST_F(CommaDecimalProgram, SettingsLeaveWithADecimalPoint) {
  ASSERT_EQ(0, mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 2.5));
  EXPECT_EQ((Lines{"CHAN 1", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 2.500", "*ESR?"}), sent());
  ASSERT_EQ(0, mrvKT5810_ConfigureCutoffTime(vi, "CH2", 58.6));
  EXPECT_EQ((Lines{"CHAN 2", "SOUR:TIME:CUTOFF 59", "*ESR?"}), sent());
  const ViReal64 points[] = {0.005, 1.25};
  ASSERT_EQ(0, mrvKT5810_UploadBatteryDischargeDCRCurve(vi, "CH3", 2, points));
  EXPECT_EQ((Lines{"CHAN 3", "BATT:CURV 2,2,0.005,1.250", "*ESR?"}), sent());
}

TEST_F(CommaDecimalProgram, RepliesReadBackWithTheirFractions) {
  open("Cache=0, QueryInstrStatus=1");
  instrument.on("SOUR:CURR?", Reply::line("2.5"));
  ViReal64 amps = 0.0;
  ASSERT_EQ(0, mrvKT5810_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, &amps));
  EXPECT_EQ(2.5, amps);
  EXPECT_EQ((Lines{"CHAN 1", "SOUR:CURR?"}), sent());
}

TEST_F(CommaDecimalProgram, BatterySimulatorSessionLoadsItsLimits) {
  close();
  instrument.on(kBattSpecQuery, Reply::line("1600.5,1.25,300,200000,350,1.4,0.01,1650,0.5,1640,0.4,1630,0.3,"
                                            "1620,0.2,1780,0.1,1770,0.05,160,0.002"));
  ASSERT_EQ(0, mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_FALSE, VI_FALSE,
                                         "DriverSetup=OutputMode:BATTERY_SIMULATOR", &vi));
  instrument.clearLines();
  ViReal64 max = 0.0;
  ViReal64 min = 0.0;
  ASSERT_EQ(0, mrvKT5810_QueryBatteryVoltageSpecification(vi, "CH1", &max, &min));
  EXPECT_EQ(1600.5, max);
  EXPECT_EQ(1.25, min);
  ASSERT_EQ(0, mrvKT5810_QueryBatteryVoltageSlewRateSpecification(vi, "CH1", &max, &min));
  EXPECT_EQ(160.0, max);
  EXPECT_EQ(0.002, min);
}

// The revision text prints its version numbers with "%.2f": the same bytes as in the C locale.
TEST_F(CommaDecimalProgram, RevisionTextIsTheCLocalesText) {
  ViChar inC[256] = {};
  ViChar instrRev[256] = {};
  {
    const ProgramLocale c("C");
    ASSERT_EQ(0, mrvKT5810_revision_query(vi, inC, instrRev));
  }
  ViChar driverRev[256] = {};
  ASSERT_EQ(0, mrvKT5810_revision_query(vi, driverRev, instrRev));
  EXPECT_STREQ(inC, driverRev);
  EXPECT_NE(nullptr, std::strstr(driverRev, ", Components: IVIEngine 20.00, VISA-Spec 5.70")) << driverRev;
  EXPECT_STREQ("1.00", instrRev);
}

}  // namespace
}  // namespace kt::test
