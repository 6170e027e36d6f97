// The driver against an instrument that misbehaves: silence, dropped connections, replies without their
// line feed, over-long replies, replies that trickle, extra replies nobody asked for, binary garbage,
// replies in many small pieces and error bits on every status query. Every case ends with mrvKT5810_close, so
// the sanitizer trees prove that nothing leaks.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fault_session.h"

namespace kt5810::fault_test {
namespace {

using kt::test::Lines;

// One driver call that queries the instrument, named for failure messages.
struct Call {
  const char* name;
  std::function<ViStatus(ViSession)> run;
};

ViStatus measure(ViSession vi) {
  return mrvKT5810_InitiateMeasurement(vi, "CH2");
}
ViStatus configure(ViSession vi) {
  return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH3", 2.5);
}
ViStatus errorQuery(ViSession vi) {
  ViInt32 code = 0;
  ViChar message[256] = "";
  return mrvKT5810_error_query(vi, &code, message);
}
ViStatus readVoltage(ViSession vi) {
  ViReal64 value = 0.0;
  return mrvKT5810_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, &value);
}
ViStatus readSourceType(ViSession vi) {
  ViInt32 value = 0;
  return mrvKT5810_GetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_SOURCE_TYPE, &value);
}
ViStatus querySpec(ViSession vi) {
  ViReal64 max = 0.0, min = 0.0;
  return mrvKT5810_QueryVoltageSpecification(vi, "CH1", &max, &min);
}

const std::vector<Call>& queryingCalls() {
  static const std::vector<Call> calls = {
      {"InitiateMeasurement", measure},
      {"ConfigureCCChargeCurrentLevel", configure},
      {"error_query", errorQuery},
      {"GetAttributeViReal64", readVoltage},
      {"GetAttributeViInt32", readSourceType},
      {"QueryVoltageSpecification", querySpec},
      {"reset", [](ViSession vi) { return mrvKT5810_reset(vi); }},
      {"Disable", [](ViSession vi) { return mrvKT5810_Disable(vi); }},
  };
  return calls;
}

// --- An instrument that stops answering -------------------------------------------------------------------

TEST_F(LiveFault, SilenceTimesOutAndTheNextCallWorksOnceTheInstrumentAnswers) {
  open();
  instrument.once("MEAS:ALL?", Reply::silent());
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH2"), kTimeout);
  ErrorRecord error = takeError(vi);
  EXPECT_EQ(error.primary, kTimeout);
  EXPECT_EQ(error.secondary, 0);
  EXPECT_EQ(error.elaboration, "");
  EXPECT_EQ(voltage("CH2"), 0.0);  // the snapshot before the failed reading

  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH2"), 0);
  EXPECT_EQ(voltage("CH2"), 12.5);
  EXPECT_EQ(instrument.lines(), (Lines{"CHAN 2", "MEAS:ALL?", "CHAN 2", "MEAS:ALL?", "*ESR?"}));
}

