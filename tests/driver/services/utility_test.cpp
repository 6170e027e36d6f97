// The utility functions: self-test, revision query, error query, error message, disable and reset with
// defaults, live on the scripted instrument and simulated.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "driver_session.h"

namespace kt::test {
namespace {

// The driver revision text: the build compiler's name and its "major.minor" read as a decimal number
// (12.2 shows as 12.20), as the driver, built by the same compiler as this test, reports it.
std::string ExpectedDriverRevision() {
#if defined(__clang__)
  // Clang defines __GNUC__ as well, so it has to be tested for first or it would be reported as
  // GCC.
  const char* compiler = "Clang";
  const int major = __clang_major__, minor = __clang_minor__;
#else
  const char* compiler = "GCC";
  const int major = __GNUC__, minor = __GNUC_MINOR__;
#endif
  // The text is the C locale's whatever locale the test program runs in.
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // uselocale changes the locale of the calling thread only, so other threads are not affected.
  const locale_t previous = uselocale(c);
  char version[32];
  // The two numbers are joined as text and read back as one decimal, so 12 and 2 give 12.2,
  // printed as 12.20. In a locale with a decimal comma strtod would stop at the point and the text
  // would show a wrong minor version.
  std::snprintf(version, sizeof version, "%d.%d", major, minor);
  char text[256];
  std::snprintf(text, sizeof text,
                "Driver: mrvKT5810 1.0, Compiler: %s %3.2f, Components: IVIEngine 20.00, VISA-Spec 5.70",
                compiler, std::strtod(version, nullptr));
  // The previous locale goes back first, because a locale object must not be freed while the
  // thread still uses it.
  uselocale(previous);
  freelocale(c);
  return text;
}

// ---- Null pointers: recorded with the argument's position and name, nothing sent ------------------------

struct NullCase {
  using Call = std::function<ViStatus(ViSession)>;
  // A case is built as a chain: the constructor takes the name and the call, and recordedAt adds
  // the expected record and returns the same object, so the whole case fits into one expression in
  // the value list.
  NullCase(const char* caseName, Call nullCall) : name(caseName), call(std::move(nullCall)) {}
  // The record names the argument's position and carries this elaboration.
  NullCase& recordedAt(ViInt32 argumentPosition, const char* text) {
    position = argumentPosition;
    elaboration = text;
    return *this;
  }

  const char* name;
  Call call;
  ViInt32 position = 0;
  const char* elaboration = "";
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages,
// where it would otherwise dump the object's bytes.
void PrintTo(const NullCase& c, std::ostream* os) {
  *os << c.name;
}

class UtilityNullPointers : public LiveSession, public ::testing::WithParamInterface<NullCase> {};

// The null pointer must be refused before any I/O, so the list of sent lines stays empty. The
// error has to be returned by the call and also recorded on the session with the argument's
// position.
TEST_P(UtilityNullPointers, RecordPositionAndNameAndSendNothing) {
  const NullCase& c = GetParam();
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, c.call(vi));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(c.position), c.elaboration}),
            takeError(vi));
  EXPECT_EQ(Lines{}, sent());
}

// Valid targets for the arguments that are not under test. They are globals because the stored
// calls capture nothing and run long after the list below was built. Their contents are not
// checked.
ViInt16 gResult = 0;
ViInt32 gCode = 0;
ViChar gText[256] = {};

