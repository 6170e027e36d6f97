// Every configuration and run-control function through the driver against the emulator, in both output
// modes: in its own mode a call succeeds and the instrument holds the value afterwards (read back on a
// control connection); in the other mode the instrument refuses the command (-221), the driver's status
// check finds the error bit and returns MRVKT5810_ERROR_INSTRUMENT_STATUS, and mrvKT5810_error_query reads
// the instrument's error.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emulator_session.h"

namespace kt::test {
namespace {

// Runs one ordered table of driver calls against the emulator in each of two output modes. The
// table holds, for a call, the mode that accepts it and the replies the instrument should then
// give. The test opens a driver session in the mode under test, walks the table and splits on
// whether the row belongs to that mode: accepted rows are checked by queries on the separate
// control connection, refused rows through the driver's error query. Instrument state carries over
// from row to row, so the order of the table is part of the test, and a failed status check ends
// the run.
enum class Mode { kChargeDischarge, kBatterySimulator, kBoth };

// One step of the walk. The same row serves both runs: its mode decides whether the call must
// succeed or be refused, and the expected replies are consulted only when it must succeed.
struct SettingCase {
  const char* what;
  // kBoth marks a call accepted in either mode. It is a marker for rows only and is not a mode a
  // session can be opened in.
  Mode mode;
  // The session is passed in because the table is built once while each run opens its own. The
  // lambdas therefore capture nothing; the curve arrays they use have static storage.
  std::function<ViStatus(ViSession)> call;
  // Replies are compared as exact text, so they must be written as the instrument formats them: a
  // level sent as 5.0 is expected back as "5", not "5.0". An empty list, as for ResetTimer, leaves
  // only the returned status to check.
  std::vector<std::pair<std::string, std::string>> expected;  // query on CH2 -> reply
};

// The upload rows pass the number of points by hand, so a change to the length of one of these
// arrays needs the same change in its row and in the expected counts.
const ViReal64 kCurve3[] = {3.0, 3.7, 4.2};
const ViReal64 kCapacity3[] = {0.0, 50.0, 100.0};
// The two DCR curves differ in length, 2 and 4 points, so a count stored under the wrong one of
// the two shows in the BATT:CURV:COUN? reply. Only the counts are read back, not the points.
const ViReal64 kDcr2[] = {0.05, 0.03};
const ViReal64 kDcr4[] = {0.06, 0.04, 0.03, 0.035};

// The channel the driver calls address. The test reads back with a literal 2 in channelQuery, so
// the two must change together.
#define CH "CH2"
// Rows run in order on one session, so a row may rely on the ones before it (a zeroed cutoff shows only
// after one was set).
const std::vector<SettingCase>& cases() {
  // Several rows have meaning only after earlier ones. ConfigureCCChargeCurrentLevel expects a
  // cutoff of 0 where the row before left 0.5, while ConfigureCVSourceCurrentLimit expects the
  // earlier 0.4 to survive. Switching over-voltage protection off passes -1.0 and still expects
  // the level 4.3 set before, so the level argument must have no effect then. CONTINUE reads back
  // as ON, and the timer state 2 must count as on. The curve counts grow from "3,0,0,0" to
  // "3,3,2,4", which fixes the upload order. Insert or move rows with this in mind.
  static const std::vector<SettingCase> rows = {
      {"ConfigureSourceType",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureSourceType(vi, CH, MRVKT5810_VAL_SOURCE_TYPE_CVS); },
       {{"SOUR:MOD?", "CVS"}}},
      {"ConfigureCVChargeCurrentCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVChargeCurrentCondition(vi, CH, 5.0, 0.5); },
       {{"SOUR:CURR?", "5"}, {"SOUR:CURR:CUTOFF?", "0.5"}}},
      {"ConfigureCCChargeCurrentLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, CH, 10.0); },
       {{"SOUR:CURR?", "10"}, {"SOUR:CURR:CUTOFF?", "0"}}},
      {"ConfigureCVDischargeCurrentCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVDischargeCurrentCondition(vi, CH, 6.0, 0.6); },
       {{"SOUR:CURR?", "6"}, {"SOUR:CURR:CUTOFF?", "0.6"}}},
      {"ConfigureCPChargeCurrentCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCPChargeCurrentCondition(vi, CH, 7.0); },
       {{"SOUR:CURR?", "7"}, {"SOUR:CURR:CUTOFF?", "0"}}},
      {"ConfigureCVChargeCurrentCondition again",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVChargeCurrentCondition(vi, CH, 5.5, 0.55); },
       {{"SOUR:CURR:CUTOFF?", "0.55"}}},
      {"ConfigureCCDischargeCurrentLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCCDischargeCurrentLevel(vi, CH, 11.0); },
       {{"SOUR:CURR?", "11"}, {"SOUR:CURR:CUTOFF?", "0"}}},
      {"ConfigureCVDischargeCurrentCondition again",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVDischargeCurrentCondition(vi, CH, 6.5, 0.65); },
       {{"SOUR:CURR:CUTOFF?", "0.65"}}},
      {"ConfigureCPDischargeCurrentCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCPDischargeCurrentCondition(vi, CH, 8.0); },
       {{"SOUR:CURR?", "8"}, {"SOUR:CURR:CUTOFF?", "0"}}},
      {"ConfigureCVChargeCurrentCondition third",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVChargeCurrentCondition(vi, CH, 4.0, 0.4); },
       {{"SOUR:CURR:CUTOFF?", "0.4"}}},
      {"ConfigureCVSourceCurrentLimit",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVSourceCurrentLimit(vi, CH, 3.5); },
       {{"SOUR:CURR?", "3.5"}, {"SOUR:CURR:CUTOFF?", "0.4"}}},
      {"ConfigureCCChargeVoltageCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, CH, 4.2, 4.1); },
       {{"SOUR:VOLT?", "4.2"}, {"SOUR:VOLT:CUTOFF?", "4.1"}}},
      {"ConfigureCVChargeVoltageLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVChargeVoltageLevel(vi, CH, 3.9); },
       {{"SOUR:VOLT?", "3.9"}, {"SOUR:VOLT:CUTOFF?", "0"}}},
      {"ConfigureCPChargeVoltageCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCPChargeVoltageCondition(vi, CH, 4.3, 4.25); },
       {{"SOUR:VOLT?", "4.3"}, {"SOUR:VOLT:CUTOFF?", "4.25"}}},
      {"ConfigureCVDischargeVoltageLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVDischargeVoltageLevel(vi, CH, 3.1); },
       {{"SOUR:VOLT?", "3.1"}, {"SOUR:VOLT:CUTOFF?", "0"}}},
      {"ConfigureCCDischargeVoltageCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCCDischargeVoltageCondition(vi, CH, 2.9, 3.0); },
       {{"SOUR:VOLT?", "2.9"}, {"SOUR:VOLT:CUTOFF?", "3"}}},
      {"ConfigureCVSourceVoltageLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVSourceVoltageLevel(vi, CH, 12.5); },
       {{"SOUR:VOLT?", "12.5"}, {"SOUR:VOLT:CUTOFF?", "3"}}},
      {"ConfigureCPDischargeVoltageCondition",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCPDischargeVoltageCondition(vi, CH, 2.8, 3.05); },
       {{"SOUR:VOLT?", "2.8"}, {"SOUR:VOLT:CUTOFF?", "3.05"}}},
      {"ConfigureCCChargePowerLimit",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCCChargePowerLimit(vi, CH, 100.0); },
       {{"SOUR:POW?", "100"}}},
      {"ConfigureCVChargePowerLimit",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVChargePowerLimit(vi, CH, 200.0); },
       {{"SOUR:POW?", "200"}}},
      {"ConfigureCPChargePowerLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCPChargePowerLevel(vi, CH, 300.0); },
       {{"SOUR:POW?", "300"}}},
      {"ConfigureCCDischargePowerLimit",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCCDischargePowerLimit(vi, CH, 110.0); },
       {{"SOUR:POW?", "110"}}},
      {"ConfigureCVDischargePowerLimit",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCVDischargePowerLimit(vi, CH, 210.0); },
       {{"SOUR:POW?", "210"}}},
      {"ConfigureCPDischargePowerLevel",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCPDischargePowerLevel(vi, CH, 310.0); },
       {{"SOUR:POW?", "310"}}},
      {"ConfigureCutoffTime",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCutoffTime(vi, CH, 3600.0); },
       {{"SOUR:TIME:CUTOFF?", "3600"}}},
      {"ConfigureCurrentSlewRate",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureCurrentSlewRate(vi, CH, 2.5); },
       {{"SOUR:CURR:SLEW?", "2.5"}}},
      {"ConfigureOverVoltageProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureOverVoltageProtection(vi, CH, VI_TRUE, 4.3); },
       {{"SOUR:VOLT:PROT:STAT?", "1"}, {"SOUR:VOLT:PROT?", "4.3"}}},
      {"ConfigureUnderVoltageProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureUnderVoltageProtection(vi, CH, VI_TRUE, 2.5); },
       {{"SOUR:VOLT:PROT:UND:STAT?", "1"}, {"SOUR:VOLT:PROT:UND?", "2.5"}}},
      {"ConfigureOverVoltageProtection off",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureOverVoltageProtection(vi, CH, VI_FALSE, -1.0); },
       {{"SOUR:VOLT:PROT:STAT?", "0"}, {"SOUR:VOLT:PROT?", "4.3"}}},
      {"ConfigurePositiveDeltaVoltageProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigurePositiveDeltaVoltageProtection(vi, CH, 0.5); },
       {{"SOUR:VOLT:PROT:DELT?", "0.5"}}},
      {"ConfigureNegativeDeltaVoltageProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureNegativeDeltaVoltageProtection(vi, CH, 0.4); },
       {{"SOUR:VOLT:PROT:DELT:UND?", "0.4"}}},
      {"ConfigureOverCurrentProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureOverCurrentProtection(vi, CH, 20.0); },
       {{"SOUR:CURR:PROT?", "20"}}},
      {"ConfigurePositiveDeltaCurrentProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigurePositiveDeltaCurrentProtection(vi, CH, 2.0); },
       {{"SOUR:CURR:PROT:DELT?", "2"}}},
      {"ConfigureNegativeDeltaCurrentProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureNegativeDeltaCurrentProtection(vi, CH, 1.5); },
       {{"SOUR:CURR:PROT:DELT:UND?", "1.5"}}},
      {"ConfigureOverCapacityProtection",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_ConfigureOverCapacityProtection(vi, CH, 50.0); },
       {{"AH:PROT?", "50"}}},
      {"SetOutputState ON",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_SetOutputState(vi, CH, MRVKT5810_VAL_OUTPUT_STATE_ON); },
       {{"OUTP?", "ON"}}},
      {"SetOutputState PAUSE",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_SetOutputState(vi, CH, MRVKT5810_VAL_OUTPUT_STATE_PAUSE); },
       {{"OUTP?", "PAUSE"}}},
      {"SetOutputState CONTINUE",
       Mode::kChargeDischarge,
       [](ViSession vi) { return mrvKT5810_SetOutputState(vi, CH, MRVKT5810_VAL_OUTPUT_STATE_CONTINUE); },
       {{"OUTP?", "ON"}}},
      {"SetTimerState off",
       Mode::kBoth,
       [](ViSession vi) { return mrvKT5810_SetTimerState(vi, CH, VI_FALSE); },
       {{"PROC:TIME:STAT?", "OFF"}}},
      {"SetTimerState on",
       Mode::kBoth,
       [](ViSession vi) { return mrvKT5810_SetTimerState(vi, CH, 2); },
       {{"PROC:TIME:STAT?", "ON"}}},
      {"ResetTimer", Mode::kBoth, [](ViSession vi) { return mrvKT5810_ResetTimer(vi, CH); }, {}},
      {"ClearProtection", Mode::kBoth, [](ViSession vi) { return mrvKT5810_ClearProtection(vi, CH); }, {}},
      {"SetOutputState OFF",
       Mode::kBoth,
       [](ViSession vi) { return mrvKT5810_SetOutputState(vi, CH, MRVKT5810_VAL_OUTPUT_STATE_OFF); },
       {{"OUTP?", "OFF"}}},

      {"ConfigureBatteryTotalCapacity",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryTotalCapacity(vi, CH, 5.0); },
       {{"BATT:CAP?", "5"}}},
      {"ConfigureBatteryChargeStateVoltage",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, CH, 4.2, 3.0); },
       {{"BATT:VH?", "4.2"}, {"BATT:VL?", "3"}}},
      {"ConfigureBatteryInitialVoltageMode",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialVoltageMode(vi, CH, 3.7); },
       {{"BATT:INIT?", "1"}, {"BATT:INIT:VOLT?", "3.7"}, {"BATT:PARA?", "0"}}},
      {"ConfigureBatteryInitialCapacityMode",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, CH, 40.0); },
       {{"BATT:INIT?", "0"}, {"BATT:PARA?", "1"}, {"BATT:INIT:CAP?", "40"}}},
      {"ConfigureBatteryOverCurrentProtection",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryOverCurrentProtection(vi, CH, 10.0); },
       {{"BATT:OCP?", "10"}}},
      {"ConfigureBatteryInternalResistance",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryInternalResistance(vi, CH, 0.05); },
       {{"BATT:ESR?", "0.05"}}},
      {"ConfigureBatterySOCWarningLimit",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatterySOCWarningLimit(vi, CH, 90.0, 10.0); },
       {{"BATT:BCH?", "90"}, {"BATT:BCL?", "10"}}},
      {"ConfigureBatteryVoltageWarningLimit",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageWarningLimit(vi, CH, 4.1, 3.2); },
       {{"BATT:BVH?", "4.1"}, {"BATT:BVL?", "3.2"}}},
      {"ConfigureBatteryEfficiency",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryEfficiency(vi, CH, 98.0, 97.0); },
       {{"BATT:EFFCHG?", "98"}, {"BATT:EFFDSG?", "97"}}},
      {"ConfigureBatterySOCProtectionLimit",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatterySOCProtectionLimit(vi, CH, 99.0, 1.0); },
       {{"BATT:BOH?", "99"}, {"BATT:BOL?", "1"}}},
      {"ConfigureBatteryVoltageProtectionLimit",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi, CH, 4.25, 2.9); },
       {{"BATT:VOH?", "4.25"}, {"BATT:VOLP?", "2.9"}}},
      {"ConfigureBatteryVoltageSlewRate",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageSlewRate(vi, CH, 1.5); },
       {{"BATT:VOLT:SLEW?", "1.5"}}},
      {"UploadBatteryVoltageCurve",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_UploadBatteryVoltageCurve(vi, CH, 3, kCurve3); },
       {{"BATT:CURV:COUN?", "3,0,0,0"}}},
      {"UploadBatteryCapacityCurve",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_UploadBatteryCapacityCurve(vi, CH, 3, kCapacity3); },
       {{"BATT:CURV:COUN?", "3,3,0,0"}}},
      {"UploadBatteryDischargeDCRCurve",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_UploadBatteryDischargeDCRCurve(vi, CH, 2, kDcr2); },
       {{"BATT:CURV:COUN?", "3,3,2,0"}}},
      {"UploadBatteryChargeDCRCurve",
       Mode::kBatterySimulator,
       [](ViSession vi) { return mrvKT5810_UploadBatteryChargeDCRCurve(vi, CH, 4, kDcr4); },
       {{"BATT:CURV:COUN?", "3,3,2,4"}}},
      {"SetBatteryOutputState ON",
       Mode::kBatterySimulator,
       [](ViSession vi) {
         // The battery output has its own query, which answers with a number where OUTP? answers
         // with a word: 1 for on here, 2 for pause in the next row.
         return mrvKT5810_SetBatteryOutputState(vi, CH, MRVKT5810_VAL_BATT_OUTPUT_STATE_ON);
       },
       {{"BATT:OUTP?", "1"}}},
      {"SetBatteryOutputState PAUSE",
       Mode::kBatterySimulator,
       [](ViSession vi) {
         // Follows the ON row, so in the battery simulator run the output has already been
         // switched on. The last row then switches it off through the general SetOutputState,
         // which both modes accept with OFF, though ON, PAUSE and CONTINUE are expected to be
         // refused in this mode.
         return mrvKT5810_SetBatteryOutputState(vi, CH, MRVKT5810_VAL_BATT_OUTPUT_STATE_PAUSE);
       },
       {{"BATT:OUTP?", "2"}}},
      {"SetOutputState OFF ends the battery output",
       Mode::kBoth,
       [](ViSession vi) { return mrvKT5810_SetOutputState(vi, CH, MRVKT5810_VAL_OUTPUT_STATE_OFF); },
       {{"OUTP?", "OFF"}}},
  };
  // The table is a function-local static, built on the first call and kept until the program ends,
  // so the reference stays valid and both runs read the same rows.
  return rows;
}
#undef CH

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one EmulatorSession already supplies.
class Settings : public EmulatorSession, public ::testing::WithParamInterface<Mode> {};

