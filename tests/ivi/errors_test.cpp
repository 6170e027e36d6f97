// Error records (overwrite rule, read-and-clear, session 0 per thread), parameter positions and status
// descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "engine_fixture.h"

namespace kt::ivi_test {
namespace {

// The codes start at -1, so a field that was never filled in cannot pass for the 0 of an empty
// record.
struct Record {
  ViStatus primary = -1, secondary = -1;
  std::string elaboration;
};

// Fetches the record and thereby empties it, so a second call in a row yields zeros and an empty
// text. It uses EXPECT_EQ because the ASSERT macros cannot be used in a function that returns a
// value.
Record take(ViSession vi) {
  Record r;
  char elaboration[256];
  EXPECT_EQ(Ivi_GetErrorInfo(vi, &r.primary, &r.secondary, elaboration), VI_SUCCESS);
  r.elaboration = elaboration;
  return r;
}

// The errors have the top bit set and so are negative as a ViStatus, while the warnings are
// positive. The casts are needed because the error literals are too large for a signed 32-bit
// type.
constexpr ViStatus kError1 = static_cast<ViStatus>(0xBFFA0010);
constexpr ViStatus kError2 = static_cast<ViStatus>(0xBFFA0059);
constexpr ViStatus kWarning1 = static_cast<ViStatus>(0x3FFC0103);
constexpr ViStatus kWarning2 = static_cast<ViStatus>(0x3FFA0065);

struct Write {
  ViBoolean overwrite;
  ViStatus primary;
  const char* elaboration;
};
// One scenario: up to three writes in order, then the primary code and text that must remain.
// Unused places hold a zero code with a null text.
struct OverwriteCase {
  const char* name;
  Write writes[3];
  ViStatus primary;
  const char* elaboration;
};

// Without the overwrite flag a record gives way only to something more severe: an error displaces
// a warning, but a later error or warning of equal or lower rank is dropped. With the flag set,
// even a warning displaces an error.
const OverwriteCase kOverwriteCases[] = {
    {"first error kept", {{0, kError1, "one"}, {0, kError2, "two"}, {0, 0, VI_NULL}}, kError1, "one"},
    {"warning never replaces an error",
     {{0, kError1, "one"}, {0, kWarning1, "w"}, {0, 0, VI_NULL}},
     kError1,
     "one"},
    {"error replaces a warning", {{0, kWarning1, "w"}, {0, kError2, "two"}, {0, 0, VI_NULL}}, kError2, "two"},
    {"first warning kept", {{0, kWarning1, "w1"}, {0, kWarning2, "w2"}, {0, 0, VI_NULL}}, kWarning1, "w1"},
    {"overwrite replaces", {{0, kError1, "one"}, {1, kError2, "two"}, {0, 0, VI_NULL}}, kError2, "two"},
    {"overwrite with a warning replaces an error",
     {{0, kError1, "one"}, {1, kWarning1, "w"}, {0, 0, VI_NULL}},
     kWarning1,
     "w"},
    {"success without overwrite changes nothing",
     {{0, kError1, "one"}, {0, 0, "zero"}, {0, 0, VI_NULL}},
     kError1,
     "one"},
};

// Each case runs against a real session and against session 0, so both kinds of record are held to
// the same rule.
TEST(ErrorRecord, OverwriteRuleForSessionsAndSessionZero) {
  EngineSession session("Simulate=1");
  for (ViSession vi : {session.vi(), ViSession{0}}) {
    for (const OverwriteCase& c : kOverwriteCases) {
      // Without this, what the previous case left behind would count as the first write of this
      // one.
      ASSERT_EQ(Ivi_ClearErrorInfo(vi), VI_SUCCESS);
      for (const Write& w : c.writes) {
        // Only the filler has both a zero code and a null text. The success case passes 0 with the
        // text "zero", so it does reach the engine and shows that such a call changes nothing.
        if (w.primary != 0 || w.elaboration != VI_NULL) {
          ASSERT_EQ(Ivi_SetErrorInfo(vi, w.overwrite, w.primary, 0xBFFC0003, w.elaboration), VI_SUCCESS);
        }
      }
      const Record r = take(vi);
      EXPECT_EQ(hex(r.primary), hex(c.primary)) << c.name << " vi " << vi;
      EXPECT_EQ(r.elaboration, c.elaboration) << c.name << " vi " << vi;
    }
  }
}

TEST(ErrorRecord, ReadsAndClearsAndTheAttributesReadWithoutClearing) {
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  // Parameter position 3 becomes the secondary code 0xBFFC0003 that is expected below.
  ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_FALSE, kError2, Ivi_ParamPositionError(3), "Command: X, Response: Y"),
            VI_SUCCESS);
  for (int pass = 0; pass < 2; ++pass) {  // reading the attributes leaves the record in place
    ViInt32 primary = 0, secondary = 0;
    char elaboration[256];
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_PRIMARY_ERROR, IVI_VAL_DIRECT_USER_CALL, &primary),
              VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_SECONDARY_ERROR, 0, &secondary), VI_SUCCESS);
    ASSERT_EQ(
        Ivi_GetAttributeViString(vi, "", IVI_ATTR_ERROR_ELABORATION, 0, sizeof elaboration, elaboration),
        VI_SUCCESS);
    EXPECT_EQ(hex(primary), hex(kError2));
    EXPECT_EQ(hex(secondary), "0xBFFC0003");
    EXPECT_STREQ(elaboration, "Command: X, Response: Y");
  }
  // The refused write must not disturb the record either: the next read still finds kError2.
  EXPECT_EQ(Ivi_SetAttributeViInt32(vi, "", IVI_ATTR_PRIMARY_ERROR, 0, 0), IVI_ERROR_IVI_ATTR_NOT_WRITABLE);
  const Record first = take(vi);
  EXPECT_EQ(first.primary, kError2);
  const Record second = take(vi);
  EXPECT_EQ(second.primary, 0);
  EXPECT_EQ(second.secondary, 0);
  EXPECT_EQ(second.elaboration, "");
  // A long elaboration is kept to the 255 characters of the caller's area.
  const std::string longText(400, 'e');
  // take offers 256 characters, which leaves 255 for text once the terminator is counted, so 400
  // letters come back as the first 255.
  ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_TRUE, kError1, 0, longText.c_str()), VI_SUCCESS);
  EXPECT_EQ(take(vi).elaboration, longText.substr(0, 255));
  // All three outputs are optional, and the call succeeds without them.
  ASSERT_EQ(Ivi_GetErrorInfo(vi, VI_NULL, VI_NULL, VI_NULL), VI_SUCCESS);
}

