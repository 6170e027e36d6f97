// The profile as the run engine uses it: every quantity in SI units (A, V, W, s, Ah, Wh, degC), C-rates
// already turned into amperes, step texts turned into source types and ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kt5810run {

enum class StepKind { Charge, Discharge, Hold, Rest, Simulate, Repeat };

// What a step's set point is.
enum class SetPoint { None, Current, Power, Voltage };

// What a step's "until" names.
enum class UntilKind { None, Voltage, Current, StateOfCharge };

enum class Quantity { Voltage, Current, Temperature, StepTime, StepCapacity, StepEnergy, CycleCount };
enum class Compare { Less, LessEqual, Greater, GreaterEqual };

// One entry of a step's "then": when the condition holds at the step's end, the run continues at the step
// tagged `target` (or ends, for "end").
struct Then {
  Quantity quantity = Quantity::Voltage;
  Compare compare = Compare::Less;
  double value = 0;
  std::string target;
  int targetIndex = -1;  // step index; -1 for "end"
  int line = 0;
};

struct Record {
  double every = 1.0;        // s
  double voltageChange = 0;  // V, 0: not a trigger
  double currentChange = 0;  // A, 0: not a trigger
};

struct Step {
  int line = 0;
  std::string text;  // the "do" text as written
  std::string tag;
  StepKind kind = StepKind::Rest;
  SetPoint setPoint = SetPoint::None;
  double level = 0;     // A, W or V by setPoint (magnitudes)
  double duration = 0;  // s, 0: none
  UntilKind until = UntilKind::None;
  double untilValue = 0;  // V, A (magnitude) or % state of charge
  std::vector<Then> then;
  Record record;
  // Repeat steps.
  std::string repeatTag;
  int repeatTarget = -1;
  int times = 0;
};

struct Limits {
  std::optional<double> voltageMax, voltageMin, currentMax, capacityMax, temperatureMax;
};

struct Cell {
  std::string id;
  double capacity = 0;  // Ah
  int series = 1;
  std::string chemistry;
  double soc = 50;   // %
  std::string pack;  // an emulator pack file, instead of capacity and series
};

// [simulator]: the channel as a simulated battery.
struct Simulator {
  bool present = false;
  double capacity = 0;                         // Ah
  double soc = 50;                             // % at the start
  double resistance = 0.01;                    // ohm
  double fullVoltage = 0;                      // V at 100 %
  double emptyVoltage = 0;                     // V at 0 %
  std::vector<double> curveSoc, curveVoltage;  // from the curve file, at most 150 points
  std::string curveFile;
  double load = 0;  // A drawn by the emulator's external load (positive discharges), emulated runs only
};

struct Profile {
  std::string path;
  std::string text;  // the file as read
  std::string name;
  Cell cell;
  Limits limits;
  Record record;
  Simulator simulator;
  std::vector<Step> steps;
  std::string error;  // "" when valid
  std::vector<std::string> warnings;
  std::vector<std::string> described;  // one per step, for check and tests
};

// Parses a profile. Never throws; a refusal is in Profile::error.
Profile parseProfile(const std::string& text, const std::string& path);

// The instrument's source type for a step (a hold follows the direction of the charge or discharge before
// it in the profile: CVD after a discharge, CVC otherwise), and the step as the run drives it.
const char* sourceTypeName(const Step& step, bool afterDischarge);
std::string describeStep(const Step& step, bool afterDischarge);

}  // namespace kt5810run
