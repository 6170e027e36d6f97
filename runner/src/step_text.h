// The step grammar: the experiment strings battery modellers write ("Charge at 0.5 C until 4.2 V",
// "Rest for 10 minutes") and the conditions of a step's "then" ("step capacity < 8 Ah").
#pragma once

#include <string>

#include "step.h"

namespace kt5810run {

// Fills the step's kind, set point and ends from its text, and its record interval from a "(<duration>
// period)" after it. capacity (Ah) turns C-rates into amperes; 0 when
// the profile names none. Returns "" or what was expected where the text went wrong.
std::string parseStepText(const std::string& text, double capacity, Step& step);

// Parses a duration ("10 minutes", "1 s") into seconds; returns "" or what was expected.
std::string parseDuration(const std::string& text, double& seconds);

// Parses a "then" condition; returns "" or what was expected.
std::string parseCondition(const std::string& text, Then& then);

}  // namespace kt5810run
