// What a profile that reads well may still get wrong, found before anything runs: set points and ends
// beyond the test's limits, loops of gotos with no way out, steps that end at once or may never end; and
// how long the test will take.
#pragma once

#include <string>

#include "profile.h"

namespace kt5810run {

// A step the test cannot run as written: the line and what was expected there.
struct StepFault {
  int line = 0;
  std::string what;  // "" when the steps hold
};

// Checks a step (its "do" text at line) against the profile's limits and cell, read before the steps:
// "" or the refusal; the warnings it deserves go to p.warnings.
std::string checkStep(Profile& p, const Step& step, int line);

// A loop of gotos the run could never leave, once every step and tag is read.
StepFault checkLoops(const Profile& p);

// "estimated duration 2 h 10 min to 3 h 5 min, 7800 to 11100 rows": from the cell's capacity, the set
// points and the durations; a range where an end depends on the pack.
std::string estimateTest(const Profile& p);

}  // namespace kt5810run
