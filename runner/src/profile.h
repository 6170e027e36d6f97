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
  std::string chemistry;  // the emulator models its cells by it (NMC, LFP, LCO, NCA)
  std::string format;     // 18650, 21700, 26650, pouch or prismatic: the emulated cell's size
  double soc = 50;        // %
  std::string pack;       // an emulator pack file, instead of capacity and series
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

// The ranges a profile's numbers are held to, in the units the profile is held in (A, W, V, s, degC, Ah,
// Wh, %, ohm). Electrical ranges are the KT5810's ratings; the others are what a battery test can mean.
enum class Range {
  Current,        // a set point or a current limit: above 0
  CurrentEnd,     // a current to end at or compare with: 0 or more
  Power,          // a set point: above 0
  Voltage,        // a set point or a voltage limit: above 0
  VoltageEnd,     // a voltage to end at or compare with: 0 or more
  Duration,       // a step's duration or a recording interval: above 0
  Temperature,    // a limit or a comparison
  Capacity,       // a pack's capacity or a capacity limit: above 0
  CapacityEnd,    // a step's capacity to compare with
  Energy,         // a step's energy to compare with
  StateOfCharge,  // %
  Resistance,     // a simulated battery's internal resistance
  Load,           // the emulator's external load, signed (positive discharges)
  CycleCount,
};

// "" when value lies in the range, else "expected <what> <the range>, found <value>".
std::string outOfRange(Range range, double value, const std::string& what);

// The largest profile read, in bytes: a profile is a small hand-written file.
constexpr size_t kLargestProfile = 1 << 20;

// Reads a profile file whole: a regular file of at most kLargestProfile bytes. Returns "" or the refusal
// (the file, and what was wrong with it).
std::string readProfileFile(const std::string& path, std::string& text);

// Parses a profile. Never throws; a refusal is in Profile::error.
Profile parseProfile(const std::string& text, const std::string& path);

// The instrument's source type for a step (a hold follows the direction of the charge or discharge before
// it in the profile: CVD after a discharge, CVC otherwise), and the step as the run drives it.
const char* sourceTypeName(const Step& step, bool afterDischarge);
std::string describeStep(const Step& step, bool afterDischarge);

// A "then" quantity as the condition names it ("step capacity").
const char* quantityName(Quantity q);

}  // namespace kt5810run
