// How a step is driven: one row per (kind, set point, direction) with the instrument's source type, the
// driver's calls that set its level and its condition, and the limit of [limits] that bounds it. The run,
// the profile's check, the step descriptions and the Python package (through kt5810run_step_calls) read
// the same rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mrvKT5810.h"
#include "step.h"

namespace kt5810run {

// The limit of [limits] a step's condition takes its bound from.
enum class StepLimit { None, VoltageMax, CurrentMax };

// Where the condition's first value (its bound) comes from: the step's cutoff when it has one, else the
// limit; or always the limit.
enum class Bound { CutoffElseLimit, Limit };

struct StepCall {
  StepKind kind;
  SetPoint setPoint;
  int direction;           // +1 into the pack, -1 out of it, 0 none
  const char* sourceType;  // as the instrument names it
  ViInt32 type;            // MRVKT5810_VAL_SOURCE_TYPE_*, -1 for a step with none
  ViStatus(_VI_FUNC* level)(ViSession, ViConstString, ViReal64);
  const char* levelName;
  ViStatus(_VI_FUNC* condition)(ViSession, ViConstString, ViReal64, ViReal64);
  const char* conditionName;
  UntilKind cutoff;  // the end the condition's second value is
  Bound bound;
  StepLimit limit;
  bool limitRequired;  // a step of this row without the limit is refused
};

// The row of a step: a hold follows the direction of the charge or discharge before it in the profile
// (CVD after a discharge, CVC otherwise).
const StepCall& stepCall(const Step& step, bool afterDischarge);

// The row a drive cycle's value runs as: the charge (value above 0), the discharge (below) or the rest (0)
// at the table's current or power.
const StepCall& driveCall(const Step& step, double value);
// The value as a step of that row: its magnitude the level, with no end of its own (the drive's ends are
// the host's, and a voltage end of a charge segment would stop it where it starts).
Step driveLevel(const Step& step, double value);

// A constant-current charge or discharge that ends at a voltage and is followed by a hold at that voltage
// runs with the hold as one constant-voltage step of the instrument, its current limit the set point, so
// the output stays on from one to the other: the hold's index, or -1 when the step at index is not such a
// step (it has a duration or a "then" of its own, or the hold does not follow at its voltage).
int joinedHold(const std::vector<Step>& steps, size_t index);

// The row of a source type name ("CCC", ...), or nullptr.
const StepCall* stepCallOf(const char* sourceType);

// The rows of a profile's steps, in order.
std::vector<const StepCall*> stepCalls(const std::vector<Step>& steps);

// The [limits] key of a limit ("" for none).
const char* limitKey(StepLimit limit);

// The condition's two values for a step: the bound and the cutoff (the voltage bound and the cutoff
// voltage for CC and CP, the current limit and the cutoff current for CV); 0 is none.
std::pair<double, double> conditionValues(const StepCall& call, const Step& step, const Limits& limits);

// "" when the limits hold what the step's row requires, else the refusal, which says what to add.
std::string missingLimit(const Step& step, const Limits& limits);

}  // namespace kt5810run
