/*
 * Turns logged rows, fed one at a time in run order, into two CSV summaries. CycleTracker works by
 * differences: it remembers the previous row and adds the growth of the running totals to the open
 * cycle, which ends at a row with another cycle count or at close(), so a run's last cycle needs
 * that call. StepTracker gathers sums and extremes instead, and its caller must call write()
 * before adding the next step's first row, because add() starts afresh without writing the old
 * step.
 */
#include "cycles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace kt5810run {

const char* const kCyclesHeader =
    "Cycle Count / 1,Start Test Time / s,End Test Time / s,Charging Capacity / Ah,Discharging Capacity / Ah,"
    "Charging Energy / Wh,Discharging Energy / Wh,Coulombic Efficiency / %,Energy Efficiency / %,"
    "End of Charge Voltage / V,End of Discharge Voltage / V,Maximum Temperature / degC\n";

double CycleRow::coulombicEfficiency() const {
  // 4.9 Ah out after 5.0 Ah in gives 98. The NaN is what formatCycle turns into an empty field.
  return chargeCapacity > 0 ? 100 * dischargeCapacity / chargeCapacity : std::nan("");
}

double CycleRow::energyEfficiency() const {
  return chargeEnergy > 0 ? 100 * dischargeEnergy / chargeEnergy : std::nan("");
}

