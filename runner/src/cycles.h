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

}  // namespace kt5810run
