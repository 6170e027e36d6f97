// Loading of the instrument's own limits and the nine exported queries that hand them to the caller.
#include "functions/measure/instrument_limits.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "attributes/attribute_table.h"
#include "mrvKT5810.h"
#include "core/c_locale.h"
#include "core/frame.h"

namespace kt5810::measure {
namespace {

using core::CLocaleScope;
using core::kCommandSize;
using core::kResponseSize;

constexpr ViConstString kChannel = "Channel";

using attributes::AttributeRow;
using attributes::kAttributeTable;
using attributes::kBatteryLimitQuery;

// The limits of one output mode as the table's rows give them: the charge/discharge group in table order,
// one query each, and the battery simulator group by their fields of the one battery reply.
constexpr bool isSourceLimit(const AttributeRow& row) {
  return attributes::isLoadedLimit(row) && row.source.field == 0;
}
constexpr bool isBatteryLimit(const AttributeRow& row) {
  return attributes::isLoadedLimit(row) && row.source.field != 0;
}

template <bool (*wanted)(const AttributeRow&)>
constexpr size_t countRows() {
  size_t n = 0;
  for (const AttributeRow& row : kAttributeTable) n += wanted(row) ? 1 : 0;
  return n;
}

constexpr size_t kSourceCount = countRows<isSourceLimit>();
constexpr size_t kBatteryCount = countRows<isBatteryLimit>();
static_assert(kBatteryCount == 21, "the battery limit reply has 21 fields");
static_assert(kSourceCount <= kBatteryCount, "one area holds the values of either group");

// Rows of a group by position, as indexes into the table: the source limits in table order, battery
// field n at position n - 1; kNoRow where no row is.
constexpr size_t kNoRow = attributes::kAttributeCount;
using LimitRows = std::array<size_t, kBatteryCount>;

constexpr LimitRows sourceRows() {
  LimitRows rows{};
  size_t n = 0;
  for (size_t i = 0; i < attributes::kAttributeCount; ++i)
    if (isSourceLimit(kAttributeTable[i])) rows[n++] = i;
  return rows;
}

constexpr LimitRows batteryRows() {
  LimitRows rows{};
  for (size_t& row : rows) row = kNoRow;
  for (size_t i = 0; i < attributes::kAttributeCount; ++i)
    if (isBatteryLimit(kAttributeTable[i]))
      rows[static_cast<size_t>(kAttributeTable[i].source.field - 1)] = i;
  return rows;
}

constexpr LimitRows kSourceRows = sourceRows();
constexpr LimitRows kBatteryRows = batteryRows();

// Every field 1 to 21 of the battery reply has exactly one row, and every such row reads that reply.
constexpr bool batteryFieldsAreComplete() {
  for (size_t row : kBatteryRows) {
    if (row == kNoRow || std::string_view(kAttributeTable[row].source.query) != kBatteryLimitQuery)
      return false;
  }
  return true;
}
static_assert(batteryFieldsAreComplete(), "every field of the battery limit reply has one row");

constexpr char kBatteryFormat[] =
    "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf";

ViStatus querySourceLimits(ViSession vi, ViReal64 (&values)[kBatteryCount]) {
  const ViSession io = Ivi_IOSession(vi);
  for (size_t i = 0; i < kSourceCount; ++i) {
    const ViStatus status =
        core::queryReal64(vi, io, kAttributeTable[kSourceRows[i]].source.query, &values[i]);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

// BATT:SPEC:ALL? is sent without marking the session for a status check: it follows the channel
// selection, which already did. The reply is scanned in the C locale.
ViStatus queryBatteryLimits(ViSession vi, ViReal64 (&values)[kBatteryCount]) {
  const ViSession io = Ivi_IOSession(vi);
  char command[kCommandSize] = {};
  const size_t length = core::formatBounded(command, sizeof command, "%s?\n", kBatteryLimitQuery);
  ViStatus status = core::writeQuery(vi, io, command, length);
  if (status < 0) return status;
  char response[kResponseSize];
  status = core::readResponse(vi, io, response, nullptr);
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
    core::recordUnexpectedResponse(vi, command, response);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  for (size_t i = 0; i < kBatteryCount; ++i) values[i] = v[i];
  return VI_SUCCESS;
}

}  // namespace

ViStatus loadSpecificationLimits(ViSession vi, ViConstString channelName) {
  ViInt32 mode = 0;
  ViStatus status = Ivi_GetAttributeViInt32(vi, VI_NULL, MRVKT5810_ATTR_OUTPUT_MODE, 0, &mode);
  if (status < 0) return status;
  const bool battery = mode == MRVKT5810_VAL_OUTPUT_MODE_BATTERY_SIMULATOR;
  const LimitRows& limits = battery ? kBatteryRows : kSourceRows;
  const size_t count = battery ? kBatteryCount : kSourceCount;

  // Which channel: the one named, else the first of "Channel".
  char name[kCommandSize] = {};
  ViInt32 channel = 1;
  if (channelName != nullptr && channelName[0] != '\0') {
    status = Ivi_GetRepCapIndex(vi, kChannel, channelName, &channel);
    if (status < 0) return status;
  }

  ViReal64 values[kBatteryCount] = {};
  status = core::selectChannel(vi, channel);
  if (status < 0) return status;
  if (Ivi_Simulating(vi)) {
    for (size_t i = 0; i < count; ++i) values[i] = kAttributeTable[limits[i]].source.simulated;
  } else {
    status = battery ? queryBatteryLimits(vi, values) : querySourceLimits(vi, values);
    if (status < 0) return status;
  }

  status = Ivi_GetNthRepCapName(vi, kChannel, channel, sizeof name, name);
  if (status < 0) return status;
  for (size_t i = 0; i < count; ++i) {
    status =
        Ivi_SetAttributeViReal64(vi, name, kAttributeTable[limits[i]].id, IVI_VAL_SET_CACHE_ONLY, values[i]);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

}  // namespace kt5810::measure

namespace {

using kt5810::core::result;

using kt5810::attributes::Limits;
using kt5810::attributes::rowOf;

// Lock, null checks (max 3, min 4), channel selection, the low limit then the high one, status check;
// max and min are written only when everything succeeded.
ViStatus querySpecification(ViSession vi, ViConstString channelName, ViReal64* max, ViReal64* min,
                            const Limits& limits) {
  using namespace kt5810::core;
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0 && max == nullptr) status = recordNullPointer(vi, 3, "Max");
  if (status >= 0 && min == nullptr) status = recordNullPointer(vi, 4, "Min");
  if (status >= 0) status = selectChannelByName(vi, channelName);
  ViReal64 low = limits.lowConstant;
  ViReal64 high = 0.0;
  if (status >= 0 && limits.low != 0) status = Ivi_GetAttributeViReal64(vi, channelName, limits.low, 0, &low);
  if (status >= 0) status = Ivi_GetAttributeViReal64(vi, channelName, limits.high, 0, &high);
  if (status >= 0) status = checkStatusAfterCall(vi);
  if (status >= 0) {
    *max = high;
    *min = low;
  }
  return result(status);
}

}  // namespace

// One exported limit query: the limits of the setting whose ID ends in setting, from that setting's row.
#define KT_SPECIFICATION_QUERY(name, setting)                                                                \
  extern "C" ViStatus _VI_FUNC mrvKT5810_Query##name##Specification(ViSession vi, ViConstString channelName, \
                                                                    ViReal64* max, ViReal64* min) {          \
    static constexpr Limits kLimits = rowOf(MRVKT5810_ATTR_##setting).limits;                                \
    return querySpecification(vi, channelName, max, min, kLimits);                                           \
  }

KT_SPECIFICATION_QUERY(Voltage, VOLTAGE)
KT_SPECIFICATION_QUERY(Current, CURRENT)
KT_SPECIFICATION_QUERY(Power, POWER)
KT_SPECIFICATION_QUERY(CurrentSlewRate, CURRENT_SLEW_RATE)
KT_SPECIFICATION_QUERY(BatteryVoltage, BATT_INITIAL_VOLTAGE)
KT_SPECIFICATION_QUERY(BatteryCurrent, BATT_OVER_CURRENT_PROTECTION_LIMIT)
KT_SPECIFICATION_QUERY(BatteryResistance, BATT_INTERNAL_RESISTANCE)
KT_SPECIFICATION_QUERY(BatteryVoltageProtection, BATT_OVER_VOLTAGE_PROTECTION_LIMIT)
KT_SPECIFICATION_QUERY(BatteryVoltageSlewRate, BATT_VOLTAGE_SLEW_RATE)