size_t formatCycle(const CycleRow& c, char* out) {
  char* at = out;
  char* end = out + kRowCapacity - 1;
  auto put = [&](double v, int decimals, bool last = false) {
    // A value that is not finite prints nothing, but its separator still follows, so later columns
    // stay in place.
    if (std::isfinite(v)) {
      // Avoids a negative zero: with 6 decimals, -0.0000004 is below the limit of 0.0000005 and
      // prints as 0.000000, not -0.000000.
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
  // Without a charging row the field still holds its initial 0, which would read as a measured
  // voltage; NaN leaves it empty.
  put(c.charged ? c.endOfChargeVoltage : std::nan(""), 4);
  put(c.discharged ? c.endOfDischargeVoltage : std::nan(""), 4);
  put(c.maxTemperature, 2, true);
  return static_cast<size_t>(at - out);
}

bool CycleTracker::open(const std::string& path) {
  return file_.open(path) && file_.write(kCyclesHeader, std::strlen(kCyclesHeader));
}

void CycleTracker::add(const Row& row) {
  // Must come before previous_ changes: the new cycle takes its start time and starting totals
  // from the old cycle's last row.
  if (hasRows_ && row.cycleCount != current_.cycle) close();
  if (!hasRows_) {
    current_ = CycleRow{};
    current_.cycle = row.cycleCount;
    current_.startTime = previous_.testTime;
    // Seeded from a reading, not 0, so a cycle that stays below freezing gets its true maximum.
    current_.maxTemperature = row.temperature[0];
    hasRows_ = true;
  }
  current_.endTime = row.testTime;
  // If the last cycle ended at a total of 5.0 Ah, rows at 5.2 and 5.5 bring this cycle to 0.2,
  // then 0.5.
  current_.chargeCapacity = row.chargingCapacity - previous_.chargingCapacity + current_.chargeCapacity;
  current_.dischargeCapacity =
      row.dischargingCapacity - previous_.dischargingCapacity + current_.dischargeCapacity;
  current_.chargeEnergy = row.chargingEnergy - previous_.chargingEnergy + current_.chargeEnergy;
  current_.dischargeEnergy = row.dischargingEnergy - previous_.dischargingEnergy + current_.dischargeEnergy;
  // Rows at zero current change neither voltage, so a rest after the charge does not replace the
  // last value under load.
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
  if (!hasRows_) return;
  hasRows_ = false;
  cycles_.push_back(current_);
  if (file_.isOpen()) {
    char line[kRowCapacity];
    file_.write(line, formatCycle(current_, line));
  }
}

const char* const kStepsHeader =
    "Step Count / 1,Step ID,Cycle Count / 1,Step Type,Start Test Time / s,End Test Time / s,End Reason,"
    "Step Net Capacity / Ah,Step Net Energy / Wh,Mean Voltage / V,Minimum Voltage / V,Maximum Voltage / V,"
    "Mean Temperature T1 / degC,Minimum Temperature T1 / degC,Maximum Temperature T1 / degC\n";

namespace {

// A text field of a CSV line: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

// The times stand between the two text fields and the measurements after them, so the numbers are
// formatted in two buffers and joined with the texts, whose length is not bounded.
std::string formatStep(const StepRow& st, const std::string& type, const std::string& reason) {
  char numbers[kRowCapacity];
  char* at = numbers;
  char* end = numbers + sizeof numbers - 1;
  auto put = [&](double v, int decimals) {
    *at++ = ',';
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
    at = std::to_chars(at, end, v, std::chars_format::fixed, decimals).ptr;
  };
  // A step without rows divides by 1, giving means of 0 instead of NaN.
  const double n = st.rows > 0 ? static_cast<double>(st.rows) : 1;
  put(st.capacity, 6);
  put(st.energy, 6);
  put(st.voltageSum / n, 4);
  put(st.voltageMin, 4);
  put(st.voltageMax, 4);
  put(st.temperatureSum / n, 2);
  put(st.temperatureMin, 2);
  put(st.temperatureMax, 2);
  *at++ = '\n';
  char times[64];
  char* t = times;
  *t++ = ',';
  t = std::to_chars(t, times + sizeof times - 1, st.startTime, std::chars_format::fixed, 3).ptr;
  *t++ = ',';
  t = std::to_chars(t, times + sizeof times - 1, st.endTime, std::chars_format::fixed, 3).ptr;
  return std::to_string(st.stepCount) + "," + std::to_string(st.stepId) + "," + std::to_string(st.cycle) +
         "," + csvField(type) + std::string(times, t) + "," + csvField(reason) + std::string(numbers, at);
}

bool StepTracker::open(const std::string& path) {
  current_ = StepRow{};
  return file_.open(path) && file_.write(kStepsHeader, std::strlen(kStepsHeader));
}

// Writes no header: the part of the file that is kept is expected to begin with it.
bool StepTracker::openAt(const std::string& path, long size) {
  current_ = StepRow{};
  return file_.openAt(path, size);
}

void StepTracker::add(const Row& row) {
  StepRow& c = current_;
  const double t1 = row.temperature[0];
  // The test of rows makes a row after write() start a new step even under the same step count.
  if (c.rows == 0 || row.stepCount != c.stepCount) {
    c = StepRow{};
    c.stepCount = row.stepCount;
    c.stepId = row.stepIndex;
    c.cycle = row.cycleCount;
    // The first row may come some time into the step: a test time of 120.5 s with a step time of
    // 0.5 s gives a start of 120.0 s.
    c.startTime = row.testTime - row.stepTime;
    c.voltageMin = c.voltageMax = row.voltage;
    c.temperatureMin = c.temperatureMax = t1;
  }
  ++c.rows;
  c.endTime = row.testTime;
  // Replaced, not summed: the row carries the step's own running total, so the last row's value
  // stands for the step.
  c.capacity = row.stepCapacity;
  c.energy = row.stepEnergy;
  c.voltageSum += row.voltage;
  c.voltageMin = std::min(c.voltageMin, row.voltage);
  c.voltageMax = std::max(c.voltageMax, row.voltage);
  c.temperatureSum += t1;
  c.temperatureMin = std::min(c.temperatureMin, t1);
  c.temperatureMax = std::max(c.temperatureMax, t1);
}

void StepTracker::write(const std::string& type, const std::string& reason) {
  if (current_.rows == 0) return;
  std::string line = formatStep(current_, type, reason);
  // Marks the step as closed, so a second write() does nothing. It has to follow formatStep, which
  // divides by the row count.
  current_.rows = 0;
  if (file_.isOpen()) file_.write(line.data(), line.size());
}

}  // namespace kt5810run
