/*
 * Turns a step, the limits and the simulator's settings into driver calls on one channel, and
 * reads samples back. Statuses go through call(), which throws on a negative one, so a method
 * stops at its first failure with the earlier settings already made; outputOff alone returns its
 * status. Run repeats a whole setting after a lost link, once it has passed the new session to
 * use(). configure comes before the output is switched on, while driveTo works with it on. The
 * object remembers nothing of what it set, so driveTo needs the old value from its caller.
 */
#include "channel_io.h"

#include <algorithm>
#include <cmath>

#include "alarm_bits.h"
#include "profile.h"
#include "run_ending.h"

namespace kt5810run {

namespace {

namespace alarms = kt::runtime::alarms;

// How long after a drive cycle's end the instrument's own cutoff time stops it, in s.
constexpr double kDriveCutoffMargin = 2;

}  // namespace

bool tripped(const Sample& sample) {
  return (static_cast<std::uint32_t>(sample.alarm) & alarms::kTripMask) != 0;
}

// Bits that do not end a test are left out even when set, so the text can be empty.
std::string alarmText(ViInt32 bits) {
  std::string out;
  for (const alarms::Alarm& a : alarms::kAlarms)
    if (a.endsTest && (static_cast<std::uint32_t>(bits) & alarms::mask(a.bit)) != 0)
      out += std::string(out.empty() ? "" : ", ") + a.name;
  return out;
}

// A number outside 1 to 3 becomes channel 1 without an error: 4 gives CH1.
ChannelIo::ChannelIo(int number) : number_(number >= 1 && number <= 3 ? number : 1) {
  name_ = "CH" + std::to_string(number_);
}

// Positive statuses are VISA warnings and pass like success. The driver call has already been made
// by the time its status arrives here.
void ChannelIo::call(ViStatus s, const char* what) {
  if (s >= 0) return;
  // No session: another channel's link stayed down, or the session could not be opened again.
  if (vi_ == 0) throw DriverFailure{std::string(what) + " failed: no session", kConnectionLost};
  throw DriverFailure{failure(vi_, s, what), s};
}

// The line is sent as it stands, so the caller adds the closing newline.
void ChannelIo::passThrough(const std::string& line) {
  call(mrvKT5810_WriteInstrData(vi_, line.c_str()), "mrvKT5810_WriteInstrData");
}

void ChannelIo::setPackSoc(double soc) {
  // The qualified name is needed: inside the class, number alone finds the member that takes no
  // argument.
  passThrough("CHAN " + std::to_string(number_) + ";:EMUL:PACK:SOC " + kt5810run::number(soc) + "\n");
}

void ChannelIo::setLoad(double amperes) {
  passThrough("CHAN " + std::to_string(number_) + ";:EMUL:LOAD " + kt5810run::number(amperes) + "\n");
}

// A limit that is not given is not sent, so the instrument keeps its own setting. temperatureMax
// is not armed in either mode; Run::checkLimits compares it at each sample.
void ChannelIo::armProtections(const Limits& l, bool simulator) {
  const char* ch = name_.c_str();
  if (simulator) {
    // Both voltages go in one call, so a missing one is sent as 0: a maximum of 4.2 alone sends
    // 4.2 and 0.
    if (l.voltageMax || l.voltageMin)
      call(mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi_, ch, l.voltageMax.value_or(0),
                                                            l.voltageMin.value_or(0)),
           "mrvKT5810_ConfigureBatteryVoltageProtectionLimit");
    if (l.currentMax)
      call(mrvKT5810_ConfigureBatteryOverCurrentProtection(vi_, ch, *l.currentMax),
           "mrvKT5810_ConfigureBatteryOverCurrentProtection");
    return;
  }
  if (l.voltageMax)
    call(mrvKT5810_ConfigureOverVoltageProtection(vi_, ch, VI_TRUE, *l.voltageMax),
         "mrvKT5810_ConfigureOverVoltageProtection");
  if (l.voltageMin)
    call(mrvKT5810_ConfigureUnderVoltageProtection(vi_, ch, VI_TRUE, *l.voltageMin),
         "mrvKT5810_ConfigureUnderVoltageProtection");
  if (l.currentMax)
    call(mrvKT5810_ConfigureOverCurrentProtection(vi_, ch, *l.currentMax),
         "mrvKT5810_ConfigureOverCurrentProtection");
  if (l.capacityMax)
    call(mrvKT5810_ConfigureOverCapacityProtection(vi_, ch, *l.capacityMax),
         "mrvKT5810_ConfigureOverCapacityProtection");
}

