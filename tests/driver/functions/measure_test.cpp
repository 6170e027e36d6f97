// Output, battery output, timer and protection-clear commands; the measurement snapshot with its record
// parse and scaling, the bad records, the simulated snapshot of each session's own generator, and the
// fetch functions' argument checks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "function_case.h"

namespace kt::test {
namespace {

// ---- Output and timer control ---------------------------------------------------------------------------

using OutputTranscript = Transcript;
// Transcript::run does the checking: it makes any earlier calls of the row, discards their lines
// and error record, then compares the wire lines, status and record of the one call under test.
// Rows marked kEngineStatus pass 0 as the expected primary because run puts the returned status
// there first.
TEST_P(OutputTranscript, Matches) {
  run();
}

// The expected lines also fix the order inside a call. A state outside the table is refused after
// "CHAN 1" has gone out, so neither the command nor "*ESR?" follows, while an unknown channel is
// refused before anything is sent. The last row fills the two callbacks with nullptr to reach esr:
// with 32 in the event status register the command still goes out, and the call then returns the
// instrument status error.
INSTANTIATE_TEST_SUITE_P(
    Commands, OutputTranscript,
    ::testing::Values(Case{"OutputContinue",
                           [](ViSession vi) { return mrvKT5810_SetOutputState(vi, "CH1", 3); },
                           0,
                           {"CHAN 1", "OUTP:STAT CONTINUE", "*ESR?"},
                           kNoError},
                      Case{"OutputPause",
                           [](ViSession vi) { return mrvKT5810_SetOutputState(vi, "CH2", 2); },
                           0,
                           {"CHAN 2", "OUTP:STAT PAUSE", "*ESR?"},
                           kNoError},
                      // Never cached: the same state is sent again.
                      Case{"OutputOnTwice",
                           [](ViSession vi) { return mrvKT5810_SetOutputState(vi, "CH3", 1); },
                           0,
                           {"CHAN 3", "OUTP:STAT ON", "*ESR?"},
                           kNoError,
                           [](ViSession vi) { mrvKT5810_SetOutputState(vi, "CH3", 1); }},
                      Case{"OutputStateAboveTable",
                           [](ViSession vi) { return mrvKT5810_SetOutputState(vi, "CH1", 4); },
                           kEngineStatus,
                           {"CHAN 1"},
                           ArgumentError(0, 3, "Output State")},
                      Case{"OutputStateBelowTable",
                           [](ViSession vi) { return mrvKT5810_SetOutputState(vi, "CH1", -1); },
                           kEngineStatus,
                           {"CHAN 1"},
                           ArgumentError(0, 3, "Output State")},
                      Case{"BatteryOutputTwice",
                           [](ViSession vi) { return mrvKT5810_SetBatteryOutputState(vi, "CH2", 2); },
                           0,
                           {"CHAN 2", "BATT:OUTP 2", "*ESR?"},
                           kNoError,
                           [](ViSession vi) { mrvKT5810_SetBatteryOutputState(vi, "CH2", 2); }},
                      Case{"BatteryOutputAboveTable",
                           [](ViSession vi) { return mrvKT5810_SetBatteryOutputState(vi, "CH2", 3); },
                           kEngineStatus,
                           {"CHAN 2"},
                           ArgumentError(0, 3, "Output State")},
                      Case{"TimerAnyNonZeroIsOn",
                           [](ViSession vi) { return mrvKT5810_SetTimerState(vi, "CH1", 2); },
                           0,
                           {"CHAN 1", "PROC:TIME:STAT ON", "*ESR?"},
                           kNoError},
                      Case{"TimerOff",
                           [](ViSession vi) { return mrvKT5810_SetTimerState(vi, "CH3", VI_FALSE); },
                           0,
                           {"CHAN 3", "PROC:TIME:STAT OFF", "*ESR?"},
                           kNoError},
                      Case{"TimerReset",
                           [](ViSession vi) { return mrvKT5810_ResetTimer(vi, "CH2"); },
                           0,
                           {"CHAN 2", "PROC:TIME:STAT CLEAR", "*ESR?"},
                           kNoError},
                      Case{"ProtectionClearTwice",
                           [](ViSession vi) { return mrvKT5810_ClearProtection(vi, "CH1"); },
                           0,
                           {"CHAN 1", "PROT:CLE", "*ESR?"},
                           kNoError,
                           [](ViSession vi) { mrvKT5810_ClearProtection(vi, "CH1"); }},
                      Case{"TimerUnknownChannel",
                           [](ViSession vi) { return mrvKT5810_SetTimerState(vi, "CH5", VI_TRUE); },
                           kEngineStatus,
                           {},
                           ArgumentError(0, 2, "Channel Name")},
                      Case{"ProtectionClearFindsAnError",
                           [](ViSession vi) { return mrvKT5810_ClearProtection(vi, "CH1"); },
                           MRVKT5810_ERROR_INSTRUMENT_STATUS,
                           {"CHAN 1", "PROT:CLE", "*ESR?"},
                           ErrorRecord{MRVKT5810_ERROR_INSTRUMENT_STATUS, 0, ""},
                           nullptr,
                           nullptr,
                           32}),
    CaseName);

using OutputSimulated = SimulatedSession;

// Simulation skips the instrument, not the argument checks.
TEST_F(OutputSimulated, ValidArgumentsSucceedWithoutAnInstrument) {
  EXPECT_EQ(0, mrvKT5810_SetOutputState(vi, "CH1", 1));
  EXPECT_EQ(0, mrvKT5810_SetBatteryOutputState(vi, "CH2", 0));
  EXPECT_EQ(0, mrvKT5810_SetTimerState(vi, "CH3", VI_TRUE));
  EXPECT_EQ(0, mrvKT5810_ResetTimer(vi, "CH1"));
  EXPECT_EQ(0, mrvKT5810_ClearProtection(vi, "CH2"));
  // This must come before the refused call below, which is expected to fail and would leave an
  // error of its own.
  EXPECT_EQ(kNoError, TakeError(vi));
  // State 4 lies one past the largest accepted state, 3, and the status must be negative in
  // simulation as on the wire.
  EXPECT_GT(0, mrvKT5810_SetOutputState(vi, "CH1", 4));
}

// ---- Measurement snapshot -------------------------------------------------------------------------------

struct Snapshot {
  // Field 1 of the record, an instrument code of 32 bits kept in a signed integer, so 4294967295
  // reads back as -1.
  ViInt32 operationStatus = 0;
  ViInt32 operationMode = 0;
  // Field 2 of the record times 10 and divided by 1000: 12345 becomes 123.45.
  ViReal64 time = 0.0;
  // Fields 4 to 11 of the record, each divided by 100: 2570 becomes 25.7. Before a channel's first
  // measurement they read 27.0.
  ViReal64 temperatures[8] = {};
  // Fields 12 to 17 of the record, stored without scaling; index 0 is the voltage.
  ViReal64 values[6] = {};  // by measurement type
  ViInt32 alarm = 0;
  // Fields 19 to 21 of the record; the alarm is field 18.
  ViInt32 errors[3] = {};
};

// Reads a channel's stored snapshot through the exported fetch calls. The checks are EXPECT and
// not ASSERT because a fatal GoogleTest assertion can only return from a void function, so after a
// failed fetch the remaining ones still run.
Snapshot fetch(ViSession vi, ViConstString channel) {
  Snapshot s;
  EXPECT_EQ(0, mrvKT5810_FetchOperationStatus(vi, channel, &s.operationStatus));
  EXPECT_EQ(0, mrvKT5810_FetchOperationMode(vi, channel, &s.operationMode));
  EXPECT_EQ(0, mrvKT5810_FetchTime(vi, channel, &s.time));
  EXPECT_EQ(0, mrvKT5810_FetchTemeratureArray(vi, channel, s.temperatures));
  // Types 0 to 5 are the whole valid range; the argument tests below show -1 and 6 refused.
  for (ViInt32 type = 0; type < 6; ++type)
    EXPECT_EQ(0, mrvKT5810_FetchMeasurement(vi, channel, type, &s.values[type]));
  EXPECT_EQ(0, mrvKT5810_FetchAlarmStatus(vi, channel, &s.alarm));
  EXPECT_EQ(0, mrvKT5810_FetchErrorArray(vi, channel, s.errors));
  return s;
}

// Vectors compare by content, where the raw arrays would compare as addresses. The comparison is
// exact, so callers write an expected value as the driver's own division, such as 2510.0 / 100.
void ExpectTemperatures(const Snapshot& s, const std::vector<ViReal64>& expected) {
  EXPECT_EQ(expected, std::vector<ViReal64>(s.temperatures, s.temperatures + 8));
}

class Measurement : public LiveSession {
 protected:
  // With status checking on, a measurement that succeeds ends in "*ESR?" and one that fails
  // earlier does not, so the sent lines show how far a call got.
  void SetUp() override { open(kCheckingOptions); }
};

TEST_F(Measurement, SampleRecordScaledIntoEveryAttribute) {
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH2"));
  EXPECT_EQ((Lines{"CHAN 2", "MEAS:ALL?", "*ESR?"}), sent());
  Snapshot s = fetch(vi, "CH2");
  EXPECT_EQ(Lines{}, sent());  // the fetches never reach the instrument
  EXPECT_EQ(0, s.operationStatus);
  EXPECT_EQ(MRVKT5810_VAL_OPERATION_MODE_RUN, s.operationMode);
  // Exact equality holds only for the same operations in the same order, multiply first and then
  // divide. The next check compares with the decimal literal and therefore allows a few units in
  // the last place.
  EXPECT_EQ(12345.0 * 10 / 1000, s.time);
  EXPECT_DOUBLE_EQ(123.45, s.time);
  ExpectTemperatures(s, {2500.0 / 100, 2510.0 / 100, 2520.0 / 100, 2530.0 / 100, 2540.0 / 100, 2550.0 / 100,
                         2560.0 / 100, 2570.0 / 100});
  EXPECT_DOUBLE_EQ(25.7, s.temperatures[7]);
  EXPECT_EQ((std::vector<ViReal64>{12.5, 1.5, 18.75, 3.2, 40.1, 0.02}),
            std::vector<ViReal64>(s.values, s.values + 6));
  EXPECT_EQ(0, s.alarm);
  EXPECT_EQ((std::vector<ViInt32>{0, 0, 0}), std::vector<ViInt32>(s.errors, s.errors + 3));
  // The other channels keep their defaults.
  Snapshot other = fetch(vi, "CH1");
  ExpectTemperatures(other, std::vector<ViReal64>(8, 27.0));
  EXPECT_EQ(0.0, other.values[0]);
}

// Code fields are the instrument's 32 bits, signed or unsigned as it prints them, kept bit for bit on
// either build; the mode is one of three whole tokens.
TEST_F(Measurement, CodesBitForBitAndModes) {
  // The third number of each pair's record never changes; only the mode token does, and it must
  // come back as 0, 1 or 2 for STOP, RUN and PAUSE.
  const std::pair<const char*, ViInt32> modes[] = {{"STOP", 0}, {"RUN", 1}, {"PAUSE", 2}};
  for (const auto& [token, mode] : modes) {
    // The codes sit at the edges of 32 bits: 4294967295 has the bits of -1, 4294967294 those of
    // -2, and -2147483648 is the smallest signed value. The blanks before fields 2 and 12 must be
    // accepted too.
    instrument.once("MEAS:ALL?",
                    Reply::line(std::string("4294967295, 5,") + token +
                                ",1,2,3,4,5,6,7,8, -1.5,2,3,4,5,6,-2147483648,2,4294967294,-113"));
    ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH1")) << token;
    Snapshot s = fetch(vi, "CH1");
    EXPECT_EQ(-1, s.operationStatus);
    EXPECT_EQ(mode, s.operationMode);
    // Raw 5 gives 5 * 10 / 1000 = 0.05, and the eighth temperature below gives 8 / 100 = 0.08.
    EXPECT_EQ(0.05, s.time);
    EXPECT_EQ(0.08, s.temperatures[7]);
    EXPECT_EQ(-1.5, s.values[0]);
    EXPECT_EQ(INT32_MIN, s.alarm);
    EXPECT_EQ((std::vector<ViInt32>{2, -2, -113}), std::vector<ViInt32>(s.errors, s.errors + 3));
  }
}

TEST_F(Measurement, UnknownChannelAndSilentInstrument) {
  // The channel is looked up before any I/O, so no line goes out, and the record names argument 2.
  // The code itself is the engine's choice, hence the check for a negative value only.
  ViStatus status = mrvKT5810_InitiateMeasurement(vi, "CH4");
  EXPECT_LT(status, 0);
  EXPECT_EQ((ErrorRecord{status, Ivi_ParamPositionError(2), "Channel Name"}), TakeError(vi));
  EXPECT_EQ(Lines{}, sent());
  // A reply that never comes: VISA's timeout, recorded without elaboration.
  setTimeout(100);
  instrument.on("MEAS:ALL?", Reply::silent());
  EXPECT_EQ(VI_ERROR_TMO, mrvKT5810_InitiateMeasurement(vi, "CH3"));
  EXPECT_EQ((ErrorRecord{VI_ERROR_TMO, 0, ""}), TakeError(vi));
  // No "*ESR?" follows the query, because the call ends at the failed read.
  EXPECT_EQ((Lines{"CHAN 3", "MEAS:ALL?"}), sent());
}

// ---- Records that do not parse: MRVKT5810_ERROR_UNEXPECTED_RESPONSE, and the previous snapshot stays ------

constexpr const char* kRecordFormat =
    "%lu,%lf,%128[^,],%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lu,%lu,%lu,%lu";

// Builds a record whose other twenty fields are valid, so only the mode can be the reason for a
// refusal. Its voltage is 1.0, unlike the 12.5 of the instrument's usual reply.
std::string Record(const std::string& mode) {
  return "0,12345," + mode + ",2500,2510,2520,2530,2540,2550,2560,2570,1.0,1.5,18.75,3.2,40.1,0.02,0,0,0,0";
}
// The text before the reply takes 34 characters, which leaves room for 221 of the reply. A reply
// with a 400-digit number therefore fills the record, and the scan format does not appear in it at
// all.
std::string ScanError(const std::string& reply) {
  // The engine keeps 255 characters of an elaboration.
  return ("Command: MEAS:ALL?<LF>, Response: " + reply + "<LF>, Scan format: " + kRecordFormat)
      .substr(0, 255);
}
// Needs no cut: the fixed text is 38 characters and the longest mode that passes the scan is 128,
// which makes 166 of the 255 allowed.
std::string ModeError(const std::string& mode) {
  return "Unexpected string for operation mode: " + mode;
}

struct BadRecord {
  const char* name;
  std::string reply;
  // Shows which stage refused the record: the scan of the fields, or the later comparison of the
  // mode with its three tokens.
  std::string elaboration;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages in
// place of the whole struct.
void PrintTo(const BadRecord& c, std::ostream* os) {
  *os << c.name;
}

class BadRecords : public Measurement, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(BadRecords, AreRefusedAndLeaveTheSnapshot) {
  // A good measurement first, so that the channel holds known values which a refused record could
  // damage.
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH1"));
  // Drops the lines of the first measurement, so the check below sees only those of the refused
  // one.
  sent();
  instrument.on("MEAS:ALL?", Reply::line(GetParam().reply));
  EXPECT_EQ(MRVKT5810_ERROR_UNEXPECTED_RESPONSE, mrvKT5810_InitiateMeasurement(vi, "CH1"));
  // A record that does not parse ends the call before the status query.
  EXPECT_EQ((Lines{"CHAN 1", "MEAS:ALL?"}), sent());
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_UNEXPECTED_RESPONSE, 0, GetParam().elaboration}), TakeError(vi));
  Snapshot s = fetch(vi, "CH1");
  // Still the first measurement's voltage. The mode rows carry 1.0 in this field, so a parser that
  // stored values before it had accepted the whole record would show up here.
  EXPECT_EQ(12.5, s.values[0]);
  EXPECT_EQ(MRVKT5810_VAL_OPERATION_MODE_RUN, s.operationMode);
}

