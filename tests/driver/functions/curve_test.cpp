// Battery curves: count limits, the range of each curve (the voltage curve against the channel's loaded or
// default limits), the exact command text, the parameter type before a capacity curve only when not
// cached, and the command area that is never sent cut.
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "function_case.h"

namespace kt::test {
namespace {

// Both areas report this same text, the one for the point list and the one for the whole command
// line, so the two refusals in Areas expect the same record.
constexpr const char* kBufferTooSmall =
    "Internal Error: Buffer size not enough. Error occurred while building curve string.";

// A harmless point for cases refused for another reason: 1.0 is inside the DCR range, and the
// array is not null, so a count of 0 or -1 or an unknown channel is what fails.
const ViReal64 kOne[] = {1.0};
// Both ends of the DCR range, which are allowed themselves; 0.0049 and 1.5001 below are refused.
const ViReal64 kDcrEnds[] = {0.005, 1.5};
// Spans the capacity range from end to end; 100.1 is refused below.
const ViReal64 kCapacity[] = {0.0, 50.0, 100.0};

// Callers pass data() of the result with a separate count, so the vector must outlive the call and
// hold at least that many points.
std::vector<ViReal64> Points(size_t count, ViReal64 value) {
  return std::vector<ViReal64>(count, value);
}

// 150 points whose list is `bigger` points of 27 characters and the rest of 26: with 29 of them the
// command line is exactly 4095 characters, the most its 4096-byte area holds.
std::vector<ViReal64> HugePoints(size_t bigger) {
  // 1e21 prints as 22 digits and ".000", 26 characters. 150 of these with 149 commas make 4049,
  // and the prefix "BATT:CURV 0,150," adds 16, giving 4065 before any point is made bigger.
  std::vector<ViReal64> points(150, 1e21);
  // Each 1e22 adds one digit, so 29 give 4094 characters, or 4095 with the line feed, and 30 give
  // 4096. `bigger` may not exceed 150, or the loop writes past the vector.
  for (size_t i = 0; i < bigger; ++i) points[i] = 1e22;
  return points;
}

// The line as "%.3f" prints the points in the C locale, whatever locale the test program runs under.
std::string CurveLine(int kind, const std::vector<ViReal64>& points) {
  // In the cases below kind 0 is voltage, 1 capacity, 2 discharge DCR and 3 charge DCR. The second
  // number is the count of points that follow.
  std::string line = "BATT:CURV " + std::to_string(kind) + "," + std::to_string(points.size()) + ",";
  // Must stay alive through the loop, since snprintf takes its decimal sign from the thread's
  // locale. A decimal comma would be indistinguishable from the commas between points.
  const CNumbers cNumbers;
  for (size_t i = 0; i < points.size(); ++i) {
    // Room for a comma, the number and the terminator. The longest number formatted here, 1e22,
    // takes 28 characters with its comma; snprintf would silently cut one that did not fit.
    char text[64];
    std::snprintf(text, sizeof text, "%s%.3f", i == 0 ? "" : ",", points[i]);
    line += text;
  }
  return line;
}

// Voltage limits far beyond any real instrument, so that point lists reach the size of their area.
void HugeVoltageLimit(ScriptedInstrument& instrument) {
  // The script runs before the session opens, so the limit is there to be loaded. It reaches CH1,
  // while CH2 keeps the default limits, so the Areas cases use CH1. With 1e30 as the limit, points
  // up to 1e25 pass the range check and size alone can refuse them.
  instrument.on("SPEC:VOLT:HIGH?", Reply::line("1e30"));
}

// 1.0 is valid for both the voltage and the DCR curves, so one full-length list serves both.
const std::vector<ViReal64> kFull = Points(150, 1.0);
const std::vector<ViReal64> kFitting = HugePoints(29);
const std::vector<ViReal64> kOneTooLong = HugePoints(30);
// 1e25 prints as 30 characters, so the list alone is 150 * 30 + 149 = 4649 characters, before any
// prefix is added.
const std::vector<ViReal64> kListTooLong = Points(150, 1e25);

using CurveTranscript = Transcript;
// Runs the Uploads and the Areas cases alike, each on a session of its own.
TEST_P(CurveTranscript, Matches) {
  run();
}

// The expected lines fix the order of the checks. A null pointer is refused first, even with the
// unknown channel CH9, then an unknown channel, both with nothing sent. Bad counts and bad points
// are refused after "CHAN n" but before the parameter type or the curve goes out.
INSTANTIATE_TEST_SUITE_P(
    Uploads, CurveTranscript,
    ::testing::Values(
        Case{"OnePointDischargeDcr",
             [](ViSession vi) {
               const ViReal64 points[] = {1.5};
               return mrvKT5810_UploadBatteryDischargeDCRCurve(vi, "CH1", 1, points);
             },
             0,
             {"CHAN 1", "BATT:CURV 2,1,1.500", "*ESR?"},
             kNoError},
        Case{"ChargeDcrEndsIncluded",
             [](ViSession vi) { return mrvKT5810_UploadBatteryChargeDCRCurve(vi, "CH3", 2, kDcrEnds); },
             0,
             {"CHAN 3", "BATT:CURV 3,2,0.005,1.500", "*ESR?"},
             kNoError},
        Case{"DischargeDcrBelowRange",
             [](ViSession vi) {
               // The bad point is the second, so checking the first alone would not do. 0.0049
               // would print as 0.005, a legal value, so the check must use the number itself and
               // not its rounded text.
               const ViReal64 points[] = {1.0, 0.0049};
               return mrvKT5810_UploadBatteryDischargeDCRCurve(vi, "CH1", 2, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Discharge DCR Curve")},
        Case{"ChargeDcrAboveRange",
             [](ViSession vi) {
               const ViReal64 points[] = {1.5001};
               return mrvKT5810_UploadBatteryChargeDCRCurve(vi, "CH1", 1, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Charge DCR Curve")},
        Case{"NotANumberIsOutOfRange",
             [](ViSession vi) {
               // Comparisons with NaN are false, so a test for "below the minimum or above the
               // maximum" would let it through; the range check has to demand that a point lies
               // inside.
               const ViReal64 points[] = {0.5, std::numeric_limits<ViReal64>::quiet_NaN()};
               return mrvKT5810_UploadBatteryChargeDCRCurve(vi, "CH1", 2, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Charge DCR Curve")},
        Case{"NoPoints",
             [](ViSession vi) { return mrvKT5810_UploadBatteryChargeDCRCurve(vi, "CH1", 0, kOne); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Number of Points")},
        Case{"NegativeCount",
             [](ViSession vi) { return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", -1, kOne); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Number of Points")},
        Case{"TooManyPoints",
             [](ViSession vi) {
               // The array really holds 151 points, and 1.0 is a valid capacity, so the count is
               // the sole reason for the refusal.
               const std::vector<ViReal64> points = Points(151, 1.0);
               return mrvKT5810_UploadBatteryCapacityCurve(vi, "CH1", 151, points.data());
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Number of Points")},
        Case{"MostPoints",
             [](ViSession vi) {
               return mrvKT5810_UploadBatteryDischargeDCRCurve(vi, "CH2", 150, kFull.data());
             },
             0,
             {"CHAN 2", CurveLine(2, kFull), "*ESR?"},
             kNoError},
        // The null check comes before the channel selection.
        Case{"NullPoints",
             [](ViSession vi) { return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 1, nullptr); },
             MRVKT5810_ERROR_NULL_POINTER,
             {},
             ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 4, "Null address for Voltage Curve")},
        Case{"NullCapacityPoints",
             [](ViSession vi) { return mrvKT5810_UploadBatteryCapacityCurve(vi, "CH9", 1, nullptr); },
             MRVKT5810_ERROR_NULL_POINTER,
             {},
             ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 4, "Null address for Capacity Curve")},
        Case{"UnknownChannel",
             [](ViSession vi) { return mrvKT5810_UploadBatteryChargeDCRCurve(vi, "CH4", 1, kOne); },
             kEngineStatus,
             {},
             ArgumentError(0, 2, "Channel Name")},
        // The parameter type goes out before the first capacity curve only.
        Case{"CapacitySetsTheParameterType",
             [](ViSession vi) { return mrvKT5810_UploadBatteryCapacityCurve(vi, "CH1", 3, kCapacity); },
             0,
             {"CHAN 1", "BATT:PARA 1", "BATT:CURV 1,3,0.000,50.000,100.000", "*ESR?"},
             kNoError},
        Case{"CachedParameterTypeIsSkipped",
             [](ViSession vi) { return mrvKT5810_UploadBatteryCapacityCurve(vi, "CH1", 3, kCapacity); },
             0,
             {"CHAN 1", "BATT:CURV 1,3,0.000,50.000,100.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, "CH1", 10.0); }},
        Case{"CapacityAboveRange",
             [](ViSession vi) {
               // The refusal comes before BATT:PARA is sent, so a refused capacity curve does not
               // change the parameter type. ConfigureBatteryInitialCapacityMode differs: it leaves
               // the type set when its value is refused.
               const ViReal64 points[] = {100.1};
               return mrvKT5810_UploadBatteryCapacityCurve(vi, "CH1", 1, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Capacity Curve")},
        Case{"PointsRoundedToThreeDecimals",
             [](ViSession vi) {
               // Shows rounding up (12.34567 to 12.346), a small value that becomes 0.000, and
               // padding (3.0 to 3.000). Rounding is not an error.
               const ViReal64 points[] = {12.34567, 0.0004, 3.0};
               return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 3, points);
             },
             0,
             {"CHAN 1", "BATT:CURV 0,3,12.346,0.000,3.000", "*ESR?"},
             kNoError},
        Case{"VoltageAtTheHighLimit",
             [](ViSession vi) {
               const ViReal64 points[] = {0.0, 1700.0};
               return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 2, points);
             },
             0,
             {"CHAN 1", "BATT:CURV 0,2,0.000,1700.000", "*ESR?"},
             kNoError},
        Case{"VoltageAboveTheHighLimit",
             [](ViSession vi) {
               // One thousandth over the limit, the smallest excess the command text can show.
               const ViReal64 points[] = {1700.001};
               return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 1, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Voltage Curve")},
        // CH1 holds the loaded limits, CH2 the defaults (0 to 1700).
        Case{"VoltageAgainstLoadedLimits",
             [](ViSession vi) {
               // 30.0 is within the default limits but above the scripted 20.0, so the loaded
               // limit must be the one that refuses it.
               const ViReal64 points[] = {30.0};
               return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 1, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Voltage Curve"),
             nullptr,
             [](ScriptedInstrument& instrument) { instrument.on("SPEC:VOLT:HIGH?", Reply::line("20.0")); }},
        Case{"VoltageAgainstDefaultLimits",
             [](ViSession vi) {
               // Same point and same script as the case before; the channel alone turns the
               // refusal into a success.
               const ViReal64 points[] = {30.0};
               return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH2", 1, points);
             },
             0,
             {"CHAN 2", "BATT:CURV 0,1,30.000", "*ESR?"},
             kNoError,
             nullptr,
             [](ScriptedInstrument& instrument) { instrument.on("SPEC:VOLT:HIGH?", Reply::line("20.0")); }},
        Case{"VoltageBelowTheLoadedLowLimit",
             [](ViSession vi) {
               // 0.5 would pass the default low limit of 0 but not the loaded 1.0, and again it is
               // the second point that fails.
               const ViReal64 points[] = {2.0, 0.5};
               return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 2, points);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Voltage Curve"),
             nullptr,
             [](ScriptedInstrument& instrument) { instrument.on("SPEC:VOLT:LOW?", Reply::line("1.0")); }}),
    CaseName);

// The areas: a command line of exactly 4095 characters goes out whole; one character more, or a point list
// beyond its own area, is refused and nothing but the channel selection is sent.
INSTANTIATE_TEST_SUITE_P(
    Areas, CurveTranscript,
    ::testing::Values(Case{"LineFillsItsArea",
                           [](ViSession vi) {
                             return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 150, kFitting.data());
                           },
                           0,
                           {"CHAN 1", CurveLine(0, kFitting), "*ESR?"},
                           kNoError,
                           nullptr,
                           HugeVoltageLimit},
                      Case{"LineOneCharacterTooLong",
                           [](ViSession vi) {
                             return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 150, kOneTooLong.data());
                           },
                           MRVKT5810_ERROR_INVALID_VALUE,
                           {"CHAN 1"},
                           CheckError(kBufferTooSmall),
                           nullptr,
                           HugeVoltageLimit},
                      Case{"ListBeyondItsArea",
                           [](ViSession vi) {
                             return mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 150, kListTooLong.data());
                           },
                           MRVKT5810_ERROR_INVALID_VALUE,
                           {"CHAN 1"},
                           CheckError(kBufferTooSmall),
                           nullptr,
                           HugeVoltageLimit}),
    CaseName);

// Guards the arithmetic behind HugePoints. If the prefix or number format changed, the Areas cases
// could miss the boundary they are meant to test, and this test would say so directly. CurveLine
// leaves out the line feed, hence the + 1.
TEST(CurveAreas, FittingLineIsTheLongestThatFits) {
  EXPECT_EQ(4095u, CurveLine(0, kFitting).size() + 1);  // with its line feed
  EXPECT_EQ(4096u, CurveLine(0, kOneTooLong).size() + 1);
}

// Simulated: checks run, the capacity upload sets the parameter type in the cache, nothing is sent.
using CurveSimulated = SimulatedSession;

TEST_F(CurveSimulated, ValidUploadsSucceedAndInvalidOnesAreStillRefused) {
  EXPECT_EQ(0, mrvKT5810_UploadBatteryCapacityCurve(vi, "CH2", 3, kCapacity));
  ViInt32 type = 0;
  // Reads the type on CH2, the channel of the upload. `type` starts at 0, so the 1 must come from
  // the session; it is the value that a live session sends as "BATT:PARA 1".
  ASSERT_EQ(0, Ivi_GetAttributeViInt32(vi, "CH2", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 0, &type));
  EXPECT_EQ(1, type);
  EXPECT_EQ(0, mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 150, kFull.data()));
  // kFull holds 150 points, so the count has to be refused before a 151st point is read.
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, mrvKT5810_UploadBatteryVoltageCurve(vi, "CH1", 151, kFull.data()));
  EXPECT_EQ(ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Number of Points"), TakeError(vi));
  const ViReal64 tooHigh[] = {1.6};
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, mrvKT5810_UploadBatteryDischargeDCRCurve(vi, "CH1", 1, tooHigh));
  EXPECT_EQ(ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Discharge DCR Curve"), TakeError(vi));
}

}  // namespace
}  // namespace kt::test
