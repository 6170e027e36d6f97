// The command table: one row per command form (set or query), each with its pattern, the kind of its
// parameters, the range its value must lie in, the output mode it needs and the handler that carries it
// out. Adding a command is adding a row.
#pragma once

#include <string>
#include <string_view>

#include "channel.h"
#include "errors.h"

namespace emulator {

class Instrument;

enum class ParamKind {
  kNone,   // no parameter
  kReal,   // one number
  kBool,   // ON|OFF|number
  kInt,    // one number rounded to an integer
  kToken,  // one word of the row's token list
  kCurve,  // kind, count, then count numbers
};

// Where a value's limits come from: the limits the instrument reports to the SPEC queries, or fixed ranges.
enum class Range {
  kAny,
  kVoltage,       // SPEC:VOLT:LOW .. SPEC:VOLT:HIGH
  kCurrent,       // 0 .. SPEC:CURR
  kPower,         // 0 .. SPEC:POW
  kCurrentSlew,   // 0.001 .. SPEC:CURR:SLEW
  kCutoffTime,    // 0 .. 65535 s
  kNonNegative,   // 0 .. 1e9
  kPercent,       // 0 .. 100
  kBattCapacity,  // 0 .. 9999.99 Ah
  kBattVoltage,   // battery limits, fields 1/2 of BATT:SPEC:ALL?
  kBattCurrent,
  kBattEsr,
  kBattBvh,
  kBattBvl,
  kBattVh,
  kBattVl,
  kBattVoh,
  kBattVol,
  kBattVoltageSlew,
  kChannel,      // 1 .. 3
  kBinary,       // 0 .. 1
  kBattOutput,   // 0 .. 2
  kRegister,     // 0 .. 255
  kStepSeconds,  // 0 .. 1e7
  kLoad,         // -SPEC:CURR .. SPEC:CURR
  kDelayMs,      // 0 .. 60000
  kTimeScale,    // 0 .. 1e6
  kTemperature,  // -40 .. 125
};

// The output mode a command needs; in the other mode it is refused with -221.
enum class ModeReq { kAny, kChargeDischarge, kSimulator };

constexpr int kMaxArgs = 2 + kMaxCurvePoints;

// What a handler works with: the instrument, the parsed and range-checked values, and the reply text of
// a query.
struct Context {
  Instrument& inst;
  const struct Command& cmd;
  double args[kMaxArgs];
  int argCount = 0;
  std::string& reply;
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
};

extern const Command kCommands[];
extern const int kCommandCount;

// The row for a header (without leading colon or '?'), or null.
const Command* findCommand(std::string_view header, bool query);

// Range limits; false for kAny.
bool rangeLimits(Range r, const Instrument& inst, double& lo, double& hi);

// What one line's units leave for the next unit and for the reply.
struct LineState {
  std::string path;        // header path of the previous unit, for siblings named after ';'
  std::string reply;       // replies of the line's queries so far, joined by ';'
  bool answered = false;   // some query answered
  bool faultable = false;  // some answered query was not an emulator-only one
};

// Executes one program message unit (a command or query with its parameters). A query appends its reply
// to the line's. Errors go to the instrument's error queue.
void executeUnit(Instrument& inst, std::string_view unit, LineState& line);

}  // namespace emulator
