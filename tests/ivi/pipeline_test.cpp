// The set pipeline and the get rules, as tables of call sequences against the counting test driver.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace kt::ivi_test {
namespace {

// One engine call of a row. An invalidate-all step uses none of the other fields, and a get
// ignores value. The value is a double for all attributes; runCase narrows it to ViInt32 for the
// two integer ones.
struct Step {
  enum Op { kSet, kGet, kInvalidateAll } op;
  ViAttr id;
  // May be VI_NULL, which the engine takes like an empty name for a session-wide attribute.
  const char* channel;
  // Handed to the engine unchanged: 0 for a call from driver code, kUser for one from the user,
  // kCacheOnly for a store without callbacks.
  ViInt32 flags;
  double value;
};

// One row: a session with options, the steps run on it, and what must have happened after them. Rows
// name what they expect; what a row leaves out is the usual outcome (every step succeeds, no check and no
// status-check callback called).
struct PipelineCase {
  // The setters below return *this, so a row is built as one chained expression and then copied
  // into kCases.
  explicit PipelineCase(const char* caseName) : name(caseName) {}
  PipelineCase& with(const char* sessionOptions) {
    options = sessionOptions;
    return *this;
  }
  PipelineCase& steps(std::vector<Step> sequence) {
    calls = std::move(sequence);
    return *this;
  }
  // Sets the attribute and its expected count together, because the count means nothing without
  // the attribute. Zero is a real expectation: the callback must not have run.
  PipelineCase& watching(ViAttr attribute, int writeCalls) {
    watched = attribute;
    writes = writeCalls;
    return *this;
  }
  // Applies to the last step alone; runCase overwrites the statuses of earlier steps without
  // comparing them.
  PipelineCase& ending(ViStatus status) {
    last = status;
    return *this;
  }
  PipelineCase& checking(int checkCalls) {
    checks = checkCalls;
    return *this;
  }
  // Counts check-status callback calls over all steps, not per step.
  PipelineCase& statusChecking(int statusCheckCalls) {
    statusChecks = statusCheckCalls;
    return *this;
  }

