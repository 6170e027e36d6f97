// The command table: one row per command form (set or query), each with its pattern, the kind of its
// parameters, the range its value must lie in, the output mode it needs, the handler that carries it out
// and, for a channel setting, the value *RST gives it. Adding a command is adding a row.
#pragma once

#include <string_view>

#include "command.h"

namespace emulator {

extern const Command kCommands[];
extern const int kCommandCount;

// The row for a header (without leading colon or '?'), or null.
const Command* findCommand(std::string_view header, bool query);

}  // namespace emulator
