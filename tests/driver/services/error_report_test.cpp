// mrvKT5810_GetError and its buffer-size protocol, and the five report forwarders.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "driver_session.h"

namespace kt::test {
namespace {

// Checks how recorded errors are turned into text, handed out once and cleared, and how the
// coercion and interchange reports pass through the driver. A test first puts a record in place,
// through a call that fails or directly with Ivi_SetErrorInfo, and then reads it with
// mrvKT5810_GetError. A size of 0 only asks for the length including the terminator and keeps the
// record, while a call with a buffer takes it. Expected texts are put together from Hex and
// statusText. Most tests run on simulated sessions; others need a live one, none at all or a stale
// handle.
std::string Hex(ViStatus code) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
  return text;
}

// What the description of a null Test Result argument of self-test reads.
std::string NullTestResultDescription() {
  // Self-test's result pointer is its second argument, hence VI_ERROR_PARAMETER2. Each status line
  // ends where the next begins, and nothing follows the elaboration.
  return "Primary Error: (Hex 0x" + Hex(MRVKT5810_ERROR_NULL_POINTER) + ") " +
         statusText(MRVKT5810_ERROR_NULL_POINTER) + "\nSecondary Error: (Hex 0x" + Hex(VI_ERROR_PARAMETER2) +
         ") " + statusText(VI_ERROR_PARAMETER2) + "\nElaboration: Null address for Test Result";
}

using GetError = SimulatedSession;

TEST_F(GetError, SizeThenTextThenEmpty) {
  // Both areas are null, but only the first one, the test result, is recorded.
  ASSERT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_self_test(vi, nullptr, nullptr));
  const std::string expected = NullTestResultDescription();
  // A find result of 0 means the text starts with this literal. It pins the code's digits
  // independently of Hex, which the expected text itself relies on.
  ASSERT_EQ(0, expected.find("Primary Error: (Hex 0xBFFA000F) "));

  // Asking for the size leaves the information in place, and may pass no areas at all.
  EXPECT_EQ(static_cast<ViStatus>(expected.size() + 1), mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL));
  // Starts at 1 so that the write by the size query can be seen. That query fills in the code
  // without taking the record.
  ViStatus code = 1;
  EXPECT_EQ(static_cast<ViStatus>(expected.size() + 1), mrvKT5810_GetError(vi, &code, 0, VI_NULL));
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, code);

  // Exactly the size reported, with no room to spare. The fill of 'x' reaches the last element, so
  // a missing terminator would make the text one character too long.
  std::string description(expected.size() + 1, 'x');
  code = 0;
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, static_cast<ViInt32>(description.size()), description.data()));
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, code);
  EXPECT_EQ(expected, description.c_str());

  // Taken: the next call reports nothing.
  ViChar empty[8] = "xxxxxxx";
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof empty, empty));
  EXPECT_EQ(0, code);
  EXPECT_STREQ("", empty);
}

// With nothing recorded the size is 1, for the terminator alone.
TEST_F(GetError, NoErrorGivesSizeOneAndAnEmptyText) {
  EXPECT_EQ(1, mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL));
  // Size 1 has room for the terminator and nothing else. The 'x' fill and the code of 5 show that
  // both areas are really written.
  for (ViInt32 size : {1, 2, 256}) {
    ViChar text[256];
    std::memset(text, 'x', sizeof text);
    ViStatus code = 5;
    EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, size, text));
    EXPECT_EQ(0, code);
    EXPECT_STREQ("", text);
  }
}

TEST_F(GetError, ShortBufferGetsTheCutTextAndTheFullSize) {
  ASSERT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_self_test(vi, nullptr, nullptr));
  const std::string expected = NullTestResultDescription();
  ViChar text[16];
  std::memset(text, 'x', sizeof text);
  ViStatus code = 0;
  // A size of 10 leaves room for nine characters, "Primary E", and a terminator in text[9]. The
  // positive result is the full size needed, not the number of characters copied.
  EXPECT_EQ(static_cast<ViStatus>(expected.size() + 1), mrvKT5810_GetError(vi, &code, 10, text));
  EXPECT_EQ(expected.substr(0, 9), text);
  // The first element past the stated size must keep its fill.
  EXPECT_EQ('x', text[10]);
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, code);
  // The short buffer still took the information.
  EXPECT_EQ(1, mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL));
}

