/*
 * Moves one channel through time in either of two modes: charging and discharging a pack, or
 * acting as a battery under a load. Control calls only change mode_ or battOutput_; current flows
 * when advance() cuts elapsed time into short steps and hands each to stepSource() or
 * stepBattery(). Both leave their results in current_, timer_ and work_, which measure() reads
 * without changing them. A protection goes through trip(), which latches its bits and ends the
 * output, while a cutoff goes through finish() and latches nothing. start() and setBatteryOutput()
 * do not look at the latch, so callers ask canStart() or canStartBattery() first.
 */
#include "channel.h"

#include <algorithm>
#include <cmath>

namespace emulator {

namespace {

namespace alarm = kt::runtime::alarms;

// Longest integration step; RC and thermal parts are exact, so this only bounds how far past a cutoff the
// channel can run. An advance never takes more than kMaxSubsteps steps, whatever its length.
constexpr double kMaxStep = 0.1;
// At 0.1 s a step this covers 20000 s; a longer advance gets longer steps instead of more of them.
constexpr int kMaxSubsteps = 200000;
constexpr double kDeltaWindow = 1.0;  // seconds over which delta protections compare

// Linear interpolation over n >= 1 points whose xs ascend; x beyond either end takes the end
// value. With xs 0, 50, 100 and ys 3.0, 3.6, 4.2, x = 75 lies halfway along the second span and
// gives 3.9.
double interpolate(const double* xs, const double* ys, int n, double x) {
  if (n == 1 || x <= xs[0]) return ys[0];
  if (x >= xs[n - 1]) return ys[n - 1];
  for (int i = 1; i < n; ++i) {
    if (x <= xs[i]) {
      double span = xs[i] - xs[i - 1];
      double f = span > 0 ? (x - xs[i - 1]) / span : 1.0;
      return ys[i - 1] + (ys[i] - ys[i - 1]) * f;
    }
  }
  return ys[n - 1];
}

}  // namespace

// `limits` is kept as a pointer, so it must outlive the channel.
Channel::Channel(const SpecLimits* limits, const PackConfig& pack, double ambient)
    : limits_(limits), pack_(pack, ambient) {
  std::copy(kSettingDefaults.begin(), kSettingDefaults.end(), slots_);
}

// Stores v unchecked. The slots listed below decide where the simulated battery begins, so
// changing one makes the next switch-on from off work out battSoc_ again; otherwise the battery
// carries on from the charge it had.
void Channel::setSetting(Slot s, double v) {
  slots_[static_cast<int>(s)] = v;
  switch (s) {
    case Slot::kBattInitialMode:
    case Slot::kBattInitialCapacity:
    case Slot::kBattInitialVoltage:
    case Slot::kBattTotalCapacity:
    case Slot::kBattParameterType:
      battInitialised_ = false;
      break;
    default:
      break;
  }
}

// battSoc_ and the ref* fields need no clearing here: initialiseBattery() and start() set them
// afresh before a step uses them.
void Channel::reset() {
  std::copy(kSettingDefaults.begin(), kSettingDefaults.end(), slots_);
  mode_ = RunMode::kStop;
  status_ = kStatusIdle;
  latched_ = 0;
  current_ = 0.0;
  stepTime_ = capacity_ = work_ = timer_ = 0.0;
  timerOn_ = true;
  battOutput_ = BatteryOutput::kOff;
  battInitialised_ = false;
  load_ = 0.0;
  for (auto& c : curves_) c.clear();
}

// The new pack is built before the old one is touched, so a constructor that throws leaves the
// channel as it was.
bool Channel::replacePack(const PackConfig& config, double ambient) {
  if (mode_ != RunMode::kStop) return false;
  Pack fresh(config, ambient);
  // The pack taken off ends here, and with it writes its age to its file if it keeps one.
  std::swap(pack_, fresh);
  return true;
}

bool Channel::canStart() const {
  return latched_ == 0;
}

// Starting from pause begins a new step with its sums at zero, whereas resume() keeps them.
// Starting while already running changes nothing, so a repeated command does not lose the sums.
void Channel::start() {
  if (mode_ == RunMode::kRun) return;
  mode_ = RunMode::kRun;
  status_ = kStatusRunning;
  stepTime_ = capacity_ = work_ = timer_ = 0.0;
  current_ = 0.0;
  refTime_ = 0.0;
  // The delta protections need a voltage to compare with before the first window ends, so the one
  // at zero current serves.
  refVoltage_ = pack_.terminalVoltage(0.0);
  refCurrent_ = 0.0;
}

bool Channel::pause() {
  if (mode_ == RunMode::kStop) return false;
  mode_ = RunMode::kPause;
  status_ = kStatusPaused;
  current_ = 0.0;
  return true;
}

// Succeeds without effect when already running. After a pause the delta window restarts from the
// present voltage, so the voltage change during the pause does not count as a delta.
bool Channel::resume() {
  if (mode_ == RunMode::kStop) return false;
  if (mode_ == RunMode::kPause) {
    mode_ = RunMode::kRun;
    status_ = kStatusRunning;
    refTime_ = stepTime_;
    refVoltage_ = pack_.terminalVoltage(0.0);
    refCurrent_ = 0.0;
  }
  return true;
}

void Channel::stop() {
  finish(kStatusIdle);
}

// Leaves capacity_, work_ and stepTime_ alone, so the totals of an ended step stay readable until
// the next start() or reset().
void Channel::finish(std::uint32_t status) {
  mode_ = RunMode::kStop;
  status_ = status;
  current_ = 0.0;
}

// `bit` may hold several alarm bits at once. With both outputs off it only latches them and leaves
// status_ unchanged.
void Channel::trip(std::uint32_t bit) {
  latched_ |= bit;
  if (battOutput_ != BatteryOutput::kOff) {
    battOutput_ = BatteryOutput::kOff;
    status_ = kStatusProtection;
    current_ = 0.0;
  }
  if (mode_ != RunMode::kStop) finish(kStatusProtection);
}

void Channel::clearProtection() {
  latched_ = 0;
  // Only the protection status gives way to idle; a cutoff status still tells why the last step
  // ended.
  if (status_ == kStatusProtection) status_ = kStatusIdle;
}

bool Channel::canStartBattery() const {
  return latched_ == 0 && setting(Slot::kBattTotalCapacity) > 0.0;
}

// Leaving the off state, for on or for pause, starts the energy and timer counts again; going
// between pause and on keeps them.
void Channel::setBatteryOutput(BatteryOutput out) {
  if (out != BatteryOutput::kOff && battOutput_ == BatteryOutput::kOff) {
    if (!battInitialised_) initialiseBattery();
    work_ = timer_ = 0.0;
  }
  battOutput_ = out;
  status_ = out == BatteryOutput::kOn      ? kStatusRunning
            : out == BatteryOutput::kPause ? kStatusPaused
                                           : kStatusIdle;
  if (out != BatteryOutput::kOn) current_ = 0.0;
}

// `count` must not exceed kMaxCurvePoints, because the lookups copy the points into arrays of that
// size. Kinds 0 and 1 shape the open-circuit voltage, from which an initial voltage is turned into
// a state of charge, so they call for a new initialisation.
void Channel::setCurve(int kind, const double* points, int count) {
  curves_[kind].assign(points, points + count);
  if (kind <= 1) battInitialised_ = false;
}

// Zero means no limit was set, so the rated value holds. With a rating of 10, a setting of 0 gives
// 10, 4 gives 4 and 12 gives 10.
double Channel::limitOrRated(Slot s, double rated) const {
  double v = setting(s);
  return v > 0.0 ? std::min(v, rated) : rated;
}

void Channel::advance(double dt, bool simulator, double ambient) {
  // Written as a negation so that NaN is turned away along with zero and negative times.
  if (!(dt > 0.0)) return;
  bool active = simulator ? battOutput_ == BatteryOutput::kOn : mode_ == RunMode::kRun;
  if (!active) {
    // Nothing drives the channel: the pack relaxes and cools, exactly, in one step.
    pack_.step(0.0, dt, ambient);
    return;
  }
  // Rounding up keeps h within kMaxStep until the cap applies: dt = 0.25 gives 3 steps of about
  // 0.083 s, and dt = 100000 gives 200000 steps of 0.5 s.
  int n = static_cast<int>(std::min<double>(std::ceil(dt / kMaxStep), kMaxSubsteps));
  double h = dt / n;
  for (int i = 0; i < n; ++i) {
    if (simulator) {
      // The step before may have tripped a protection. The remaining n - i steps then pass as
      // rest, so the pack still sees exactly dt in total.
      if (battOutput_ != BatteryOutput::kOn) {
        pack_.step(0.0, h * (n - i), ambient);
        return;
      }
      stepBattery(h);
      pack_.step(0.0, h, ambient);
    } else {
      if (mode_ != RunMode::kRun) {
        pack_.step(0.0, h * (n - i), ambient);
        return;
      }
      stepSource(h, ambient);
    }
  }
}

// The target comes from the pack's state before the step, and the checks use the voltage after it.
void Channel::stepSource(double h, double ambient) {
  const auto type = static_cast<SourceType>(static_cast<int>(setting(Slot::kSourceType)));
  const double target = sourceTarget(type);
  const double i = slewToward(target, h);
  const double v = integrateSource(i, h, ambient);
  // Protections first: a tripped protection wins over a cutoff reached in the same step.
  const std::uint32_t tripped = sourceProtections(v, i);
  if (tripped != 0) {
    trip(tripped);
    return;
  }
  const std::uint32_t cutoff = sourceCutoff(type, v, i, target);
  if (cutoff != kStatusRunning) finish(cutoff);
}

// Positive current charges. (level - rest) / r is the current at which rest + r*i equals the
// level: 4.2 V over a rest of 4.0 V at 0.1 ohm gives 2 A. Used as a cap in the current and power
// types, it makes the current taper once the level is reached.
double Channel::sourceTarget(SourceType type) const {
  const double rest = pack_.restingVoltage();
  const double r = pack_.seriesResistance();
  const double level = setting(Slot::kVoltage);
  const double iLimit = limitOrRated(Slot::kCurrent, limits_->current);
  const double pLimit = limitOrRated(Slot::kPower, limits_->power);
  // The floor keeps the power limit's division away from zero or a negative voltage.
  const double vNow = std::max(pack_.terminalVoltage(current_), 1e-3);
  double target = 0.0;
  switch (type) {
    case SourceType::kCcc:
      target = std::min(setting(Slot::kCurrent), pLimit / vNow);
      // The inner max with zero stops a charge from turning into a discharge when the pack already
      // rests above the level.
      if (level > 0.0) target = std::min(target, std::max((level - rest) / r, 0.0));
      break;
    case SourceType::kCcd:
      target = -std::min(setting(Slot::kCurrent), pLimit / vNow);
      if (level > 0.0) target = std::max(target, std::min((level - rest) / r, 0.0));
      break;
    case SourceType::kCvc:
      target = std::clamp((level - rest) / r, 0.0, std::min(iLimit, pLimit / vNow));
      break;
    case SourceType::kCvd:
      target = std::clamp((level - rest) / r, -std::min(iLimit, pLimit / vNow), 0.0);
      break;
    case SourceType::kCvs:
      target =
          std::clamp((level - rest) / r, -std::min(iLimit, pLimit / vNow), std::min(iLimit, pLimit / vNow));
      break;
    case SourceType::kCpc: {
      // Power into the pack: r*i^2 + rest*i - P = 0, the positive root.
      double p = setting(Slot::kPower);
      // With rest = 4 V, r = 0.1 ohm and p = 4.1 W the root is (-4 + 4.2) / 0.2 = 1 A.
      target = (-rest + std::sqrt(rest * rest + 4.0 * r * p)) / (2.0 * r);
      target = std::min(target, iLimit);
      if (level > 0.0) target = std::min(target, std::max((level - rest) / r, 0.0));
      break;
    }
    case SourceType::kCpd: {
      // Power out of the pack: r*i^2 + rest*i + P = 0, the root nearer zero; past the pack's maximum power
      // the channel draws the current of that maximum.
      double p = setting(Slot::kPower);
      double disc = rest * rest - 4.0 * r * p;
      // With rest = 4 V and r = 0.1 ohm, 3.9 W gives (-4 + 3.8) / 0.2 = -1 A. The maximum is
      // rest^2 / (4r) = 40 W, drawn at -20 A; asking for more makes disc negative.
      target = disc >= 0.0 ? (-rest + std::sqrt(disc)) / (2.0 * r) : -rest / (2.0 * r);
      target = std::max(target, -iLimit);
      if (level > 0.0) target = std::max(target, std::min((level - rest) / r, 0.0));
      break;
    }
    case SourceType::kRest:
      target = 0.0;
      break;
  }
  return target;
}

double Channel::slewToward(double target, double h) const {
  // The current follows its target no faster than the slew rate (A/ms).
  double maxChange = setting(Slot::kCurrentSlew) * 1000.0 * h;
  // At 0.001 A/ms a 0.1 s step may move the current by 0.1 A; at the default 10 A/ms it may move
  // by 1000 A.
  return std::clamp(target, current_ - maxChange, current_ + maxChange);
}

double Channel::integrateSource(double i, double h, double ambient) {
  pack_.step(i, h, ambient);
  current_ = i;
  double v = pack_.terminalVoltage(i);
  // stepTime_ runs whatever the timer switch says, so cutoffs and delta windows do not depend on
  // timerOn_ or clearTimer().
  stepTime_ += h;
  if (timerOn_) timer_ += h;
  // Magnitudes are summed, so charge and energy grow in both directions of current.
  capacity_ += std::fabs(i) * h / 3600.0;
  work_ += std::fabs(v * i) * h / 3600.0;
  return v;
}

// Over- and under-voltage have their own enable slots; for the other limits zero means off. The
// whole set is checked, so one step can trip several bits.
std::uint32_t Channel::sourceProtections(double v, double i) {
  std::uint32_t tripped = 0;
  if (setting(Slot::kOvpEnable) != 0.0 && v > setting(Slot::kOvpLimit)) tripped |= alarm::mask(alarm::kOvp);
  if (setting(Slot::kUvpEnable) != 0.0 && v < setting(Slot::kUvpLimit)) tripped |= alarm::mask(alarm::kUvp);
  double ocp = setting(Slot::kOcpLimit);
  if (ocp > 0.0 && std::fabs(i) > ocp) tripped |= alarm::mask(alarm::kOcp);
  double oqp = setting(Slot::kOqpLimit);
  if (oqp > 0.0 && capacity_ > oqp) tripped |= alarm::mask(alarm::kOqp);
  if (stepTime_ - refTime_ >= kDeltaWindow) {
    double dv = v - refVoltage_;
    // Magnitudes are compared, so a discharge going from -1 A to -3 A counts as a rise of 2 A.
    double di = std::fabs(i) - std::fabs(refCurrent_);
    double odvp = setting(Slot::kOdvpLimit), udvp = setting(Slot::kUdvpLimit);
    double odcp = setting(Slot::kOdcpLimit), udcp = setting(Slot::kUdcpLimit);
    if (odvp > 0.0 && dv > odvp) tripped |= alarm::mask(alarm::kOdvp);
    if (udvp > 0.0 && -dv > udvp) tripped |= alarm::mask(alarm::kUdvp);
    // The first window of a step sees the current rise from zero; current deltas count from the second.
    if (refTime_ > 0.0 || stepTime_ > 2.0 * kDeltaWindow) {
      if (odcp > 0.0 && di > odcp) tripped |= alarm::mask(alarm::kOdcp);
      if (udcp > 0.0 && -di > udcp) tripped |= alarm::mask(alarm::kUdcp);
    }
    refTime_ = stepTime_;
    refVoltage_ = v;
    refCurrent_ = i;
  }
  return tripped;
}

std::uint32_t Channel::sourceCutoff(SourceType type, double v, double i, double target) const {
  double cutoffTime = setting(Slot::kCutoffTime);
  double cutoffV = setting(Slot::kCutoffVoltage);
  double cutoffI = setting(Slot::kCutoffCurrent);
  switch (type) {
    case SourceType::kCcc:
    case SourceType::kCpc:
      if (cutoffV > 0.0 && v >= cutoffV) return kStatusCutoffVoltage;
      break;
    case SourceType::kCcd:
    case SourceType::kCpd:
      if (cutoffV > 0.0 && v <= cutoffV) return kStatusCutoffVoltage;
      break;
    case SourceType::kCvc:
    case SourceType::kCvd:
      // The current must also have reached its target. Otherwise the small current at the start of
      // the slew from zero would end the step at once.
      if (cutoffI > 0.0 && std::fabs(i) <= cutoffI && std::fabs(target - i) < 1e-9)
        return kStatusCutoffCurrent;
      break;
    default:
      break;
  }
  // The tolerance absorbs rounding in the summed steps: ten additions of 0.1 come to slightly less
  // than 1.
  if (cutoffTime > 0.0 && stepTime_ >= cutoffTime - 1e-9) return kStatusCutoffTime;
  return kStatusRunning;
}

double Channel::batteryOcv(double soc) const {
  const auto& volts = curves_[0];
  const auto& caps = curves_[1];
  double pct = soc * 100.0;
  if (!volts.empty()) {
    int n = static_cast<int>(volts.size());
    double xs[kMaxCurvePoints];
    double ys[kMaxCurvePoints];
    // Capacity points are compared with pct, so they count as percentages. With fewer of them than
    // voltages they are ignored and the voltages spread evenly: five points stand at 0, 25, 50, 75
    // and 100 %.
    if (static_cast<int>(caps.size()) >= n) {
      // Voltage points over the capacity points, taken in ascending capacity.
      int order[kMaxCurvePoints];
      for (int i = 0; i < n; ++i) order[i] = i;
      std::sort(order, order + n, [&](int a, int b) { return caps[a] < caps[b]; });
      for (int i = 0; i < n; ++i) {
        xs[i] = caps[order[i]];
        ys[i] = volts[order[i]];
      }
    } else {
      for (int i = 0; i < n; ++i) {
        xs[i] = n == 1 ? 0.0 : 100.0 * i / (n - 1);
        ys[i] = volts[i];
      }
    }
    return interpolate(xs, ys, n, pct);
  }
  double vl = setting(Slot::kBattVl), vh = setting(Slot::kBattVh);
  // Without a curve the voltage is a straight line: 3.0 V to 4.2 V gives 3.6 V at half charge.
  return vl + (vh - vl) * soc;
}

double Channel::batteryResistance(double soc, bool charging) const {
  // Zero current counts as discharge, so a resting battery reads the discharge curve.
  const auto& curve = curves_[charging ? 3 : 2];
  if (curve.empty()) return setting(Slot::kBattEsr);
  int n = static_cast<int>(curve.size());
  double xs[kMaxCurvePoints];
  for (int i = 0; i < n; ++i) xs[i] = n == 1 ? 0.0 : 100.0 * i / (n - 1);
  return interpolate(xs, curve.data(), n, soc * 100.0);
}

void Channel::initialiseBattery() {
  if (setting(Slot::kBattInitialMode) == 0.0) {
    battSoc_ = std::clamp(setting(Slot::kBattInitialCapacity) / 100.0, 0.0, 1.0);
  } else {
    // The state of charge whose open-circuit voltage is the initial voltage (the curve rises with charge).
    double target = setting(Slot::kBattInitialVoltage);
    double lo = 0.0, hi = 1.0;
    // Each pass halves the interval, so 40 passes narrow it to about 1e-12. On a line from 3.0 V
    // to 4.2 V, a target of 3.8 V tries 0.5, 0.75, 0.625 and closes in on 0.667; a target beyond
    // the curve ends at 0 or 1.
    for (int i = 0; i < 40; ++i) {
      double mid = 0.5 * (lo + hi);
      (batteryOcv(mid) < target ? lo : hi) = mid;
    }
    battSoc_ = 0.5 * (lo + hi);
  }
  battInitialised_ = true;
}

void Channel::stepBattery(double h) {
  // The load draws current out of the battery; the channel's current is positive into it.
  double i = -load_;
  bool charging = i > 0.0;
  double total = setting(Slot::kBattTotalCapacity);
  double ah = i * h / 3600.0;
  // Losses count against the battery both ways: at 80 %, 1 Ah put in stores 0.8 Ah, and 1 Ah drawn
  // out costs 1.25 Ah. The 0.1 % floor prevents a division by zero.
  if (charging) {
    ah *= setting(Slot::kBattEffChg) / 100.0;
  } else {
    ah /= std::max(setting(Slot::kBattEffDsg), 0.1) / 100.0;
  }
  if (total > 0.0) battSoc_ = std::clamp(battSoc_ + ah / total, 0.0, 1.0);
  current_ = i;
  double v = batteryOcv(battSoc_) + i * batteryResistance(battSoc_, charging);
  if (timerOn_) timer_ += h;
  work_ += std::fabs(v * i) * h / 3600.0;

  double pct = battSoc_ * 100.0;
  std::uint32_t tripped = 0;
  double ocp = setting(Slot::kBattOcp);
  if (ocp > 0.0 && std::fabs(i) > ocp) tripped |= alarm::mask(alarm::kBattOcp);
  // pct stays within 0 to 100, so the defaults of 100 here and 0 below never trip.
  if (pct > setting(Slot::kBattBoh)) tripped |= alarm::mask(alarm::kBoh);
  if (pct < setting(Slot::kBattBol)) tripped |= alarm::mask(alarm::kBol);
  double voh = setting(Slot::kBattVoh), volp = setting(Slot::kBattVolp);
  if (voh > 0.0 && v > voh) tripped |= alarm::mask(alarm::kVoh);
  if (volp > 0.0 && v < volp) tripped |= alarm::mask(alarm::kVolp);
  if (tripped != 0) trip(tripped);
}

// In simulator mode capacity is the charge left in the battery; in charge/discharge mode it is the
// charge moved since start().
Measurement Channel::measure(bool simulator, double ambient) const {
  Measurement m;
  m.status = status_;
  m.time = timer_;
  m.alarm = latched_;
  if (simulator) {
    m.mode = battOutput_ == BatteryOutput::kOn      ? RunMode::kRun
             : battOutput_ == BatteryOutput::kPause ? RunMode::kPause
                                                    : RunMode::kStop;
    bool charging = current_ > 0.0;
    double r = batteryResistance(battSoc_, charging);
    bool live = battOutput_ != BatteryOutput::kOff;
    m.current = battOutput_ == BatteryOutput::kOn ? current_ : 0.0;
    // A paused battery shows its open-circuit voltage, as m.current is then zero; one that is off
    // shows 0 V.
    m.voltage = live ? batteryOcv(battSoc_) + m.current * r : 0.0;
    m.power = m.voltage * m.current;
    m.capacity = battSoc_ * setting(Slot::kBattTotalCapacity);
    m.work = work_;
    m.dcir = r;
    for (double& t : m.temperatures) t = ambient;
    double pct = battSoc_ * 100.0;
    if (live) {
      // Warnings go into the reading alone, not into latched_, so they vanish once their condition
      // does.
      if (pct > setting(Slot::kBattBch)) m.alarm |= alarm::mask(alarm::kBch);
      if (pct < setting(Slot::kBattBcl)) m.alarm |= alarm::mask(alarm::kBcl);
      double bvh = setting(Slot::kBattBvh), bvl = setting(Slot::kBattBvl);
      if (bvh > 0.0 && m.voltage > bvh) m.alarm |= alarm::mask(alarm::kBvh);
      if (bvl > 0.0 && m.voltage < bvl) m.alarm |= alarm::mask(alarm::kBvl);
    }
    return m;
  }
  m.mode = mode_;
  m.current = mode_ == RunMode::kRun ? current_ : 0.0;
  m.voltage = pack_.terminalVoltage(m.current);
  m.power = m.voltage * m.current;
  m.capacity = capacity_;
  m.work = work_;
  m.dcir = pack_.seriesResistance();
  pack_.temperatures(ambient, m.temperatures);
  return m;
}

}  // namespace emulator
