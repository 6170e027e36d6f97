// A profile's steps as the run engine drives them: every quantity in SI units (A, W, V, s, Ah, Wh, degC),
// C-rates already turned into amperes; and the ranges a profile's numbers are held to.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kt5810run {

// Drive plays a table of currents or powers (a drive cycle), the host setting each value at its time.
enum class StepKind { Charge, Discharge, Hold, Rest, Simulate, Repeat, Drive };

// What a step's set point is.
enum class SetPoint { None, Current, Power, Voltage };

// What a step's "until" names. Capacity, Temperature and VoltageSlope, and a state of charge of a charge or
// discharge, are checked by the host at every sample.
enum class UntilKind { None, Voltage, Current, StateOfCharge, Capacity, Temperature, VoltageSlope };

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

// A drive cycle's table: times from 0 (the first row's), strictly rising, and the current (A) or power (W)
// from each time to the next, signed as the table's: positive charges the pack, negative discharges it, 0
// rests. The step ends at the last row's time.
struct DriveTable {
  SetPoint quantity = SetPoint::Current;  // Current or Power
  std::vector<double> time, value;
  std::string source;         // the file as written in the profile, or "" for a table in the step's drive key
  bool pybammHeader = false;  // the header was written as PyBaMM's ("Current [A]")
  double net = 0;             // A s or W s: the values times their durations, summed
  double peak = 0;            // the largest magnitude, and the line of its row (of the file, or the profile)
  int peakLine = 0;
  // The row whose value holds at a step time (the last row at or before it).
  size_t rowAt(double stepTime) const;
  double end() const { return time.empty() ? 0 : time.back(); }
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
  double untilValue = 0;  // V, A (magnitude), % state of charge, Ah (magnitude), degC or V/s (magnitude)
  Compare untilCompare = Compare::Less;  // Temperature and VoltageSlope: how the value is compared
  int untilSensor = 0;                   // Temperature: T1 to T8 as 0 to 7
  std::vector<Then> then;
  Record record;
  // Drive steps: the file named after "Run" ("" for the step's drive key) and the table they play (shared by
  // the copies of the profile, never changed once read).
  std::string driveFile;
  std::shared_ptr<const DriveTable> drive;
  // Repeat steps.
  std::string repeatTag;
  int repeatTarget = -1;
  int times = 0;
};

// [limits]: the test's limits, which the protections are armed with and the run checks at every sample.
struct Limits {
  std::optional<double> voltageMax, voltageMin, currentMax, capacityMax, temperatureMax;
};

// The ranges a profile's numbers are held to, in the units the profile is held in (A, W, V, s, degC, Ah,
// Wh, %, ohm). Electrical ranges are the KT5810's ratings; the others are what a battery test can mean.
enum class Range {
  Current,        // a set point or a current limit: above 0
  CurrentEnd,     // a current to end at or compare with: 0 or more
  Power,          // a set point: above 0
  PowerEnd,       // a power's magnitude in a drive cycle: 0 or more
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
  VoltageSlope,   // a voltage's rate of change to end at: above 0
  CycleCount,
};

// "" when value lies in the range, else "expected <what> <the range>, found <value>".
std::string outOfRange(Range range, double value, const std::string& what);

// A "then" quantity as the condition names it ("step capacity").
const char* quantityName(Quantity q);

}  // namespace kt5810run