TEST_F(LiveFault, SilentStatusQueryTimesOutAndTheNextCheckSucceeds) {
  open();
  instrument.once("*ESR?", Reply::silent());
  EXPECT_EQ(configure(vi), kTimeout);
  EXPECT_EQ(takeError(vi).primary, kTimeout);
  ViReal64 max = 0.0, min = 0.0;
  ASSERT_EQ(mrvKT5810_QueryCurrentSpecification(vi, "CH3", &max, &min), 0);
  EXPECT_EQ(max, 400.0);
  EXPECT_EQ(instrument.lines(),
            (Lines{"CHAN 3", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 2.500", "*ESR?", "CHAN 3", "*ESR?"}));
}

TEST_F(LiveFault, SilenceAtStartUpLeavesNoSession) {
  instrument.on("*IDN?", Reply::silent());
  EXPECT_EQ(openFails(), kTimeout);
  EXPECT_EQ(takeError(0).primary, kTimeout);
}

// --- The connection drops --------------------------------------------------------------------------------

TEST_F(LiveFault, ConnectionLostInTheMiddleOfAReply) {
  open();
  instrument.onQuery("MEAS:ALL?", [this](const std::string&) {
    instrument.dropConnection();  // right after these bytes
    return Reply::raw("0,12345,RUN,2500,25");
  });
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), kConnectionLost);
  EXPECT_EQ(takeError(vi).primary, kConnectionLost);
  EXPECT_EQ(voltage("CH1"), 0.0);
  // Every later call reports the same, and close still frees the session.
  for (const Call& call : queryingCalls()) EXPECT_EQ(call.run(vi), kConnectionLost) << call.name;
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  vi = 0;
}

TEST_F(LiveFault, ConnectionLostBetweenCalls) {
  open();
  ASSERT_EQ(measure(vi), 0);
  instrument.dropConnection();
  // No call crashes (no SIGPIPE either) and each reports the lost connection.
  EXPECT_EQ(measure(vi), kConnectionLost);
  EXPECT_EQ(voltage("CH2"), 12.5);  // the snapshot of the last good reading stays
  for (const Call& call : queryingCalls()) EXPECT_EQ(call.run(vi), kConnectionLost) << call.name;
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  vi = 0;
  EXPECT_EQ(instrument.connectionCount(), 1);
}

TEST_F(LiveFault, ConnectionLostAtStartUpLeavesNoSession) {
  instrument.on("SPEC:POW?", Reply::closeConnection());
  EXPECT_EQ(openFails(), kConnectionLost);
}

// --- Replies that are cut, too long, garbage or slow ------------------------------------------------------

TEST_F(LiveFault, ReplyWithoutLineFeedTimesOutAndLeavesNothingBehind) {
  open();
  std::string cut = kt::test::kMeasAllReply;
  cut.resize(cut.size() / 2);
  instrument.once("MEAS:ALL?", Reply::raw(cut));
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), kTimeout);
  EXPECT_EQ(takeError(vi).primary, kTimeout);
  // The half line read before the timeout is not glued to the next reply.
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0);
  EXPECT_EQ(voltage("CH1"), 12.5);
}

// A reply far beyond the 512-byte read area: the call uses its first 512 bytes and the rest of the line
// never reaches the next query.
struct LongReply {
  const char* name;
  const char* query;
  std::string reply;
  std::function<void(ViSession)> check;
};

void PrintTo(const LongReply& reply, std::ostream* os) {
  *os << reply.name;
}

class OverLongReply : public LiveFault, public ::testing::WithParamInterface<LongReply> {};