void ChannelIo::startTimer() {
  call(mrvKT5810_ResetTimer(vi_, name_.c_str()), "mrvKT5810_ResetTimer");
  call(mrvKT5810_SetTimerState(vi_, name_.c_str(), VI_TRUE), "mrvKT5810_SetTimerState");
}

void ChannelIo::configure(const Step& step, const StepCall& how, const Limits& limits, double elapsed) {
  const char* ch = name_.c_str();
  if (step.kind == StepKind::Drive) {
    // The value at the step's time, as the step of its sign. The host times the drive; the instrument's
    // cutoff time, a little after the table's end (or the step's duration), stops it should the host be
    // away then.
    const double value = step.drive->value[step.drive->rowAt(elapsed)];
    Step level = driveLevel(step, value);
    const double end = step.duration > 0 ? std::min(step.duration, step.drive->end()) : step.drive->end();
    // With the end at 100 s and 40.3 s elapsed, 59.7 rounds up to 60 and the cutoff becomes 62 s.
    // The elapsed part is off already, hence the 0 passed below.
    level.duration = std::ceil(end - elapsed) + kDriveCutoffMargin;
    configure(level, driveCall(step, value), limits, 0);
    return;
  }
  call(mrvKT5810_ConfigureSourceType(vi_, ch, how.type), "mrvKT5810_ConfigureSourceType");
  if (how.level != nullptr) {
    auto [bound, cutoff] = conditionValues(how, step, limits);
    call(how.level(vi_, ch, step.level), how.levelName);
    call(how.condition(vi_, ch, bound, cutoff), how.conditionName);
  }
  // The instrument's timer holds up to 65535 s; a longer step is timed here.
  double left = step.duration - elapsed;
  // A duration of 70000 s sends 0 at the start, and Run::hostEnd ends the step; started again 5000
  // s in, it sends 65000. Sending 0 also replaces the cutoff time of the step before.
  double cutoff = step.duration > 0 && left > 0 && left <= 65535 ? left : 0;
  call(mrvKT5810_ConfigureCutoffTime(vi_, ch, cutoff), "mrvKT5810_ConfigureCutoffTime");
}

// The cutoff time is left alone, since the one from configure spans the whole drive.
void ChannelIo::driveTo(const Step& step, double from, double to, const Limits& limits) {
  const char* ch = name_.c_str();
  const StepCall& was = driveCall(step, from);
  const StepCall& how = driveCall(step, to);
  const Step level = driveLevel(step, to);
  // The new level first while it is no more than the old one, so the running source type only eases off;
  // else the new source type first, which starts at the old, smaller level. Either way the current never
  // goes beyond both values, and the output stays on.
  const bool levelFirst = how.level != nullptr && (was.level == nullptr || std::fabs(to) <= std::fabs(from));
  if (levelFirst) call(how.level(vi_, ch, level.level), how.levelName);
  // Compared by address, so driveCall must return the same object for values that share a source
  // type.
  if (&was != &how) call(mrvKT5810_ConfigureSourceType(vi_, ch, how.type), "mrvKT5810_ConfigureSourceType");
  if (how.level == nullptr) return;
  if (!levelFirst) call(how.level(vi_, ch, level.level), how.levelName);
  if (&was != &how) {
    auto [bound, cutoff] = conditionValues(how, level, limits);
    call(how.condition(vi_, ch, bound, cutoff), how.conditionName);
  }
}

