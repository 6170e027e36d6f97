// Every exported function that takes a channel name, called with a name the session does not have, an
// empty name and a null one on a live session: the call is refused, nothing reaches the instrument, and
// the error record (read through mrvKT5810_GetError) names the channel argument at position 2. The
// accessors on per-channel settings are the exception for the empty and the null name: refused with no
// record at all.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_session.h"

namespace kt::test {
namespace {

using ChannelCall = std::function<ViStatus(ViSession, ViConstString)>;

struct ChannelCase {
  const char* name;
  ChannelCall call;
  bool recorded = true;  // false: a refused name leaves no record
};

// The accessors on per-channel settings record no error of their own: an empty name is refused at once and
// the engine's refusal of an unknown one is returned as it is.
ChannelCase Unrecorded(ChannelCase c) {
  c.recorded = false;
  return c;
}

// GoogleTest appends this to the test's name, as in
// Source/BadChannel.IsRecordedAtPositionTwoAndNothingIsSent/ConfigureSourceType. The result must
// therefore be unique within one instantiation and made of letters, digits and underscores only.
std::string CaseName(const ::testing::TestParamInfo<ChannelCase>& info) {
  return info.param.name;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChannelCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ChannelCase& c, std::ostream* os) {
  *os << c.name;
}

// The description mrvKT5810_GetError gives for a refused channel name.
std::string ChannelDescription(ViStatus primary) {
  // Positions count from 1 with the session, which makes the channel name argument 2 in every call
  // of the tables.
  const ViStatus secondary = Ivi_ParamPositionError(2);
  char text[1024];
  // The cast to unsigned makes a negative status print as its eight-digit bit pattern, the form
  // GetError uses.
  std::snprintf(text, sizeof text, "Primary Error: (Hex 0x%08X) %s\nSecondary Error: (Hex 0x%08X) %s\n",
                static_cast<unsigned>(primary), statusText(primary).c_str(), static_cast<unsigned>(secondary),
                statusText(secondary).c_str());
  // The elaboration ends the text with no newline after it, unlike the two lines above. The
  // comparison is exact, so a newline added here would fail every case.
  return std::string(text) + "Elaboration: Channel Name";
}

// LiveSession supplies vi, open and sent, and WithParamInterface supplies GetParam. Each case gets
// a fresh fixture, but the three bad names within a case share one session.
class BadChannel : public LiveSession, public ::testing::WithParamInterface<ChannelCase> {
 protected:
  // Opens the session with status checking switched on, so a status query made by a refused call
  // would also show up among the sent lines.
  void SetUp() override { open("QueryInstrStatus=1"); }
};

TEST_P(BadChannel, IsRecordedAtPositionTwoAndNothingIsSent) {
  struct Name {
    ViConstString text;
    ViStatus status;
    bool recorded;
  };
  const bool recorded = GetParam().recorded;
  const Name names[] = {{"CH4", IVI_ERROR_UNKNOWN_CHANNEL_NAME, recorded},
                        {"", MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED, recorded},
                        {nullptr, MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED, recorded}};
  for (const Name& name : names) {
    SCOPED_TRACE(name.text == nullptr ? "null" : '"' + std::string(name.text) + '"');
    EXPECT_EQ(name.status, GetParam().call(vi, name.text));
    ViStatus code = 1;
    ViChar description[1024] = {};
    EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof description, description));
    EXPECT_EQ(name.recorded ? name.status : 0, code);
    EXPECT_EQ(name.recorded ? ChannelDescription(name.status) : "", description);
    EXPECT_EQ(kNoError, takeError(vi));  // GetError took the record
  }
  EXPECT_EQ(Lines{}, sent());
}

// Values every function accepts on a valid channel, so that only the name is wrong.
ViReal64 gOut[8];
// These objects are at namespace scope because the lambdas made by the macros have an empty
// capture list and can name only constants and objects of static storage. No test reads them back,
// so the cases can share them.
ViInt32 gCodes[3];
ViBoolean gFlag;
// One element, matching the count of 1 passed with it in the upload cases.
const ViReal64 kCurve[1] = {1.0};