// Three leading fields, eight temperatures, six values and three codes make twenty; only the last
// error code is missing.
const std::string kTwentyFields =
    "0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,12.5,1.5,18.75,3.2,40.1,0.02,0,0,0";
// Exactly the width of "%128[^,]" in the scan format. 128 characters pass the scan and fail as an
// unknown mode; one more leaves an M where the comma must stand, and the scan itself fails.
const std::string kLongestMode(128, 'M');

// The sample record with field 12 (the voltage) replaced.
std::string WithVoltage(const std::string& voltage) {
  return "0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570," + voltage +
         ",1.5,18.75,3.2,40.1,0.02,0,0,0,0";
}
// The sample record with field 21 (the last error code) replaced.
std::string WithLastCode(const std::string& code) {
  // Rows that need another status code in field 1 take WithLastCode("0").substr(1), which drops
  // the leading "0", and put their own text in front of the comma.
  return "0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,12.5,1.5,18.75,3.2,40.1,0.02,0,0,0," + code;
}
// A 400-digit number is about 1.1e399, beyond the largest double of about 1.8e308.
const std::string kLongNumber(400, '1');
// The only non-zero digit is at decimal place 399, so the value is 1e-399, below the smallest
// double.
const std::string kLongFraction = "0." + std::string(398, '0') + "1";