// The worker stores its error without the overwrite flag while the main thread already holds one.
// If both shared a record, the first error would be kept and the worker would read "main thread"
// instead of its own text.
TEST(ErrorRecord, SessionZeroKeepsOneRecordPerThread) {
  ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
  ASSERT_EQ(Ivi_SetErrorInfo(0, VI_FALSE, kError1, 0, "main thread"), VI_SUCCESS);
  Record other, otherAfter;
  ViInt32 otherAttribute = -1;
  // The lambda writes to locals of the test by reference, so they may be read only after the join.
  // An ASSERT inside it leaves the lambda, not the test.
  std::thread worker([&] {
    ASSERT_EQ(Ivi_SetErrorInfo(0, VI_FALSE, kError2, 0xBFFC0005, "worker thread"), VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViInt32(0, "", IVI_ATTR_PRIMARY_ERROR, 0, &otherAttribute), VI_SUCCESS);
    other = take(0);
    // The worker's second read shows that its first one cleared its own record.
    otherAfter = take(0);
  });
  worker.join();
  EXPECT_EQ(hex(otherAttribute), hex(kError2));
  EXPECT_EQ(hex(other.primary), hex(kError2));
  EXPECT_EQ(other.elaboration, "worker thread");
  EXPECT_EQ(otherAfter.primary, 0);
  ViInt32 primary = 0;
  char elaboration[256];
  // Reading through the attributes comes before take, since take would clear the record. The
  // worker's reads must not have touched it.
  ASSERT_EQ(Ivi_GetAttributeViInt32(0, "", IVI_ATTR_PRIMARY_ERROR, 0, &primary), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetAttributeViString(0, "", IVI_ATTR_ERROR_ELABORATION, 0, sizeof elaboration, elaboration),
            VI_SUCCESS);
  EXPECT_EQ(hex(primary), hex(kError1));
  EXPECT_STREQ(elaboration, "main thread");
  const Record mine = take(0);
  EXPECT_EQ(hex(mine.primary), hex(kError1));
  EXPECT_EQ(mine.elaboration, "main thread");
}

// The position is added to 0xBFFC0000, so 12 gives 0xBFFC000C. Zero and negative positions name no
// parameter and give VI_SUCCESS.
TEST(ErrorRecord, ParamPositionError) {
  EXPECT_EQ(hex(Ivi_ParamPositionError(1)), "0xBFFC0001");
  EXPECT_EQ(hex(Ivi_ParamPositionError(5)), "0xBFFC0005");
  EXPECT_EQ(hex(Ivi_ParamPositionError(12)), "0xBFFC000C");
  EXPECT_EQ(Ivi_ParamPositionError(0), VI_SUCCESS);
  EXPECT_EQ(Ivi_ParamPositionError(-2), VI_SUCCESS);
}

// The second entry reuses a code that the engine describes too, which shows which of the two texts
// is preferred. An entry with code 0 and a null text ends the table.
const IviErrorMessageEntry kDriverTexts[] = {{static_cast<ViStatus>(0xBFFA4001), "Driver's own error."},
                                             {static_cast<ViStatus>(0xBFFA0010), "Driver's text wins."},
                                             {0, VI_NULL}};
