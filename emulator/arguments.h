// Program data of a unit into a row's values: split at commas, read as the row's kind of parameter and
// checked against the row's range.
#pragma once

#include <string_view>

#include "command.h"

namespace emulator {

// Both ends allowed, with room for the rounding of a decimal text at either end.
bool withinLimits(double v, double lo, double hi);

// Reads `data` (the unit after its header) into `ctx.args` as `cmd` takes it; kNone when it fits.
ErrorCode parseArgs(const Command& cmd, const Instrument& inst, std::string_view data, Context& ctx);

}  // namespace emulator