// For replies that fail in the scan, where the expected elaboration follows from the reply itself.
BadRecord Refused(const char* name, const std::string& reply) {
  return BadRecord{name, reply, ScanError(reply)};
}

// Several codes would look valid if they were merely wrapped: 18446744073709551621 is 2^64 + 5 and
// would become 5, and -4294967295 would become 1 in 32 bits. 4294967296 and -2147483649 are each
// one step outside the accepted range. A fraction or stray text after an inner code is refused
// because a comma must follow it; after the last code the same text is allowed, as the next suite
// shows.
INSTANTIATE_TEST_SUITE_P(
    All, BadRecords,
    ::testing::Values(
        BadRecord{"TwentyFields", kTwentyFields, ScanError(kTwentyFields)},
        BadRecord{"EmptyMode", Record(""), ScanError(Record(""))},
        BadRecord{"NumberWithUnit", "0,12345s,RUN", ScanError("0,12345s,RUN")},
        BadRecord{"ModeTooLong", Record(kLongestMode + "M"), ScanError(Record(kLongestMode + "M"))},
        BadRecord{"ModeOfMostCharacters", Record(kLongestMode), ModeError(kLongestMode)},
        BadRecord{"Stopped", Record("STOPPED"), ModeError("STOPPED")},
        BadRecord{"LowerCase", Record("stop"), ModeError("stop")},
        BadRecord{"LeadingBlank", Record(" STOP"), ModeError(" STOP")},
        BadRecord{"TrailingBlank", Record("PAUSE "), ModeError("PAUSE ")},
        Refused("NotANumber", WithVoltage("nan")), Refused("Infinity", WithVoltage("inf")),
        Refused("NegativeInfinity", WithVoltage("-infinity")),
        Refused("BeyondTheLargestDouble", WithVoltage("1e999")),
        Refused("BelowTheSmallestDouble", WithVoltage("1e-999")),
        Refused("FourHundredDigits", WithVoltage(kLongNumber)),
        Refused("FourHundredDigitFraction", WithVoltage(kLongFraction)),
        Refused("HexFloat", WithVoltage("0x1p3")), Refused("TwoSigns", WithVoltage("+-5")),
        Refused("BarePoint", WithVoltage(".")), Refused("ExponentWithoutDigits", WithVoltage("1e")),
        Refused("CodeBeyondUnsigned32Bits", WithLastCode("4294967296")),
        Refused("CodeBeyondSigned32Bits", WithLastCode("-2147483649")),
        Refused("CodeOfTwentyDigits", WithLastCode("18446744073709551621")),
        Refused("LastCodeInHex", WithLastCode("x1F")), Refused("LastCodeMissing", WithLastCode("")),
        Refused("CodeWithFraction", "5.0" + WithLastCode("0").substr(1)),
        Refused("TextAfterAnInnerCode",
                "0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,12.5,1.5,18.75,3.2,40.1,0.02,0,"
                "0,7junk,0"),
        Refused("NegativeStatusBeyond32Bits", "-4294967295" + WithLastCode("0").substr(1))),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

// ---- What follows the 21st field is not read: the record is taken, the rest of the line dropped
// -------------

struct TrailingText {
  const char* name;
  std::string reply;
  ViInt32 lastCode;  // the third error code as stored
};

void PrintTo(const TrailingText& c, std::ostream* os) {
  *os << c.name;
}

class AfterTheLastField : public Measurement, public ::testing::WithParamInterface<TrailingText> {};

TEST_P(AfterTheLastField, IsIgnored) {
  // The scripted reply serves a single query. The second measurement below gets the usual sample
  // record again, whose last code is 0.
  instrument.once("MEAS:ALL?", Reply::line(GetParam().reply));
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH3")) << errorText(vi);
  // The call runs through to the status check, so text after the last field does not count as an
  // error.
  EXPECT_EQ((Lines{"CHAN 3", "MEAS:ALL?", "*ESR?"}), sent());
  EXPECT_EQ(kNoError, TakeError(vi));
  Snapshot s = fetch(vi, "CH3");
  EXPECT_EQ(12.5, s.values[0]);
  EXPECT_EQ(0.02, s.values[5]);
  EXPECT_EQ((std::vector<ViInt32>{0, 0, GetParam().lastCode}), std::vector<ViInt32>(s.errors, s.errors + 3));
  // Nothing of the line is left over for the next exchange.
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH3"));
  EXPECT_EQ((Lines{"CHAN 3", "MEAS:ALL?", "*ESR?"}), sent());
  // Had the rest of the long line stayed unread, this measurement would have parsed those
  // leftovers in place of its own reply.
  EXPECT_EQ(0, fetch(vi, "CH3").errors[2]);
}

// Twenty fields and a trailing comma; each row supplies field 21 and whatever follows it.
const std::string kSampleRecord =
    "0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,12.5,1.5,18.75,3.2,40.1,0.02,0,0,0,";

// The same spellings are errors inside the record: "1e999" and "nan" are refused as a voltage and
// "5.0" as an inner code. Here the number ends at the first character that cannot belong to it, so
// "5.0" stores 5 and "7junk" stores 7.
INSTANTIATE_TEST_SUITE_P(
    All, AfterTheLastField,
    ::testing::Values(TrailingText{"TwentySecondField", kSampleRecord + "0,99", 0},
                      // The line is longer than one read: its rest is drained before the next query.
                      TrailingText{"SixHundredDigitTwentySecondField",
                                   kSampleRecord + "0," + std::string(600, '9'), 0},
                      TrailingText{"TextRightAfterTheNumber", kSampleRecord + "7junk", 7},
                      TrailingText{"WordsAfterABlank", kSampleRecord + "0 extra", 0},
                      TrailingText{"FractionOfTheLastCode", kSampleRecord + "5.0", 5},
                      TrailingText{"TwoMoreFieldsAfterASignedCode", kSampleRecord + "-113,1e999,nan", -113}),
    [](const ::testing::TestParamInfo<TrailingText>& info) { return std::string(info.param.name); });

// Numbers in every spelling the record takes, in a real field (the voltage, field 12) and in code fields
// (the operation status, field 1, and the last error, field 21): each is stored as its exact value, the
// correctly rounded double of the decimal text, whatever the program's locale.
TEST_F(Measurement, FieldsReadAsDecimalNumbers) {
  // The list mixes short numbers with ones that have more digits than a double holds, leading
  // zeros, a missing digit on either side of the point, exponents, and both ends of the range:
  // 4.9e-324 is the smallest positive double and 1.7976931348623157e308 the largest.
  const std::pair<const char*, ViReal64> reals[] = {{"3.712", 3.712},
                                                    {"-0", -0.0},
                                                    {"-0.0000001", -0.0000001},
                                                    {"5.", 5.0},
                                                    {".5", 0.5},
                                                    {"007.250", 7.25},
                                                    {"12345678901234.5", 12345678901234.5},
                                                    {"00000000000001.5", 1.5},
                                                    {"123456789012345.6", 123456789012345.6},
                                                    {"3.7000000000000002", 3.7000000000000002},
                                                    {"0.1234567890123456789", 0.1234567890123456789},
                                                    {"0.000000000000000000000001234", 1.234e-24},
                                                    {"12345678901234567890123.5", 12345678901234567890123.5},
                                                    {"1e3", 1000.0},
                                                    {"-2.5E-3", -0.0025},
                                                    {"4.9e-324", 4.9e-324},
                                                    {"1.7976931348623157e308", 1.7976931348623157e308},
                                                    {" 7", 7.0},
                                                    {"+2", 2.0}};
  // Codes above 2147483647 turn negative in ViInt32: 4294967295 reads as -1 and 2147483648 as
  // INT32_MIN, the same result as the text "-2147483648".
  const std::pair<const char*, ViInt32> codes[] = {{"0", 0},           {"007", 7},
                                                   {"4294967295", -1}, {"2147483648", INT32_MIN},
                                                   {"-5", -5},         {"-2147483648", INT32_MIN},
                                                   {" 5", 5},          {"+5", 5}};
  // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal and would miss a lost
  // sign in "-0".
  auto bits = [](ViReal64 x) {
    uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  for (const auto& [real, value] : reals) {
    // Every real is paired with every code, 19 times 8 or 152 records. Each code stands in both
    // field 1, which a comma must end, and field 21, which the end of the line may end.
    for (const auto& [code, number] : codes) {
      const std::string reply = std::string(code) + ",12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570," +
                                real + ",1.5,18.75,3.2,40.1,0.02,0,0,0," + code;
      instrument.once("MEAS:ALL?", Reply::line(reply));
      ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH1")) << reply;
      Snapshot s = fetch(vi, "CH1");
      EXPECT_EQ(bits(value), bits(s.values[0])) << reply;
      EXPECT_EQ(number, s.operationStatus) << reply;
      EXPECT_EQ(number, s.errors[2]) << reply;
    }
  }
  // Blanks and a carriage return after the last field are the line's end.
  instrument.once("MEAS:ALL?", Reply::line(std::string(kMeasAllReply) + " \r"));
  EXPECT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH1"));
}

// A program that sets a comma-decimal locale itself gets the same values from the same record.
TEST_F(Measurement, RecordReadsTheSameUnderACommaDecimalLocale) {
  // Set after the fixture has opened the session, so only the measurement and the fetches run
  // under the comma-decimal locale. The scope's destructor restores the earlier one, also when an
  // assertion ends the test early.
  const ProgramLocale locale("de_DE.UTF-8");
  ASSERT_TRUE(locale.set()) << "this machine has no de_DE.UTF-8 (locale-gen it)";
  instrument.once("MEAS:ALL?", Reply::line("0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,"
                                           "3.7000000000000002,1.5,18.75,3.2,40.1,2.5e-2,-5,0,0,-113"));
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH2"));
  EXPECT_EQ((Lines{"CHAN 2", "MEAS:ALL?", "*ESR?"}), sent());
  Snapshot s = fetch(vi, "CH2");
  EXPECT_EQ(3.7000000000000002, s.values[0]);
  // The exponent form 2.5e-2 must keep its fraction; reading that stops at the point would give 2.
  EXPECT_EQ(0.025, s.values[5]);
  EXPECT_EQ(123.45, s.time);
  EXPECT_EQ(-5, s.alarm);
  EXPECT_EQ(-113, s.errors[2]);
}

// ---- Simulated snapshots: each session draws from its own generator ------------------------------------

// The generator's first twelve values (x = x * 214013 + 2531011 from 1, (x >> 16) & 0x7FFF).
constexpr ViReal64 kDraws[12] = {41,    18467, 6334,  26500, 19169, 15724,
                                 11478, 29358, 26962, 24464, 5705,  28145};

// Gives the six values of one snapshot, starting at draw number first. Dividing by 32767, the
// largest draw, puts them between 0 and 1: the first is 41 / 32767, about 0.00125. With twelve
// draws listed, first may be at most 6.
std::vector<ViReal64> Draws(size_t first) {
  std::vector<ViReal64> values;
  for (size_t i = first; i < first + 6; ++i) values.push_back(kDraws[i] / 32767.0);
  return values;
}

using MeasurementSimulated = SimulatedSession;

TEST_F(MeasurementSimulated, DefaultsBeforeTheFirstSnapshot) {
  Snapshot s = fetch(vi, "CH3");
  ExpectTemperatures(s, std::vector<ViReal64>(8, 27.0));
  EXPECT_EQ(std::vector<ViReal64>(6, 0.0), std::vector<ViReal64>(s.values, s.values + 6));
}

TEST_F(MeasurementSimulated, SnapshotsDrawFromTheSessionsOwnGenerator) {
  ViSession other = VI_NULL;
  ASSERT_EQ(
      0, mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &other));
  // The order matters: CH1 takes draws 0 to 5 and CH2 draws 6 to 11 of the same session. The other
  // session measures last, so a generator shared between sessions would give it later draws.
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH1"));
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH2"));
  ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(other, "CH1"));

  Snapshot first = fetch(vi, "CH1");
  // Only the six measurement values are drawn; the status, mode, time, temperatures and codes of a
  // simulated snapshot are fixed.
  EXPECT_EQ(0, first.operationStatus);
  EXPECT_EQ(MRVKT5810_VAL_OPERATION_MODE_STOP, first.operationMode);
  EXPECT_EQ(0.0, first.time);
  ExpectTemperatures(first, std::vector<ViReal64>(8, 27.0));
  EXPECT_EQ(Draws(0), std::vector<ViReal64>(first.values, first.values + 6));
  EXPECT_EQ(0, first.alarm);
  EXPECT_EQ((std::vector<ViInt32>{0, 0, 0}), std::vector<ViInt32>(first.errors, first.errors + 3));
  Snapshot second = fetch(vi, "CH2");
  EXPECT_EQ(Draws(6), std::vector<ViReal64>(second.values, second.values + 6));
  // The other session starts from the same seed, untouched by the draws of the first.
  Snapshot independent = fetch(other, "CH1");
  EXPECT_EQ(Draws(0), std::vector<ViReal64>(independent.values, independent.values + 6));
  // This session belongs to the test, not to the fixture, so the test closes it.
  EXPECT_EQ(0, mrvKT5810_close(other));
}

