// The check and coerce callbacks and the command map, called directly on an engine session that holds the
// registered attribute table (simulated: nothing reaches an instrument).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "attributes/attribute_table.h"
#include "attributes/attributes.h"
#include "attributes/callbacks.h"
#include "ivi.h"
#include "mrvKT5810.h"
#include "attributes/identity_callbacks.h"

// The identity callbacks are not compiled into this program; the registration only needs an address.
namespace kt5810::attributes {
ViStatus idQueryResponseReadCallback(ViSession, ViSession, ViConstString, ViAttr, const ViConstString) {
  return VI_SUCCESS;
}
}  // namespace kt5810::attributes

namespace kt5810::attributes {
namespace {

struct Recorded {
  ViStatus primary = 0;
  std::string elaboration;
};

class ValueRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ivi_SpecificDriverNew("mrvKT5810", "Simulate=1", &vi));
    ASSERT_EQ(0, Ivi_BuildRepCapTable(vi, "Channel", "CH1, CH2, CH3"));
    ASSERT_EQ(0, initAttributes(vi, 100000, 0));
  }
  void TearDown() override { Ivi_Dispose(vi); }

  Recorded take() const {
    Recorded r;
    ViStatus secondary = 0;
    ViChar text[256] = {};
    EXPECT_EQ(0, Ivi_GetErrorInfo(vi, &r.primary, &secondary, text));
    EXPECT_EQ(0, secondary);
    r.elaboration = text;
    return r;
  }

  ViSession vi = VI_NULL;
};

TEST_F(ValueRules, ResolutionRoundsHalfUpAndNegativesTowardZero) {
  struct Case {
    ViAttr id;
    double value;
    double coerced;
  };
  const Case cases[] = {
      {MRVKT5810_ATTR_CUTOFF_TIME, 58.6, 59.0},
      {MRVKT5810_ATTR_CUTOFF_TIME, 58.4, 58.0},
      {MRVKT5810_ATTR_CUTOFF_TIME, 2.5, 3.0},
      {MRVKT5810_ATTR_CUTOFF_TIME, -2.7, -2.0},
      {MRVKT5810_ATTR_CUTOFF_TIME, 0.4999994, 1.0},  // equals 0.499999 at 6 digits: up
      {MRVKT5810_ATTR_CUTOFF_TIME, 0.4999984, 0.0},  // below it: down
      {MRVKT5810_ATTR_CURRENT, 1.0005, 1.001},       // quotient 1000.4999999999999
      {MRVKT5810_ATTR_VOLTAGE, 1699.996, 1700.0},
      {MRVKT5810_ATTR_VOLTAGE, -0.015, -0.01},
      {MRVKT5810_ATTR_POWER, 12.3, 12.3},
      {MRVKT5810_ATTR_BATT_INITIAL_CAPACITY, 99.96, 100.0},
      {MRVKT5810_ATTR_BATT_TOTAL_CAPACITY, 0.0, 0.0},
      {MRVKT5810_ATTR_CUTOFF_TIME, -3.0, -3.0},                              // whole: nothing to round
      {MRVKT5810_ATTR_CUTOFF_TIME, 9007199254740993.0, 9007199254740993.0},  // beyond 2^53: whole
      {MRVKT5810_ATTR_CUTOFF_TIME, -1e300, -1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
    ViReal64 coerced = -12345.0;
    ASSERT_EQ(0, resolutionCoerceCallback(vi, "CH1", c.id, c.value, &coerced));
    EXPECT_DOUBLE_EQ(c.coerced, coerced);
  }
  // Not-a-number has no order at the coercion's precision: the coercion fails and leaves *coerced alone.
  ViReal64 untouched = 5.0;
  EXPECT_EQ(IVI_ERROR_INVALID_VALUE,
            resolutionCoerceCallback(vi, "CH1", MRVKT5810_ATTR_CUTOFF_TIME, std::nan(""), &untouched));
  EXPECT_EQ(5.0, untouched);
  // A value that rounds to zero from below is stored as 0, never as a negative zero.
  ViReal64 coerced = 1.0;
  ASSERT_EQ(0, resolutionCoerceCallback(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, -0.004, &coerced));
  EXPECT_EQ(0.0, coerced);
  EXPECT_FALSE(std::signbit(coerced));
}

TEST_F(ValueRules, InternalErrorsNameTheAttribute) {
  ViReal64 coerced = 7.0;
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE,
            resolutionCoerceCallback(vi, "CH1", MRVKT5810_ATTR_SOURCE_TYPE, 1.0, &coerced));
  EXPECT_EQ(7.0, coerced);
  Recorded r = take();
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, r.primary);
  EXPECT_EQ("Internal Error: Cannot find resolution for attribute 'MRVKT5810_ATTR_SOURCE_TYPE'.",
            r.elaboration);

  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE,
            specLimitCheckCallback(vi, "CH1", MRVKT5810_ATTR_CUTOFF_TIME, 1.0));
  r = take();
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, r.primary);
  EXPECT_EQ("Internal Error: Cannot find dynamic range for attribute 'MRVKT5810_ATTR_CUTOFF_TIME'.",
            r.elaboration);

  const char* command = "untouched";
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE,
            getAttributeCommand(vi, MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, &command));
  EXPECT_STREQ("untouched", command);
  r = take();
  EXPECT_EQ("Internal Error: Cannot find command for attribute 'MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH'.",
            r.elaboration);

  // An ID the engine cannot name: the engine's status, and no internal error of the driver's recorded.
  const ViStatus status = getAttributeCommand(vi, 1199999, &command);
  EXPECT_LT(status, 0);
  EXPECT_NE(MRVKT5810_ERROR_INVALID_VALUE, status);
  EXPECT_NE(MRVKT5810_ERROR_INVALID_VALUE, take().primary);
}