TEST_F(GetError, NegativeSizeWritesTheWholeText) {
  ASSERT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_self_test(vi, nullptr, nullptr));
  ViChar text[1024];
  ViStatus code = 0;
  // A negative size means no limit, so the caller has to provide enough room; 1024 characters are
  // ample for this text.
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, -1, text));
  EXPECT_EQ(NullTestResultDescription(), text);
}

TEST_F(GetError, WarningLineAndNoElaboration) {
  ViInt16 result = 0;
  ViChar message[256] = {};
  // With valid areas self-test gives a warning, which is a positive status. The text then starts
  // with "Warning:" and, having no secondary code or elaboration, ends after one line.
  ASSERT_EQ(MRVKT5810_WARN_NSUP_SELF_TEST, mrvKT5810_self_test(vi, &result, message));
  ViChar text[1024] = {};
  ViStatus code = 0;
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof text, text));
  EXPECT_EQ(MRVKT5810_WARN_NSUP_SELF_TEST, code);
  EXPECT_EQ("Warning: (Hex 0x3FFC0103) " + statusText(MRVKT5810_WARN_NSUP_SELF_TEST) + "\n", text);
}

TEST_F(GetError, PositiveSecondaryStillGivesASecondaryErrorLine) {
  // Sets the record directly to combine a negative primary code with a positive secondary one. The
  // null elaboration leaves the text ending in the newline of the secondary line.
  ASSERT_EQ(0, Ivi_SetErrorInfo(vi, VI_FALSE, VI_ERROR_TMO, VI_WARN_NSUP_ID_QUERY, VI_NULL));
  ViChar text[1024] = {};
  ViStatus code = 0;
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof text, text));
  EXPECT_EQ(VI_ERROR_TMO, code);
  EXPECT_EQ("Primary Error: (Hex 0x" + Hex(VI_ERROR_TMO) + ") " + statusText(VI_ERROR_TMO) +
                "\nSecondary Error: (Hex 0x3FFC0101) " + statusText(VI_WARN_NSUP_ID_QUERY) + "\n",
            text);
}

TEST_F(GetError, TheBindingsOwnCodeIsDescribedFromTheDriversTable) {
  ASSERT_EQ(0, Ivi_SetErrorInfo(vi, VI_FALSE, MRVKT5810_ERROR_CANNOT_LOAD_ENGINE_FUNCTION, 0, VI_NULL));
  ViChar text[1024] = {};
  ViStatus code = 0;
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof text, text));
  EXPECT_EQ(MRVKT5810_ERROR_CANNOT_LOAD_ENGINE_FUNCTION, code);
  // The wording is spelled out here instead of taken from statusText, so a change in the driver's
  // table fails this test. The secondary code of 0 adds no line.
  EXPECT_STREQ(
      "Primary Error: (Hex 0xBFFA0009) The IVI engine cannot be loaded or lacks a required function.\n",
      text);
}

TEST_F(GetError, LongElaborationIsTakenUpTo255Characters) {
  const std::string elaboration(400, 'e');
  Ivi_SetErrorInfo(vi, VI_FALSE, MRVKT5810_ERROR_INVALID_VALUE, 0, elaboration.c_str());
  const ViStatus size = mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL);
  ViChar text[1024] = {};
  ViStatus code = 0;
  ASSERT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof text, text));
  const std::string description = text;
  // The size query must count the shortened text, not the 400 characters handed in.
  EXPECT_EQ(static_cast<size_t>(size), description.size() + 1);
  // "Elaboration: " is 13 characters long, so adding 13 to its position leaves only the
  // elaboration itself.
  const std::string tail = description.substr(description.find("Elaboration: ") + 13);
  EXPECT_EQ(std::string(255, 'e'), tail);
}