  const char* name;
  const char* options = "";  // a session that does not simulate (no instrument: callbacks do no I/O)
  // Run in order on one session, so each step sees the cache the earlier ones left.
  std::vector<Step> calls;
  ViAttr watched = 0;    // the attribute whose write callback calls are counted
  int writes = 0;        // calls of its write callback after all steps
  ViStatus last = 0;     // status of the last step
  int checks = 0;        // calls of the check callback of kChecked
  int statusChecks = 0;  // calls of the check-status callback
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes. The null test is needed because streaming a null char pointer is undefined.
void PrintTo(const PipelineCase& c, std::ostream* os) {
  *os << (c.name == VI_NULL ? "(null)" : c.name);
}

// Marks a call as made by the user. The rows and tests below show what hangs on it: hidden
// attributes are refused, a status check follows a write, and refusals are recorded.
constexpr ViInt32 kUser = IVI_VAL_DIRECT_USER_CALL;
// Stores a value in the cache without calling the check or write callbacks or consulting the range
// table; access, type and channel rules still apply.
constexpr ViInt32 kCacheOnly = IVI_VAL_SET_CACHE_ONLY;

// Counts are totals over all steps. In the failed-write row, 1.0 is written, 2.0 calls the
// callback and fails, and the last 1.0 matches the kept cache: two calls, where a dropped cache
// would give three. In the precision rows a value obtained by a get lets a set of 4.2 be skipped,
// while 4.2000001 stored by a set does not match 4.2, so both sets write. Names must stay unique
// once punctuation and spaces are turned into underscores, since they become test names.
const PipelineCase kCases[] = {
    PipelineCase("first set writes").steps({{Step::kSet, kPlain, "CH1", 0, 1.0}}).watching(kPlain, 1),
    PipelineCase("equal cached value skips the write")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}, {Step::kSet, kPlain, "CH1", 0, 1.0}})
        .watching(kPlain, 1),
    PipelineCase("a new value writes")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}, {Step::kSet, kPlain, "CH1", 0, 1.5}})
        .watching(kPlain, 2),
    PipelineCase("each channel has its own cache")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}, {Step::kSet, kPlain, "CH2", 0, 1.0}})
        .watching(kPlain, 2),
    PipelineCase("cache off writes every time")
        .with("Cache=0")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}, {Step::kSet, kPlain, "CH1", 0, 1.0}})
        .watching(kPlain, 2),
    PipelineCase("never-cached attribute writes every time")
        .steps({{Step::kSet, kNeverCached, "CH1", 0, 1.0}, {Step::kSet, kNeverCached, "CH1", 0, 1.0}})
        .watching(kNeverCached, 2),
    PipelineCase("invalidate-all makes the next equal set write")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0},
                {Step::kInvalidateAll, 0, "", 0, 0},
                {Step::kSet, kPlain, "CH1", 0, 1.0}})
        .watching(kPlain, 2),
    PipelineCase("equal within the precision of a value read skips the write")
        .steps({{Step::kGet, kPrecise, "CH1", 0, 0}, {Step::kSet, kPrecise, "CH1", 0, 4.2}})
        .watching(kPrecise, 0),
    PipelineCase("a value set compares exactly")
        .steps({{Step::kSet, kPrecise, "CH1", 0, 4.2000001}, {Step::kSet, kPrecise, "CH1", 0, 4.2}})
        .watching(kPrecise, 2),
    PipelineCase("a written attribute invalidates its dependent on the same channel")
        .steps({{Step::kSet, kDependent, "CH1", 0, 1.0},
                {Step::kSet, kPlain, "CH1", 0, 5.0},
                {Step::kSet, kDependent, "CH1", 0, 1.0}})
        .watching(kDependent, 2),
    PipelineCase("the dependent on another channel stays cached")
        .steps({{Step::kSet, kDependent, "CH2", 0, 1.0},
                {Step::kSet, kPlain, "CH1", 0, 5.0},
                {Step::kSet, kDependent, "CH2", 0, 1.0}})
        .watching(kDependent, 1),
    PipelineCase("a set skipped by the cache invalidates nothing")
        .steps({{Step::kSet, kPlain, "CH1", 0, 5.0},
                {Step::kSet, kDependent, "CH1", 0, 1.0},
                {Step::kSet, kPlain, "CH1", 0, 5.0},
                {Step::kSet, kDependent, "CH1", 0, 1.0}})
        .watching(kDependent, 1),
    PipelineCase("the relation runs one way only")
        .steps({{Step::kSet, kPlain, "CH1", 0, 5.0},
                {Step::kSet, kDependent, "CH1", 0, 1.0},
                {Step::kSet, kPlain, "CH1", 0, 5.0}})
        .watching(kPlain, 1),
    PipelineCase("simulation skips the write callback")
        .with("Simulate=1")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}})
        .watching(kPlain, 0),
    PipelineCase("simulation with 0x4000 calls the write callback")
        .with("Simulate=1")
        .steps({{Step::kSet, kSimulated, "CH1", 0, 1.0}})
        .watching(kSimulated, 1),
    PipelineCase("a cache-only set calls nothing and fills the cache")
        .steps({{Step::kSet, kPlain, "CH1", kCacheOnly, 3.0}, {Step::kSet, kPlain, "CH1", 0, 3.0}})
        .watching(kPlain, 0),
    PipelineCase("a cache-only set skips the range table")
        .steps({{Step::kSet, kRanged, "CH1", kCacheOnly, 99.0}})
        .watching(kRanged, 0),
    PipelineCase("check callback runs with RangeCheck on")
        .steps({{Step::kSet, kChecked, "CH1", 0, 2.0}})
        .watching(kChecked, 1)
        .checking(1),
    PipelineCase("check callback refusal stops the set")
        .steps({{Step::kSet, kChecked, "CH1", 0, -1.0}})
        .watching(kChecked, 0)
        .ending(IVI_ERROR_INVALID_VALUE)
        .checking(1),
    PipelineCase("check callback skipped with RangeCheck off")
        .with("RangeCheck=0")
        .steps({{Step::kSet, kChecked, "CH1", 0, -1.0}})
        .watching(kChecked, 1),
    PipelineCase("ranged table refuses a value above its maximum")
        .steps({{Step::kSet, kRanged, "CH1", 0, 10.5}})
        .watching(kRanged, 0)
        .ending(IVI_ERROR_INVALID_VALUE),
    PipelineCase("ranged table accepts its maximum")
        .steps({{Step::kSet, kRanged, "CH1", 0, 10.0}})
        .watching(kRanged, 1),
    PipelineCase("ranged table skipped with RangeCheck off")
        .with("RangeCheck=0")
        .steps({{Step::kSet, kRanged, "CH1", 0, 10.5}})
        .watching(kRanged, 1),
    PipelineCase("discrete table refuses a value not listed")
        .steps({{Step::kSet, kDiscrete, "CH1", 0, 3}})
        .watching(kDiscrete, 0)
        .ending(IVI_ERROR_INVALID_VALUE),
    PipelineCase("discrete table accepts a listed value")
        .steps({{Step::kSet, kDiscrete, "CH1", 0, 2}})
        .watching(kDiscrete, 1),
    PipelineCase("coerced table refuses a value outside every entry")
        .steps({{Step::kSet, kCoercedTable, "CH1", 0, 21}})
        .watching(kCoercedTable, 0)
        .ending(IVI_ERROR_INVALID_VALUE),
    PipelineCase("a failed write leaves the old cache")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0},
                {Step::kSet, kPlain, "CH1", 0, 2.0},
                {Step::kSet, kPlain, "CH1", 0, 1.0}})
        .watching(kPlain, 2),
    PipelineCase("the user cannot set a hidden attribute")
        .steps({{Step::kSet, kHidden, "CH1", kUser, 1.0}})
        .watching(kHidden, 0)
        .ending(IVI_ERROR_IVI_ATTR_NOT_WRITABLE),
    PipelineCase("driver code sets a hidden attribute")
        .steps({{Step::kSet, kHidden, "CH1", 0, 1.0}})
        .watching(kHidden, 1),
    PipelineCase("the user cannot read a hidden attribute")
        .steps({{Step::kGet, kHidden, "CH1", kUser, 0}})
        .watching(kHidden, 0)
        .ending(IVI_ERROR_IVI_ATTR_NOT_READABLE),
    PipelineCase("driver code reads a hidden attribute")
        .steps({{Step::kGet, kHidden, "CH1", 0, 0}})
        .watching(kHidden, 0),
    PipelineCase("a direct user set checks status once")
        .with("QueryInstrStatus=1")
        .steps({{Step::kSet, kPlain, "CH1", kUser, 1.0}})
        .watching(kPlain, 1)
        .statusChecking(1),
    PipelineCase("a driver set leaves the status check to the driver")
        .with("QueryInstrStatus=1")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}})
        .watching(kPlain, 1),
    PipelineCase("no status check for a 0x8000 attribute")
        .with("QueryInstrStatus=1")
        .steps({{Step::kSet, kNoStatusCheck, "CH1", kUser, 1.0}})
        .watching(kNoStatusCheck, 1),
    PipelineCase("no status check with QueryInstrStatus off")
        .steps({{Step::kSet, kPlain, "CH1", kUser, 1.0}})
        .watching(kPlain, 1),
    PipelineCase("no status check while simulating")
        .with("QueryInstrStatus=1, Simulate=1")
        .steps({{Step::kSet, kSimulated, "CH1", kUser, 1.0}})
        .watching(kSimulated, 1),
    PipelineCase("no status check when the cache skipped the write")
        .with("QueryInstrStatus=1")
        .steps({{Step::kSet, kPlain, "CH1", 0, 1.0}, {Step::kSet, kPlain, "CH1", kUser, 1.0}})
        .watching(kPlain, 1),
    PipelineCase("a repeated attribute needs a channel name")
        .steps({{Step::kSet, kPlain, "", 0, 1.0}})
        .watching(kPlain, 0)
        .ending(IVI_ERROR_CHANNEL_NAME_REQUIRED),
    PipelineCase("an unknown channel name is refused")
        .steps({{Step::kSet, kPlain, "CH4", 0, 1.0}})
        .watching(kPlain, 0)
        .ending(IVI_ERROR_UNKNOWN_CHANNEL_NAME),
    PipelineCase("a session-wide attribute takes no channel name")
        .steps({{Step::kSet, kSessionWide, "CH1", 0, 1.0}})
        .watching(kSessionWide, 0)
        .ending(IVI_ERROR_UNKNOWN_CHANNEL_NAME),
    PipelineCase("a session-wide attribute with an empty name")
        .steps({{Step::kSet, kSessionWide, VI_NULL, 0, 1.0}})
        .watching(kSessionWide, 1),
    PipelineCase("an unknown attribute is refused")
        .steps({{Step::kSet, kPlain + 1000, "CH1", 0, 1.0}})
        .watching(kPlain, 0)
        .ending(IVI_ERROR_INVALID_ATTRIBUTE),
};