// Positions count the session as 1, so the first output of the self-test is 2 and its message 3.
// The last lambda turns the case name into the test name, so names must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    All, UtilityNullPointers,
    ::testing::Values(
        NullCase("SelfTestResult", [](ViSession vi) { return mrvKT5810_self_test(vi, nullptr, gText); })
            .recordedAt(2, "Null address for Test Result"),
        NullCase("SelfTestMessage", [](ViSession vi) { return mrvKT5810_self_test(vi, &gResult, nullptr); })
            .recordedAt(3, "Null address for Test Message"),
        NullCase("DriverRevision", [](ViSession vi) { return mrvKT5810_revision_query(vi, nullptr, gText); })
            .recordedAt(2, "Null address for Driver Revision"),
        NullCase("InstrumentRevision",
                 [](ViSession vi) { return mrvKT5810_revision_query(vi, gText, nullptr); })
            .recordedAt(3, "Null address for Instrument Revision"),
        NullCase("ErrorCode", [](ViSession vi) { return mrvKT5810_error_query(vi, nullptr, gText); })
            .recordedAt(2, "Null address for Error Code"),
        NullCase("ErrorQueryMessage", [](ViSession vi) { return mrvKT5810_error_query(vi, &gCode, nullptr); })
            .recordedAt(3, "Null address for Error Message"),
        NullCase("ErrorMessage", [](ViSession vi) { return mrvKT5810_error_message(vi, -1, nullptr); })
            .recordedAt(3, "Null address for Error Message")),
    [](const ::testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

// ---- Self-test ----------------------------------------------------------------------------------------

using SelfTest = LiveSession;

TEST_F(SelfTest, WarnsLeavesOutputsAndSendsNothing) {
  // The result and message start with values the driver would not produce by chance, which shows
  // that an unsupported self-test leaves both alone instead of reporting a pass.
  ViInt16 result = 77;
  ViChar message[256] = "untouched";
  EXPECT_EQ(MRVKT5810_WARN_NSUP_SELF_TEST, mrvKT5810_self_test(vi, &result, message));
  EXPECT_EQ(77, result);
  EXPECT_STREQ("untouched", message);
  // The warning is recorded like an error, but with position 0 and no elaboration, since no
  // argument is at fault.
  EXPECT_EQ((ErrorRecord{MRVKT5810_WARN_NSUP_SELF_TEST, 0, ""}), takeError(vi));
  EXPECT_EQ(Lines{}, sent());
}

// ---- Revision query -------------------------------------------------------------------------------------

using RevisionQuerySimulated = SimulatedSession;

// Nothing answers an identity query in simulation, so the firmware text is a fixed value, while
// the driver text is the same as in a live session.
TEST_F(RevisionQuerySimulated, GivesDriverRevisionTextAndSimulatedFirmware) {
  ViChar driverRev[256] = {};
  ViChar instrRev[256] = {};
  ASSERT_EQ(0, mrvKT5810_revision_query(vi, driverRev, instrRev));
  EXPECT_EQ(ExpectedDriverRevision(), driverRev);
  EXPECT_STREQ("1.00", instrRev);
}

using RevisionQueryLive = LiveSession;

TEST_F(RevisionQueryLive, TakesFirmwareFromOneIdentityQuery) {
  // The firmware revision is the last of the four comma-separated fields, here 2.15.
  instrument.on("*IDN?", Reply::line("Morvale,KT5810,SN000042,2.15"));
  ViChar driverRev[256] = {};
  ViChar instrRev[256] = {};
  ASSERT_EQ(0, mrvKT5810_revision_query(vi, driverRev, instrRev));
  // The second call must give the same texts from what the first one stored; a single *IDN? among
  // the sent lines proves it.
  ASSERT_EQ(0, mrvKT5810_revision_query(vi, driverRev, instrRev));
  EXPECT_EQ(ExpectedDriverRevision(), driverRev);
  EXPECT_STREQ("2.15", instrRev);
  EXPECT_EQ(Lines{"*IDN?"}, sent());
}

// ---- Error query ----------------------------------------------------------------------------------------

struct ErrorReplyCase {
  // Built as a chain in the same way as NullCase: answers sets the instrument's line and gives
  // sets the expected outcome, each returning the case itself.
  explicit ErrorReplyCase(const char* caseName) : name(caseName) {}
  // The line the instrument answers.
  ErrorReplyCase& answers(std::string line) {
    reply = std::move(line);
    return *this;
  }
  // The code and message the error query gives for it.
  ErrorReplyCase& gives(ViInt32 expectedCode, std::string expectedMessage) {
    code = expectedCode;
    message = std::move(expectedMessage);
    return *this;
  }

  const char* name;
  std::string reply;
  ViInt32 code = 0;
  std::string message;
};

void PrintTo(const ErrorReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorQueryReplies : public LiveSession, public ::testing::WithParamInterface<ErrorReplyCase> {};

TEST_P(ErrorQueryReplies, ScanCodeAndQuotedMessage) {
  const ErrorReplyCase& c = GetParam();
  instrument.on("SYST:ERR?", Reply::line(c.reply));
  // Both outputs start with values no case expects. The message area is filled without a
  // terminator, so the comparison also depends on the driver ending the string itself.
  ViInt32 code = 12345;
  ViChar message[256];
  std::memset(message, 'x', sizeof message);
  // The query succeeds even if the reply cannot be scanned; a missing part then shows as code 0 or
  // an empty message.
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(c.code, code);
  EXPECT_EQ(c.message, std::string(message));
  // A status query of its own: no status check follows it, even with status checking on.
  EXPECT_EQ(Lines{"SYST:ERR?"}, sent());
}

// The cut case sends 300 characters and expects 255, which with the terminator fill the 256 of the
// message area. A reply without quotes keeps its code and gives an empty message; one without a
// number, such as ERR, gives code 0 and an empty message.
INSTANTIATE_TEST_SUITE_P(
    All, ErrorQueryReplies,
    ::testing::Values(
        ErrorReplyCase("UndefinedHeader")
            .answers("-113,\"Undefined header\"")
            .gives(-113, "Undefined header"),
        ErrorReplyCase("NoError").answers("0,\"No error\"").gives(0, "No error"),
        ErrorReplyCase("PositiveCode").answers("+222,\"Data out of range\"").gives(222, "Data out of range"),
        ErrorReplyCase("LongMessageCut")
            .answers("-350,\"" + std::string(300, 'Q') + "\"")
            .gives(-350, std::string(255, 'Q')),
        ErrorReplyCase("EmptyMessage").answers("-100,\"\"").gives(-100, ""),
        ErrorReplyCase("NoQuotedMessage").answers("-200").gives(-200, ""),
        ErrorReplyCase("NotANumber").answers("ERR").gives(0, "")),
    [](const ::testing::TestParamInfo<ErrorReplyCase>& info) { return std::string(info.param.name); });

using ErrorQuery = LiveSession;

TEST_F(ErrorQuery, NextQueryNeverReadsTheTailOfACutMessage) {
  // The two replies are given out in order, one for each query. The first is longer than the
  // message area, so 45 characters, the closing quote and the line end do not fit. The driver has
  // to consume them, or the second query would read that rest instead of its own reply.
  instrument.once("SYST:ERR?", Reply::line("-350,\"" + std::string(300, 'Q') + "\""));
  instrument.once("SYST:ERR?", Reply::line("-113,\"Undefined header\""));
  ViInt32 code = 0;
  ViChar message[256] = {};
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(255u, std::strlen(message));
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(-113, code);
  EXPECT_STREQ("Undefined header", message);
}

TEST_F(ErrorQuery, StatusCheckingOnSendsNoStatusQuery) {
  // The session is opened again with status checking on. Other calls are then followed by *ESR?,
  // as the Disable test shows, and this one must not be.
  open("QueryInstrStatus=1");
  instrument.on("SYST:ERR?", Reply::line("-113,\"Undefined header\""));
  ViInt32 code = 0;
  ViChar message[256] = {};
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(-113, code);
  EXPECT_EQ(Lines{"SYST:ERR?"}, sent());
}

TEST_F(ErrorQuery, TimeoutReturnsVisaTimeoutRecordedWithoutElaboration) {
  instrument.on("SYST:ERR?", Reply::silent());
  setTimeout(200);
  // Old values in both outputs show that they are cleared even when the query fails, so a caller
  // cannot mistake an earlier error for a new one.
  ViInt32 code = 7;
  ViChar message[256] = "old";
  EXPECT_EQ(VI_ERROR_TMO, mrvKT5810_error_query(vi, &code, message));
  // The timeout is recorded under its VISA code, without an argument position or text.
  EXPECT_EQ((ErrorRecord{VI_ERROR_TMO, 0, ""}), takeError(vi));
  EXPECT_EQ(0, code);
  EXPECT_STREQ("", message);
}

using ErrorQuerySimulated = SimulatedSession;

TEST_F(ErrorQuerySimulated, GivesNoError) {
  ViInt32 code = 7;
  ViChar message[256] = {};
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(0, code);
  // The simulated text ends with a full stop, unlike the live reply in the NoError case, which is
  // passed on as the instrument sent it.
  EXPECT_STREQ("No error.", message);
}

// ---- Error message --------------------------------------------------------------------------------------

TEST(ErrorMessage, WorksWithoutSessionAndGivesTheEngineText) {
  // Describing a code needs no session, so a caller can use it after a failed initialisation, when
  // there is no handle.
  ViChar message[256] = {};
  ASSERT_EQ(0, mrvKT5810_error_message(VI_NULL, VI_ERROR_TMO, message));
  EXPECT_EQ(statusText(VI_ERROR_TMO), message);
  // Two empty strings would pass the comparison above, so the text is also required to have
  // content.
  EXPECT_NE("", std::string(message));
}

TEST(ErrorMessage, NullAreaWithoutSessionIsRecordedForTheThread) {
  // Without a session the record belongs to the thread, so one left by an earlier test has to be
  // cleared first.
  Ivi_ClearErrorInfo(VI_NULL);
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_error_message(VI_NULL, 0, nullptr));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(3),
                         "Null address for Error Message"}),
            takeError(VI_NULL));
}

