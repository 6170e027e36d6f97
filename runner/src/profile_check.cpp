#include "profile_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "cell_names.h"
#include "number_text.h"
#include "step_calls.h"

namespace kt5810run {

namespace {

namespace cells = kt::runtime::cells;

constexpr double kSlack = 1e-9;
constexpr double kNever = std::numeric_limits<double>::infinity();

// The voltages the pack can be at while the test runs, and where they come from.
struct PackRange {
  double empty = 0, full = 0;
  std::string source;
};

// The cell's range from its chemistry and series where known, else the test's voltage limits.
std::optional<PackRange> packRange(const Profile& p) {
  int chemistry = cells::find(cells::kChemistries, p.cell.chemistry);
  if (chemistry >= 0 && p.cell.pack.empty()) {
    const cells::VoltageRange& v = cells::kChemistryVoltages[chemistry];
    return PackRange{v.empty * p.cell.series, v.full * p.cell.series,
                     "the cell's range is " + number(v.empty * p.cell.series) + " to " +
                         number(v.full * p.cell.series) + " V: " + cells::kChemistries[chemistry] + ", " +
                         std::to_string(p.cell.series) + " in series"};
  }
  if (p.limits.voltageMin && p.limits.voltageMax)
    return PackRange{*p.limits.voltageMin, *p.limits.voltageMax,
                     "the test's range is " + number(*p.limits.voltageMin) + " to " +
                         number(*p.limits.voltageMax) + " V: [limits] voltage_min and voltage_max"};
  return std::nullopt;
}

std::string volts(double v) {
  return number(v) + " V";
}

// A drive cycle's value beyond the limits, named by its row: the protections would end the test there.
std::string driveBeyondLimits(const Step& s, const Limits& l) {
  const DriveTable& t = *s.drive;
  const std::string at = " at " +
                         (t.source.empty() ? std::string("the drive table's row on line ") : t.source + ":") +
                         std::to_string(t.peakLine);
  const bool power = t.quantity == SetPoint::Power;
  if (!power && l.currentMax && t.peak > *l.currentMax + kSlack)
    return "expected currents up to [limits] current_max " + number(*l.currentMax) + " A, found " +
           number(t.peak) + " A" + at + ": the over-current protection would end the test";
  if (power && l.currentMax && l.voltageMax && t.peak > *l.currentMax * *l.voltageMax + kSlack)
    return "expected powers up to [limits] current_max times voltage_max, " +
           number(*l.currentMax * *l.voltageMax) + " W, found " + number(t.peak) + " W" + at +
           ": the over-current protection would end the test";
  return "";
}

// A set point or an end the limits make impossible: the protections would end the test first.
std::string beyondLimits(const Step& s, const Limits& l) {
  if (s.kind == StepKind::Drive)
    if (std::string why = driveBeyondLimits(s, l); !why.empty()) return why;
  const bool charge = s.kind == StepKind::Charge, discharge = s.kind == StepKind::Discharge;
  if ((charge || discharge) && s.setPoint == SetPoint::Current && l.currentMax &&
      s.level > *l.currentMax + kSlack)
    return "expected a current up to [limits] current_max " + number(*l.currentMax) + " A, found " +
           number(s.level) + " A: the over-current protection would end the test";
  // At any voltage up to voltage_max a power draws at least power / voltage_max.
  if ((charge || discharge) && s.setPoint == SetPoint::Power && l.currentMax && l.voltageMax &&
      s.level > *l.currentMax * *l.voltageMax + kSlack)
    return "expected a power up to [limits] current_max times voltage_max, " +
           number(*l.currentMax * *l.voltageMax) + " W, found " + number(s.level) +
           " W: the over-current protection would end the test";
  if (s.kind == StepKind::Hold && l.voltageMax && s.level > *l.voltageMax + kSlack)
    return "expected a hold voltage up to [limits] voltage_max " + volts(*l.voltageMax) + ", found " +
           volts(s.level);
  if (s.kind == StepKind::Hold && l.voltageMin && s.level < *l.voltageMin - kSlack)
    return "expected a hold voltage from [limits] voltage_min " + volts(*l.voltageMin) + ", found " +
           volts(s.level);
  if (s.until != UntilKind::Voltage) return "";
  const bool either = s.kind == StepKind::Rest || s.kind == StepKind::Drive;  // crossed from where it begins
  if ((charge || either) && l.voltageMax && s.untilValue > *l.voltageMax + kSlack)
    return "expected an end voltage up to [limits] voltage_max " + volts(*l.voltageMax) + ", found " +
           volts(s.untilValue) + ": the over-voltage protection would end the test first";
  if ((discharge || either) && l.voltageMin && s.untilValue < *l.voltageMin - kSlack)
    return "expected an end voltage from [limits] voltage_min " + volts(*l.voltageMin) + ", found " +
           volts(s.untilValue) + ": the under-voltage protection would end the test first";
  return "";
}

// Why a step ends as soon as it starts, or "".
std::string endsAtOnce(const Step& s, const std::optional<PackRange>& range, const Limits& l) {
  const bool charge = s.kind == StepKind::Charge, discharge = s.kind == StepKind::Discharge;
  // A drive cycle's voltage end is reached falling when its table discharges on the whole.
  const bool drive = s.kind == StepKind::Drive, falls = drive && s.drive->net < 0;
  if (drive && s.until == UntilKind::Voltage && range) {
    if (falls && s.untilValue >= range->full - kSlack)
      return "a drive cycle that discharges on the whole, until " + volts(s.untilValue) +
             ", starts at or below it (" + range->source + ")";
    if (!falls && s.untilValue <= range->empty + kSlack)
      return "a drive cycle that charges on the whole, until " + volts(s.untilValue) +
             ", starts at or above it (" + range->source + ")";
  }
  if (s.until == UntilKind::Voltage && range) {
    if (discharge && s.untilValue >= range->full - kSlack)
      return "a discharge until " + volts(s.untilValue) + " starts at or below it (" + range->source + ")";
    if (charge && s.untilValue <= range->empty + kSlack)
      return "a charge until " + volts(s.untilValue) + " starts at or above it (" + range->source + ")";
  }
  if ((charge || discharge) && s.setPoint == SetPoint::Current && s.until == UntilKind::Current &&
      s.untilValue >= s.level - kSlack)
    return "its end current " + number(s.untilValue) + " A is at or above its set point " + number(s.level) +
           " A";
  if (s.kind == StepKind::Hold && s.until == UntilKind::Current && l.currentMax &&
      s.untilValue >= *l.currentMax - kSlack)
    return "its end current " + number(s.untilValue) + " A is at or above its current limit, [limits] " +
           "current_max " + number(*l.currentMax) + " A";
  return "";
}

// Why a step without a duration may run on until a limit trips, or "".
std::string mayNeverEnd(const Step& s, const Limits& l) {
  if (s.duration > 0 || s.until != UntilKind::Current || s.setPoint != SetPoint::Current) return "";
  if (s.untilValue >= s.level - kSlack) return "";  // it ends at once instead
  // A discharge holds its current to the end (the instrument takes no lower bound without a cutoff
  // voltage); a charge's current falls only once voltage_max bounds its voltage.
  if (s.kind == StepKind::Discharge)
    return "a discharge at " + number(s.level) + " A keeps its current above " + number(s.untilValue) +
           " A until a limit trips";
  if (s.kind == StepKind::Charge && !l.voltageMax)
    return "a charge at " + number(s.level) + " A without [limits] voltage_max keeps its current above " +
           number(s.untilValue) + " A until a limit trips";
  return "";
}

// How long a drive cycle plays: its table, or its duration when that is shorter.
double driveSpan(const Step& s) {
  return s.duration > 0 ? std::min(s.duration, s.drive->end()) : s.drive->end();
}

// ---- loops --------------------------------------------------------------------------------------------

enum class Truth { Never, Maybe, Always };

// The values a quantity can have at the end of a step while the test runs: a value beyond a limit has
// ended the test before.
void spanOf(const Profile& p, const Step& s, Quantity q, double& lo, double& hi) {
  const Limits& l = p.limits;
  const bool rest = s.kind == StepKind::Rest;
  lo = 0;
  hi = kNever;
  switch (q) {
    case Quantity::Voltage:
      lo = l.voltageMin.value_or(0);
      hi = l.voltageMax.value_or(kNever);
      break;
    case Quantity::Current:
      hi = rest ? 0 : l.currentMax.value_or(kNever);
      break;
    case Quantity::Temperature:
      lo = -kNever;
      hi = l.temperatureMax.value_or(kNever);
      break;
    case Quantity::StepTime:
      // A step that ends only on time ends at its duration (or within a sample after it).
      if (s.until == UntilKind::None && s.duration > 0) lo = s.duration;
      if (s.until == UntilKind::None && s.kind == StepKind::Drive) lo = driveSpan(s);
      break;
    case Quantity::StepCapacity:
      hi = rest ? 0 : l.capacityMax.value_or(kNever);
      break;
    case Quantity::StepEnergy:
      hi = rest ? 0 : kNever;
      break;
    case Quantity::CycleCount:
      // Only a repeat counts a cycle: without one the count stays at 1.
      lo = -kNever;
      for (const Step& other : p.steps)
        if (other.kind == StepKind::Repeat) return;
      lo = hi = 1;
      break;
  }
}

Truth truthOf(const Profile& p, const Step& s, const Then& t) {
  double lo = 0, hi = 0;
  spanOf(p, s, t.quantity, lo, hi);
  const double v = t.value;
  switch (t.compare) {
    case Compare::Less:
      return hi < v ? Truth::Always : lo >= v ? Truth::Never : Truth::Maybe;
    case Compare::LessEqual:
      return hi <= v ? Truth::Always : lo > v ? Truth::Never : Truth::Maybe;
    case Compare::Greater:
      return lo > v ? Truth::Always : hi <= v ? Truth::Never : Truth::Maybe;
    case Compare::GreaterEqual:
      return lo >= v ? Truth::Always : hi < v ? Truth::Never : Truth::Maybe;
  }
  return Truth::Maybe;
}

// "10", "10 and 12", "10, 12 and 14".
std::string listOf(const std::vector<int>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
  return out;
}

// Steps that the run reaches and that can never reach the end of the test: a loop of gotos that always
// go back, with no repeat count and no end that can become true. Node n is the end of the test.
StepFault trappedLoop(const Profile& p) {
  const int n = static_cast<int>(p.steps.size());
  std::vector<std::vector<int>> next(static_cast<size_t>(n));
  std::vector<int> closing(static_cast<size_t>(n), 0);  // the line of a goto that always jumps
  for (int k = 0; k < n; ++k) {
    const Step& s = p.steps[static_cast<size_t>(k)];
    std::vector<int>& out = next[static_cast<size_t>(k)];
    bool falls = true;
    if (s.kind == StepKind::Repeat) out.push_back(s.repeatTarget);  // its count ends it
    for (const Then& t : s.then) {
      Truth truth = truthOf(p, s, t);
      if (truth == Truth::Never) continue;
      out.push_back(t.targetIndex < 0 ? n : t.targetIndex);
      if (truth == Truth::Always) {
        closing[static_cast<size_t>(k)] = t.line;
        falls = false;
        break;
      }
    }
    if (falls) out.push_back(k + 1);
  }
  // Which steps can reach the end, and which the run reaches.
  std::vector<bool> ends(static_cast<size_t>(n) + 1, false), reached(static_cast<size_t>(n) + 1, false);
  ends[static_cast<size_t>(n)] = true;
  for (bool changed = true; changed;) {
    changed = false;
    for (int k = n - 1; k >= 0; --k) {
      if (ends[static_cast<size_t>(k)]) continue;
      for (int to : next[static_cast<size_t>(k)])
        if (ends[static_cast<size_t>(to)]) {
          ends[static_cast<size_t>(k)] = changed = true;
          break;
        }
    }
  }
  std::vector<int> stack{0};
  reached[0] = true;
  while (!stack.empty()) {
    int k = stack.back();
    stack.pop_back();
    if (k == n) continue;
    for (int to : next[static_cast<size_t>(k)])
      if (!reached[static_cast<size_t>(to)]) {
        reached[static_cast<size_t>(to)] = true;
        stack.push_back(to);
      }
  }
  std::vector<int> lines;
  int line = 0;
  for (int k = 0; k < n; ++k) {
    if (!reached[static_cast<size_t>(k)] || ends[static_cast<size_t>(k)]) continue;
    lines.push_back(p.steps[static_cast<size_t>(k)].line);
    if (closing[static_cast<size_t>(k)] > 0) line = closing[static_cast<size_t>(k)];
  }
  if (lines.empty()) return {};
  return {line > 0 ? line : lines.front(),
          std::string("expected a way out of the loop of the ") +
              (lines.size() == 1 ? "step at line " : "steps at lines ") + listOf(lines) +
              ": its gotos always go back and no end can become true (give it a repeat with times, or a "
              "'then' that can end it)"};
}

// ---- the estimate -------------------------------------------------------------------------------------

// The shortest and longest time of one run of a step, in s (kNever: it depends on what is not known).
void stepSpan(const Profile& p, const Step& s, double& lo, double& hi) {
  lo = 0;
  hi = kNever;
  const double capacity = s.kind == StepKind::Simulate ? p.simulator.capacity : p.cell.capacity;
  if (s.kind == StepKind::Drive) {
    // The table's length, or less when an end comes first.
    hi = driveSpan(s);
    lo = s.until == UntilKind::None ? hi : 0;
    return;
  }
  if (s.until == UntilKind::None) {
    lo = hi = s.duration;
    return;
  }
  if (capacity > 0) {
    // At most the whole capacity passes at the set point. A hold's current falls from its limit I0 as
    // I0 exp(-t / tau), passing I0 tau, at most the capacity: it reaches its end current within
    // tau ln(I0 / end).
    double amps = 0;
    if (s.setPoint == SetPoint::Current) amps = s.level;
    if (s.setPoint == SetPoint::Power && p.limits.voltageMin) amps = s.level / *p.limits.voltageMin;
    if (s.kind == StepKind::Simulate) amps = std::fabs(p.simulator.load);
    if (amps > 0) hi = 3600 * capacity / amps;
    const double limit = p.limits.currentMax.value_or(0);
    if (s.kind == StepKind::Hold && limit > 0 && s.untilValue > 0)
      hi = s.untilValue < limit ? 3600 * capacity / limit * std::log(limit / s.untilValue) : 0;
  }
  if (s.duration > 0) hi = std::min(hi, s.duration);
}

// Repeats within repeats multiply: a figure is held below 1e15 (some 30 million years) to stay countable.
constexpr double kLargestFigure = 1e15;

std::string durationText(double seconds) {
  long long s = std::llround(std::min(seconds, kLargestFigure));
  if (s < 60) return std::to_string(s) + " s";
  long long m = (s + 30) / 60;
  if (m < 60) return std::to_string(m) + " min";
  long long h = m / 60;
  if (h < 48) return std::to_string(h) + " h" + (m % 60 ? " " + std::to_string(m % 60) + " min" : "");
  return std::to_string(h / 24) + " d" + (h % 24 ? " " + std::to_string(h % 24) + " h" : "");
}

std::string countText(double n) {
  return std::to_string(std::llround(std::min(n, kLargestFigure)));
}

}  // namespace

std::string checkStep(Profile& p, const Step& s, int line) {
  if (std::string why = beyondLimits(s, p.limits); !why.empty()) return why;
  const std::string at = p.path + ":" + std::to_string(line) + ": warning: ";
  if (std::string why = endsAtOnce(s, packRange(p), p.limits); !why.empty())
    p.warnings.push_back(at + "the step ends at once: " + why);
  if (std::string why = mayNeverEnd(s, p.limits); !why.empty())
    p.warnings.push_back(at + "the step may never end: " + why + "; give it 'for <duration>'");
  return "";
}

StepFault checkLoops(const Profile& p) {
  return trappedLoop(p);
}

std::string estimateTest(const Profile& p) {
  // How often each step runs: once, times as many again for each repeat that goes back over it.
  std::vector<double> runs(p.steps.size(), 1);
  for (size_t r = 0; r < p.steps.size(); ++r) {
    const Step& s = p.steps[r];
    if (s.kind != StepKind::Repeat) continue;
    for (size_t k = static_cast<size_t>(s.repeatTarget); k < r; ++k) runs[k] *= 1 + s.times;
  }
  double lo = 0, hi = 0, rowsLo = 0, rowsHi = 0;
  for (size_t k = 0; k < p.steps.size(); ++k) {
    const Step& s = p.steps[k];
    if (s.kind == StepKind::Repeat) continue;
    double a = 0, b = 0;
    stepSpan(p, s, a, b);
    lo += runs[k] * a;
    hi += runs[k] * b;
    rowsLo += runs[k] * (1 + std::floor(a / s.record.every));
    rowsHi += runs[k] * (1 + std::floor(b / s.record.every));
  }
  if (std::isinf(hi))
    return "estimated duration at least " + durationText(lo) + ", " + countText(rowsLo) +
           " rows or more (a step's end depends on the pack, and on a [cell] capacity to reckon it from)";
  if (hi - lo < 0.5) return "estimated duration " + durationText(lo) + ", " + countText(rowsLo) + " rows";
  return "estimated duration " + durationText(lo) + " to " + durationText(hi) + ", " + countText(rowsLo) +
         " to " + countText(rowsHi) + " rows (the ends depend on the pack)";
}

}  // namespace kt5810run