// Adds nothing to the parameter fixture: the session is opened in runCase, so every row starts
// with a new engine session, run once by each of the two tests below.
class SetPipeline : public ::testing::TestWithParam<PipelineCase> {};

// Runs the steps of a case; with callerHoldsLock the steps run inside the caller's Ivi_LockSession, as
// inside a driver function, where the engine takes its held-session paths.
void runCase(const PipelineCase& c, bool callerHoldsLock) {
  EngineSession session(c.options);
  // An ASSERT returns from runCase only, not from its caller; the tests call it as their last
  // statement, so nothing runs on afterwards.
  ASSERT_EQ(hex(session.status()), hex(VI_SUCCESS));
  const ViSession vi = session.vi();
  // Must come before the steps, which use the attributes and channels registered here.
  registerTestDriver(vi);
  // The lock is taken after registration and held over all steps, so only the steps run with the
  // session held.
  if (callerHoldsLock) {
    ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
  }
  // Overwritten by each step; after the loop it holds the status of the last one, which is what
  // ending() describes.
  ViStatus status = VI_SUCCESS;
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const Step& step = c.calls[i];
    // The case "a failed write leaves the old cache" makes the second write fail.
    gCalls.writeResult = (std::strcmp(c.name, "a failed write leaves the old cache") == 0 && i == 1)
                             ? static_cast<ViStatus>(0xBFFF0015)
                             : VI_SUCCESS;
    // writeResult was set anew just above for this step, so a simulated write failure cannot leak
    // into the next one. Invalidate-all is tested first because its id is 0 and names no
    // attribute.
    if (step.op == Step::kInvalidateAll) {
      status = Ivi_InvalidateAllAttributes(vi);
    } else if (step.id == kDiscrete || step.id == kCoercedTable) {
      // These two attributes are integers, and a call of another type would end in
      // IVI_ERROR_TYPES_DO_NOT_MATCH. The branch looks at the id and not at the op, so rows may
      // use the two with kSet only.
      status =
          Ivi_SetAttributeViInt32(vi, step.channel, step.id, step.flags, static_cast<ViInt32>(step.value));
    } else if (step.op == Step::kSet) {
      status = Ivi_SetAttributeViReal64(vi, step.channel, step.id, step.flags, step.value);
    } else {
      // The value read is dropped; a get step matters for its status and for what it leaves in the
      // cache.
      ViReal64 value = 0.0;
      status = Ivi_GetAttributeViReal64(vi, step.channel, step.id, step.flags, &value);
    }
  }
  // Released before the results are compared, so a mismatch cannot leave the session locked when
  // it closes.
  if (callerHoldsLock) {
    ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
  }
  // hex() on both sides makes a failure show status codes in the form they are usually written in.
  EXPECT_EQ(hex(status), hex(c.last));
  // Compared exactly, so one callback call too many fails the row just as a missing one does.
  EXPECT_EQ(writesOf(c.watched), c.writes);
  EXPECT_EQ(gCalls.checks, c.checks);
  EXPECT_EQ(gCalls.statusChecks, c.statusChecks);
}

// Here the engine has to take the session lock within each call, as it does for calls from outside
// a driver function.
TEST_P(SetPipeline, CallsAndStatus) {
  runCase(GetParam(), false);
}

// The expectations are the same as without the lock: holding it may change the engine's path but
// not a result or a callback count.
TEST_P(SetPipeline, CallsAndStatusUnderTheCallersLock) {
  runCase(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetPipeline, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, so "invalidate-all makes the next equal set write" becomes
                           // "invalidate_all_makes_the_next_equal_set_write".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // The cast keeps a negative char away from isalnum, for which it
                             // would be undefined.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Fixture for tests that need more than a row can say: values seen by callbacks, records, buffers
// and error texts. The session does not simulate, so callbacks are called without a special flag.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hex(session_.status()), hex(VI_SUCCESS));
    registerTestDriver(vi());
  }
  ViSession vi() const { return session_.vi(); }
  // Coercion records and status checks are both switched on. Status checks follow user calls
  // alone, so the many sets with flags 0 below leave statusChecks untouched.
  EngineSession session_{"RecordCoercions=1, QueryInstrStatus=1"};
};

// Follows one value through the pipeline: the check sees 2.6, the coercion rounds it to 3, and the
// write callback and the cache both get 3.
TEST_F(Pipeline, CheckSeesTheCallersValueAndTheCoercedValueIsWrittenAndCached) {
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH2", kChecked, 0, 2.6), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(gCalls.checkedValue, 2.6);
  EXPECT_EQ(gCalls.coerces, 1);
  EXPECT_DOUBLE_EQ(gCalls.writtenValue, 3.0);
  EXPECT_EQ(gCalls.writtenChannel, "CH2");
  ViReal64 value = 0.0;
  // Gives 3.0 and not the caller's 2.6, because the cache keeps the value that was written.
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH2", kChecked, 0, &value), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(value, 3.0);
  // 3.4 coerces to the cached 3.0: nothing is written.
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH2", kChecked, 0, 3.4), VI_SUCCESS);
  // Still one write: coercion comes before the cache comparison. Comparing the raw 3.4 with 3.0
  // would have written again.
  EXPECT_EQ(writesOf(kChecked), 1);
}

