// The option string: names, value spellings, defaults, DriverSetup and every refusal.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "engine_fixture.h"

namespace kt::ivi_test {
namespace {

// The cases fill these fields by position, and the first six share one type, so a changed order
// would still compile and silently check the wrong options.
struct Expected {
  bool rangeCheck, queryInstrStatus, cache, simulate, recordCoercions, interchangeCheck;
  const char* driverSetup;
};

struct OptionCase {
  const char* options;
  Expected expected;
};

// GoogleTest finds this function through the namespace of its argument and uses it to show the
// parameter. The null case needs its own text, because a null char pointer must not be streamed.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << (c.options == VI_NULL ? "(null)" : c.options);
}

// Unnamed options keep their defaults: range checking and caching on, the rest off. A repeated
// option takes its last value, so RangeCheck=0 followed by RangeCheck=1 leaves it on. DriverSetup
// swallows everything behind it, trimmed at both ends: the Cache=0 in its text leaves the cache
// on, and the Simulate=1 after it does not start simulation.
const OptionCase kAccepted[] = {
    {"", {true, false, true, false, false, false, ""}},
    {VI_NULL, {true, false, true, false, false, false, ""}},
    {"Simulate=1", {true, false, true, true, false, false, ""}},
    {"  simulate = True ,  ", {true, false, true, true, false, false, ""}},
    {"RANGECHECK=VI_FALSE, Simulate=vi_true", {false, false, true, true, false, false, ""}},
    {"Simulate=1, RangeCheck=0, RangeCheck=1", {true, false, true, true, false, false, ""}},
    {"Simulate=1,Cache=False,QueryInstrStatus=1,RecordCoercions=TRUE,InterchangeCheck=1",
     {true, true, false, true, true, true, ""}},
    {"Simulate=1, DriverSetup=OutputMode:BATTERY_SIMULATOR",
     {true, false, true, true, false, false, "OutputMode:BATTERY_SIMULATOR"}},
    {"Simulate=1, DriverSetup= OutputMode:CHARGE_DISCHARGE; Cache=0, Model:X ",
     {true, false, true, true, false, false, "OutputMode:CHARGE_DISCHARGE; Cache=0, Model:X"}},
    {"driversetup=, Simulate=1", {true, false, true, false, false, false, ", Simulate=1"}},
};

class AcceptedOptions : public ::testing::TestWithParam<OptionCase> {};

ViBoolean boolean(ViSession vi, ViAttr id) {
  // 2 is neither VI_TRUE nor VI_FALSE, so an output left unset matches no expectation.
  ViBoolean value = 2;
  EXPECT_EQ(Ivi_GetAttributeViBoolean(vi, "", id, IVI_VAL_DIRECT_USER_CALL, &value), VI_SUCCESS);
  return value;
}

TEST_P(AcceptedOptions, BecomeInherentAttributes) {
  const OptionCase& c = GetParam();
  EngineSession session(c.options);
  // The rest needs a live session, so a failed open ends the test here.
  ASSERT_EQ(hex(session.status()), hex(VI_SUCCESS));
  const ViSession vi = session.vi();
  EXPECT_EQ(boolean(vi, IVI_ATTR_RANGE_CHECK), c.expected.rangeCheck);
  EXPECT_EQ(boolean(vi, IVI_ATTR_QUERY_INSTRUMENT_STATUS), c.expected.queryInstrStatus);
  EXPECT_EQ(boolean(vi, IVI_ATTR_CACHE), c.expected.cache);
  EXPECT_EQ(boolean(vi, IVI_ATTR_SIMULATE), c.expected.simulate);
  EXPECT_EQ(boolean(vi, IVI_ATTR_RECORD_COERCIONS), c.expected.recordCoercions);
  EXPECT_EQ(boolean(vi, IVI_ATTR_INTERCHANGE_CHECK), c.expected.interchangeCheck);
  // The shortcut functions must agree with the attributes they stand for.
  EXPECT_EQ(Ivi_Simulating(vi), c.expected.simulate);
  EXPECT_EQ(Ivi_RangeChecking(vi), c.expected.rangeCheck);
  EXPECT_EQ(Ivi_QueryInstrStatus(vi), c.expected.queryInstrStatus);
  char setup[256];
  ASSERT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, 0, sizeof setup, setup), VI_SUCCESS);
  EXPECT_STREQ(setup, c.expected.driverSetup);
  // A simulating session opens no resource manager.
  ViSession rm = 0;
  // The reverse is checked too: a session that does not simulate must have one.
  ASSERT_EQ(Ivi_GetAttributeViSession(vi, "", IVI_ATTR_VISA_RM_SESSION, 0, &rm), VI_SUCCESS);
  EXPECT_EQ(rm != 0, !c.expected.simulate);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedOptions, ::testing::ValuesIn(kAccepted));