// 200 snapshots make 1200 draws, far past the twelve listed above. The upper bound is inclusive
// because the largest draw gives 32767 / 32767 = 1.
TEST_F(MeasurementSimulated, ValuesStayWithinZeroToOne) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(0, mrvKT5810_InitiateMeasurement(vi, "CH1"));
    for (ViInt32 type = 0; type < 6; ++type) {
      // Starts out of range, so a fetch that reports success without writing a value fails the
      // check.
      ViReal64 value = -1.0;
      ASSERT_EQ(0, mrvKT5810_FetchMeasurement(vi, "CH1", type, &value));
      ASSERT_GE(value, 0.0);
      ASSERT_LE(value, 1.0);
    }
  }
}

// ---- Fetch argument checks: the measurement type before the pointer -----------------------------------

struct FetchCase {
  const char* name;
  std::function<ViStatus(ViSession)> call;
  ErrorRecord error;
};

void PrintTo(const FetchCase& c, std::ostream* os) {
  *os << c.name;
}

class FetchArguments : public SimulatedSession, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchArguments, AreRecordedWithPositionAndName) {
  // The returned status must equal the primary code in the record, so one expected record covers
  // both.
  EXPECT_EQ(GetParam().error.primary, GetParam().call(vi));
  EXPECT_EQ(GetParam().error, TakeError(vi));
}