// Makes two coerced sets among others and then takes the records out, oldest first.
TEST_F(Pipeline, CoercedTableWritesAndRecordsTheCoercedValue) {
  ASSERT_EQ(Ivi_SetAttributeViInt32(vi(), "CH3", kCoercedTable, 0, 12), VI_SUCCESS);
  // The table turns 12 into 15, and the write callback sees the result, not the caller's value.
  EXPECT_DOUBLE_EQ(gCalls.writtenValue, 15.0);
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kChecked, 0, 2.5), VI_SUCCESS);
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kChecked, 0, 7.0), VI_SUCCESS);  // not coerced: no record
  // Stored as given, so this set must not add a record either; the empty string at the end proves
  // it.
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "", kSessionWide, 0, 1.0), VI_SUCCESS);

  // 56 characters, so the size needed is 57 with the terminating zero.
  const char* first = "Attribute TEST_COERCED on CH3 was coerced from 12 to 15.";
  char record[256];
  // The IVI buffer rule: size 0 gives the size needed, a short buffer the cut text and the size needed,
  // and the record stays until it was handed out whole.
  EXPECT_EQ(Ivi_GetNextCoercionString(vi(), 0, VI_NULL), static_cast<ViStatus>(std::strlen(first) + 1));
  // Ten bytes hold nine characters and the zero, which is just "Attribute". The positive status is
  // the full size, not an error.
  EXPECT_EQ(Ivi_GetNextCoercionString(vi(), 10, record), static_cast<ViStatus>(std::strlen(first) + 1));
  EXPECT_STREQ(record, "Attribute");
  // The whole text fits this time, so the record is removed and the next call moves on to the
  // following one.
  ASSERT_EQ(Ivi_GetNextCoercionString(vi(), sizeof record, record), VI_SUCCESS);
  EXPECT_STREQ(record, first);
  ASSERT_EQ(Ivi_GetNextCoercionString(vi(), sizeof record, record), VI_SUCCESS);
  EXPECT_STREQ(record, "Attribute TEST_CHECKED on CH1 was coerced from 2.5 to 3.");
  ASSERT_EQ(Ivi_GetNextCoercionString(vi(), sizeof record, record), VI_SUCCESS);
  // An empty string with VI_SUCCESS means that no record is left; the loop in the locale test
  // below stops on it.
  EXPECT_STREQ(record, "");
  // A negative size is refused even with a valid buffer.
  EXPECT_EQ(Ivi_GetNextCoercionString(vi(), -1, record), IVI_ERROR_INVALID_VALUE);
}

// "%.*g" with the fewest of 15, 16 or 17 digits that reads back, in the C locale.
std::string shortestInCLocale(double value) {
  char text[64] = "";
  // Seventeen digits are enough for any double to read back exactly, so the loop ends with a
  // usable text. 2.5 stops at 15 digits, while 0.1 + 0.2 needs 17 and gives 0.30000000000000004.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    // snprintf and strtod both follow the current locale, so the caller has to switch to "C"
    // first.
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// Builds the expected texts in the C locale, makes the engine write its records under a German
// one, and compares the two lists.
TEST_F(Pipeline, CoercionRecordsWriteRealsAsTheCLocaleDoesUnderAnyLocale) {
  // None is a whole number, so each set is coerced and recorded. They cover values needing 15 to
  // 17 digits, both exponent forms, the smallest subnormal and a half just below 2^52. 1e-7 and
  // 5e-324 both round to 0 in a row, so a record is expected even where the coerced value is
  // already cached.
  const double values[] = {
      2.5,       0.1 + 0.2,    1234.5678, 1e-7, 5e-324, 4503599627370495.5, 0.049999999999999996,
      7.25e-300, 123456789.125};
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  std::vector<std::string> expected;
  // Done before the locale changes; under the German one the helper would write decimal commas
  // itself. std::round matches the coercion of kChecked.
  for (double v : values) {
    expected.push_back("Attribute TEST_CHECKED on CH1 was coerced from " + shortestInCLocale(v) + " to " +
                       shortestInCLocale(std::round(v)) + ".");
  }
  // The decimal separator is a comma here, which shows up in any text formatted through the
  // locale. The test needs this locale installed, or it fails at this point.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  for (double v : values) ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kChecked, 0, v), VI_SUCCESS);
  std::vector<std::string> records;
  char record[256];
  // Records are taken out while the German locale is still set, so neither making nor fetching
  // them may depend on it.
  while (Ivi_GetNextCoercionString(vi(), sizeof record, record) == VI_SUCCESS && record[0] != '\0')
    records.push_back(record);
  // Restored before the comparisons, so a mismatch does not leave the German locale to later
  // tests.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(records, expected);
  // Fixed texts keep the helper honest: the list comparison alone would pass if the helper and the
  // engine made the same mistake.
  EXPECT_EQ(expected[0], "Attribute TEST_CHECKED on CH1 was coerced from 2.5 to 3.");
  EXPECT_EQ(expected[3], "Attribute TEST_CHECKED on CH1 was coerced from 1e-07 to 0.");
}

// Fills the list past its limit, then checks which record is the oldest and that clearing empties
// the rest.
TEST_F(Pipeline, CoercionRecordsAreBoundedAndCleared) {
  // Each i + 0.25 rounds to i, so a hundred sets make a hundred records. With 64 kept, those for 0
  // to 35 are gone and 36.25 is the oldest, since 100 - 64 = 36.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kChecked, 0, i + 0.25), VI_SUCCESS);
  char record[256];
  ASSERT_EQ(Ivi_GetNextCoercionString(vi(), sizeof record, record), VI_SUCCESS);
  EXPECT_STREQ(record,
               "Attribute TEST_CHECKED on CH1 was coerced from 36.25 to 36.");  // the 64 newest remain
  // 63 records are still waiting here, so the empty string below comes from the clearing and not
  // from having read them all.
  ASSERT_EQ(Ivi_ClearCoercionRecords(vi()), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetNextCoercionString(vi(), sizeof record, record), VI_SUCCESS);
  EXPECT_STREQ(record, "");
}

TEST_F(Pipeline, StringGetsFollowTheBufferRule) {
  const char* text = "from the instrument";
  // 19 characters and the terminating zero make 20.
  const ViStatus needed = static_cast<ViStatus>(std::strlen(text) + 1);
  char value[64];
  // Size 0 asks for the size alone, so a null buffer is allowed.
  EXPECT_EQ(Ivi_GetAttributeViString(vi(), "", kText, 0, 0, VI_NULL), needed);
  // Five bytes hold "from" and the zero; the return value still gives the full 20.
  EXPECT_EQ(Ivi_GetAttributeViString(vi(), "", kText, 0, 5, value), needed);
  EXPECT_STREQ(value, "from");
  // Exactly the needed size succeeds; one byte less would count as short.
  EXPECT_EQ(Ivi_GetAttributeViString(vi(), "", kText, 0, needed, value), VI_SUCCESS);
  EXPECT_STREQ(value, text);
  EXPECT_EQ(readsOf(kText), 1);  // the first read filled the cache
  EXPECT_EQ(Ivi_GetAttributeViString(vi(), "", kText, 0, -1, value), IVI_ERROR_INVALID_VALUE);
  // With a size above 0 the buffer is going to be written, so null is refused.
  EXPECT_EQ(Ivi_GetAttributeViString(vi(), "", kText, 0, 8, VI_NULL), IVI_ERROR_NULL_POINTER);
}

// Takes the three sources of a value in turn: read callback, cache, and the stored value of an
// attribute that has nothing to read from.
TEST_F(Pipeline, GetServesTheCacheCallsTheReadCallbackOrGivesTheStoredValue) {
  ViReal64 value = 0.0;
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kPlain, 0, &value), VI_SUCCESS);
  // 7.0 is what the test driver's read callback gives; the second get must repeat it without
  // another call.
  EXPECT_DOUBLE_EQ(value, 7.0);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kPlain, 0, &value), VI_SUCCESS);
  EXPECT_EQ(readsOf(kPlain), 1);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kNeverCached, 0, &value), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kNeverCached, 0, &value), VI_SUCCESS);
  // Two gets, two reads: for this attribute the first value is not kept for the second get.
  EXPECT_EQ(readsOf(kNeverCached), 2);
  // The cache-only store puts a value on CH1 without a write callback, and the next get returns
  // it.
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kHidden, kCacheOnly, 12.5), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kHidden, 0, &value), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(value, 12.5);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH2", kHidden, 0, &value), VI_SUCCESS);
  // CH2 was never stored to, so it gives 0.0; the 12.5 on CH1 must not show through.
  EXPECT_DOUBLE_EQ(value, 0.0);
  // The type is wrong here as well, but the null pointer is what gets reported.
  EXPECT_EQ(Ivi_GetAttributeViInt32(vi(), "CH1", kPlain, 0, VI_NULL), IVI_ERROR_NULL_POINTER);
  ViInt32 wrongType = 0;
  EXPECT_EQ(Ivi_GetAttributeViInt32(vi(), "CH1", kPlain, 0, &wrongType), IVI_ERROR_TYPES_DO_NOT_MATCH);
}