void ChannelIo::configureSimulator(const Simulator& s) {
  const char* ch = name_.c_str();
  call(mrvKT5810_ConfigureBatteryTotalCapacity(vi_, ch, s.capacity),
       "mrvKT5810_ConfigureBatteryTotalCapacity");
  call(mrvKT5810_ConfigureBatteryInitialCapacityMode(vi_, ch, s.soc),
       "mrvKT5810_ConfigureBatteryInitialCapacityMode");
  call(mrvKT5810_ConfigureBatteryInternalResistance(vi_, ch, s.resistance),
       "mrvKT5810_ConfigureBatteryInternalResistance");
  // Unless both voltages are above 0, neither is sent.
  if (s.fullVoltage > 0 && s.emptyVoltage > 0)
    call(mrvKT5810_ConfigureBatteryChargeStateVoltage(vi_, ch, s.fullVoltage, s.emptyVoltage),
         "mrvKT5810_ConfigureBatteryChargeStateVoltage");
  if (!s.curveSoc.empty()) {
    // The count comes from curveSoc but serves both uploads, so curveVoltage needs at least as
    // many points.
    auto n = static_cast<ViInt32>(s.curveSoc.size());
    call(mrvKT5810_UploadBatteryVoltageCurve(vi_, ch, n, s.curveVoltage.data()),
         "mrvKT5810_UploadBatteryVoltageCurve");
    call(mrvKT5810_UploadBatteryCapacityCurve(vi_, ch, n, s.curveSoc.data()),
         "mrvKT5810_UploadBatteryCapacityCurve");
  }
}

void ChannelIo::outputOn() {
  call(mrvKT5810_SetOutputState(vi_, name_.c_str(), MRVKT5810_VAL_OUTPUT_STATE_ON),
       "mrvKT5810_SetOutputState");
}

void ChannelIo::batteryOn() {
  call(mrvKT5810_SetBatteryOutputState(vi_, name_.c_str(), MRVKT5810_VAL_BATT_OUTPUT_STATE_ON),
       "mrvKT5810_SetBatteryOutputState");
}

void ChannelIo::switchOff() {
  call(mrvKT5810_SetOutputState(vi_, name_.c_str(), MRVKT5810_VAL_OUTPUT_STATE_OFF),
       "mrvKT5810_SetOutputState");
}

// Returns the status instead of throwing, so that Run::outputOff can decide on a second try.
ViStatus ChannelIo::outputOff(bool simulator) {
  return simulator ? mrvKT5810_SetBatteryOutputState(vi_, name_.c_str(), MRVKT5810_VAL_BATT_OUTPUT_STATE_OFF)
                   : mrvKT5810_SetOutputState(vi_, name_.c_str(), MRVKT5810_VAL_OUTPUT_STATE_OFF);
}

// One failed fetch discards the whole sample, and Run measures afresh.
Sample ChannelIo::measure() {
  const char* ch = name_.c_str();
  Sample m;
  call(mrvKT5810_InitiateMeasurement(vi_, ch), "mrvKT5810_InitiateMeasurement");
  call(mrvKT5810_FetchOperationStatus(vi_, ch, &m.status), "mrvKT5810_FetchOperationStatus");
  call(mrvKT5810_FetchOperationMode(vi_, ch, &m.mode), "mrvKT5810_FetchOperationMode");
  call(mrvKT5810_FetchTime(vi_, ch, &m.time), "mrvKT5810_FetchTime");
  call(mrvKT5810_FetchTemperatureArray(vi_, ch, m.temperature), "mrvKT5810_FetchTemperatureArray");
  // The position is the measurement type passed to the driver, 0 for voltage up to 5 for
  // resistance; a changed order would mix up the values without an error.
  double* targets[] = {&m.voltage, &m.current, &m.power, &m.capacity, &m.work, &m.resistance};
  for (ViInt32 t = 0; t < 6; ++t)
    call(mrvKT5810_FetchMeasurement(vi_, ch, t, targets[t]), "mrvKT5810_FetchMeasurement");
  call(mrvKT5810_FetchAlarmStatus(vi_, ch, &m.alarm), "mrvKT5810_FetchAlarmStatus");
  return m;
}

}  // namespace kt5810run
