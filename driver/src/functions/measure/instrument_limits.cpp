// Loading of the instrument's own limits and the nine exported queries that hand them to the caller.
#include "functions/measure/instrument_limits.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "attributes/attribute_ids.h"
#include "mrvKT5810.h"
#include "core/c_locale.h"
#include "core/frame.h"

namespace kt5810::measure {
namespace {

using session::CLocaleScope;
using session::kCommandSize;
using session::kResponseSize;

constexpr ViConstString kChannel = "Channel";

// One limit that start-up loads: where its value comes from and where it goes.
struct LoadedLimit {
  ViConstString mnemonic;  // queried as "<mnemonic>?\n"; nullptr: a field of the battery reply
  ViAttr id;
  ViReal64 simulated;
};

constexpr LoadedLimit kSourceLimits[] = {
    {"SPEC:VOLT:HIGH", MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, 1700.0},
    {"SPEC:VOLT:LOW", MRVKT5810_ATTR_VOLTAGE_SPEC_LOW, 0.0},
    {"SPEC:CURR", MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 400.0},
    {"SPEC:POW", MRVKT5810_ATTR_POWER_SPEC_HIGH, 220000.0},
    {"SPEC:CURR:SLEW", MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH, 400.0},
};

// The fields of the battery reply in order; field n goes to 1200034 + n.
constexpr LoadedLimit kBatteryLimits[] = {
    {nullptr, MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH, 1700.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH, 400.0},
    {nullptr, MRVKT5810_ATTR_BATT_POWER_SPEC_HIGH, 220000.0},
    {nullptr, MRVKT5810_ATTR_BATT_CURRENT_SLEW_RATE_SPEC_HIGH, 400.0},
    {nullptr, MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH, 1.5},
    {nullptr, MRVKT5810_ATTR_BATT_ESR_SPEC_LOW, 0.005},
    {nullptr, MRVKT5810_ATTR_BATT_BVH_SPEC_HIGH, 1700.0},
    {nullptr, MRVKT5810_ATTR_BATT_BVH_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_BVL_SPEC_HIGH, 1700.0},
    {nullptr, MRVKT5810_ATTR_BATT_BVL_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_VH_SPEC_HIGH, 1700.0},
    {nullptr, MRVKT5810_ATTR_BATT_VH_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_VL_SPEC_HIGH, 1700.0},
    {nullptr, MRVKT5810_ATTR_BATT_VL_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, 1785.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOH_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, 1785.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOL_SPEC_LOW, 0.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH, 170.0},
    {nullptr, MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW, 0.001},
};

constexpr size_t kSourceCount = sizeof kSourceLimits / sizeof kSourceLimits[0];
constexpr size_t kBatteryCount = sizeof kBatteryLimits / sizeof kBatteryLimits[0];
static_assert(kBatteryCount == 21, "the battery limit reply has 21 fields");

constexpr char kBatteryQuery[] = "BATT:SPEC:ALL?\n";
constexpr char kBatteryFormat[] =
    "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf";

ViStatus QuerySourceLimits(ViSession vi, ViReal64 (&values)[kBatteryCount]) {
  const ViSession io = Ivi_IOSession(vi);
  for (size_t i = 0; i < kSourceCount; ++i) {
    const ViStatus status = session::QueryReal64(vi, io, kSourceLimits[i].mnemonic, &values[i]);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

// BATT:SPEC:ALL? is sent without marking the session for a status check: it follows the channel
// selection, which already did. The reply is scanned in the C locale.
ViStatus QueryBatteryLimits(ViSession vi, ViReal64 (&values)[kBatteryCount]) {
  const ViSession io = Ivi_IOSession(vi);
  char command[kCommandSize] = {};
  std::memcpy(command, kBatteryQuery, sizeof kBatteryQuery - 1);
  ViStatus status = session::WriteQuery(vi, io, command, sizeof kBatteryQuery - 1);
  if (status < 0) return status;
  char response[kResponseSize];
  status = session::ReadResponse(vi, io, response, nullptr);
  if (status < 0) return status;
  ViReal64 v[kBatteryCount] = {};
  const CLocaleScope cLocale;
  const int fields = std::sscanf(response, kBatteryFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                 &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16],
                                 &v[17], &v[18], &v[19], &v[20]);
  bool finite = true;
  for (ViReal64 x : v) finite = finite && std::isfinite(x);
  // Fewer than 21 numbers, or one that is not finite, is no set of limits.
  if (fields != static_cast<int>(kBatteryCount) || !finite) {
    session::RecordUnexpectedResponse(vi, command, response);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  for (size_t i = 0; i < kBatteryCount; ++i) values[i] = v[i];
  return VI_SUCCESS;
}

}  // namespace

ViStatus LoadSpecificationLimits(ViSession vi, ViConstString channelName) {
  ViInt32 mode = 0;
  ViStatus status = Ivi_GetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_OUTPUT_MODE, 0, &mode);
  if (status < 0) return status;
  const bool battery = mode == MRVKT5810_VAL_OUTPUT_MODE_BATTERY_SIMULATOR;
  const LoadedLimit* limits = battery ? kBatteryLimits : kSourceLimits;
  const size_t count = battery ? kBatteryCount : kSourceCount;

  // Which channel: the one named, else the first of "Channel".
  char name[kCommandSize] = {};
  ViInt32 channel = 1;
  if (channelName != nullptr && channelName[0] != '\0') {
    status = Ivi_GetRepCapIndex(vi, kChannel, channelName, &channel);
    if (status < 0) return status;
  }

  ViReal64 values[kBatteryCount] = {};
  status = session::SelectChannel(vi, channel);
  if (status < 0) return status;
  if (Ivi_Simulating(vi)) {
    for (size_t i = 0; i < count; ++i) values[i] = limits[i].simulated;
  } else {
    status = battery ? QueryBatteryLimits(vi, values) : QuerySourceLimits(vi, values);
    if (status < 0) return status;
  }

  status = Ivi_GetNthRepCapName(vi, kChannel, channel, sizeof name, name);
  if (status < 0) return status;
  for (size_t i = 0; i < count; ++i) {
    status = Ivi_SetAttributeViReal64(vi, name, limits[i].id, IVI_VAL_SET_CACHE_ONLY, values[i]);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

}  // namespace kt5810::measure

namespace {

using kt5810::session::Result;

// One exported query: the limits it returns. A low of 0 means the fixed minimum.
struct SpecificationQuery {
  ViAttr high;
  ViAttr low;
  ViReal64 fixedLow;
};

constexpr SpecificationQuery kVoltage = {MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW,
                                         0.0};
constexpr SpecificationQuery kCurrent = {MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0, 0.0};
constexpr SpecificationQuery kPower = {MRVKT5810_ATTR_POWER_SPEC_HIGH, 0, 0.0};
constexpr SpecificationQuery kCurrentSlewRate = {MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH, 0, 0.001};
constexpr SpecificationQuery kBatteryVoltage = {MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH,
                                                MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW, 0.0};
constexpr SpecificationQuery kBatteryCurrent = {MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH, 0, 0.0};
constexpr SpecificationQuery kBatteryResistance = {MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH,
                                                   MRVKT5810_ATTR_BATT_ESR_SPEC_LOW, 0.0};
constexpr SpecificationQuery kBatteryVoltageProtection = {MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH,
                                                          MRVKT5810_ATTR_BATT_VOH_SPEC_LOW, 0.0};
constexpr SpecificationQuery kBatteryVoltageSlewRate = {MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH,
                                                        MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW, 0.0};

// Lock, null checks (max 3, min 4), channel selection, the low limit then the high one, status check;
// max and min are written only when everything succeeded.
ViStatus QuerySpecification(ViSession vi, ViConstString channelName, ViReal64* max, ViReal64* min,
                            const SpecificationQuery& query) {
  using namespace kt5810::session;
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0 && max == nullptr) status = RecordNullPointer(vi, 3, "Max");
  if (status >= 0 && min == nullptr) status = RecordNullPointer(vi, 4, "Min");
  if (status >= 0) status = SelectChannelByName(vi, channelName);
  ViReal64 low = query.fixedLow;
  ViReal64 high = 0.0;
  if (status >= 0 && query.low != 0) status = Ivi_GetAttributeViReal64(vi, channelName, query.low, 0, &low);
  if (status >= 0) status = Ivi_GetAttributeViReal64(vi, channelName, query.high, 0, &high);
  if (status >= 0) status = CheckStatusAfterCall(vi);
  if (status >= 0) {
    *max = high;
    *min = low;
  }
  return Result(status);
}

}  // namespace

extern "C" {

ViStatus _VI_FUNC mrvKT5810_QueryVoltageSpecification(ViSession vi, ViConstString channelName, ViReal64* max,
                                                      ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kVoltage);
}

ViStatus _VI_FUNC mrvKT5810_QueryCurrentSpecification(ViSession vi, ViConstString channelName, ViReal64* max,
                                                      ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kCurrent);
}

ViStatus _VI_FUNC mrvKT5810_QueryPowerSpecification(ViSession vi, ViConstString channelName, ViReal64* max,
                                                    ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kPower);
}

