// The four curve uploads: one row per curve (kind code, range of its points, elaboration), one upload
// routine, and the command builder that never sends a line it could not build completely.
#include "functions/battery/curves.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "attributes/attribute_ids.h"
#include "attributes/range_tables.h"
#include "mrvKT5810.h"
#include "core/c_locale.h"
#include "core/frame.h"
#include "core/configure.h"

namespace kt5810::battery {
namespace {

constexpr const char* kCurveHeader = "BATT:CURV";
constexpr const char* kBufferTooSmall =
    "Internal Error: Buffer size not enough. Error occurred while building curve string.";
constexpr const char* kParameterTypeFailed = "Error occured while setting battery parameter type";
constexpr ViInt32 kCapacityParameterType = 1;

// Where the allowed range of a curve's points comes from.
enum class PointRange {
  kSourceVoltageLimits,  // the channel's MRVKT5810_ATTR_VOLTAGE_SPEC_LOW .. _HIGH, read at the call
  kInitialCapacity,      // entry 0 of the initial-capacity range table
  kDcr,                  // fixed
};

constexpr ViReal64 kDcrMin = 0.005;
constexpr ViReal64 kDcrMax = 1.5;

struct CurveRow {
  const char* function;  // exported name without the mrvKT5810_ prefix
  ViInt32 kind;          // curve kind code on the wire
  PointRange range;
  const char* elaboration;  // names the points argument
};

constexpr CurveRow kCurves[] = {
    {"UploadBatteryVoltageCurve", 0, PointRange::kSourceVoltageLimits, "Voltage Curve"},
    {"UploadBatteryCapacityCurve", 1, PointRange::kInitialCapacity, "Capacity Curve"},
    {"UploadBatteryDischargeDCRCurve", 2, PointRange::kDcr, "Discharge DCR Curve"},
    {"UploadBatteryChargeDCRCurve", 3, PointRange::kDcr, "Charge DCR Curve"},
};

constexpr const CurveRow* findCurve(const char* function) {
  for (const CurveRow& curve : kCurves) {
    if (core::sameName(curve.function, function)) return &curve;
  }
  return nullptr;
}

// The allowed range; a failing read is returned with nothing recorded.
ViStatus pointLimits(ViSession vi, ViConstString channelName, PointRange range, ViReal64* min,
                     ViReal64* max) {
  switch (range) {
    case PointRange::kSourceVoltageLimits: {
      ViStatus status = Ivi_GetAttributeViReal64(vi, channelName, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW, 0, min);
      if (status < 0) return status;
      return Ivi_GetAttributeViReal64(vi, channelName, MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, 0, max);
    }
    case PointRange::kInitialCapacity:
      return Ivi_GetViReal64EntryFromIndex(0, &attributes::attrBattInitialCapacityRangeTable, min, max,
                                           VI_NULL, VI_NULL, VI_NULL);
    case PointRange::kDcr:
      break;
  }
  *min = kDcrMin;
  *max = kDcrMax;
  return VI_SUCCESS;
}

// Every point within [min, max], both ends allowed. A point that is not finite lies within no range and
// is refused as well, so that no "nan" or "inf" text ever reaches the instrument.
ViStatus checkPoints(ViSession vi, const CurveRow& curve, ViInt32 count, const ViReal64* points, ViReal64 min,
                     ViReal64 max) {
  for (ViInt32 i = 0; i < count; ++i) {
    ViStatus status = !std::isfinite(points[i])
                          ? MRVKT5810_ERROR_INVALID_VALUE
                          : Ivi_CheckNumericRange(points[i], min, max, MRVKT5810_ERROR_INVALID_VALUE);
    if (status < 0) return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 4, curve.elaboration);
  }
  return VI_SUCCESS;
}

ViStatus uploadCurve(ViSession vi, ViConstString channelName, const CurveRow& curve, ViInt32 numberOfPoints,
                     const ViReal64* points) {
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  if (points == nullptr) return core::recordNullPointer(vi, 4, curve.elaboration);
  status = core::selectChannelByName(vi, channelName);
  if (status < 0) return status;
  if (numberOfPoints < 1 || numberOfPoints > kMaxCurvePoints) {
    return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 3, "Number of Points");
  }
  ViReal64 min = 0.0;
  ViReal64 max = 0.0;
  status = pointLimits(vi, channelName, curve.range, &min, &max);
  if (status < 0) return status;
  status = checkPoints(vi, curve, numberOfPoints, points, min, max);
  if (status < 0) return status;
  if (curve.range == PointRange::kInitialCapacity) {
    // Cached: "BATT:PARA 1" goes out only when the instrument is not known to have it already.
    status = Ivi_SetAttributeViInt32(vi, channelName, MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 0,
                                     kCapacityParameterType);
    if (status < 0) return core::recordError(vi, status, 0, kParameterTypeFailed);
  }
  status = sendBatteryCurve(vi, curve.kind, numberOfPoints, points);
  if (status < 0) return status;
  return core::result(core::checkStatusAfterCall(vi));
}

}  // namespace

ViStatus sendBatteryCurve(ViSession vi, ViInt32 kind, ViInt32 count, const ViReal64* points) {
  if (Ivi_Simulating(vi)) return VI_SUCCESS;
  char list[kCurveAreaSize] = {};
  char command[kCurveAreaSize] = {};
  // The list holds at most kCurveAreaSize - 1 characters: each point as "%.3f" prints it in the C locale,
  // a comma after every point but the last.
  char* const listEnd = list + kCurveAreaSize - 1;
  size_t used = 0;
  for (ViInt32 i = 0; i < count; ++i) {
    char* end = core::formatFixed(list + used, listEnd, points[i], 3);
    if (end == nullptr || (i + 1 < count && end == listEnd)) {
      return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0, kBufferTooSmall);
    }
    used = static_cast<size_t>(end - list);
    if (i + 1 < count) list[used++] = ',';
  }
  list[used] = '\0';
  int length = std::snprintf(command, sizeof command, "%s %" PRId32 ",%" PRId32 ",%s\n", kCurveHeader, kind,
                             count, list);
  // A line that does not fit its area is refused like a list that does not: never send a cut line.
  if (length < 0 || static_cast<size_t>(length) >= sizeof command) {
    return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0, kBufferTooSmall);
  }
  return core::result(core::writeCommand(vi, command, static_cast<size_t>(length)));
}

}  // namespace kt5810::battery

// Each upload forwards to the row of its name.
#define KT_CURVE_FUNCTION(name, points)                                                            \
  extern "C" ViStatus _VI_FUNC mrvKT5810_##name(ViSession vi, ViConstString channelName,           \
                                                ViInt32 numberOfPoints, const ViReal64 points[]) { \
    static constexpr const kt5810::battery::CurveRow* kRow = kt5810::battery::findCurve(#name);    \
    static_assert(kRow != nullptr, #name " has no curve row");                                     \
    return kt5810::battery::uploadCurve(vi, channelName, *kRow, numberOfPoints, points);           \
  }

KT_CURVE_FUNCTION(UploadBatteryVoltageCurve, voltageCurve)
KT_CURVE_FUNCTION(UploadBatteryCapacityCurve, capacityCurve)
KT_CURVE_FUNCTION(UploadBatteryDischargeDCRCurve, dischargeDCRCurve)
KT_CURVE_FUNCTION(UploadBatteryChargeDCRCurve, chargeDCRCurve)