// KT_CALL(FetchTime, gOut) becomes a case named "FetchTime" whose lambda calls
// mrvKT5810_FetchTime(vi, ch, gOut). The arguments are compiled against the real signature, so a
// changed parameter list shows up at build time.
#define KT_CALL(function, ...)                                                                          \
  ChannelCase {                                                                                         \
#function, [](ViSession vi, ViConstString ch) { return mrvKT5810_##function(vi, ch, __VA_ARGS__); } \
  }
// For functions that take only the session and the channel. KT_CALL with no further argument would
// leave a comma before the closing parenthesis, which does not compile.
#define KT_CALL0(function)                                                                 \
  ChannelCase {                                                                            \
#function, [](ViSession vi, ViConstString ch) { return mrvKT5810_##function(vi, ch); } \
  }

// The same fixture is instantiated once per group of functions. The first macro argument becomes
// the prefix of the test names and must differ between the groups.
INSTANTIATE_TEST_SUITE_P(
    Source, BadChannel,
    ::testing::Values(
        KT_CALL(ConfigureSourceType, MRVKT5810_VAL_SOURCE_TYPE_CCC),
        KT_CALL(ConfigureCCChargeCurrentLevel, 1.0), KT_CALL(ConfigureCCChargeVoltageCondition, 4.0, 4.0),
        KT_CALL(ConfigureCCChargePowerLimit, 10.0), KT_CALL(ConfigureCVChargeVoltageLevel, 4.0),
        KT_CALL(ConfigureCVChargeCurrentCondition, 2.0, 1.0), KT_CALL(ConfigureCVChargePowerLimit, 10.0),
        KT_CALL(ConfigureCPChargePowerLevel, 10.0), KT_CALL(ConfigureCPChargeVoltageCondition, 4.0, 4.0),
        KT_CALL(ConfigureCPChargeCurrentCondition, 2.0), KT_CALL(ConfigureCCDischargeCurrentLevel, 1.0),
        KT_CALL(ConfigureCCDischargeVoltageCondition, 3.0, 3.0),
        KT_CALL(ConfigureCCDischargePowerLimit, 10.0), KT_CALL(ConfigureCVDischargeVoltageLevel, 3.0),
        KT_CALL(ConfigureCVDischargeCurrentCondition, 2.0, 1.0),
        KT_CALL(ConfigureCVDischargePowerLimit, 10.0), KT_CALL(ConfigureCPDischargePowerLevel, 10.0),
        KT_CALL(ConfigureCPDischargeVoltageCondition, 3.0, 3.0),
        KT_CALL(ConfigureCPDischargeCurrentCondition, 2.0), KT_CALL(ConfigureCVSourceVoltageLevel, 4.0),
        KT_CALL(ConfigureCVSourceCurrentLimit, 2.0), KT_CALL(ConfigureCutoffTime, 10.0),
        KT_CALL(ConfigureCurrentSlewRate, 1.0)),
    CaseName);

// The over-voltage and under-voltage functions take an enable flag in front of the level; the
// others here take the level alone.
INSTANTIATE_TEST_SUITE_P(Protection, BadChannel,
                         ::testing::Values(KT_CALL(ConfigureOverVoltageProtection, VI_TRUE, 5.0),
                                           KT_CALL(ConfigureUnderVoltageProtection, VI_TRUE, 1.0),
                                           KT_CALL(ConfigurePositiveDeltaVoltageProtection, 1.0),
                                           KT_CALL(ConfigureNegativeDeltaVoltageProtection, 1.0),
                                           KT_CALL(ConfigureOverCurrentProtection, 5.0),
                                           KT_CALL(ConfigurePositiveDeltaCurrentProtection, 1.0),
                                           KT_CALL(ConfigureNegativeDeltaCurrentProtection, 1.0),
                                           KT_CALL(ConfigureOverCapacityProtection, 5.0)),
                         CaseName);

