// Executing one program message unit: its header found in the command table (from the root, or as a
// sibling of the previous unit), its parameters read, its mode checked and its handler run.
#pragma once

#include <string>
#include <string_view>

#include "command_table.h"

namespace emulator {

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