ViStatus _VI_FUNC mrvKT5810_QueryCurrentSlewRateSpecification(ViSession vi, ViConstString channelName,
                                                              ViReal64* max, ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kCurrentSlewRate);
}

ViStatus _VI_FUNC mrvKT5810_QueryBatteryVoltageSpecification(ViSession vi, ViConstString channelName,
                                                             ViReal64* max, ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kBatteryVoltage);
}

ViStatus _VI_FUNC mrvKT5810_QueryBatteryCurrentSpecification(ViSession vi, ViConstString channelName,
                                                             ViReal64* max, ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kBatteryCurrent);
}

ViStatus _VI_FUNC mrvKT5810_QueryBatteryResistanceSpecification(ViSession vi, ViConstString channelName,
                                                                ViReal64* max, ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kBatteryResistance);
}

ViStatus _VI_FUNC mrvKT5810_QueryBatteryVoltageProtectionSpecification(ViSession vi,
                                                                       ViConstString channelName,
                                                                       ViReal64* max, ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kBatteryVoltageProtection);
}

ViStatus _VI_FUNC mrvKT5810_QueryBatteryVoltageSlewRateSpecification(ViSession vi, ViConstString channelName,
                                                                     ViReal64* max, ViReal64* min) {
  return QuerySpecification(vi, channelName, max, min, kBatteryVoltageSlewRate);
}

}  // extern "C"