// Where a pair of limits differs, the higher one comes first, as in 90.0 and 10.0. The uploads
// pass a count that agrees with the length of kCurve, which leaves the name as the only wrong
// argument.
INSTANTIATE_TEST_SUITE_P(Battery, BadChannel,
                         ::testing::Values(KT_CALL(ConfigureBatteryTotalCapacity, 10.0),
                                           KT_CALL(ConfigureBatteryChargeStateVoltage, 4.0, 3.0),
                                           KT_CALL(ConfigureBatteryInitialCapacityMode, 5.0),
                                           KT_CALL(ConfigureBatteryInitialVoltageMode, 3.5),
                                           KT_CALL(ConfigureBatteryOverCurrentProtection, 5.0),
                                           KT_CALL(ConfigureBatteryInternalResistance, 0.01),
                                           KT_CALL(ConfigureBatterySOCWarningLimit, 90.0, 10.0),
                                           KT_CALL(ConfigureBatteryVoltageWarningLimit, 4.0, 3.0),
                                           KT_CALL(ConfigureBatteryEfficiency, 0.9, 0.9),
                                           KT_CALL(ConfigureBatterySOCProtectionLimit, 95.0, 5.0),
                                           KT_CALL(ConfigureBatteryVoltageProtectionLimit, 4.2, 2.8),
                                           KT_CALL(ConfigureBatteryVoltageSlewRate, 1.0),
                                           KT_CALL(UploadBatteryVoltageCurve, 1, kCurve),
                                           KT_CALL(UploadBatteryCapacityCurve, 1, kCurve),
                                           KT_CALL(UploadBatteryDischargeDCRCurve, 1, kCurve),
                                           KT_CALL(UploadBatteryChargeDCRCurve, 1, kCurve)),
                         CaseName);

// Setters, commands without arguments and fetches are mixed here. The fetches get real buffers,
// since a null one would be a second error in the same call.
INSTANTIATE_TEST_SUITE_P(OutputAndMeasurement, BadChannel,
                         ::testing::Values(KT_CALL(SetOutputState, MRVKT5810_VAL_OUTPUT_STATE_ON),
                                           KT_CALL(SetBatteryOutputState, MRVKT5810_VAL_BATT_OUTPUT_STATE_ON),
                                           KT_CALL(SetTimerState, VI_TRUE), KT_CALL0(ResetTimer),
                                           KT_CALL0(ClearProtection), KT_CALL0(InitiateMeasurement),
                                           KT_CALL(FetchOperationStatus, gCodes),
                                           KT_CALL(FetchOperationMode, gCodes), KT_CALL(FetchTime, gOut),
                                           KT_CALL(FetchTemeratureArray, gOut),
                                           ChannelCase{"FetchTemperatureArray",
                                                       [](ViSession vi, ViConstString ch) {
                                                         // Has the same form as a KT_CALL case. Its name
                                                         // differs by one letter from the
                                                         // FetchTemeratureArray case above, which is enough
                                                         // to keep the two test names distinct.
                                                         return mrvKT5810_FetchTemperatureArray(vi, ch, gOut);
                                                       }},
                                           KT_CALL(FetchMeasurement, MRVKT5810_VAL_MEASURE_VOLTAGE, gOut),
                                           KT_CALL(FetchAlarmStatus, gCodes),
                                           KT_CALL(FetchErrorArray, gCodes)),
                         CaseName);

// Two adjacent elements of gOut give each query two separate, non-null places for its results.
INSTANTIATE_TEST_SUITE_P(Specification, BadChannel,
                         ::testing::Values(KT_CALL(QueryVoltageSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryCurrentSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryPowerSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryCurrentSlewRateSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryBatteryVoltageSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryBatteryCurrentSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryBatteryResistanceSpecification, gOut, gOut + 1),
                                           KT_CALL(QueryBatteryVoltageProtectionSpecification, gOut,
                                                   gOut + 1),
                                           KT_CALL(QueryBatteryVoltageSlewRateSpecification, gOut, gOut + 1)),
                         CaseName);