TEST_F(ValueRules, CommandMapGivesTheHeader) {
  const char* command = nullptr;
  ASSERT_EQ(0, getAttributeCommand(vi, MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT, &command));
  EXPECT_STREQ("SOUR:CURR:PROT:DELT:UND:LEV", command);
  ASSERT_EQ(0, getAttributeCommand(vi, MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE, &command));
  EXPECT_STREQ("SOUR:VOLT:PROT:UND:STAT", command);
  ASSERT_EQ(0, getAttributeCommand(vi, MRVKT5810_ATTR_SOURCE_TYPE, &command));
  EXPECT_STREQ("SOUR:MOD", command);
}

TEST_F(ValueRules, SpecLimitsComeFromTheSameChannel) {
  ASSERT_EQ(0, Ivi_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, IVI_VAL_SET_CACHE_ONLY,
                                        1500.0));
  ASSERT_EQ(
      0, Ivi_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE_SPEC_LOW, IVI_VAL_SET_CACHE_ONLY, 10.0));
  struct Case {
    const char* channel;
    ViAttr id;
    double value;
    ViStatus status;
  };
  const Case cases[] = {
      {"CH1", MRVKT5810_ATTR_VOLTAGE, 1500.0, 0},
      {"CH1", MRVKT5810_ATTR_VOLTAGE, 1500.001, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_VOLTAGE, 10.0, 0},
      {"CH1", MRVKT5810_ATTR_VOLTAGE, 9.99, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, 1500.5, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH2", MRVKT5810_ATTR_VOLTAGE, 1700.0, 0},
      {"CH2", MRVKT5810_ATTR_VOLTAGE, 1700.001, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH3", MRVKT5810_ATTR_VOLTAGE, 0.0, 0},
      {"CH1", MRVKT5810_ATTR_CURRENT, 0.0, 0},
      {"CH1", MRVKT5810_ATTR_CURRENT, -0.001, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_CURRENT, 400.0, 0},
      {"CH1", MRVKT5810_ATTR_CURRENT_SLEW_RATE, 0.0005, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_CURRENT_SLEW_RATE, 0.001, 0},
      {"CH1", MRVKT5810_ATTR_POWER, 220000.1, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE, 0.004, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE, 1.5, 0},
      {"CH1", MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE, 170.001, MRVKT5810_ERROR_INVALID_VALUE},
      {"CH1", MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, 1700.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.id << " " << c.value);
    EXPECT_EQ(c.status, specLimitCheckCallback(vi, c.channel, c.id, c.value));
    EXPECT_EQ(0, take().primary) << "the check records nothing";
  }
  // A channel the engine does not know: its status, from reading the limit.
  EXPECT_LT(specLimitCheckCallback(vi, "CH4", MRVKT5810_ATTR_VOLTAGE, 1.0), 0);
}

TEST_F(ValueRules, OverCapacityLimitMustBeFiniteAndNotNegative) {
  const ViAttr id = MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT;
  const std::pair<double, ViStatus> cases[] = {
      {0.0, 0},
      {12.5, 0},
      {1e308, 0},  // finite: the coercion decides about it
      {-0.01, MRVKT5810_ERROR_INVALID_VALUE},
      {INFINITY, MRVKT5810_ERROR_INVALID_VALUE},
      {-INFINITY, MRVKT5810_ERROR_INVALID_VALUE},
      {std::nan(""), MRVKT5810_ERROR_INVALID_VALUE},
  };
  for (const auto& [value, status] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(status, nonNegativeCheckCallback(vi, "CH1", id, value));
    EXPECT_EQ(0, take().primary) << "the check records nothing, as for any refused value";
  }
}

// The coercion never hands on a value that is not finite: an infinite value, or one whose count of steps
// overflows, is refused with *coerced untouched.
TEST_F(ValueRules, CoercionRefusesWhatIsNotFinite) {
  struct Case {
    ViAttr id;
    double value;
  };
  const Case cases[] = {
      {MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, INFINITY},
      {MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, 1e308},  // 1e310 steps of 0.01
      {MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, -1e308},
      {MRVKT5810_ATTR_VOLTAGE, -INFINITY},
      {MRVKT5810_ATTR_CUTOFF_TIME, INFINITY},
      {MRVKT5810_ATTR_CURRENT, 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
    ViReal64 coerced = 5.0;
    EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, resolutionCoerceCallback(vi, "CH2", c.id, c.value, &coerced));
    EXPECT_EQ(5.0, coerced);
  }
  // The largest value whose steps stay finite is coerced as usual.
  ViReal64 coerced = 0.0;
  ASSERT_EQ(0, resolutionCoerceCallback(vi, "CH2", MRVKT5810_ATTR_CUTOFF_TIME, 1e308, &coerced));
  EXPECT_EQ(1e308, coerced);
}

// Every real setting of the table: a value that is not finite is refused by the engine's set with range
// checking on and off, and by the row's write callback itself (which the set never reaches then), with
// the attribute named and nothing sent -- the callback has no I/O session to send on.
TEST_F(ValueRules, NoRealSettingTakesAValueThatIsNotFinite) {
  const double values[] = {INFINITY, -INFINITY, std::nan("")};
  const char* const shown[] = {"inf", "-inf", "nan"};
  size_t settings = 0;
  for (const AttributeRow& row : kAttributeTable) {
    if (row.type != Type::Real64 || row.write == Write::None) continue;
    ++settings;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << row.name << " " << shown[i]);
      for (ViBoolean rangeCheck : {VI_TRUE, VI_FALSE}) {
        ASSERT_EQ(0, Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_RANGE_CHECK, 0, rangeCheck));
        EXPECT_EQ(IVI_ERROR_INVALID_VALUE, Ivi_SetAttributeViReal64(vi, "CH2", row.id, 0, values[i]));
        Ivi_ClearErrorInfo(vi);
      }
      const auto write = row.write == Write::Real64 ? real64WriteCallback : real64WholeWriteCallback;
      EXPECT_EQ(IVI_ERROR_INVALID_VALUE, write(vi, VI_NULL, "CH2", row.id, values[i]));
      const Recorded r = take();
      EXPECT_EQ(IVI_ERROR_INVALID_VALUE, r.primary);
      EXPECT_EQ(std::string("Value ") + shown[i] + " is not valid for attribute " + row.name + " on CH2.",
                r.elaboration);
    }
  }
  EXPECT_EQ(33u, settings);
}

}  // namespace
}  // namespace kt5810::attributes
