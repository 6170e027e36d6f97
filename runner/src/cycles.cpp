/*
 * Sums up a run cycle by cycle and formats each cycle as a CSV line. CycleTracker::add folds a
 * logged row into the open cycle; a new cycle count or a call of close() ends it, which stores it
 * and, if open() gave a file, writes its line. Capacities and energies in a row are running
 * totals, so add works with differences from the previous row. The last cycle needs close() before
 * it shows up in cycles().
 */
#include "cycles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kt5810run {

const char* const kCyclesHeader =
    "Cycle Count / 1,Start Test Time / s,End Test Time / s,Charging Capacity / Ah,Discharging Capacity / Ah,"
    "Charging Energy / Wh,Discharging Energy / Wh,Coulombic Efficiency / %,Energy Efficiency / %,"
    "End of Charge Voltage / V,End of Discharge Voltage / V,Maximum Temperature / degC\n";

double CycleRow::coulombicEfficiency() const {
  return chargeCapacity > 0 ? 100 * dischargeCapacity / chargeCapacity : std::nan("");
}

double CycleRow::energyEfficiency() const {
  return chargeEnergy > 0 ? 100 * dischargeEnergy / chargeEnergy : std::nan("");
}

size_t formatCycle(const CycleRow& c, char* out) {
  char* at = out;
  char* end = out + kRowCapacity - 1;
  auto put = [&](double v, int decimals, bool last = false) {
    // A value that is not finite leaves its column empty, but the separator is still written so
    // later columns stay in place.
    if (std::isfinite(v)) {
      if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
      at = std::to_chars(at, end, v, std::chars_format::fixed, decimals).ptr;
    }
    *at++ = last ? '\n' : ',';
  };
  at = std::to_chars(at, end, c.cycle).ptr;
  *at++ = ',';
  put(c.startTime, 3);
  put(c.endTime, 3);
  put(c.chargeCapacity, 6);
  put(c.dischargeCapacity, 6);
  put(c.chargeEnergy, 6);
  put(c.dischargeEnergy, 6);
  put(c.coulombicEfficiency(), 3);
  put(c.energyEfficiency(), 3);
  put(c.charged ? c.endOfChargeVoltage : std::nan(""), 4);
  put(c.discharged ? c.endOfDischargeVoltage : std::nan(""), 4);
  put(c.maxTemperature, 2, true);
  return static_cast<size_t>(at - out);
}

bool CycleTracker::open(const std::string& path) {
  return file_.open(path) && file_.write(kCyclesHeader, std::strlen(kCyclesHeader));
}

void CycleTracker::add(const Row& row) {
  if (hasRows_ && row.cycleCount != current_.cycle) close();
  if (!hasRows_) {
    current_ = CycleRow{};
    current_.cycle = row.cycleCount;
    // A cycle starts where the previous row ended, in time as in its totals.
    current_.startTime = previous_.testTime;
    current_.maxTemperature = row.temperature[0];
    hasRows_ = true;
  }
  current_.endTime = row.testTime;
  // Adds what the totals gained since the previous row: from 5.0 to 5.2 Ah adds 0.2.
  current_.chargeCapacity = row.chargingCapacity - previous_.chargingCapacity + current_.chargeCapacity;
  current_.dischargeCapacity =
      row.dischargingCapacity - previous_.dischargingCapacity + current_.dischargeCapacity;
  current_.chargeEnergy = row.chargingEnergy - previous_.chargingEnergy + current_.chargeEnergy;
  current_.dischargeEnergy = row.dischargingEnergy - previous_.dischargingEnergy + current_.dischargeEnergy;
  // A row without current changes neither voltage, so a rest after a charge keeps the charge's
  // last voltage.
  if (row.current > 0) {
    current_.endOfChargeVoltage = row.voltage;
    current_.charged = true;
  } else if (row.current < 0) {
    current_.endOfDischargeVoltage = row.voltage;
    current_.discharged = true;
  }
  for (double t : row.temperature) current_.maxTemperature = std::max(current_.maxTemperature, t);
  previous_ = row;
}

void CycleTracker::close() {
  // A second call does nothing, so a cycle closed early is not written again when the next cycle's
  // first row arrives.
  if (!hasRows_) return;
  hasRows_ = false;
  cycles_.push_back(current_);
  if (file_.isOpen()) {
    char line[kRowCapacity];
    file_.write(line, formatCycle(current_, line));
  }
}

}  // namespace kt5810run