// Inside a driver function the session lock is held: cache-only stores and gets the cache answers take
// the engine's held-session paths, which keep every access rule, the refusal records of user calls and
// the read callbacks of values the cache does not hold.
TEST_F(Pipeline, CallsUnderTheCallersLockKeepTheAccessRulesAndTheRecords) {
  ASSERT_EQ(Ivi_LockSession(vi(), VI_NULL), VI_SUCCESS);
  ViReal64 value = 0.0;
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH2", kHidden, kCacheOnly, 12.5), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH2", kHidden, 0, &value), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(value, 12.5);
  // Cache-only does not lift the access rule for the user. This is the first user refusal, and its
  // record is the one checked below.
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH2", kHidden, kCacheOnly | kUser, 1.0),
            IVI_ERROR_IVI_ATTR_NOT_WRITABLE);
  // Also a user refusal, but it must not replace the record made by the one before.
  EXPECT_EQ(Ivi_GetAttributeViReal64(vi(), "CH2", kHidden, kUser, &value), IVI_ERROR_IVI_ATTR_NOT_READABLE);
  // Even a store that calls nothing has to resolve the channel name first.
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH9", kPlain, kCacheOnly, 1.0), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
  EXPECT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kPlain, 0, VI_NULL), IVI_ERROR_NULL_POINTER);
  ViInt32 wrongType = 0;
  EXPECT_EQ(Ivi_GetAttributeViInt32(vi(), "CH1", kPlain, 0, &wrongType), IVI_ERROR_TYPES_DO_NOT_MATCH);
  // A cache-only store checks the type too, so an integer cannot end up in the cache of a real
  // attribute.
  EXPECT_EQ(Ivi_SetAttributeViInt32(vi(), "CH1", kPlain, kCacheOnly, 1), IVI_ERROR_TYPES_DO_NOT_MATCH);
  // The first refusal of a user call is the one recorded; driver code's refusals record nothing.
  ViStatus primary = 0, secondary = 0;
  char elaboration[256];
  ASSERT_EQ(Ivi_GetErrorInfo(vi(), &primary, &secondary, elaboration), VI_SUCCESS);
  EXPECT_EQ(hex(primary), hex(IVI_ERROR_IVI_ATTR_NOT_WRITABLE));
  // The text says "set" and not "read", which shows that the earlier of the two refusals was kept.
  EXPECT_STREQ(elaboration, "Attribute TEST_HIDDEN cannot be set by the user.");
  // A value the cache does not hold is read from the instrument; then the cache answers.
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH3", kPlain, 0, &value), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH3", kPlain, 0, &value), VI_SUCCESS);
  // Two gets on CH3 and one read. The earlier gets of kPlain were refused and did not call the
  // callback.
  EXPECT_EQ(readsOf(kPlain), 1);
  EXPECT_DOUBLE_EQ(value, 7.0);
  // A cache-only store makes the value valid: no read follows.
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kPlain, kCacheOnly, 3.5), VI_SUCCESS);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi(), "CH1", kPlain, 0, &value), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(value, 3.5);
  EXPECT_EQ(readsOf(kPlain), 1);
  // Simulation can be turned on in a live session but not off again, and cache-only does not get
  // round that. It comes last because the session simulates from here on.
  EXPECT_EQ(Ivi_SetAttributeViBoolean(vi(), "", IVI_ATTR_SIMULATE, kCacheOnly, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(Ivi_SetAttributeViBoolean(vi(), "", IVI_ATTR_SIMULATE, kCacheOnly, VI_FALSE),
            IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE);
  ASSERT_EQ(Ivi_UnlockSession(vi(), VI_NULL), VI_SUCCESS);
}

// The row "cache off writes every time" shows kPlain written twice in this situation; kHidden
// keeps using its cache, so the second equal set is skipped.
TEST_F(Pipeline, AlwaysCachedAttributeServesItsCacheWithCacheOff) {
  ASSERT_EQ(Ivi_SetAttributeViBoolean(vi(), "", IVI_ATTR_CACHE, 0, VI_FALSE), VI_SUCCESS);
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kHidden, 0, 4.0), VI_SUCCESS);
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kHidden, 0, 4.0), VI_SUCCESS);
  EXPECT_EQ(writesOf(kHidden), 1);
}

