// Range tables and real-number comparison, shared by the attribute store and the table functions.
#pragma once

#include <cstdint>

#include "ivi.h"

namespace ivi {

// -1, 0 or 1 as a is below, equal to or above b after both are rounded to digits significant digits
// (as "%.*e" with digits - 1 shows them); digits <= 0 compares exactly. Not for not-a-number.
int compareAtPrecision(ViInt32 digits, double a, double b);

// True when value is allowed by the table: an entry of a discrete table, inside an entry of a ranged or
// coerced one. Not-a-number and infinities are never allowed.
bool valueInTable(const IviRangeTable* table, double value);

// The coerced value of the entry of a coerced table that holds value.
bool coercedFromTable(const IviRangeTable* table, double value, double* coerced);

// A table value as ViInt32, clamped to its range (tables hold doubles).
inline ViInt32 clampToInt32(double value) {
  if (!(value == value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<ViInt32>(value);
}

}  // namespace ivi
