// The one routine behind every configure row: the export frame around a cross-check and a chain of
// attribute sets. The first failing step ends the call; sets made before it stay (nothing is rolled back).
#include "core/configure.h"

#include "core/frame.h"

namespace kt5810::core {
namespace {

constexpr ViInt32 kComparePrecision = 6;  // significant digits of the cross-checks

ViReal64 valueOf(const AttributeSet& set, Values values) {
  switch (set.from) {
    case ValueFrom::kFirst:
      return values.first;
    case ValueFrom::kSecond:
      return values.second;
    case ValueFrom::kConstant:
      break;
  }
  return set.constant;
}

// Refuses the call when the compared values stand in the wrong order; values equal to 6 significant
// digits always pass. A failing comparison is returned with nothing recorded.
ViStatus crossCheckValues(ViSession vi, const CrossCheck& check, Values values) {
  if (check.refuse == Refuse::kNever) return VI_SUCCESS;
  ViReal64 lhs = check.secondFirst ? values.second : values.first;
  ViReal64 rhs = check.secondFirst ? values.first : values.second;
  ViInt32 result = 0;
  ViStatus status = Ivi_CompareWithPrecision(kComparePrecision, lhs, rhs, &result);
  if (status < 0) return status;
  bool refused =
      (check.refuse == Refuse::kBelow && result < 0) || (check.refuse == Refuse::kAbove && result > 0);
  if (!refused) return VI_SUCCESS;
  return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0, check.message);
}

ViStatus applySet(ViSession vi, ViConstString channelName, const AttributeSet& set, Values values) {
  if (set.onlyWhenFirstSet && values.first == 0.0) return VI_SUCCESS;
  ViReal64 value = valueOf(set, values);
  ViStatus status = VI_SUCCESS;
  switch (set.type) {
    case ValueType::kReal64:
      status = Ivi_SetAttributeViReal64(vi, channelName, set.attribute, 0, value);
      break;
    case ValueType::kInt32:
      status = Ivi_SetAttributeViInt32(vi, channelName, set.attribute, 0, static_cast<ViInt32>(value));
      break;
    case ValueType::kBoolean:
      status = Ivi_SetAttributeViBoolean(vi, channelName, set.attribute, 0, static_cast<ViBoolean>(value));
      break;
  }
  if (status < 0) core::recordError(vi, status, set.position, set.elaboration);
  return status;
}

}  // namespace

ViStatus configure(ViSession vi, ViConstString channelName, const ConfigureRow& row, Values values) {
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0) status = core::selectChannelByName(vi, channelName);
  if (status >= 0) status = crossCheckValues(vi, row.check, values);
  for (const AttributeSet& set : row.sets) {
    if (status < 0 || set.attribute == 0) break;
    status = applySet(vi, channelName, set, values);
  }
  if (status >= 0) status = core::checkStatusAfterCall(vi);
  return core::result(status);
}

}  // namespace kt5810::core