// A failed status check becomes the result of the set, although the write itself went through.
TEST_F(Pipeline, CheckStatusFailureIsReturnedAndKeepsTheFlag) {
  gCalls.statusResult = IVI_ERROR_INSTRUMENT_STATUS;
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kPlain, kUser, 1.0), IVI_ERROR_INSTRUMENT_STATUS);
  // The flag stays set because the check did not succeed, so the instrument still counts as
  // unchecked.
  EXPECT_EQ(Ivi_NeedToCheckStatus(vi()), VI_TRUE);
  gCalls.statusResult = VI_SUCCESS;
  // The value differs from 1.0 so that it is written for certain; a set skipped by the cache would
  // not check the status and the flag would stay.
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kPlain, kUser, 2.0), VI_SUCCESS);
  EXPECT_EQ(Ivi_NeedToCheckStatus(vi()), VI_FALSE);
  EXPECT_EQ(gCalls.statusChecks, 2);
}

// Driver code gets the status alone and is left to report it; a refused user call also leaves an
// error record with a text.
TEST_F(Pipeline, RefusalsAreRecordedForUserCallsOnly) {
  ViStatus primary = 0, secondary = 0;
  char elaboration[256];
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kRanged, 0, 11.0), IVI_ERROR_INVALID_VALUE);
  ASSERT_EQ(Ivi_GetErrorInfo(vi(), &primary, &secondary, elaboration), VI_SUCCESS);
  // The refusal with flags 0 left no record, although it returned the same status as the user call
  // below.
  EXPECT_EQ(primary, VI_SUCCESS);
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH1", kRanged, kUser, 11.0), IVI_ERROR_INVALID_VALUE);
  ASSERT_EQ(Ivi_GetErrorInfo(vi(), &primary, &secondary, elaboration), VI_SUCCESS);
  EXPECT_EQ(hex(primary), hex(IVI_ERROR_INVALID_VALUE));
  EXPECT_EQ(secondary, VI_SUCCESS);
  EXPECT_STREQ(elaboration, "Value 11 is not valid for attribute TEST_RANGED on CH1.");
  // Its record is expected to be the current one, so fetching the error information above must
  // have cleared the RANGED record; an uncleared first error would be kept instead.
  EXPECT_EQ(Ivi_SetAttributeViReal64(vi(), "CH9", kPlain, kUser, 1.0), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
  ASSERT_EQ(Ivi_GetErrorInfo(vi(), &primary, &secondary, elaboration), VI_SUCCESS);
  EXPECT_STREQ(elaboration, "'CH9' is not a name of Channel (attribute TEST_PLAIN).");
}

