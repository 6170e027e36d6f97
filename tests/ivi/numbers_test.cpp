// Range-table and string-table functions, comparison with precision and real classification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine_fixture.h"

namespace kt::ivi_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// The expected result is -1, 0 or 1 for a below, equal to or above b once both are rounded to the
// given number of digits.
struct CompareCase {
  ViInt32 digits;
  double a, b;
  ViInt32 result;
};

// With 7 digits 4.2000001 rounds to 4.200000 and equals 4.2; with 8 the last digit counts. With 6
// digits 0.4999996 rounds up to 0.500000 and lies above 0.499999, while 0.4999994 rounds down to
// it. With 3 digits 1234 becomes 1230 and 1236 becomes 1240, but 1233.6 also becomes 1230. Zero
// digits still tell 4.2 from 4.2000001, and a negative count is accepted.
const CompareCase kCompareCases[] = {
    {6, 4.2, 4.2000001, 0},
    {6, 4.2000001, 4.2, 0},
    {7, 4.2, 4.2000001, 0},
    {8, 4.2, 4.2000001, -1},
    {6, 0.01, 0.0, 1},
    {6, 0.0, 0.01, -1},
    {6, 0.4999994, 0.499999, 0},
    {6, 0.4999996, 0.499999, 1},
    {6, 0.4999984, 0.499999, -1},
    {0, 4.2, 4.2000001, -1},
    {0, 1.0, 1.0, 0},
    {-3, 2.0, 1.0, 1},
    {6, -1.0000001, -1.0, 0},
    {6, -2.0, -1.0, -1},
    {6, -0.015, -0.01, -1},
    {3, 1234.0, 1236.0, -1},
    {3, 1234.0, 1233.6, 0},
    {17, 0.1 + 0.2, 0.3, 1},
    {6, kInf, kInf, 0},
    {6, kInf, 1e308, 1},
    {6, -kInf, -1e308, -1},
    {0, -kInf, kInf, -1},
};

TEST(CompareWithPrecision, RoundsToSignificantDigits) {
  for (const CompareCase& c : kCompareCases) {
    // 99 is no possible result, so a call that leaves the output unset is noticed.
    ViInt32 result = 99;
    ASSERT_EQ(Ivi_CompareWithPrecision(c.digits, c.a, c.b, &result), VI_SUCCESS);
    EXPECT_EQ(result, c.result) << c.digits << " " << c.a << " " << c.b;
  }
}

