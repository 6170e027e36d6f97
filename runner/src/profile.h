// The profile as the run engine uses it: every quantity in SI units (A, V, W, s, Ah, Wh, degC), C-rates
// already turned into amperes, step texts turned into source types and ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "step.h"

namespace kt5810run {

struct Cell {
  std::string id;
  double capacity = 0;  // Ah
  int series = 1;
  std::string chemistry;  // the emulator models its cells by it (cell_names.h); any name on a live run
  int chemistryLine = 0;  // of the profile, for a refusal of an emulated run
  std::string format;     // the emulated cell's size, one of cell_names.h's
  double soc = 50;        // %
  bool socGiven = false;  // soc was written: a state of charge end counts from it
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
  std::string estimate;                // the test's duration and rows, for check
};

// How cycles are counted: the steps before the first step a repeat goes back to (the earliest in the
// profile) are cycle 0, a preparation and not cycle 1; the cycle count is 1 from that step on and goes up
// by one at every repeat taken. Without a repeat the whole test is cycle 1. The index of that step (0
// without a repeat).
int firstCycleStep(const Profile& p);
// The cycle count a run starts at: 0 when steps come before the first cycle, else 1.
inline long startCycle(const Profile& p) {
  return firstCycleStep(p) > 0 ? 0 : 1;
}

// The largest profile read, in bytes: a profile is a small hand-written file.
constexpr size_t kLargestProfile = 1 << 20;

// Reads a profile file whole: a regular file of at most kLargestProfile bytes. Returns "" or the refusal
// (the file, and what was wrong with it).
std::string readProfileFile(const std::string& path, std::string& text);

// Parses a profile. Never throws; a refusal is in Profile::error.
Profile parseProfile(const std::string& text, const std::string& path);

}  // namespace kt5810run