const IviErrorMessageEntry kNoTexts[] = {{0, VI_NULL}};

struct DescriptionCase {
  ViStatus code;
  const IviErrorMessageEntry* table;
  const char* text;
};

// Most codes of the form 0xBFFC00nn are described by their number, so 0x20 reads as parameter 32.
// 0xBFFC0011 is an exception: it has a text of its own and must not come out as parameter 17. A
// null table is accepted like an empty one.
const DescriptionCase kDescriptions[] = {
    {static_cast<ViStatus>(0xBFFA4001), kDriverTexts, "Driver's own error."},
    {static_cast<ViStatus>(0xBFFA0010), kDriverTexts, "Driver's text wins."},
    {static_cast<ViStatus>(0xBFFA0010), kNoTexts, "Invalid value for a parameter or attribute."},
    {static_cast<ViStatus>(0xBFFA0059), VI_NULL, "Unexpected response from the instrument."},
    {static_cast<ViStatus>(0xBFFA1190), kNoTexts, "The session handle is not valid."},
    {static_cast<ViStatus>(0xBFFA0009), kNoTexts, "Unknown status code (Hex 0xBFFA0009)."},
    {static_cast<ViStatus>(0xBFFC0001), kNoTexts, "Parameter 1 is invalid."},
    {static_cast<ViStatus>(0xBFFC0008), kNoTexts, "Parameter 8 is invalid."},
    {static_cast<ViStatus>(0xBFFC0011), kNoTexts, "Instrument identification query failed."},
    {static_cast<ViStatus>(0xBFFC0020), kNoTexts, "Parameter 32 is invalid."},
    {static_cast<ViStatus>(0x3FFC0103), kNoTexts, "Self-test is not supported."},
    {static_cast<ViStatus>(0x3FFC0105), kNoTexts, "Revision query is not supported."},
    {static_cast<ViStatus>(0x3FFA0065), kNoTexts, "Identification query is not supported."},
    {static_cast<ViStatus>(0x12345678), kNoTexts, "Unknown status code (Hex 0x12345678)."},
};

TEST(StatusDescription, DriverTableThenEngineThenGeneric) {
  EngineSession session("Simulate=1");
  for (ViSession vi : {session.vi(), ViSession{0}}) {
    for (const DescriptionCase& c : kDescriptions) {
      // The preset text makes a call that succeeds without writing anything fail the comparison.
      char text[256] = "untouched";
      ASSERT_EQ(Ivi_GetSpecificDriverStatusDesc(vi, c.code, text, c.table), VI_SUCCESS);
      EXPECT_STREQ(text, c.text) << hex(c.code);
    }
  }
}

// The wording belongs to the VISA library, so the test asks only for some text that is not the
// engine's generic one.
TEST(StatusDescription, VisaDescribesItsOwnCodes) {
  EngineSession session("");
  for (ViSession vi : {session.vi(), ViSession{0}}) {
    char text[256] = "";
    ASSERT_EQ(Ivi_GetSpecificDriverStatusDesc(vi, static_cast<ViStatus>(0xBFFF0015), text, kNoTexts),
              VI_SUCCESS);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(std::string(text).find("Unknown status code"), std::string::npos) << text;
  }
}

TEST(StatusDescription, RefusesAStaleHandleAndANullBuffer) {
  ViSession vi = 0;
  // EngineSession is not used here, because the handle has to be disposed of in the middle of the
  // test and its destructor would dispose of it again.
  ASSERT_EQ(Ivi_SpecificDriverNew("kttest", "Simulate=1", &vi), VI_SUCCESS);
  ASSERT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
  char text[256];
  EXPECT_EQ(Ivi_GetSpecificDriverStatusDesc(vi, 0, text, kNoTexts), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(Ivi_GetSpecificDriverStatusDesc(0, 0, VI_NULL, kNoTexts), IVI_ERROR_NULL_POINTER);
}

TEST(InterchangeWarnings, NoneForASpecificDriverAndTheBufferRuleHolds) {
  EngineSession session("Simulate=1, InterchangeCheck=1");
  char text[16] = "untouched";
  // Size 0 with a null buffer asks for the space needed: 1, the terminator of an empty text.
  EXPECT_EQ(Ivi_GetNextInterchangeCheckString(session.vi(), 0, VI_NULL), 1);
  ASSERT_EQ(Ivi_GetNextInterchangeCheckString(session.vi(), sizeof text, text), VI_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(Ivi_ResetInterchangeCheck(session.vi()), VI_SUCCESS);
  EXPECT_EQ(Ivi_ClearInterchangeWarnings(session.vi()), VI_SUCCESS);
  // A null buffer is accepted only with size 0; claiming 4 characters of room makes it an error.
  EXPECT_EQ(Ivi_GetNextInterchangeCheckString(session.vi(), 4, VI_NULL), IVI_ERROR_NULL_POINTER);
}

}  // namespace
}  // namespace kt::ivi_test