// NaN is tried on either side, with and without rounding. A refused comparison must leave the
// caller's variable as it was, hence the 99 at the end.
TEST(CompareWithPrecision, NotANumberHasNoOrder) {
  ViInt32 result = 99;
  EXPECT_EQ(Ivi_CompareWithPrecision(6, kNaN, 1.0, &result), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(Ivi_CompareWithPrecision(0, 1.0, kNaN, &result), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(result, 99);
  EXPECT_EQ(Ivi_CompareWithPrecision(6, 1.0, 1.0, VI_NULL), IVI_ERROR_NULL_POINTER);
}

// Both limits belong to the range, and a refusal returns the very code that the caller passed in.
TEST(CheckNumericRange, RefusesOutsideAndNonFiniteValues) {
  constexpr ViStatus kCode = static_cast<ViStatus>(0xBFFA0010);
  struct Case {
    double value;
    ViStatus status;
  } const cases[] = {{0.0, VI_SUCCESS}, {10.0, VI_SUCCESS}, {5.5, VI_SUCCESS}, {-0.001, kCode},
                     {10.001, kCode},   {kNaN, kCode},      {kInf, kCode},     {-kInf, kCode}};
  for (const Case& c : cases)
    EXPECT_EQ(Ivi_CheckNumericRange(c.value, 0.0, 10.0, kCode), c.status) << c.value;
  // Infinity is refused even where the limits are infinite and a plain comparison would let it
  // through.
  EXPECT_EQ(Ivi_CheckNumericRange(kInf, -kInf, kInf, kCode), kCode);
}

TEST(Real64Type, ClassifiesNotANumberAndInfinities) {
  struct Case {
    double value;
    ViInt32 type;
  } const cases[] = {{1.0, IVI_VAL_TYPE_NORMAL},
                     {0.0, IVI_VAL_TYPE_NORMAL},
                     {kNaN, IVI_VAL_TYPE_NAN},
                     {kInf, IVI_VAL_TYPE_PINF},
                     {-kInf, IVI_VAL_TYPE_NINF}};
  for (const Case& c : cases) {
    ViInt32 type = -1;
    ASSERT_EQ(Ivi_GetViReal64Type(c.value, &type), VI_SUCCESS);
    EXPECT_EQ(type, c.type) << c.value;
  }
  // Pins the number behind the constant, which the comparisons by name above would not notice
  // changing.
  EXPECT_EQ(IVI_VAL_TYPE_NAN, 1);
}

// The columns overlap on purpose-made values: 7 is the command value of "CVC" and also the
// attribute value of "REST", so a lookup that searches the wrong column returns the wrong entry.
const IviRangeTableEntry kTokens[] = {{0.0, 0.0, 0.0, "CCC", 0},
                                      {1.0, 0.0, 0.0, "CVC", 7},
                                      {7.0, 0.0, 0.0, "REST", 9},
                                      IVI_RANGE_TABLE_LAST_ENTRY,
                                      {8.0, 0.0, 0.0, "AFTER", 8}};  // behind the end entry: never seen
IviRangeTable kTokenTable = {IVI_VAL_DISCRETE, VI_TRUE, VI_TRUE, "SOUR:MOD", kTokens};

const IviRangeTableEntry kRanges[] = {{0.0, 65535.0, 0.0, "", 0}, IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable kRangeTable = {IVI_VAL_RANGED, VI_TRUE, VI_TRUE, VI_NULL, kRanges};

TEST(RangeTables, EntriesByValueStringCommandValueAndIndex) {
  ViInt32 min = -1, max = -1, coerced = -1, index = -1, cmdValue = -1;
  ViString cmd = VI_NULL;
  // Value 7 must find "REST" at index 2 with command value 9, not "CVC", whose command value is 7.
  ASSERT_EQ(Ivi_GetViInt32EntryFromValue(7, &kTokenTable, &min, &max, &coerced, &index, &cmd, &cmdValue),
            VI_SUCCESS);
  EXPECT_EQ(min, 7);
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(cmd, "REST");
  EXPECT_EQ(cmdValue, 9);
  // 8 occurs only behind the end entry. With every output null the call still reports the missing
  // value, so the outputs are optional.
  EXPECT_EQ(
      Ivi_GetViInt32EntryFromValue(8, &kTokenTable, VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL),
      IVI_ERROR_INVALID_VALUE);

  ASSERT_EQ(Ivi_GetViInt32EntryFromString("CVC", &kTokenTable, &min, VI_NULL, VI_NULL, &index, &cmdValue),
            VI_SUCCESS);
  EXPECT_EQ(min, 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(cmdValue, 7);
  // Command strings are compared with case.
  EXPECT_EQ(Ivi_GetViInt32EntryFromString("cvc", &kTokenTable, VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL),
            IVI_ERROR_INVALID_VALUE);

  // The reverse direction: command value 9 leads back to attribute value 7.
  ASSERT_EQ(Ivi_GetViInt32EntryFromCmdValue(9, &kTokenTable, &min, VI_NULL, VI_NULL, &index, &cmd),
            VI_SUCCESS);
  EXPECT_EQ(min, 7);
  EXPECT_STREQ(cmd, "REST");
  EXPECT_EQ(Ivi_GetViInt32EntryFromCmdValue(8, &kTokenTable, VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL),
            IVI_ERROR_INVALID_VALUE);

  ASSERT_EQ(Ivi_GetViInt32EntryFromIndex(0, &kTokenTable, &min, VI_NULL, VI_NULL, &cmd, VI_NULL), VI_SUCCESS);
  EXPECT_STREQ(cmd, "CCC");
  // Index 3 is the end entry itself, which does not count as an entry; the valid indexes are 0 to
  // 2.
  EXPECT_EQ(Ivi_GetViInt32EntryFromIndex(3, &kTokenTable, VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL),
            IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(Ivi_GetViInt32EntryFromIndex(-1, &kTokenTable, VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL),
            IVI_ERROR_INVALID_VALUE);

  ViInt32 count = 0;
  ASSERT_EQ(Ivi_GetRangeTableNumEntries(&kTokenTable, &count), VI_SUCCESS);
  EXPECT_EQ(count, 3);

  ViReal64 low = -1, high = -1;
  ASSERT_EQ(Ivi_GetViReal64EntryFromIndex(0, &kRangeTable, &low, &high, VI_NULL, &cmd, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 65535.0);
  EXPECT_STREQ(cmd, "");
  // The upper limit is part of the range.
  ASSERT_EQ(
      Ivi_GetViReal64EntryFromValue(65535.0, &kRangeTable, &low, VI_NULL, VI_NULL, &index, VI_NULL, VI_NULL),
      VI_SUCCESS);
  EXPECT_EQ(index, 0);
  // 65535.4 would pass if it were rounded to a whole number before the comparison, and NaN would
  // pass a test that only looks for values below or above the limits.
  for (double refused : {65535.4, -0.5, kNaN, kInf}) {
    EXPECT_EQ(Ivi_GetViReal64EntryFromValue(refused, &kRangeTable, VI_NULL, VI_NULL, VI_NULL, VI_NULL,
                                            VI_NULL, VI_NULL),
              IVI_ERROR_INVALID_VALUE)
        << refused;
  }
  EXPECT_EQ(Ivi_GetRangeTableNumEntries(VI_NULL, &count), IVI_ERROR_NULL_POINTER);
}

// The end is marked by the null text. Its value 0 could not serve for that, since
// "CHARGE_DISCHARGE" has the value 0 as well.
const IviStringValueEntry kModes[] = {{0, "CHARGE_DISCHARGE"}, {1, "BATTERY_SIMULATOR"}, {0, VI_NULL}};

// A trailing blank, a different case or a mere part such as "SIM" does not match. Refused lookups
// must leave value at -1.
TEST(StringTables, ExactTextMatchIncludingCase) {
  struct Case {
    const char* text;
    ViStatus status;
    ViInt32 value;
  } const cases[] = {{"CHARGE_DISCHARGE", VI_SUCCESS, 0},
                     {"BATTERY_SIMULATOR", VI_SUCCESS, 1},
                     {"battery_simulator", IVI_ERROR_INVALID_VALUE, -1},
                     {"BATTERY_SIMULATOR ", IVI_ERROR_INVALID_VALUE, -1},
                     {"SIM", IVI_ERROR_INVALID_VALUE, -1},
                     {"", IVI_ERROR_INVALID_VALUE, -1}};
  for (const Case& c : cases) {
    ViInt32 value = -1;
    EXPECT_EQ(Ivi_GetValueFromTable(kModes, c.text, &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  ViConstString text = VI_NULL;
  ASSERT_EQ(Ivi_GetStringFromTable(kModes, 1, &text), VI_SUCCESS);
  EXPECT_STREQ(text, "BATTERY_SIMULATOR");
  // The search by value 2 has to stop at the end entry and report a failure.
  EXPECT_EQ(Ivi_GetStringFromTable(kModes, 2, &text), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(Ivi_GetValueFromTable(kModes, VI_NULL, VI_NULL), IVI_ERROR_NULL_POINTER);
}

}  // namespace
}  // namespace kt::ivi_test
