// Range-table functions and number helpers. A table ends at its first entry whose cmdString is VI_NULL;
// the index of an entry is its zero-based position.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "numbers.h"
#include "status.h"

namespace ivi {

namespace {

// More significant digits than a double holds compare like the exact values.
constexpr ViInt32 kMaxDigits = 17;

double roundToDigits(double value, ViInt32 digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", static_cast<int>(digits - 1), value);
  return std::strtod(text, nullptr);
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
