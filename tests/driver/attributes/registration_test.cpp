// What initAttributes leaves in a new session: every row of the attribute table registered under its ID
// and name, with its type, flags, range table and default on every channel, and the start-up defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "attributes/attribute_table.h"
#include "tests/driver/services/service_session.h"

namespace kt5810::attributes {
namespace {

using kt::test::SimulatedSession;

// Translates the table's own type enum into the engine's type code, so that a row can be compared
// with what Ivi_GetAttributeType reports. A value outside the five cases falls through to -1.
ViInt32 EngineType(Type type) {
  switch (type) {
    case Type::Int32:
      return IVI_VAL_INT32;
    case Type::Real64:
      return IVI_VAL_REAL64;
    case Type::Boolean:
      return IVI_VAL_BOOLEAN;
    case Type::String:
      return IVI_VAL_STRING;
    case Type::Addr:
      return IVI_VAL_ADDR;
  }
  return -1;
}

// Compares two range tables by content, so a copy passes as well as the same object. A null
// expected table demands a null actual one. The ASSERTs in here end this helper only; the calling
// test goes on with its next check.
void ExpectSameTable(const IviRangeTable* expected, const IviRangeTable* actual) {
  if (expected == nullptr) {
    EXPECT_EQ(nullptr, actual);
    return;
  }
  ASSERT_NE(nullptr, actual);
  EXPECT_EQ(expected->type, actual->type);
  EXPECT_EQ(expected->hasMin, actual->hasMin);
  EXPECT_EQ(expected->hasMax, actual->hasMax);
  // EXPECT_STREQ tells a null pointer from an empty string, so both sides map null to "" first and
  // the two forms count as equal.
  EXPECT_STREQ(expected->customInfo != nullptr ? expected->customInfo : "",
               actual->customInfo != nullptr ? actual->customInfo : "");
  // The loop has no bound of its own: it ends at the expected table's closing entry, the one with
  // a null cmdString, so that table must be closed. With two entries it compares indexes 0 and 1,
  // then requires index 2 of the actual table to be its closing entry.
  for (size_t i = 0;; ++i) {
    const IviRangeTableEntry& e = expected->rangeValues[i];
    const IviRangeTableEntry& a = actual->rangeValues[i];
    if (e.cmdString == nullptr) {
      EXPECT_EQ(nullptr, a.cmdString);
      break;
    }
    // An actual table that ends early stops the walk here, before the loop can read past its
    // closing entry.
    ASSERT_NE(nullptr, a.cmdString);
    EXPECT_EQ(e.discreteOrMinValue, a.discreteOrMinValue);
    EXPECT_EQ(e.maxValue, a.maxValue);
    EXPECT_STREQ(e.cmdString, a.cmdString);
    EXPECT_EQ(e.cmdValue, a.cmdValue);
  }
}

// The value of an attribute on one instance, as a number (strings and addresses apart).
void ExpectDefault(ViSession vi, const AttributeRow& row, const char* channel, double expected) {
  SCOPED_TRACE(channel);
  switch (row.type) {
    case Type::Int32: {
      // The start value differs from the default being looked for, so a get that reports success
      // without writing v does not pass.
      ViInt32 v = -1;
      ASSERT_EQ(0, Ivi_GetAttributeViInt32(vi, channel, row.id, 0, &v));
      EXPECT_EQ(static_cast<ViInt32>(expected), v);
      break;
    }
    case Type::Real64: {
      ViReal64 v = -1;
      ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, channel, row.id, 0, &v));
      EXPECT_EQ(expected, v);
      break;
    }
    case Type::Boolean: {
      ViBoolean v = 7;
      ASSERT_EQ(0, Ivi_GetAttributeViBoolean(vi, channel, row.id, 0, &v));
      // The expected argument plays no part for Booleans, strings and addresses: a Boolean must be
      // VI_FALSE, a string must match the row's text, and an address must be null.
      EXPECT_EQ(VI_FALSE, v);
      break;
    }
    case Type::String: {
      ViChar v[512] = {};
      ASSERT_EQ(0, Ivi_GetAttributeViString(vi, channel, row.id, 0, sizeof v, v));
      EXPECT_STREQ(row.initial.text, v);
      break;
    }
    case Type::Addr: {
      // Starting from a non-null address proves that the null checked below was written by the
      // engine.
      ViAddr v = &v;
      ASSERT_EQ(0, Ivi_GetAttributeViAddr(vi, channel, row.id, 0, &v));
      EXPECT_EQ(nullptr, v);
      break;
    }
  }
}

