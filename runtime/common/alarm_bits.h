// The instrument's alarm status (field 18 of MEAS:ALL?, mrvKT5810_FetchAlarmStatus) is a set of bits: the
// protections of charge and discharge, then the battery simulator's protections and warnings. This is the
// one table of them: the emulator raises them by it, the runner names and judges them by it, and
// python/tools/gen_bindings.py writes the Python package's AlarmStatus from it (it reads kAlarms' rows,
// one `{kBit, "name", "meaning", ends}` each, in bit order).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::runtime::alarms {

// The bits by name; an enumerator's value is its bit number.
enum Bit : int {
  kOvp,
  kUvp,
  kOdvp,
  kUdvp,
  kOcp,
  kOdcp,
  kUdcp,
  kOqp,
  kBattOcp,
  kBch,
  kBcl,
  kBvh,
  kBvl,
  kBoh,
  kBol,
  kVoh,
  kVolp
};

struct Alarm {
  Bit bit;
  const char* name;     // the short name messages give it
  const char* meaning;  // what it reports
  bool endsTest;        // a protection: it stops the channel and ends a test; a warning only reports
};

// Protections latch until PROT:CLE; the battery simulator's warnings follow the present condition.
constexpr Alarm kAlarms[] = {
    {kOvp, "OVP", "over-voltage protection", true},
    {kUvp, "UVP", "under-voltage protection", true},
    {kOdvp, "ODVP", "positive delta-voltage protection", true},
    {kUdvp, "UDVP", "negative delta-voltage protection", true},
    {kOcp, "OCP", "over-current protection", true},
    {kOdcp, "ODCP", "positive delta-current protection", true},
    {kUdcp, "UDCP", "negative delta-current protection", true},
    {kOqp, "OQP", "over-capacity protection", true},
    {kBattOcp, "battery OCP", "the battery simulator's over-current protection", true},
    {kBch, "BCH", "battery simulator: state of charge above its warning limit", false},
    {kBcl, "BCL", "battery simulator: state of charge below its warning limit", false},
    {kBvh, "BVH", "battery simulator: voltage above its warning limit", false},
    {kBvl, "BVL", "battery simulator: voltage below its warning limit", false},
    {kBoh, "BOH", "battery simulator: state of charge above its protection limit", true},
    {kBol, "BOL", "battery simulator: state of charge below its protection limit", true},
    {kVoh, "VOH", "battery simulator: voltage above its protection limit", true},
    {kVolp, "VOLP", "battery simulator: voltage below its protection limit", true},
};
constexpr int kCount = static_cast<int>(sizeof kAlarms / sizeof kAlarms[0]);

constexpr bool inBitOrder() {
  for (int b = 0; b < kCount; ++b)
    if (kAlarms[b].bit != b) return false;
  return kCount == kVolp + 1;
}
static_assert(inBitOrder(), "one row per bit, in bit order");

constexpr std::uint32_t mask(Bit bit) {
  return 1u << bit;
}

// The bits that end a test.
constexpr std::uint32_t tripMask() {
  std::uint32_t bits = 0;
  for (const Alarm& a : kAlarms)
    if (a.endsTest) bits |= mask(a.bit);
  return bits;
}
constexpr std::uint32_t kTripMask = tripMask();

}  // namespace kt::runtime::alarms