// Checks the flags of attributes the engine itself defines, how a driver changes them, and some of
// their values.
TEST_F(Pipeline, InherentAttributesCarryTheirFlagsAndValues) {
  IviAttrFlags flags = 0;
  ASSERT_EQ(Ivi_GetAttributeFlags(vi(), IVI_ATTR_IO_RESOURCE_DESCRIPTOR, &flags), VI_SUCCESS);
  EXPECT_EQ(flags, IVI_VAL_NOT_WRITABLE);
  // Not writable applies to driver code too, as the flags argument of 0 shows.
  EXPECT_EQ(Ivi_SetAttributeViString(vi(), "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, "TCPIP0::h::1::SOCKET"),
            IVI_ERROR_IVI_ATTR_NOT_WRITABLE);
  // Clears bits 0x0004 and 0x0010 and sets 0x0010 again, leaving the others as they were. After
  // that driver code may set the attribute, while the user is still refused.
  ASSERT_EQ(Ivi_SetAttributeFlags(vi(), IVI_ATTR_IO_RESOURCE_DESCRIPTOR, (flags & 0xFFEB) | 0x0010),
            VI_SUCCESS);
  ASSERT_EQ(Ivi_SetAttributeViString(vi(), "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, "TCPIP0::h::1::SOCKET"),
            VI_SUCCESS);
  EXPECT_EQ(Ivi_SetAttributeViString(vi(), "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, kUser, "x"),
            IVI_ERROR_IVI_ATTR_NOT_WRITABLE);

  // An attribute and the exact flags it must have; an extra flag fails as much as a missing one.
  struct Flag {
    ViAttr id;
    IviAttrFlags flags;
  };
  const Flag kFlags[] = {
      {IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION, IVI_VAL_NOT_USER_WRITABLE},
      {IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, IVI_VAL_NOT_USER_WRITABLE},
      {IVI_ATTR_INSTRUMENT_MODEL, IVI_VAL_NOT_USER_WRITABLE},
      {IVI_ATTR_DRIVER_SETUP, IVI_VAL_NOT_USER_WRITABLE},
      {IVI_ATTR_RANGE_CHECK, 0},
      {IVI_ATTR_CHECK_STATUS_CALLBACK, IVI_VAL_HIDDEN},
      {IVI_ATTR_ENGINE_MAJOR_VERSION, IVI_VAL_NOT_WRITABLE},
  };
  for (const Flag& f : kFlags) {
    ASSERT_EQ(Ivi_GetAttributeFlags(vi(), f.id, &flags), VI_SUCCESS);
    // The id is printed because the compared flags alone do not tell which entry failed.
    EXPECT_EQ(flags, f.flags) << f.id;
  }
  ViInt32 number = 0;
  // Read as the user: the attribute cannot be written but can be read from outside the driver.
  ASSERT_EQ(Ivi_GetAttributeViInt32(vi(), "", IVI_ATTR_ENGINE_MAJOR_VERSION, kUser, &number), VI_SUCCESS);
  EXPECT_EQ(number, IVI_ENGINE_MAJOR_VERSION_VALUE);
  ASSERT_EQ(Ivi_GetAttributeViInt32(vi(), "", IVI_ATTR_CHANNEL_COUNT, kUser, &number), VI_SUCCESS);
  // CH1 to CH3, as the test driver registers them.
  EXPECT_EQ(number, 3);
  char text[256];
  ASSERT_EQ(Ivi_GetAttributeViString(vi(), "", IVI_ATTR_SPECIFIC_DRIVER_PREFIX, kUser, sizeof text, text),
            VI_SUCCESS);
  EXPECT_STREQ(text, "kttest");
  ASSERT_EQ(Ivi_GetAttributeName(vi(), kPlain, sizeof text, text), VI_SUCCESS);
  EXPECT_STREQ(text, "TEST_PLAIN");
  ViSession rm = 0;
  ASSERT_EQ(Ivi_GetAttributeViSession(vi(), "", IVI_ATTR_VISA_RM_SESSION, 0, &rm), VI_SUCCESS);
  EXPECT_NE(rm, 0u);
}

// Covers looking up names, listing them and building a table, with the refusals of each.
TEST_F(Pipeline, RepeatedCapabilitiesResolveOneBasedAndRefuseUnknownNames) {
  ViInt32 index = 0;
  ASSERT_EQ(Ivi_GetRepCapIndex(vi(), "Channel", "CH2", &index), VI_SUCCESS);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(Ivi_GetRepCapIndex(vi(), "Channel", "CH4", &index), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
  // Names are case-sensitive: "ch1" is not "CH1".
  EXPECT_EQ(Ivi_GetRepCapIndex(vi(), "Channel", "ch1", &index), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
  EXPECT_EQ(Ivi_GetRepCapIndex(vi(), "Channel", "", &index), IVI_ERROR_CHANNEL_NAME_REQUIRED);
  ViStatus primary = -1;
  // Secondary status and text may be null when they are not wanted. primary starts at -1, so
  // VI_SUCCESS must have been stored by the call.
  ASSERT_EQ(Ivi_GetErrorInfo(vi(), &primary, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(primary, VI_SUCCESS);  // left for the driver to record with its argument position
  char name[8];
  ASSERT_EQ(Ivi_GetNthRepCapName(vi(), "Channel", 1, sizeof name, name), VI_SUCCESS);
  EXPECT_STREQ(name, "CH1");
  // "CH2" takes three characters and the zero; size 0 with a null buffer asks for that number.
  EXPECT_EQ(Ivi_GetNthRepCapName(vi(), "Channel", 2, 0, VI_NULL), 4);
  // Positions run from 1 to 3 here, so 4 is past the end.
  EXPECT_EQ(Ivi_GetNthRepCapName(vi(), "Channel", 4, sizeof name, name), IVI_ERROR_INVALID_VALUE);
  // "Channel" exists already from the test driver, and a table is not built twice under one name.
  EXPECT_EQ(Ivi_BuildRepCapTable(vi(), "Channel", "A"), IVI_ERROR_INVALID_PARAMETER);
  // The blank entry between the commas makes the whole list invalid.
  EXPECT_EQ(Ivi_BuildRepCapTable(vi(), "Trace", "T1, , T2"), IVI_ERROR_INVALID_PARAMETER);
}

// Uses the same rules as a set, range and discrete tables and access included, but stops before
// the write, as the two zero counts show.
TEST_F(Pipeline, CheckAttributeRunsOnlyTheCheck) {
  EXPECT_EQ(Ivi_CheckAttributeViReal64(vi(), "CH1", kRanged, 0, 11.0), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(Ivi_CheckAttributeViReal64(vi(), "CH1", kRanged, 0, 5.0), VI_SUCCESS);
  EXPECT_EQ(Ivi_CheckAttributeViInt32(vi(), "CH1", kDiscrete, 0, 1), VI_SUCCESS);
  // The value itself is not the problem; the access rule for user calls is part of the check.
  EXPECT_EQ(Ivi_CheckAttributeViReal64(vi(), "CH1", kHidden, kUser, 1.0), IVI_ERROR_IVI_ATTR_NOT_WRITABLE);
  EXPECT_EQ(writesOf(kRanged), 0);
  EXPECT_EQ(writesOf(kDiscrete), 0);
}

// Read callback for a string attribute. It has no output buffer, so it hands its text to the
// engine through Ivi_SetValInStringCallback, which works only during a callback.
ViStatus _VI_FUNCH driverRevision(ViSession vi, ViSession, ViConstString, ViAttr id, const ViConstString) {
  return Ivi_SetValInStringCallback(vi, id, "Driver: kttest 1.0");
}

TEST(PipelineSimulated, ReadCallbacksRunOnlyWithTheSimulationFlag) {
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  registerTestDriver(vi);
  // Starts at -1.0 so that the 0.0 expected below must come from the engine.
  ViReal64 value = -1.0;
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "CH1", kPlain, 0, &value), VI_SUCCESS);
  EXPECT_EQ(readsOf(kPlain), 0);
  EXPECT_DOUBLE_EQ(value, 0.0);  // the registered default
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "CH1", kSimulated, 0, &value), VI_SUCCESS);
  // This attribute carries the flag that lets its callbacks run in simulation, so it gives the
  // callback's 7.0 instead of a default.
  EXPECT_EQ(readsOf(kSimulated), 1);
  EXPECT_DOUBLE_EQ(value, 7.0);
  // The driver's revision text needs no instrument, so its read callback runs while simulating too.
  ASSERT_EQ(Ivi_SetAttrReadCallbackViString(vi, IVI_ATTR_SPECIFIC_DRIVER_REVISION, driverRevision),
            VI_SUCCESS);
  char text[64];
  ASSERT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_SPECIFIC_DRIVER_REVISION, IVI_VAL_DIRECT_USER_CALL,
                                     sizeof text, text),
            VI_SUCCESS);
  EXPECT_STREQ(text, "Driver: kttest 1.0");
}

// The text has nowhere to go unless a string read is under way, even though session and attribute
// are valid.
TEST_F(Pipeline, SetValInStringCallbackOutsideACallbackIsRefused) {
  EXPECT_EQ(Ivi_SetValInStringCallback(vi(), kText, "x"), IVI_ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kt::ivi_test

namespace kt::ivi_test {
namespace {

// A global because the callback has no parameter through which a test could pass its own counter.
// The test sets it to 0 before counting.
int gIndexedWrites = 0;
// Returns success so that the engine caches the value; the skipped second set below depends on
// that.
ViStatus _VI_FUNC countIndexedWrite(ViSession, ViSession, ViConstString, ViAttr, ViInt32) {
  ++gIndexedWrites;
  return VI_SUCCESS;
}

// Attributes are found by ID whatever block the ID is in and however many a driver registers: IDs in
// the class, specific and private blocks, far apart and in long runs, each keep their own value while
// the index grows around them.
TEST(AttributeIndex, AnyDriversIdsInAnyNumber) {
  // Simulating, so attributes without callbacks can be set and read with no instrument.
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  std::vector<ViAttr> ids;
  for (ViAttr base :
       {ViAttr{IVI_CLASS_ATTR_BASE}, ViAttr{IVI_SPECIFIC_PUBLIC_ATTR_BASE},
        ViAttr{IVI_SPECIFIC_PRIVATE_ATTR_BASE}, ViAttr{IVI_SPECIFIC_PRIVATE_ATTR_BASE + 5000}}) {
    // Multiples of 3 give dense IDs (base + 0, 3, 6) and the other offsets IDs 64 apart (base +
    // 64, 128, 256), up to base + 19136.
    for (ViAttr offset = 0; offset < 300; ++offset) ids.push_back(base + offset * (offset % 3 == 0 ? 1 : 64));
  }
  // Sorting is required, since std::unique drops adjacent duplicates only. Duplicates do occur:
  // offset 80 of the third base gives 80 * 64 = 5120, the same ID as offset 120 of the fourth,
  // 5000 + 120. Registering one twice would be refused.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) {
    // The position i is the default value, so each ID can be recognised by what it returns.
    ASSERT_EQ(
        Ivi_AddAttributeViInt32(vi, ids[i], "INDEXED", static_cast<ViInt32>(i), 0, VI_NULL, VI_NULL, VI_NULL),
        VI_SUCCESS)
        << ids[i];
  }
  // A separate loop, so the lookups happen after the last registration and would expose entries
  // lost while the index grew.
  for (size_t i = 0; i < ids.size(); ++i) {
    ViInt32 value = -1;
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", ids[i], 0, &value), VI_SUCCESS) << ids[i];
    EXPECT_EQ(value, static_cast<ViInt32>(i)) << ids[i];
  }
  ViBoolean simulating = VI_FALSE;
  // The engine's own attributes must still be found among all the added ones.
  ASSERT_EQ(Ivi_GetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, 0, &simulating), VI_SUCCESS);
  EXPECT_EQ(simulating, VI_TRUE);

  ViInt32 value = 0;
  // This ID lies between registered ones: offset 1 gives base + 64, not base + 1.
  EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_SPECIFIC_PRIVATE_ATTR_BASE + 1, 0, &value),
            IVI_ERROR_INVALID_ATTRIBUTE);
  EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", 0, 0, &value), IVI_ERROR_INVALID_ATTRIBUTE);
  // Empties the error record so that the one read below can only come from the refused
  // registration.
  ASSERT_EQ(Ivi_ClearErrorInfo(vi), VI_SUCCESS);
  EXPECT_EQ(Ivi_AddAttributeViInt32(vi, ids.back(), "AGAIN", 0, 0, VI_NULL, VI_NULL, VI_NULL),
            IVI_ERROR_INVALID_ATTRIBUTE);
  ViStatus primary = 0;
  char elaboration[256] = "";
  ASSERT_EQ(Ivi_GetErrorInfo(vi, &primary, VI_NULL, elaboration), VI_SUCCESS);
  EXPECT_EQ(hex(primary), hex(IVI_ERROR_INVALID_ATTRIBUTE));
  // Names the attribute that holds the ID, INDEXED, and not the refused AGAIN.
  EXPECT_EQ(elaboration, "Attribute ID " + std::to_string(ids.back()) + " is already registered as INDEXED.");

  // An invalidation reaches its attribute across blocks: the set after it writes again.
  constexpr ViAttr kTarget = IVI_SPECIFIC_PRIVATE_ATTR_BASE + 20000;
  // The simulation flag is needed for the write callback to run in this session; without it the
  // counter would stay 0.
  ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kTarget, "TARGET", 0, IVI_VAL_USE_CALLBACKS_FOR_SIMULATION, VI_NULL,
                                    countIndexedWrite, VI_NULL),
            VI_SUCCESS);
  // Setting the first ID makes the cached value of kTarget invalid, not the other way round.
  ASSERT_EQ(Ivi_AddAttributeInvalidation(vi, ids.front(), kTarget, VI_FALSE), VI_SUCCESS);
  // The dependent attribute must be registered already, so a relation to the free ID is refused.
  EXPECT_EQ(Ivi_AddAttributeInvalidation(vi, ids.front(), IVI_SPECIFIC_PRIVATE_ATTR_BASE + 1, VI_FALSE),
            IVI_ERROR_INVALID_ATTRIBUTE);
  gIndexedWrites = 0;
  ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", kTarget, 0, 7), VI_SUCCESS);
  ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", kTarget, 0, 7), VI_SUCCESS);
  // The second equal set was answered by the cache, which shows that there is a valid value to
  // invalidate.
  EXPECT_EQ(gIndexedWrites, 1);
  // 8 differs from the default 0 of the first ID. An equal value would be skipped by the cache and
  // invalidate nothing.
  ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", ids.front(), 0, 8), VI_SUCCESS);
  ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", kTarget, 0, 7), VI_SUCCESS);
  // The value is again 7, so the second write can only come from the invalidation.
  EXPECT_EQ(gIndexedWrites, 2);
}

}  // namespace
}  // namespace kt::ivi_test