TEST_F(GetError, NullAreasWithASizeAreRecordedAndLeaveTheInformation) {
  ViChar text[64] = {};
  ViStatus code = 0;
  // A non-zero size asks for the text, and then the code area is required. The refusal becomes a
  // record of its own, which takeError reads.
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_GetError(vi, VI_NULL, sizeof text, text));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(2), "Null address for Error"}),
            takeError(vi));
  // The arguments are session, code, size and description, so the description is at position 4.
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_GetError(vi, &code, 5, VI_NULL));
  EXPECT_EQ(
      (ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(4), "Null address for Description"}),
      takeError(vi));
  // A size of -1 counts as a request for the text too. With both areas null, the lower position is
  // the one recorded.
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_GetError(vi, VI_NULL, -1, VI_NULL));
  EXPECT_EQ(Ivi_ParamPositionError(2), takeError(vi).secondary);
}

TEST_F(GetError, ClearErrorDiscardsTheInformation) {
  ASSERT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_self_test(vi, nullptr, nullptr));
  // Afterwards the size is back to 1, as in a session without an error.
  EXPECT_EQ(0, mrvKT5810_ClearError(vi));
  EXPECT_EQ(1, mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL));
}

using GetErrorLive = LiveSession;

TEST_F(GetErrorLive, UnexpectedModeTextOfAMeasurementGivesTwoLines) {
  // The third field holds the mode text, and HALT is not one the driver knows. The measurement
  // fails with an elaboration but no secondary code, so the text has two lines.
  instrument.on(kMeasAllQuery,
                Reply::line("0,12345,HALT,2500,2510,2520,2530,2540,2550,2560,2570,12.5,1.5,18.75,3.2,"
                            "40.1,0.02,0,0,0,0"));
  ASSERT_EQ(MRVKT5810_ERROR_UNEXPECTED_RESPONSE, mrvKT5810_InitiateMeasurement(vi, "CH1"));
  const std::string expected = "Primary Error: (Hex 0xBFFA0059) " +
                               statusText(MRVKT5810_ERROR_UNEXPECTED_RESPONSE) +
                               "\nElaboration: Unexpected string for operation mode: HALT";
  const ViStatus size = mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL);
  // An assertion, because the size is used to allocate the buffer next; a negative status
  // converted to size_t would ask for an enormous one.
  ASSERT_EQ(static_cast<ViStatus>(expected.size() + 1), size);
  std::string text(static_cast<size_t>(size), 'x');
  ViStatus code = 0;
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, size, text.data()));
  EXPECT_EQ(MRVKT5810_ERROR_UNEXPECTED_RESPONSE, code);
  EXPECT_EQ(expected, text.c_str());
  ViChar empty[4] = "xx";
  EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof empty, empty));
  EXPECT_STREQ("", empty);
}

TEST(GetErrorNoSession, ReportsTheThreadsOwnRecordWithTheSizeProtocol) {
  // This record belongs to the thread and not to a session, so one left by an earlier test in the
  // same process has to be cleared first.
  Ivi_ClearErrorInfo(VI_NULL);
  // The handle's address is argument 4. As init yields no session, its error can be read only
  // through VI_NULL.
  ASSERT_EQ(MRVKT5810_ERROR_NULL_POINTER,
            mrvKT5810_init("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, nullptr));
  const std::string expected = "Primary Error: (Hex 0xBFFA000F) " + statusText(MRVKT5810_ERROR_NULL_POINTER) +
                               "\nSecondary Error: (Hex 0xBFFC0004) " + statusText(VI_ERROR_PARAMETER4) +
                               "\nElaboration: Null address for Instrument Handle";
  const ViStatus size = mrvKT5810_GetError(VI_NULL, VI_NULL, 0, VI_NULL);
  EXPECT_EQ(static_cast<ViStatus>(expected.size() + 1), size);
  // Another thread's record of no session is its own, and empty.
  std::thread other([] { EXPECT_EQ(1, mrvKT5810_GetError(VI_NULL, VI_NULL, 0, VI_NULL)); });
  // Joining before the text is taken ensures that the other thread looked while this thread's
  // record was still in place.
  other.join();
  std::string text(static_cast<size_t>(size), 'x');
  ViStatus code = 0;
  EXPECT_EQ(0, mrvKT5810_GetError(VI_NULL, &code, size, text.data()));
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, code);
  EXPECT_EQ(expected, text.c_str());
  EXPECT_EQ(1, mrvKT5810_GetError(VI_NULL, VI_NULL, 0, VI_NULL));
}

TEST(GetErrorNoSession, InvalidSessionReturnsTheLockFailureAndWritesNothing) {
  // The text "keep" and the code 99 are markers: both must survive the call, since an invalid
  // handle is refused before either area is touched.
  ViChar text[16] = "keep";
  ViStatus code = 99;
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_GetError(0xFFFFFF0u, &code, sizeof text, text));
  EXPECT_EQ(99, code);
  EXPECT_STREQ("keep", text);
}