TEST_P(OverLongReply, FirstAreaIsUsedAndTheTailDropped) {
  open();
  instrument.once(GetParam().query, Reply::line(GetParam().reply));
  GetParam().check(vi);
  // The next exchange gets its own reply, not the tail of the long one.
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH3"), 0);
  EXPECT_EQ(voltage("CH3"), 12.5);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OverLongReply,
    ::testing::Values(
        LongReply{"MeasurementRecord", "MEAS:ALL?",
                  std::string(kt::test::kMeasAllReply) + std::string(900, ' '),
                  [](ViSession vi) {
                    ASSERT_EQ(measure(vi), 0);
                    ViReal64 dcir = 0.0;
                    EXPECT_EQ(mrvKT5810_FetchMeasurement(vi, "CH2", MRVKT5810_VAL_MEASURE_DCIR, &dcir), 0);
                    EXPECT_EQ(dcir, 0.02);
                  }},
        LongReply{"ErrorQuery", "SYST:ERR?", "-113,\"" + std::string(700, 'x') + "\"",
                  [](ViSession vi) {
                    ViInt32 code = 0;
                    ViChar message[256] = "";
                    ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
                    EXPECT_EQ(code, -113);
                    EXPECT_EQ(std::string(message), std::string(255, 'x'));
                  }},
        LongReply{"EventStatus", "*ESR?", "0" + std::string(600, ' '),
                  [](ViSession vi) { EXPECT_EQ(configure(vi), 0); }},
        LongReply{"AttributeRead", "SOUR:VOLT?", "12.5" + std::string(600, '0'),
                  [](ViSession vi) {
                    ViReal64 value = 0.0;
                    ASSERT_EQ(mrvKT5810_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, &value), 0);
                    EXPECT_EQ(value, 12.5);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Replies that must not answer a later query ---------------------------------------------------------

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kShortTimeout{300};
// A hang guard generous enough for a loaded machine, not a performance figure.
constexpr milliseconds kCallBound = 3 * kShortTimeout;

// The measurement record with another voltage, so that each reply can be told from the others.
std::string recordWithVoltage(const char* voltage) {
  std::string record = kt::test::kMeasAllReply;
  return record.replace(record.find(",12.5,") + 1, 4, voltage);
}

// What a reply of x's leaves in the error record: the record's elaboration holds 255 characters.
const std::string kXReplyElaboration = "Command: MEAS:ALL?<LF>, Response: " + std::string(255 - 34, 'x');

const Lines kCheckedMeasurement = {"CHAN 2", "MEAS:ALL?", "*ESR?"};

class StaleInput : public LiveFault {
 protected:
  void openWithShortTimeout() {
    open();
    ASSERT_EQ(viSetAttribute(Ivi_IOSession(vi), VI_ATTR_TMO_VALUE, kShortTimeout.count()), VI_SUCCESS);
  }

  // mrvKT5810_InitiateMeasurement on "CH2"; took gets how long the call lasted.
  ViStatus measureTimed(milliseconds* took) {
    const Clock::time_point start = Clock::now();
    const ViStatus status = mrvKT5810_InitiateMeasurement(vi, "CH2");
    *took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return status;
  }

  // The first measurement gets a reply of x's: refused within the bound, the record naming it.
  void expectRefusedXReply() {
    milliseconds took{};
    EXPECT_EQ(measureTimed(&took), kUnexpectedResponse);
    EXPECT_LT(took, kCallBound);
    ErrorRecord error = takeError(vi);
    EXPECT_EQ(error.primary, kUnexpectedResponse);
    EXPECT_EQ(error.elaboration, kXReplyElaboration);
  }

  // A measurement that reads its own reply: success within the bound and the voltage of that reply.
  void expectOwnReading(ViReal64 volts) {
    milliseconds took{};
    EXPECT_EQ(measureTimed(&took), 0);
    EXPECT_LT(took, kCallBound);
    EXPECT_EQ(voltage("CH2"), volts);
  }
};

struct LongLine {
  const char* name;
  std::string bytes;  // the whole reply, sent at once
};

void PrintTo(const LongLine& line, std::ostream* os) {
  *os << line.name;
}

class ReplyBeyondAnyArea : public StaleInput, public ::testing::WithParamInterface<LongLine> {};

// However long the line, the next queries read their own replies; a line that never ends costs the next
// call one quiet timeout before its query leaves.
TEST_P(ReplyBeyondAnyArea, NextQueriesReadTheirOwnReplies) {
  openWithShortTimeout();
  instrument.once("MEAS:ALL?", Reply::raw(GetParam().bytes));
  instrument.once("MEAS:ALL?", Reply::line(recordWithVoltage("13.5")));
  instrument.once("MEAS:ALL?", Reply::line(recordWithVoltage("14.5")));
  expectRefusedXReply();
  expectOwnReading(13.5);
  expectOwnReading(14.5);
  EXPECT_EQ(instrument.lines(),
            (Lines{"CHAN 2", "MEAS:ALL?", "CHAN 2", "MEAS:ALL?", "*ESR?", "CHAN 2", "MEAS:ALL?", "*ESR?"}));
}

INSTANTIATE_TEST_SUITE_P(Lines, ReplyBeyondAnyArea,
                         ::testing::Values(LongLine{"Line70000", std::string(70000, 'x') + "\n"},
                                           LongLine{"Line1MiB", std::string(1 << 20, 'x') + "\n"},
                                           LongLine{"NoLineFeed1MiB", std::string(1 << 20, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });

// 512 bytes every 0.4 s, ended after the second piece: the call gives up at its own timeout and the next
// query, which waits for the rest of the line first, reads its own reply.
TEST_F(StaleInput, TrickleSlowerThanTheTimeoutEndsAtOneTimeout) {
  openWithShortTimeout();
  instrument.once("MEAS:ALL?", Reply::trickled(std::string(1023, 'x') + "\n", 512, milliseconds(400)));
  instrument.once("MEAS:ALL?", Reply::line(recordWithVoltage("13.5")));
  expectRefusedXReply();
  expectOwnReading(13.5);
  EXPECT_EQ(instrument.lines(), (Lines{"CHAN 2", "MEAS:ALL?", "CHAN 2", "MEAS:ALL?", "*ESR?"}));
}

// 512 bytes every 0.1 s for 2 s: each piece comes within the timeout, yet the call ends at one timeout.
// The next call finds the line still arriving and fails with VI_ERROR_TMO without sending its query; once
// the line has ended, a query reads its own reply.
TEST_F(StaleInput, TrickleFasterThanTheTimeoutEndsAtOneTimeout) {
  openWithShortTimeout();
  const Clock::time_point start = Clock::now();
  instrument.once("MEAS:ALL?",
                  Reply::trickled(std::string(20 * 512 - 1, 'x') + "\n", 512, milliseconds(100)));
  instrument.once("MEAS:ALL?", Reply::line(recordWithVoltage("13.5")));
  expectRefusedXReply();

  milliseconds took{};
  EXPECT_EQ(measureTimed(&took), kTimeout);
  EXPECT_LT(took, kCallBound);
  ErrorRecord error = takeError(vi);
  EXPECT_EQ(error.primary, kTimeout);
  EXPECT_EQ(error.secondary, 0);
  EXPECT_EQ(error.elaboration, "");
  EXPECT_EQ(instrument.lines(), (Lines{"CHAN 2", "MEAS:ALL?"}));

  std::this_thread::sleep_until(start + milliseconds(2500));
  expectOwnReading(13.5);
  EXPECT_EQ(instrument.lines(), (Lines{"CHAN 2", "MEAS:ALL?", "CHAN 2", "MEAS:ALL?", "*ESR?"}));
}

// Two replies to one query: the extra line is discarded before the next query is written.
struct ExtraLine {
  const char* name;
  const char* query;  // the query whose reply comes twice
};

void PrintTo(const ExtraLine& extra, std::ostream* os) {
  *os << extra.name;
}

class UnsolicitedLine : public StaleInput, public ::testing::WithParamInterface<ExtraLine> {};

TEST_P(UnsolicitedLine, NextQueryReadsItsOwnReply) {
  open();
  const std::string first = recordWithVoltage("13.5");
  const std::string extra = recordWithVoltage("99.5") + "\n";
  if (std::string(GetParam().query) == "MEAS:ALL?") {
    instrument.once("MEAS:ALL?", Reply::raw(first + "\n" + extra));
  } else {
    instrument.once("MEAS:ALL?", Reply::line(first));
    instrument.once(GetParam().query, Reply::raw("0\n" + extra));
  }
  instrument.once("MEAS:ALL?", Reply::line(recordWithVoltage("14.5")));
  expectOwnReading(13.5);
  expectOwnReading(14.5);
  Lines expected = kCheckedMeasurement;
  expected.insert(expected.end(), kCheckedMeasurement.begin(), kCheckedMeasurement.end());
  EXPECT_EQ(instrument.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, UnsolicitedLine,
                         ::testing::Values(ExtraLine{"AfterTheRecord", "MEAS:ALL?"},
                                           ExtraLine{"AfterTheStatusReply", "*ESR?"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The error query goes through VISA's formatted I/O rather than the frame's writes, and still reads its own
// reply after a line nobody asked for.
TEST_F(StaleInput, ErrorQueryReadsItsOwnReplyAfterAnUnsolicitedLine) {
  open();
  ASSERT_EQ(mrvKT5810_SetAttributeViBoolean(vi, "", IVI_ATTR_QUERY_INSTRUMENT_STATUS, VI_FALSE), 0);
  instrument.once("MEAS:ALL?", Reply::raw(recordWithVoltage("13.5") + "\n-113,\"Undefined header\"\n"));
  instrument.once("SYST:ERR?", Reply::line("0,\"No error\""));
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH2"), 0);
  instrument.waitForLines(2);
  ViInt32 code = -1;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "No error");
  EXPECT_EQ(instrument.lines(), (Lines{"CHAN 2", "MEAS:ALL?", "SYST:ERR?"}));
}

// Only the driver's own queries discard waiting input: a command write leaves it, and the pass-through
// functions read it as they would from any VISA.
TEST_F(StaleInput, CommandsAndPassThroughLeaveWaitingInputAlone) {
  open();
  ASSERT_EQ(mrvKT5810_SetAttributeViBoolean(vi, "", IVI_ATTR_QUERY_INSTRUMENT_STATUS, VI_FALSE), 0);
  instrument.once("MEAS:ALL?", Reply::raw(recordWithVoltage("13.5") + "\nEXTRA\n"));
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH2"), 0);
  EXPECT_EQ(voltage("CH2"), 13.5);
  ASSERT_EQ(mrvKT5810_Disable(vi), 0);
  ViByte query[] = "*OPC?\n";
  ViInt64 count = 0;
  ASSERT_EQ(mrvKT5810_viWrite(vi, query, 6, &count), 0);
  ViByte reply[64] = {};
  ASSERT_GE(mrvKT5810_viRead(vi, sizeof reply, reply, &count), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(count)), "EXTRA\n");
  ASSERT_GE(mrvKT5810_viRead(vi, sizeof reply, reply, &count), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(count)), "1\n");
  EXPECT_EQ(instrument.lines(), (Lines{"CHAN 2", "MEAS:ALL?", "OUTP:STAT OFF", "*OPC?"}));
}

// Bytes that are no reply at all: refused as unexpected with the bytes shown, and the session goes on.
struct Garbage {
  using Call = std::function<ViStatus(ViSession)>;
  Garbage(const char* caseName, Call refusedCall) : name(caseName), call(std::move(refusedCall)) {}
  // The instrument answers this query with these bytes, sent as they are.
  Garbage& replies(const char* to, std::string raw) {
    query = to;
    bytes = std::move(raw);
    return *this;
  }
  // The call fails with this status and elaboration.
  Garbage& isRefused(ViStatus expected, std::string text) {
    status = expected;
    elaboration = std::move(text);
    return *this;
  }

  const char* name;
  Call call;
  const char* query = "";
  std::string bytes;
  ViStatus status = 0;
  std::string elaboration;
};

void PrintTo(const Garbage& garbage, std::ostream* os) {
  *os << garbage.name;
}

class BinaryGarbage : public LiveFault, public ::testing::WithParamInterface<Garbage> {};

TEST_P(BinaryGarbage, IsRefusedWithTheBytesShown) {
  open();
  instrument.once(GetParam().query, Reply::raw(GetParam().bytes));
  EXPECT_EQ(GetParam().call(vi), GetParam().status);
  ErrorRecord error = takeError(vi);
  EXPECT_EQ(error.primary, GetParam().status);
  EXPECT_EQ(error.elaboration, GetParam().elaboration);
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0);
  EXPECT_EQ(voltage("CH1"), 12.5);
}

const std::string kNoise = "\x01\x02\xff\xfe\x80\x7f\x1b[2J\xc3\x28";

INSTANTIATE_TEST_SUITE_P(
    Replies, BinaryGarbage,
    ::testing::Values(
        Garbage("MeasurementRecord", measure)
            .replies("MEAS:ALL?", kNoise + "\r\n")
            .isRefused(kUnexpectedResponse, "Command: MEAS:ALL?<LF>, Response: " + kNoise +
                                                "<CR><LF>, Scan format: " + kMeasAllFormat),
        Garbage("EventStatus", configure)
            .replies("*ESR?", kNoise + "\n")
            .isRefused(kUnexpectedResponse, "Command: *ESR?<LF>, Response: " + kNoise + "<LF>"),
        Garbage("SourceTypeToken", readSourceType)
            .replies("SOUR:MOD?", kNoise + "\n")
            .isRefused(kUnexpectedResponse, "Command: SOUR:MOD?<LF>, Response: " + kNoise + "<LF>"),
        Garbage("RealAttribute", readVoltage)
            .replies("SOUR:VOLT?", kNoise + "\n")
            .isRefused(kUnexpectedResponse,
                       "Command: SOUR:VOLT?<LF>, Response: " + kNoise + "<LF>, Scan format: %lf"),
        // A NUL first: the reply reads as empty text.
        Garbage("LeadingNul", measure)
            .replies("MEAS:ALL?", std::string("\0\xff\x01,2,RUN\n", 10))
            .isRefused(kUnexpectedResponse,
                       std::string("Command: MEAS:ALL?<LF>, Response: , Scan format: ") + kMeasAllFormat)),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveFault, GarbageErrorQueryGivesNoCodeAndTheNextReplyIsClean) {
  open();
  instrument.once("SYST:ERR?", Reply::raw(kNoise + "\n"));
  ViInt32 code = 7;
  ViChar message[256] = "unchanged";
  EXPECT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "");
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "No error");
}

TEST_F(LiveFault, GarbageIdentityAtStartUpLeavesNoSession) {
  instrument.on("*IDN?", Reply::raw(kNoise + "\n"));
  EXPECT_EQ(openFails(), kUnexpectedResponse);
  EXPECT_EQ(takeError(0).elaboration, "Command: *IDN?<LF>, Response: " + kNoise + "<LF>");
}

TEST_F(LiveFault, RepliesInManySmallPieces) {
  // Start-up, a measurement and the status checks all arrive one byte at a time.
  instrument.on("*IDN?", Reply::chunked(std::string(kt::test::kIdnReply) + "\n", 1));
  instrument.on("*ESR?", Reply::chunked("0\n", 1));
  instrument.on("MEAS:ALL?", Reply::chunked(std::string(kt::test::kMeasAllReply) + "\n", 3));
  open();
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH2"), 0);
  EXPECT_EQ(voltage("CH2"), 12.5);
  ViReal64 temperatures[8] = {};
  ASSERT_EQ(mrvKT5810_FetchTemeratureArray(vi, "CH2", temperatures), 0);
  EXPECT_EQ(temperatures[7], 25.7);
  ViChar driverRev[256] = "", instrRev[256] = "";
  ASSERT_EQ(mrvKT5810_revision_query(vi, driverRev, instrRev), 0);
  EXPECT_STREQ(instrRev, "1.00");
}

// --- An instrument that reports errors on every status query ----------------------------------------------

class ErrorBits : public LiveFault, public ::testing::WithParamInterface<int> {};

TEST_P(ErrorBits, EveryCheckingCallReportsThemAndRecoversWhenTheyClear) {
  open();
  instrument.setEsr(GetParam());
  for (const char* name : {"InitiateMeasurement", "ConfigureCCChargeCurrentLevel",
                           "QueryVoltageSpecification", "reset", "Disable"}) {
    for (const Call& call : queryingCalls()) {
      if (std::string(call.name) != name) continue;
      EXPECT_EQ(call.run(vi), kInstrumentStatus) << name;
      ErrorRecord error = takeError(vi);
      EXPECT_EQ(error.primary, kInstrumentStatus) << name;
      EXPECT_EQ(error.secondary, 0) << name;
      EXPECT_EQ(error.elaboration, "") << name;
    }
  }
  // The attribute writes reached the instrument although the call failed.
  const Lines lines = instrument.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SOUR:CURR 2.500"), lines.end());
  instrument.setEsr(0x81);  // power-on and operation complete only: no error
  EXPECT_EQ(configure(vi), 0);
  EXPECT_EQ(measure(vi), 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, ErrorBits, ::testing::Values(4, 8, 16, 32, 0x3C | 0x80, 0x100 | 0x20),
                         [](const auto& info) { return "Esr" + std::to_string(info.param); });

TEST_F(LiveFault, ErrorBitsAtStartUpLeaveNoSession) {
  instrument.setEsr(16);
  EXPECT_EQ(openFails(), kInstrumentStatus);
  EXPECT_EQ(instrument.lines().back(), "*ESR?");
}

}  // namespace
}  // namespace kt5810::fault_test