// The accessors on the per-channel settings, one of each value type the settings have.
INSTANTIATE_TEST_SUITE_P(
    Accessors, BadChannel,
    ::testing::Values(
        Unrecorded(KT_CALL(GetAttributeViInt32, MRVKT5810_ATTR_SOURCE_TYPE, gCodes)),
        Unrecorded(KT_CALL(SetAttributeViInt32, MRVKT5810_ATTR_SOURCE_TYPE, 1)),
        Unrecorded(KT_CALL(CheckAttributeViInt32, MRVKT5810_ATTR_SOURCE_TYPE, 1)),
        Unrecorded(KT_CALL(GetAttributeViReal64, MRVKT5810_ATTR_VOLTAGE, gOut)),
        Unrecorded(KT_CALL(SetAttributeViReal64, MRVKT5810_ATTR_VOLTAGE, 4.0)),
        Unrecorded(KT_CALL(CheckAttributeViReal64, MRVKT5810_ATTR_VOLTAGE, 4.0)),
        Unrecorded(KT_CALL(GetAttributeViBoolean, MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, &gFlag)),
        Unrecorded(KT_CALL(SetAttributeViBoolean, MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, VI_TRUE)),
        Unrecorded(KT_CALL(CheckAttributeViBoolean, MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, VI_TRUE))),
    CaseName);

// A bad channel is reported before the arguments that follow it; with a good channel those keep their
// own records.
using FetchArguments = LiveSession;
// Each call carries one or more wrong arguments, and the record must name the leftmost. takeError
// follows every call, so each comparison sees the record of that call alone.
TEST_F(FetchArguments, ChannelFirstThenTypeThenPointer) {
  const ErrorRecord unknownChannel{IVI_ERROR_UNKNOWN_CHANNEL_NAME, Ivi_ParamPositionError(2), "Channel Name"};
  EXPECT_EQ(IVI_ERROR_UNKNOWN_CHANNEL_NAME, mrvKT5810_FetchTime(vi, "CH4", nullptr));
  EXPECT_EQ(unknownChannel, takeError(vi));
  // All three arguments after the session are wrong: the channel, type 6 and the null pointer.
  // Only the channel may be reported.
  EXPECT_EQ(IVI_ERROR_UNKNOWN_CHANNEL_NAME, mrvKT5810_FetchMeasurement(vi, "CH4", 6, nullptr));
  EXPECT_EQ(unknownChannel, takeError(vi));
  // With a good channel the check moves on to the pointer, which is argument 3 here because this
  // fetch has no type argument.
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_FetchErrorArray(vi, "CH1", nullptr));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(3),
                         "Null address for Error Status Array"}),
            takeError(vi));
  // Type 6 is refused at position 3 although the pointer at position 4 is null too.
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, mrvKT5810_FetchMeasurement(vi, "CH2", 6, nullptr));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_INVALID_VALUE, Ivi_ParamPositionError(3), "Measurement Type"}),
            takeError(vi));
  // Type 0 is accepted, so the null pointer is finally reached and reported at position 4.
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_FetchMeasurement(vi, "CH3", 0, nullptr));
  EXPECT_EQ(
      (ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(4), "Null address for Measurement"}),
      takeError(vi));
  EXPECT_EQ(Lines{}, sent());
}

// The correctly spelled name reads the same snapshot as the exported one.
using TemperatureAlias = LiveSession;
TEST_F(TemperatureAlias, ReadsTheSnapshotOfTheExportedFunction) {
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH2"));
  // The measurement is what talks to the instrument: it selects the channel, then queries. Reading
  // sent() here also removes these lines, so the check at the end sees only what the fetches add.
  EXPECT_EQ((Lines{"CHAN 2", "MEAS:ALL?"}), sent());
  ViReal64 spelled[8] = {};
  ViReal64 exported[8] = {};
  ASSERT_EQ(0, mrvKT5810_FetchTemperatureArray(vi, "CH2", spelled));
  ASSERT_EQ(0, mrvKT5810_FetchTemeratureArray(vi, "CH2", exported));
  const std::vector<ViReal64> expected = {25.0, 25.1, 25.2, 25.3, 25.4, 25.5, 25.6, 25.7};
  // The expected values are decimal literals that binary floating point cannot all hold exactly,
  // so a few units in the last place are tolerated.
  for (size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(expected[i], spelled[i]) << i;
  // Both buffers come from the same snapshot, so here the values must be exactly equal.
  EXPECT_EQ(std::vector<ViReal64>(exported, exported + 8), std::vector<ViReal64>(spelled, spelled + 8));
  // Neither fetch may send anything; they answer from what the measurement stored.
  EXPECT_EQ(Lines{}, sent());
}

}  // namespace
}  // namespace kt::test
