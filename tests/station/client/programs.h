// The station's programs of this tree, run as a user runs them.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_paths.h"

namespace kt::test {

inline std::string program(const std::string& name) {
  return std::string(binDir()) + "/" + name;
}

// kt5810 with the arguments given, to its end: its exit status and its output.
inline ProgramResult kt5810(std::vector<std::string> args) {
  args.insert(args.begin(), program("kt5810"));
  return runProgram(args, {}, std::chrono::seconds(20));
}

}  // namespace kt::test