using ErrorMessageSession = SimulatedSession;

TEST_F(ErrorMessageSession, DescribesDriverCodesThroughTheEngine) {
  // The codes mix driver errors, a driver warning and a VISA parameter error, and for each one the
  // driver must return the same text as the engine.
  for (ViStatus code : {MRVKT5810_ERROR_NULL_POINTER, MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED,
                        MRVKT5810_WARN_NSUP_SELF_TEST, VI_ERROR_PARAMETER2}) {
    ViChar message[256] = {};
    ASSERT_EQ(0, mrvKT5810_error_message(vi, code, message));
    EXPECT_EQ(statusText(code), message);
  }
}

TEST_F(ErrorMessageSession, DescribesTheBindingsOwnCodeFromTheDriversTable) {
  // The same text is expected with and without a session. It is written out here and not fetched
  // through statusText, since this code is described by the driver itself. The braces around
  // VI_NULL give both list elements the type ViSession, which the loop's list needs.
  for (ViSession session : {vi, ViSession{VI_NULL}}) {
    ViChar message[256] = {};
    ASSERT_EQ(0, mrvKT5810_error_message(session, MRVKT5810_ERROR_CANNOT_LOAD_ENGINE_FUNCTION, message));
    EXPECT_STREQ("The IVI engine cannot be loaded or lacks a required function.", message);
  }
}

