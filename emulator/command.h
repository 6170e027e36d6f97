// One command form as the command table writes it: its pattern, the kind of its parameters, the range its
// value must lie in, the output mode it needs and the handler that carries it out; and what a handler works
// with. The table's rows, the handlers and the parameter reader all build on these.
#pragma once

#include <string>

#include "channel.h"
#include "errors.h"

namespace emulator {

class Instrument;

enum class ParamKind {
  kNone,    // no parameter
  kReal,    // one number
  kBool,    // ON|OFF|number
  kInt,     // one number rounded to an integer
  kToken,   // one word of the row's token list
  kCurve,   // kind, count, then count numbers
  kString,  // one string in double quotes (a quote inside it doubled)
};

// Indices of the five source limits answered by the SPEC queries.
enum SpecField { kSpecVoltageHigh, kSpecVoltageLow, kSpecCurrent, kSpecPower, kSpecCurrentSlew };

// Where a value's limits come from: nowhere (any value), fixed numbers, the source limits (SPEC:*?), the
// battery limits (fields of BATT:SPEC:ALL?), or plus and minus one source limit.
enum class Bound { kNone, kFixed, kSource, kBattery, kSymmetric };

// The range a row's value must lie in. The ends of kSource, kBattery and kSymmetric ranges are fields of
// the instrument's limits; a negative `loField` keeps `lo` as it stands.
struct Range {
  Bound from = Bound::kNone;
  double lo = 0.0;
  double hi = 0.0;
  int loField = -1;
  int hiField = -1;

  bool any() const { return from == Bound::kNone; }
};

// The ranges rows are written with.
constexpr Range anyValue() {
  return {};
}
constexpr Range fixed(double lo, double hi) {
  return {Bound::kFixed, lo, hi, -1, -1};
}
constexpr Range source(SpecField loField, SpecField hiField) {
  return {Bound::kSource, 0.0, 0.0, loField, hiField};
}
constexpr Range sourceUpTo(SpecField hiField, double lo = 0.0) {
  return {Bound::kSource, lo, 0.0, -1, hiField};
}
constexpr Range battery(BatterySpec loField, BatterySpec hiField) {
  return {Bound::kBattery, 0.0, 0.0, loField, hiField};
}
constexpr Range batteryUpTo(BatterySpec hiField) {
  return {Bound::kBattery, 0.0, 0.0, -1, hiField};
}
constexpr Range plusMinusSource(SpecField field) {
  return {Bound::kSymmetric, 0.0, 0.0, -1, field};
}

// The output mode a command needs; in the other mode it is refused with -221.
enum class ModeReq { kAny, kChargeDischarge, kSimulator };

constexpr int kMaxArgs = 2 + kMaxCurvePoints;

// What a handler works with: the instrument, the parsed and range-checked values (a kString row's string
// without its quotes), and the reply text of a query.
struct Context {
  Instrument& inst;
  const struct Command& cmd;
  double args[kMaxArgs];
  int argCount = 0;
  std::string& reply;
  std::string text;
};

using Handler = ErrorCode (*)(Context&);

struct Command {
  const char* pattern;
  ParamKind kind;
  Range range;
  ModeReq mode;
  Handler handler;
  int arg;                    // a Slot for setting rows, else a handler-specific index
  const char* const* tokens;  // null-terminated list for kToken rows and token queries
  double initial = 0.0;       // what *RST gives a setting (its set and query rows alike)
  bool resets = false;        // the set row of a setting: *RST gives its slot `initial`
};

// The ends of a range for this instrument's limits; false for a row that takes any value.
bool rangeLimits(const Range& r, const Instrument& inst, double& lo, double& hi);

// The source limit a SPEC query answers.
double sourceSpec(const SpecLimits& s, int field);

}  // namespace emulator