struct RefusedCase {
  const char* options;
  ViStatus status;
  const char* elaboration;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << (c.options == VI_NULL ? "(null)" : c.options);
}

// A missing "=" and an empty value share a status but differ in their text. A valid option in
// front does not help: "Simulate=1, Cache=2" is refused as a whole.
const RefusedCase kRefused[] = {
    {"Bogus=1", IVI_ERROR_BAD_OPTION_NAME, "Unknown option name 'Bogus'."},
    {"Simulate=1, Smulate=1", IVI_ERROR_BAD_OPTION_NAME, "Unknown option name 'Smulate'."},
    {"Simulate", IVI_ERROR_MISSING_OPTION_VALUE, "Option 'Simulate' has no value (expected Name=Value)."},
    {"Simulate=", IVI_ERROR_MISSING_OPTION_VALUE, "Option 'Simulate' has no value."},
    {"Cache=1, =1", IVI_ERROR_MISSING_OPTION_NAME, "Option '=1' has no name."},
    {"Simulate=yes", IVI_ERROR_BAD_OPTION_VALUE,
     "Option 'Simulate' has the value 'yes'; expected 1, 0, True, False, VI_TRUE or VI_FALSE."},
    {"Simulate=1, Cache=2", IVI_ERROR_BAD_OPTION_VALUE,
     "Option 'Cache' has the value '2'; expected 1, 0, True, False, VI_TRUE or VI_FALSE."},
    {"DriverSetup", IVI_ERROR_MISSING_OPTION_VALUE,
     "Option 'DriverSetup' has no value (expected Name=Value)."},
};

class RefusedOptions : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOptions, CreateNoSessionAndRecordForSessionZero) {
  const RefusedCase& c = GetParam();
  // Session 0 keeps its first error, so one left by an earlier test would hide the error expected
  // here.
  ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
  // A nonzero start value proves that the refused call itself sets the handle to 0.
  ViSession vi = 12345;
  EXPECT_EQ(hex(Ivi_SpecificDriverNew("kttest", c.options, &vi)), hex(c.status));
  EXPECT_EQ(vi, 0u);
  // The secondary code starts at -1 so that the expected 0 must come from the call.
  ViStatus primary = 0, secondary = -1;
  char elaboration[256];
  ASSERT_EQ(Ivi_GetErrorInfo(0, &primary, &secondary, elaboration), VI_SUCCESS);
  EXPECT_EQ(hex(primary), hex(c.status));
  EXPECT_EQ(secondary, 0);
  EXPECT_STREQ(elaboration, c.elaboration);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOptions, ::testing::ValuesIn(kRefused));

// The refusal must hold for a user call, for a call without flags and for one that would change
// only the cached value.
TEST(Simulation, CannotBeTurnedOffOnceOn) {
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  EXPECT_EQ(Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, IVI_VAL_DIRECT_USER_CALL, VI_FALSE),
            IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE);
  EXPECT_EQ(Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, 0, VI_FALSE),
            IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE);
  EXPECT_EQ(Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, IVI_VAL_SET_CACHE_ONLY, VI_FALSE),
            IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE);
  EXPECT_EQ(Ivi_Simulating(vi), VI_TRUE);
  // Setting the value it already has is no change and is accepted.
  EXPECT_EQ(Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, 0, VI_TRUE), VI_SUCCESS);
}

// The rule works in one direction only: a session opened without simulation may still switch to
// it.
TEST(Simulation, CanBeTurnedOnLater) {
  EngineSession session("");
  EXPECT_EQ(Ivi_SetAttributeViBoolean(session.vi(), "", IVI_ATTR_SIMULATE, IVI_VAL_DIRECT_USER_CALL, VI_TRUE),
            VI_SUCCESS);
  EXPECT_EQ(Ivi_Simulating(session.vi()), VI_TRUE);
}

}  // namespace
}  // namespace kt::ivi_test