// Rows of the other mode are called too, not skipped, so a command the instrument wrongly accepts
// fails the test just as a wrongly refused one does.
TEST_P(Settings, EveryFunctionReachesTheInstrumentInItsOwnModeOnly) {
  const Mode sessionMode = GetParam();
  // Anything but kChargeDischarge opens the battery simulator, which is why kBoth must not be
  // given as a parameter.
  ViSession vi = open(sessionMode == Mode::kChargeDischarge ? kChargeDischarge : kBatterySimulator);
  ASSERT_NE(vi, 0u);
  // Asks the instrument itself which mode it is in before relying on it. With the wrong mode the
  // rows below would fail for a reason that has nothing to do with the calls they name.
  EXPECT_EQ(control_->query("OUTP:MOD?"), sessionMode == Mode::kChargeDischarge ? "0" : "1");
  for (const auto& row : cases()) {
    // Adds the row's name to failures reported until the end of this iteration; without it they
    // would all point at the same few lines.
    SCOPED_TRACE(row.what);
    ViStatus status = row.call(vi);
    // In the charge/discharge run, for example, "ConfigureCutoffTime" and "ResetTimer" take this
    // branch and "ConfigureBatteryEfficiency" takes the other.
    if (row.mode == Mode::kBoth || row.mode == sessionMode) {
      // Fatal, unlike the value checks below, because later rows may build on what this call sets.
      // errorText is evaluated only if the assertion fails.
      ASSERT_EQ(status, 0) << errorText(vi);
      // Not fatal, so when a call sets two values and both are wrong, both are reported, each with
      // its query.
      for (const auto& [query, reply] : row.expected) EXPECT_EQ(channelQuery(2, query), reply) << query;
    } else {
      ASSERT_EQ(status, MRVKT5810_ERROR_INSTRUMENT_STATUS) << errorText(vi);
      ViInt32 code = 0;
      // The driver call is given no buffer length, so the array must be large enough for whatever
      // message it writes.
      ViChar message[256] = "";
      // Takes one error from the instrument. The loop below reads on until the queue reports no
      // error, so that a refusal left by this row can't be mistaken for one caused by the next.
      ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
      EXPECT_EQ(code, -221);
      // The driver hands over code and text apart and without the quotes, while the raw replies in
      // the loop below hold both in one string.
      EXPECT_STREQ(message, "Settings conflict");
      // A call that sent two settings left a second refusal of the same kind behind.
      for (std::string e = control_->query("SYST:ERR?"); e != "0,\"No error\"";
           e = control_->query("SYST:ERR?"))
        ASSERT_EQ(e, "-221,\"Settings conflict\"");
    }
  }
}

// Each value makes a separate test with its own fixture object, so the session opened for one mode
// is not reused for the other.
INSTANTIATE_TEST_SUITE_P(OutputModes, Settings,
                         ::testing::Values(Mode::kChargeDischarge, Mode::kBatterySimulator),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           // The returned text ends the test's name, in place of the default
                           // index, and can be used in a filter. GoogleTest needs these names to
                           // be unique and free of spaces and punctuation.
                           return info.param == Mode::kChargeDischarge ? std::string("ChargeDischarge")
                                                                       : std::string("BatterySimulator");
                         });

}  // namespace
}  // namespace kt::test
