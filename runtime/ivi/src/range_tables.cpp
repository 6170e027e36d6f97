// Range-table functions and number helpers. A table ends at its first entry whose cmdString is VI_NULL;
// the index of an entry is its zero-based position.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "numbers.h"
#include "status.h"

namespace ivi {

namespace {

// More significant digits than a double holds compare like the exact values.
constexpr ViInt32 kMaxDigits = 17;

// value rounded to digits significant digits as "%.*e" with digits - 1 and strtod round it in the C
// locale: to_chars with a precision rounds the exact binary value the same way, and neither step looks at
// LC_NUMERIC. A rounding past the largest double reads back as an infinity, as strtod reads it, and one
// below the smallest as zero.
double roundToDigits(double value, ViInt32 digits) {
  char text[64];
  const std::to_chars_result written = std::to_chars(
      text, text + sizeof text, value, std::chars_format::scientific, static_cast<int>(digits - 1));
  double rounded = 0.0;
  if (std::from_chars(text, written.ptr, rounded).ec == std::errc::result_out_of_range) {
    rounded = std::copysign(std::fabs(value) > 1.0 ? HUGE_VAL : 0.0, value);
  }
  return rounded;
}

// Powers of ten a double holds exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;
// Their inverses, each within a unit in the last place: only used where a factor of two is to spare.
constexpr double kInversePowersOfTen[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                          1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                          1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
// Up to this many digits, distinct decimals of that many significant digits are distinct doubles, so
// comparing the rounded decimals compares what reading them back would give.
constexpr ViInt32 kExactDecimalDigits = 15;

// A positive decimal mantissa * 10^exponent with exactly `digits` significant digits.
struct Decimal {
  int64_t mantissa;
  int exponent;
};

// value (positive, normal) rounded to digits significant digits the way "%.*e" rounds it, decided without
// formatting: value / 10^exponent is computed with one rounding (the power is exact), and a correctly
// rounded quotient never crosses a tie N + 0.5 (itself a double), so only a quotient on or right next to
// a tie is left undecided (false). A quotient near a decade boundary rounds to the same decimal from
// either side of it.
bool roundedDecimal(double value, ViInt32 digits, Decimal* out) {
  int binaryExponent = 0;
  std::frexp(value, &binaryExponent);
  // floor(log10(value)) or one less: 2^(b-1) <= value < 2^b.
  int exponent = static_cast<int>(std::floor((binaryExponent - 1) * 0.30102999566398120)) - (digits - 1);
  const double low = kPowersOfTen[digits - 1];
  const double high = kPowersOfTen[digits];
  double q = 0.0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (exponent > kLargestExactPower || exponent < -kLargestExactPower) return false;
    q = exponent >= 0 ? value / kPowersOfTen[exponent] : value * kPowersOfTen[-exponent];
    if (q < low) {
      --exponent;
    } else if (q >= high) {
      ++exponent;
    } else {
      break;
    }
  }
  if (q < low || q >= high) return false;
  const double whole = std::floor(q);
  const double fraction = q - whole;
  if (std::fabs(fraction - 0.5) <= q * 0x1p-51) return false;
  int64_t mantissa = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (mantissa == static_cast<int64_t>(high)) {  // 9.99..95 and up become 1.00..0 of the next decade
    mantissa = static_cast<int64_t>(low);
    ++exponent;
  }
  *out = {mantissa, exponent};
  return true;
}

// The result of comparing a and b (finite, different) at digits significant digits where it follows
// without formatting; false where only the formatted rounding can tell.
bool orderWithoutFormatting(ViInt32 digits, double a, double b, int* order) {
  const double magnitudeA = std::fabs(a);
  const double magnitudeB = std::fabs(b);
  // Subnormal numbers might round to zero when read back; they take the formatted path.
  if ((a != 0.0 && magnitudeA < DBL_MIN) || (b != 0.0 && magnitudeB < DBL_MIN)) return false;
  // Rounding keeps the sign and never makes a normal number zero.
  if (a == 0.0 || b == 0.0 || (a < 0.0) != (b < 0.0)) {
    *order = a < b ? -1 : 1;
    return true;
  }
  // Values that round alike lie within one rounding step of each other, and a step is at most
  // 10^(1 - digits) of the larger value (a little more than that at the foot of a decade for one
  // digit, which therefore never takes this path).
  const double larger = std::fmax(magnitudeA, magnitudeB);
  if (digits >= 2 && digits - 1 <= kLargestExactPower &&
      std::fabs(a - b) > 2.0 * larger * kInversePowersOfTen[digits - 1]) {
    *order = a < b ? -1 : 1;
    return true;
  }
  Decimal roundedA{}, roundedB{};
  if (digits > kExactDecimalDigits || !roundedDecimal(magnitudeA, digits, &roundedA) ||
      !roundedDecimal(magnitudeB, digits, &roundedB)) {
    return false;
  }
  int magnitudeOrder = 0;
  if (roundedA.exponent != roundedB.exponent) {
    magnitudeOrder = roundedA.exponent < roundedB.exponent ? -1 : 1;
  } else if (roundedA.mantissa != roundedB.mantissa) {
    magnitudeOrder = roundedA.mantissa < roundedB.mantissa ? -1 : 1;
  }
  *order = a < 0.0 ? -magnitudeOrder : magnitudeOrder;
  return true;
}

bool entryHolds(const IviRangeTable* table, const IviRangeTableEntry& e, double value) {
  if (table->type == IVI_VAL_DISCRETE) return value == e.discreteOrMinValue;
  return value >= e.discreteOrMinValue && value <= e.maxValue;
}

// The first entry that holds value, or -1.
ViInt32 entryOfValue(const IviRangeTable* table, double value) {
  if (table == nullptr || table->rangeValues == nullptr || !std::isfinite(value)) return -1;
  for (ViInt32 i = 0; table->rangeValues[i].cmdString != nullptr; ++i) {
    if (entryHolds(table, table->rangeValues[i], value)) return i;
  }
  return -1;
}

ViInt32 entryCount(const IviRangeTable* table) {
  ViInt32 n = 0;
  if (table->rangeValues != nullptr) {
    while (table->rangeValues[n].cmdString != nullptr) ++n;
  }
  return n;
}

template <typename T>
void put(T* out, T value) {
  if (out != nullptr) *out = value;
}

template <typename T>
T fromTable(double value) {
  if constexpr (std::is_same_v<T, ViInt32>) {
    return clampToInt32(value);
  } else {
    return value;
  }
}

// Hands out the fields of entry index of table, as ViInt32 or ViReal64.
template <typename T>
void handOutEntry(const IviRangeTable* table, ViInt32 index, T* discreteOrMin, T* max, T* coerced,
                  ViString* cmdString, ViInt32* cmdValue) {
  const IviRangeTableEntry& e = table->rangeValues[index];
  put(discreteOrMin, fromTable<T>(e.discreteOrMinValue));
  put(max, fromTable<T>(e.maxValue));
  put(coerced, fromTable<T>(e.coercedValue));
  put(cmdString, const_cast<ViString>(e.cmdString));
  put(cmdValue, e.cmdValue);
}

template <typename T>
ViStatus entryFromValue(double value, const IviRangeTable* table, T* discreteOrMin, T* max, T* coerced,
                        ViInt32* tableIndex, ViString* cmdString, ViInt32* cmdValue) {
  if (table == nullptr) return IVI_ERROR_NULL_POINTER;
  const ViInt32 index = entryOfValue(table, value);
  if (index < 0) return IVI_ERROR_INVALID_VALUE;
  handOutEntry(table, index, discreteOrMin, max, coerced, cmdString, cmdValue);
  put(tableIndex, index);
  return kSuccess;
}

// The first entry that matches, handed out as ViInt32 fields.
template <typename Match>
ViStatus int32EntryWhere(const IviRangeTable* table, Match matches, ViInt32* discreteOrMin, ViInt32* max,
                         ViInt32* coerced, ViInt32* tableIndex, ViString* cmdString, ViInt32* cmdValue) {
  const ViInt32 n = entryCount(table);
  for (ViInt32 i = 0; i < n; ++i) {
    if (matches(table->rangeValues[i])) {
      handOutEntry(table, i, discreteOrMin, max, coerced, cmdString, cmdValue);
      put(tableIndex, i);
      return kSuccess;
    }
  }
  return IVI_ERROR_INVALID_VALUE;
}

template <typename T>
ViStatus entryFromIndex(ViInt32 index, const IviRangeTable* table, T* discreteOrMin, T* max, T* coerced,
                        ViString* cmdString, ViInt32* cmdValue) {
  if (table == nullptr) return IVI_ERROR_NULL_POINTER;
  if (index < 0 || index >= entryCount(table)) return IVI_ERROR_INVALID_VALUE;
  handOutEntry(table, index, discreteOrMin, max, coerced, cmdString, cmdValue);
  return kSuccess;
}

}  // namespace

int compareAtPrecision(ViInt32 digits, double a, double b) {
  if (digits > 0 && digits < kMaxDigits && std::isfinite(a) && std::isfinite(b)) {
    // Equal values round alike; most others are told apart without formatting both.
    if (a == b) return 0;
    int order = 0;
    if (orderWithoutFormatting(digits, a, b, &order)) return order;
    a = roundToDigits(a, digits);
    b = roundToDigits(b, digits);
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool valueInTable(const IviRangeTable* table, double value) {
  return entryOfValue(table, value) >= 0;
}

bool coercedFromTable(const IviRangeTable* table, double value, double* coerced) {
  const ViInt32 index = entryOfValue(table, value);
  if (index < 0) return false;
  *coerced = table->rangeValues[index].coercedValue;
  return true;
}

}  // namespace ivi

using namespace ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_GetViInt32EntryFromValue(ViInt32 value, IviRangeTablePtr table,
                                               ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                               ViInt32* coercedValue, ViInt32* tableIndex,
                                               ViString* cmdString, ViInt32* cmdValue) {
  return entryFromValue(value, table, discreteOrMinValue, maxValue, coercedValue, tableIndex, cmdString,
                        cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViInt32EntryFromString(ViConstString cmdString, IviRangeTablePtr table,
                                                ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                                ViInt32* coercedValue, ViInt32* tableIndex,
                                                ViInt32* cmdValue) {
  if (table == nullptr || cmdString == nullptr) return IVI_ERROR_NULL_POINTER;
  auto sameText = [&](const IviRangeTableEntry& e) { return std::strcmp(e.cmdString, cmdString) == 0; };
  return int32EntryWhere(table, sameText, discreteOrMinValue, maxValue, coercedValue, tableIndex, nullptr,
                         cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViInt32EntryFromCmdValue(ViInt32 cmdValue, IviRangeTablePtr table,
                                                  ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                                  ViInt32* coercedValue, ViInt32* tableIndex,
                                                  ViString* cmdString) {
  if (table == nullptr) return IVI_ERROR_NULL_POINTER;
  auto sameValue = [&](const IviRangeTableEntry& e) { return e.cmdValue == cmdValue; };
  return int32EntryWhere(table, sameValue, discreteOrMinValue, maxValue, coercedValue, tableIndex, cmdString,
                         nullptr);
}

ViStatus _VI_FUNC Ivi_GetViInt32EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                               ViInt32* discreteOrMinValue, ViInt32* maxValue,
                                               ViInt32* coercedValue, ViString* cmdString,
                                               ViInt32* cmdValue) {
  return entryFromIndex(index, table, discreteOrMinValue, maxValue, coercedValue, cmdString, cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViReal64EntryFromValue(ViReal64 value, IviRangeTablePtr table,
                                                ViReal64* discreteOrMinValue, ViReal64* maxValue,
                                                ViReal64* coercedValue, ViInt32* tableIndex,
                                                ViString* cmdString, ViInt32* cmdValue) {
  return entryFromValue(value, table, discreteOrMinValue, maxValue, coercedValue, tableIndex, cmdString,
                        cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViReal64EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                                ViReal64* discreteOrMinValue, ViReal64* maxValue,
                                                ViReal64* coercedValue, ViString* cmdString,
                                                ViInt32* cmdValue) {
  return entryFromIndex(index, table, discreteOrMinValue, maxValue, coercedValue, cmdString, cmdValue);
}

ViStatus _VI_FUNC Ivi_GetRangeTableNumEntries(IviRangeTablePtr table, ViInt32* numEntries) {
  if (table == nullptr || numEntries == nullptr) return IVI_ERROR_NULL_POINTER;
  *numEntries = entryCount(table);
  return kSuccess;
}

ViStatus _VI_FUNC Ivi_GetValueFromTable(const IviStringValueEntry table[], ViConstString string,
                                        ViInt32* value) {
  if (table == nullptr || string == nullptr || value == nullptr) return IVI_ERROR_NULL_POINTER;
  for (const IviStringValueEntry* e = table; e->string != nullptr; ++e) {
    if (std::strcmp(e->string, string) == 0) {
      *value = e->value;
      return kSuccess;
    }
  }
  return IVI_ERROR_INVALID_VALUE;
}

ViStatus _VI_FUNC Ivi_GetStringFromTable(const IviStringValueEntry table[], ViInt32 value,
                                         ViConstString* string) {
  if (table == nullptr || string == nullptr) return IVI_ERROR_NULL_POINTER;
  for (const IviStringValueEntry* e = table; e->string != nullptr; ++e) {
    if (e->value == value) {
      *string = e->string;
      return kSuccess;
    }
  }
  return IVI_ERROR_INVALID_VALUE;
}

ViStatus _VI_FUNC Ivi_CheckNumericRange(ViReal64 value, ViReal64 min, ViReal64 max, ViStatus errorCode) {
  if (!std::isfinite(value) || value < min || value > max) return errorCode;
  return kSuccess;
}

ViStatus _VI_FUNC Ivi_CompareWithPrecision(ViInt32 digits, ViReal64 a, ViReal64 b, ViInt32* result) {
  if (result == nullptr) return IVI_ERROR_NULL_POINTER;
  if (std::isnan(a) || std::isnan(b)) return IVI_ERROR_INVALID_VALUE;  // not-a-number has no order
  *result = compareAtPrecision(digits, a, b);
  return kSuccess;
}

ViStatus _VI_FUNC Ivi_GetViReal64Type(ViReal64 value, ViInt32* type) {
  if (type == nullptr) return IVI_ERROR_NULL_POINTER;
  if (std::isnan(value)) {
    *type = IVI_VAL_TYPE_NAN;
  } else if (std::isinf(value)) {
    *type = value > 0 ? IVI_VAL_TYPE_PINF : IVI_VAL_TYPE_NINF;
  } else {
    *type = IVI_VAL_TYPE_NORMAL;
  }
  return kSuccess;
}

}  // extern "C"