// ---- Disable and reset with defaults --------------------------------------------------------------------

using Disable = LiveSession;

TEST_F(Disable, SendsOutputOffWithoutChannelSelection) {
  // Channel 2 is selected first, so the output-off command would show a CHAN line if Disable
  // treated the output as belonging to a channel.
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_VOLTAGE, 12.0));
  EXPECT_EQ((Lines{"CHAN 2", "SOUR:VOLT 12.000"}), sent());
  ASSERT_EQ(0, mrvKT5810_Disable(vi));
  EXPECT_EQ(Lines{"OUTP:STAT OFF"}, sent());
}

TEST_F(Disable, ChecksStatusWhenAsked) {
  open("QueryInstrStatus=1");
  ASSERT_EQ(0, mrvKT5810_Disable(vi));
  EXPECT_EQ((Lines{"OUTP:STAT OFF", "*ESR?"}), sent());
  // With a nonzero event status the command itself still goes out, but the check after it turns
  // the result into an instrument status error.
  instrument.setEsr(16);
  EXPECT_EQ(MRVKT5810_ERROR_INSTRUMENT_STATUS, mrvKT5810_Disable(vi));
}

using ResetWithDefaults = LiveSession;

TEST_F(ResetWithDefaults, ResetsAndSetsUpStatusReporting) {
  ASSERT_EQ(0, mrvKT5810_ResetWithDefaults(vi));
  // The order matters: the reset comes first, then the status is cleared, and the event mask is
  // set last so that it is in force when the call returns.
  EXPECT_EQ((Lines{"*RST", "*CLS", "*ESE 61"}), sent());
}

TEST_F(ResetWithDefaults, InvalidatesTheCache) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 5.0));
  ASSERT_EQ(0, mrvKT5810_ResetWithDefaults(vi));
  // This call only discards the lines sent so far, so the comparison below sees the last set
  // alone.
  sent();
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 5.0));
  // The value is the same 5.0 as before the reset. With a cache still valid only CHAN 1 would be
  // sent, and the instrument would keep its reset value.
  EXPECT_EQ((Lines{"CHAN 1", "SOUR:VOLT 5.000"}), sent());
}

class SimulatedUtility : public SimulatedSession {};

// Both calls have to succeed although no instrument is there to receive the commands.
TEST_F(SimulatedUtility, DisableAndResetWithDefaultsSucceed) {
  EXPECT_EQ(0, mrvKT5810_Disable(vi));
  EXPECT_EQ(0, mrvKT5810_ResetWithDefaults(vi));
}

}  // namespace
}  // namespace kt::test