// A valid address for the row in which the measurement type alone is wrong.
ViReal64 gValue = 0.0;

// Positions count from 1 with the session first, so the pointer is argument 3 in most calls and 4
// in FetchMeasurement, after the type. TypeAboveRange passes a bad type together with a null
// pointer and expects the error for the type, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    All, FetchArguments,
    ::testing::Values(
        FetchCase{"OperationStatus",
                  [](ViSession vi) { return mrvKT5810_FetchOperationStatus(vi, "CH1", nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 3, "Null address for Operation Status")},
        FetchCase{"OperationMode",
                  [](ViSession vi) { return mrvKT5810_FetchOperationMode(vi, "CH1", nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 3, "Null address for Operation Mode")},
        FetchCase{"Time", [](ViSession vi) { return mrvKT5810_FetchTime(vi, "CH1", nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 3, "Null address for Time")},
        FetchCase{"TemperatureArray",
                  [](ViSession vi) { return mrvKT5810_FetchTemeratureArray(vi, "CH1", nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 3, "Null address for Temperature Array")},
        FetchCase{"Measurement",
                  [](ViSession vi) { return mrvKT5810_FetchMeasurement(vi, "CH1", 0, nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 4, "Null address for Measurement")},
        FetchCase{"TypeAboveRange",
                  [](ViSession vi) { return mrvKT5810_FetchMeasurement(vi, "CH1", 6, nullptr); },
                  ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Measurement Type")},
        FetchCase{"TypeBelowRange",
                  [](ViSession vi) { return mrvKT5810_FetchMeasurement(vi, "CH1", -1, &gValue); },
                  ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Measurement Type")},
        FetchCase{"AlarmStatus", [](ViSession vi) { return mrvKT5810_FetchAlarmStatus(vi, "CH1", nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 3, "Null address for Status Code")},
        FetchCase{"ErrorArray", [](ViSession vi) { return mrvKT5810_FetchErrorArray(vi, "CH1", nullptr); },
                  ArgumentError(MRVKT5810_ERROR_NULL_POINTER, 3, "Null address for Error Status Array")}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt::test