using Registration = SimulatedSession;

TEST_F(Registration, EveryRowIsRegisteredAsTheTableSays) {
  ASSERT_TRUE(Ivi_Simulating(vi)) << "the test reaches the driver's engine session";
  for (const AttributeRow& row : kAttributeTable) {
    SCOPED_TRACE(row.name);
    ViChar name[512] = {};
    ASSERT_EQ(0, Ivi_GetAttributeName(vi, row.id, sizeof name, name));
    EXPECT_STREQ(row.name, name);
    ViInt32 type = -1;
    ASSERT_EQ(0, Ivi_GetAttributeType(vi, row.id, &type));
    EXPECT_EQ(EngineType(row.type), type);
    IviAttrFlags flags = -1;
    ASSERT_EQ(0, Ivi_GetAttributeFlags(vi, row.id, &flags));
    // The engine marks per-channel attributes with IVI_VAL_MULTI_CHANNEL itself. The table
    // expresses this through the row's scope, so the bit is masked out before comparing.
    EXPECT_EQ(row.flags, flags & ~IVI_VAL_MULTI_CHANNEL);
    // A per-channel attribute is looked up through a channel name, a session-wide one through the
    // empty string.
    const char* first = row.scope == Scope::Channel ? "CH1" : "";
    IviRangeTablePtr table = nullptr;
    ASSERT_EQ(0, Ivi_GetAttrRangeTable(vi, first, row.id, &table));
    ExpectSameTable(row.rangeTable, table);

    // Simulated charge/discharge limits equal the registered defaults, so every instance holds its default.
    double expected = row.initial.value;
    // These two defaults are supplied when the session starts, not by the row's number, so the
    // values expected of this session replace row.initial.value.
    if (row.initial.from == DefaultFrom::FirmwareVersion) expected = 100000;
    if (row.initial.from == DefaultFrom::OutputMode) expected = 0;
    if (row.scope == Scope::Session) {
      ExpectDefault(vi, row, "", expected);
    } else {
      for (const char* channel : {"CH1", "CH2", "CH3"}) ExpectDefault(vi, row, channel, expected);
    }
  }
}

TEST_F(Registration, BatterySimulatorModeLoadsTheBatteryLimitsOnTheFirstChannel) {
  mrvKT5810_close(vi);
  // Clearing the handle keeps vi from naming the closed session if the second initialization
  // fails.
  vi = VI_NULL;
  ASSERT_EQ(0, mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_TRUE, VI_FALSE,
                                         "Simulate=1, DriverSetup=OutputMode:BATTERY_SIMULATOR", &vi));
  ViInt32 mode = -1;
  ASSERT_EQ(0, Ivi_GetAttributeViInt32(vi, "", MRVKT5810_ATTR_OUTPUT_MODE, 0, &mode));
  EXPECT_EQ(1, mode);
  struct Case {
    const char* channel;
    ViAttr id;
    double value;
  };
  // The first four cases contrast CH1, raised to 1785, with another channel that still holds the
  // registered 1700. The last two show limits on CH1 that battery mode leaves at their registered
  // values.
  const Case cases[] = {
      {"CH1", MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, 1785.0}, {"CH2", MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, 1700.0},
      {"CH1", MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, 1785.0}, {"CH3", MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, 1700.0},
      {"CH1", MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, 1700.0},  {"CH1", MRVKT5810_ATTR_BATT_ESR_SPEC_LOW, 0.005},
  };
  for (const Case& c : cases) {
    ViReal64 v = -1;
    ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, c.channel, c.id, 0, &v));
    EXPECT_EQ(c.value, v) << c.channel << " " << c.id;
  }
}

TEST_F(Registration, CallerCannotSetTheParameterType) {
  // IVI_VAL_DIRECT_USER_CALL marks the set as coming from the driver's user, which is what makes
  // the engine apply the user-write restriction. The same set without that option succeeds at the
  // end of the test.
  EXPECT_LT(
      Ivi_SetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, IVI_VAL_DIRECT_USER_CALL, 1), 0);
  // The refused set must also leave the stored value alone, so the default 0 is still read back.
  ViInt32 v = -1;
  ASSERT_EQ(0, Ivi_GetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 0, &v));
  EXPECT_EQ(0, v);
  // Driver code may.
  EXPECT_EQ(0, Ivi_SetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 0, 1));
}

}  // namespace
}  // namespace kt5810::attributes
