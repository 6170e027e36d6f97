// Cycle summaries: one row per cycle of a run (the rows of one Cycle Count), built from the logged rows
// as they come, so the engine writes each cycle when it ends and a report rebuilds them from the table.
#pragma once

#include <string>
#include <vector>

#include "writers.h"

namespace kt5810run {

struct CycleRow {
  long cycle = 0;
  double startTime = 0, endTime = 0;
  double chargeCapacity = 0, dischargeCapacity = 0, chargeEnergy = 0, dischargeEnergy = 0;
  double endOfChargeVoltage = 0, endOfDischargeVoltage = 0, maxTemperature = 0;
  bool charged = false, discharged = false;  // a row of the cycle moved current into / out of the pack

  // Discharge over charge, in %; NaN without a charge.
  double coulombicEfficiency() const;
  double energyEfficiency() const;
};

extern const char* const kCyclesHeader;
// Formats a cycle into out (at least kRowCapacity bytes); an efficiency without a charge is left empty.
size_t formatCycle(const CycleRow& cycle, char* out);

// Follows the rows of a run; a row of another cycle closes the open one. Closed cycles go to the file
// given to open() (if any) and stay in cycles().
class CycleTracker {
 public:
  bool open(const std::string& path);  // a new file in place of the one there, and its header
  void add(const Row& row);
  void close();  // closes the open cycle, if it has rows
  const std::vector<CycleRow>& cycles() const { return cycles_; }
  bool ok() const { return !file_.isOpen() || file_.ok(); }
  std::string failure() const { return file_.failure(); }
  void finish() { file_.close(); }

 private:
  LineFile file_;
  std::vector<CycleRow> cycles_;
  CycleRow current_;
  bool hasRows_ = false;
  Row previous_;  // the last row added: its totals are where the next cycle starts
};

// Step summaries: one row per step run (the rows of one Step Count), written when the step ends, with its
// source type and the reason it ended, which only the run knows.
struct StepRow {
  long stepCount = 0, stepId = 0, cycle = 0;
  double startTime = 0, endTime = 0, capacity = 0, energy = 0;  // capacity and energy signed as the current
  double voltageSum = 0, voltageMin = 0, voltageMax = 0;        // over the step's rows
  double temperatureSum = 0, temperatureMin = 0, temperatureMax = 0;  // T1
  long rows = 0;
};

extern const char* const kStepsHeader;
// Formats a step with its type and end reason (quoted when it holds a comma or a quote) into text.
std::string formatStep(const StepRow& step, const std::string& type, const std::string& reason);

class StepTracker {
 public:
  bool open(const std::string& path);               // a new file in place of the one there, and its header
  bool openAt(const std::string& path, long size);  // the file cut to size (a resumed run) and appended to
  void add(const Row& row);                         // a row of another step starts a new one
  bool open() const { return current_.rows > 0; }
  void write(const std::string& type, const std::string& reason);  // the open step, which closes
  long size() const { return file_.size(); }
  bool ok() const { return !file_.isOpen() || file_.ok(); }
  std::string failure() const { return file_.failure(); }
  void finish() { file_.close(); }

 private:
  LineFile file_;
  StepRow current_;
};

}  // namespace kt5810run