// ---- Coercion and interchange reports
// ------------------------------------------------------------------------

class CoercionRecords : public SimulatedSession {
  const char* options() const override { return "Simulate=1,RecordCoercions=1"; }
};

// Only the size and a shortened copy are asked for here. The test relies on 12.345 being a value
// the driver has to coerce; without a record the size would not exceed 1.
TEST_F(CoercionRecords, AreHandedOutByTheEngineWithItsSizeAnswers) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 12.345));
  const ViStatus size = mrvKT5810_GetNextCoercionRecord(vi, 0, VI_NULL);
  EXPECT_LT(1, size);
  // The engine's positive size answer for a short buffer reaches the caller unchanged.
  ViChar cut[4] = {};
  // Four characters hold three of the record and the terminator. The answer is the full size
  // again, not 0.
  EXPECT_EQ(size, mrvKT5810_GetNextCoercionRecord(vi, sizeof cut, cut));
  EXPECT_EQ(3u, std::strlen(cut));
}

TEST_F(CoercionRecords, WholeRecordThenNone) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_CURRENT, 1.2345));
  const ViStatus size = mrvKT5810_GetNextCoercionRecord(vi, 0, VI_NULL);
  ViChar record[512] = {};
  EXPECT_EQ(0, mrvKT5810_GetNextCoercionRecord(vi, sizeof record, record));
  // The size counts the terminator, which strlen leaves out.
  EXPECT_EQ(static_cast<size_t>(size), std::strlen(record) + 1);
  // Reading the whole record removed it. The buffer still holds the old text, so the empty string
  // shows that the second call wrote to it.
  EXPECT_EQ(0, mrvKT5810_GetNextCoercionRecord(vi, sizeof record, record));
  EXPECT_STREQ("", record);
}

class InterchangeWarnings : public SimulatedSession {
  const char* options() const override { return "Simulate=1,InterchangeCheck=1"; }
};

// Checking is switched on through the options and an attribute is set, yet the size stays 1,
// meaning an empty text. The reset and clear calls must still succeed with nothing to clear.
TEST_F(InterchangeWarnings, NoneAreEverRecorded) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 1.0));
  EXPECT_EQ(1, mrvKT5810_GetNextInterchangeWarning(vi, 0, VI_NULL));
  ViChar warning[64] = "x";
  EXPECT_EQ(0, mrvKT5810_GetNextInterchangeWarning(vi, sizeof warning, warning));
  EXPECT_STREQ("", warning);
  EXPECT_EQ(0, mrvKT5810_ResetInterchangeCheck(vi));
  EXPECT_EQ(0, mrvKT5810_ClearInterchangeWarnings(vi));
}

// The handle belongs to no open session. Each forwarder has to return the engine's status
// unchanged and not replace it with one of the driver's own.
TEST(ReportForwarders, ReturnTheEngineStatusForAnInvalidSession) {
  const ViSession stale = 0xFFFFFF0u;
  ViChar text[16] = {};
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_GetNextCoercionRecord(stale, sizeof text, text));
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_GetNextInterchangeWarning(stale, sizeof text, text));
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_ResetInterchangeCheck(stale));
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_ClearInterchangeWarnings(stale));
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_ClearError(stale));
}

}  // namespace
}  // namespace kt::test
