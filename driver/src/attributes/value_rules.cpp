// Check and coerce callbacks: the instrument-limit check, the non-negative check and the rounding of a
// real setting to its resolution. The engine runs them before the write callback; a failure ends the set
// with nothing sent.
#include <cmath>

#include "attributes/attribute_table.h"
#include "attributes/attributes.h"
#include "attributes/callbacks.h"
#include "core/frame.h"

namespace kt5810::attributes {
namespace {
// A fraction that equals this at 6 significant digits already rounds up.
constexpr ViReal64 kHalf = 0.499999;
constexpr ViInt32 kCoerceDigits = 6;

// The rows' constant columns the callbacks rely on, checked once here for the whole table: every row the
// resolution coercion serves has a step it can divide by, and every row the limit check serves names
// the attribute of its upper limit.
constexpr bool valueRuleColumnsAreComplete() {
  for (const AttributeRow& row : kAttributeTable) {
    if (row.coerce == Coerce::Resolution && !(row.resolution > 0.0)) return false;
    if (row.check == Check::SpecLimit && row.limits.high == 0) return false;
  }
  return true;
}
static_assert(valueRuleColumnsAreComplete(),
              "a coerced row without resolution or a checked row without limit");
}  // namespace

ViStatus specLimitCheckCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value) {
  const AttributeRow* row = findAttribute(id);
  if (row == nullptr || row->limits.high == 0) return recordMissingEntry(vi, id, "dynamic range");
  const Limits& limits = row->limits;
  ViReal64 min = limits.lowConstant;
  ViReal64 max = 0.0;
  ViStatus status = VI_SUCCESS;
  if (limits.low != 0) {
    status = Ivi_GetAttributeViReal64(vi, channelName, limits.low, 0, &min);
    if (status < 0) return status;
  }
  status = Ivi_GetAttributeViReal64(vi, channelName, limits.high, 0, &max);
  if (status < 0) return status;
  status = Ivi_CheckNumericRange(value, min, max, MRVKT5810_ERROR_INVALID_VALUE);
  return status < 0 ? status : VI_SUCCESS;
}

// Infinity is no limit the instrument can hold (a caller may mean "no limit" by it), and not-a-number has
// no sign: both are refused like a negative value.
ViStatus nonNegativeCheckCallback(ViSession, ViConstString, ViAttr, ViReal64 value) {
  if (!std::isfinite(value)) return MRVKT5810_ERROR_INVALID_VALUE;
  ViInt32 order = 0;
  const ViStatus status = Ivi_CompareWithPrecision(0, value, 0.0, &order);
  if (status < 0) return status;
  return order < 0 ? MRVKT5810_ERROR_INVALID_VALUE : VI_SUCCESS;
}

// A value that is not finite, or whose rounded result is not, is refused with *coerced untouched.
ViStatus resolutionCoerceCallback(ViSession vi, ViConstString, ViAttr id, ViReal64 value, ViReal64* coerced) {
  const AttributeRow* row = findAttribute(id);
  if (row == nullptr || row->coerce != Coerce::Resolution) return recordMissingEntry(vi, id, "resolution");
  const ViReal64 resolution = row->resolution;
  if (!std::isfinite(value)) return MRVKT5810_ERROR_INVALID_VALUE;

  ViInt32 order = 0;
  // Integer part and fraction of the same sign: a positive value rounds half up, a negative one (whose
  // fraction is negative) moves toward zero.
  ViReal64 whole = 0.0;
  const ViReal64 fraction = std::modf(value / resolution, &whole);
  const ViStatus status = Ivi_CompareWithPrecision(kCoerceDigits, fraction, kHalf, &order);
  if (status < 0) return status;
  const ViReal64 steps = order < 0 ? whole : whole + 1.0;
  // Adding 0.0 turns a negative zero into 0, so that it is never sent as "-0.000".
  const ViReal64 result = steps * resolution + 0.0;
  // A value so large that its count of steps overflows (1e308 at 0.01) has no setting to round to either.
  if (!std::isfinite(result)) return MRVKT5810_ERROR_INVALID_VALUE;
  *coerced = result;
  return VI_SUCCESS;
}

}  // namespace kt5810::attributes
