/*
 * Carries out the instrument's commands, one function for each command or family of like commands.
 * A handler takes its numbers from c.args, acts on c.inst, appends any answer to c.reply and
 * returns an error code, kNone on success. Where one function serves several commands, c.cmd.arg
 * says which is meant. Channel commands act on c.inst.channel(), the channel that chanSet()
 * selects. The conflict and range checks made here come before any change, so a command they
 * reject leaves the settings as they were.
 */
#include "handlers.h"

#include <cmath>

#include "arguments.h"
#include "instrument.h"
#include "scpi.h"

namespace emulator {

const char* const kSourceTypeTokens[] = {"CCC", "CVC", "CPC", "CCD", "CVD", "CPD", "CVS", "REST", nullptr};
// The position of a word is its value: OutputStateToken and TimerToken below number this list and
// the next, so list and enum must be changed together. The null pointer ends a list.
const char* const kOutputStateTokens[] = {"OFF", "ON", "PAUSE", "CONTINUE", nullptr};
const char* const kTimerTokens[] = {"OFF", "ON", "CLEAR", nullptr};
const char* const kReplyOne[] = {"1", nullptr};
const char* const kReplyZero[] = {"0", nullptr};
const char* const kReplyVersion[] = {"1999.0", nullptr};

namespace {

// Indexed by RunMode in measAll(), so the order has to be that of the enum.
const char* const kRunModeTokens[] = {"STOP", "RUN", "PAUSE"};

// Positions in kOutputStateTokens and kTimerTokens.
enum OutputStateToken { kOutOff, kOutOn, kOutPause, kOutContinue };
enum TimerToken { kTimerOff, kTimerOn, kTimerClear };

// Arguments and settings travel as doubles. Rounding, not truncating, keeps a value that came out
// as 2.9999999 at 3 rather than 2.
int asInt(double v) {
  return static_cast<int>(std::lround(v));
}

}  // namespace

namespace handlers {

// ---- IEEE 488.2 common commands and the system subtree ----

ErrorCode idn(Context& c) {
  const Identity& id = c.inst.config().identity;
  c.reply += id.manufacturer + "," + id.model + "," + id.serial + "," + id.firmware;
  return ErrorCode::kNone;
}
ErrorCode rst(Context& c) {
  c.inst.reset();
  return ErrorCode::kNone;
}
ErrorCode cls(Context& c) {
  c.inst.clearStatus();
  return ErrorCode::kNone;
}
ErrorCode esrQuery(Context& c) {
  c.reply += std::to_string(c.inst.takeEsr());
  return ErrorCode::kNone;
}
ErrorCode opc(Context& c) {
  // Every operation completes before the next command is read, so *OPC reports completion at once.
  c.inst.setEsrBits(kEsrOperationComplete);
  return ErrorCode::kNone;
}
ErrorCode setRegister(Context& c) {
  auto v = static_cast<std::uint8_t>(asInt(c.args[0]));
  switch (c.cmd.arg) {
    case kRegEse:
      c.inst.setEse(v);
      break;
    case kRegSre:
      c.inst.setSre(v);
      break;
    default:
      c.inst.setEsrBits(v);  // EMUL:ESR
      break;
  }
  return ErrorCode::kNone;
}
ErrorCode queryInteger(Context& c) {
  int v = 0;
  switch (c.cmd.arg) {
    case kRegEse:
      v = c.inst.ese();
      break;
    case kRegSre:
      v = c.inst.sre();
      break;
    case kRegStb:
      v = c.inst.statusByte();
      break;
    case kRegErrorCount:
      v = c.inst.errorCount();
      break;
    case kRegChannel:
      // Channels count from 0 inside and from 1 on the wire; chanSet() takes the 1 off again.
      v = c.inst.selectedChannel() + 1;
      break;
    case kRegOutputMode:
      v = static_cast<int>(c.inst.outputMode());
      break;
    default:
      v = static_cast<int>(c.inst.channel().batteryOutput());
      break;
  }
  c.reply += std::to_string(v);
  return ErrorCode::kNone;
}
// Fixed replies (*OPC?, *TST?, SYST:VERS?) are the first entry of the row's token list.
ErrorCode replyFixed(Context& c) {
  c.reply += c.cmd.tokens[0];
  return ErrorCode::kNone;
}
ErrorCode nothing(Context&) {
  return ErrorCode::kNone;
}
ErrorCode systErr(Context& c) {
  ErrorCode e = c.inst.popError();
  c.reply += std::to_string(static_cast<int>(e)) + ",\"" + errorText(e) + "\"";
  return ErrorCode::kNone;
}

// ---- instrument-wide state ----

ErrorCode chanSet(Context& c) {
  c.inst.selectChannel(asInt(c.args[0]) - 1);
  return ErrorCode::kNone;
}
ErrorCode outpModSet(Context& c) {
  auto mode = static_cast<OutputMode>(asInt(c.args[0]));
  // Asking for the mode already set is accepted even while an output is active; only a real change
  // has to wait until none is.
  if (mode != c.inst.outputMode() && c.inst.anyOutputActive()) return ErrorCode::kSettingsConflict;
  c.inst.setOutputMode(mode);
  return ErrorCode::kNone;
}

// ---- channel settings, one generic pair for every slot ----

ErrorCode setSetting(Context& c) {
  c.inst.channel().setSetting(static_cast<Slot>(c.cmd.arg), c.args[0]);
  return ErrorCode::kNone;
}
ErrorCode querySetting(Context& c) {
  double v = c.inst.channel().setting(static_cast<Slot>(c.cmd.arg));
  switch (c.cmd.kind) {
    case ParamKind::kToken:
      // A token setting is held as a position in the command's list, and this turns the number
      // back into its word: in kSourceTypeTokens, 3 reads CCD.
      c.reply += c.cmd.tokens[asInt(v)];
      break;
    case ParamKind::kBool:
    case ParamKind::kInt:
      c.reply += std::to_string(asInt(v));
      break;
    default:
      c.reply += scpi::formatReal(v);
      break;
  }
  return ErrorCode::kNone;
}

// ---- run control ----

ErrorCode outpStatSet(Context& c) {
  Channel& ch = c.inst.channel();
  if (c.inst.outputMode() == OutputMode::kBatterySimulator) {
    // Switching off is always allowed; it takes the simulated battery off the terminals.
    if (asInt(c.args[0]) != kOutOff) return ErrorCode::kSettingsConflict;
    ch.setBatteryOutput(BatteryOutput::kOff);
    return ErrorCode::kNone;
  }
  switch (asInt(c.args[0])) {
    case kOutOff:
      ch.stop();
      return ErrorCode::kNone;
    case kOutOn:
      if (!ch.canStart()) return ErrorCode::kSettingsConflict;  // a protection is still latched
      ch.start();
      return ErrorCode::kNone;
    case kOutPause:
      return ch.pause() ? ErrorCode::kNone : ErrorCode::kSettingsConflict;
    default:
      return ch.resume() ? ErrorCode::kNone : ErrorCode::kSettingsConflict;
  }
}
ErrorCode outpStatQuery(Context& c) {
  RunMode m = c.inst.channel().runMode();
  // CONTINUE is an order and not a state, so it is not among the replies; a mode other than run or
  // pause reads OFF.
  c.reply += m == RunMode::kRun ? "ON" : m == RunMode::kPause ? "PAUSE" : "OFF";
  return ErrorCode::kNone;
}
ErrorCode battOutpSet(Context& c) {
  Channel& ch = c.inst.channel();
  auto out = static_cast<BatteryOutput>(asInt(c.args[0]));
  // The start conditions are tested only on the way out of kOff. Switching off, or from one active
  // state to another, passes without them.
  if (out != BatteryOutput::kOff && ch.batteryOutput() == BatteryOutput::kOff && !ch.canStartBattery())
    return ErrorCode::kSettingsConflict;  // no capacity set, or a protection is latched
  ch.setBatteryOutput(out);
  return ErrorCode::kNone;
}
ErrorCode battCurve(Context& c) {
  int kind = asInt(c.args[0]);
  // The arguments are the curve's kind, the number of points and then the points: a count of 3
  // reads args[2] to args[4].
  int count = asInt(c.args[1]);
  const SpecLimits& s = c.inst.spec();
  // The range 0 to 100 stands for kind 1. Kind 0 is checked against the voltage limits, by default
  // 0 to 1700, and kinds from 2 up against the ESR limits, by default 0.005 to 1.5.
  double lo = 0.0, hi = 100.0;
  if (kind == 0) {
    lo = s.voltageLow;
    hi = s.voltageHigh;
  } else if (kind >= 2) {
    lo = s.battery[kBattEsrLow];
    hi = s.battery[kBattEsrHigh];
  }
  // All points are checked before the first is stored, so one bad point leaves the old curve
  // whole.
  for (int i = 0; i < count; ++i) {
    if (!withinLimits(c.args[2 + i], lo, hi)) return ErrorCode::kDataOutOfRange;
  }
  c.inst.channel().setCurve(kind, c.args + 2, count);
  return ErrorCode::kNone;
}
ErrorCode battCurveCount(Context& c) {
  Channel& ch = c.inst.channel();
  for (int k = 0; k < kCurveKinds; ++k) {
    if (k > 0) c.reply += ',';
    c.reply += std::to_string(ch.curvePoints(k));
  }
  return ErrorCode::kNone;
}
ErrorCode timerSet(Context& c) {
  Channel& ch = c.inst.channel();
  switch (asInt(c.args[0])) {
    case kTimerOff:
      ch.setTimer(false);
      break;
    case kTimerOn:
      ch.setTimer(true);
      break;
    default:
      ch.clearTimer();
      break;
  }
  return ErrorCode::kNone;
}
ErrorCode timerQuery(Context& c) {
  c.reply += c.inst.channel().timerOn() ? "ON" : "OFF";
  return ErrorCode::kNone;
}
ErrorCode protClear(Context& c) {
  c.inst.channel().clearProtection();
  return ErrorCode::kNone;
}

// ---- measurement and specification ----

ErrorCode measAll(Context& c) {
  bool sim = c.inst.outputMode() == OutputMode::kBatterySimulator;
  Measurement m = c.inst.channel().measure(sim, c.inst.ambient());
  std::string& r = c.reply;
  r += std::to_string(m.status);
  r += ',';
  // Time in hundredths, rounded down. The small addition makes up for binary fractions: 0.29 * 100
  // comes out just under 29 and would be reported as 28.
  r += std::to_string(static_cast<unsigned long long>(std::floor(m.time * 100.0 + 1e-6)));
  r += ',';
  r += kRunModeTokens[static_cast<int>(m.mode)];
  for (double t : m.temperatures) {
    r += ',';
    r += std::to_string(std::lround(t * 100.0));
  }
  // The two arrays go by the same index: voltage, current and power get three decimals, capacity,
  // work and DCIR four. A new entry needs both arrays and the loop bound changed.
  const double values[] = {m.voltage, m.current, m.power, m.capacity, m.work, m.dcir};
  const int decimals[] = {3, 3, 3, 4, 4, 4};
  for (int i = 0; i < 6; ++i) {
    r += ',';
    r += scpi::formatFixed(values[i], decimals[i]);
  }
  r += ',';
  r += std::to_string(m.alarm);
  for (std::uint32_t e : m.errors) {
    r += ',';
    r += std::to_string(e);
  }
  return ErrorCode::kNone;
}
ErrorCode specQuery(Context& c) {
  c.reply += scpi::formatReal(sourceSpec(c.inst.spec(), c.cmd.arg));
  return ErrorCode::kNone;
}
ErrorCode battSpecAll(Context& c) {
  const SpecLimits& s = c.inst.spec();
  for (int i = 0; i < kBatterySpecCount; ++i) {
    if (i > 0) c.reply += ',';
    c.reply += scpi::formatReal(s.battery[i]);
  }
  return ErrorCode::kNone;
}

// ---- emulator-only commands ----

ErrorCode emulStep(Context& c) {
  c.inst.advance(c.args[0]);
  return ErrorCode::kNone;
}
ErrorCode setWorld(Context& c) {
  const double v = c.args[0];
  // Time scale and ambient belong to the whole instrument, load and state of charge to the
  // selected channel. kWorldTime has no case here: queryWorld() reads the simulated time, and
  // emulStep() is what advances it.
  switch (c.cmd.arg) {
    case kWorldTimeScale:
      c.inst.setTimeScale(v);
      break;
    case kWorldLoad:
      c.inst.channel().setLoad(v);
      break;
    case kWorldAmbient:
      c.inst.setAmbient(v);
      break;
    default:
      c.inst.channel().pack().setSoc(v / 100.0);  // kWorldSoc, in percent
      break;
  }
  return ErrorCode::kNone;
}
ErrorCode queryWorld(Context& c) {
  double v = 0.0;
  switch (c.cmd.arg) {
    case kWorldTime:
      v = c.inst.simulatedTime();
      break;
    case kWorldTimeScale:
      v = c.inst.timeScale();
      break;
    case kWorldLoad:
      v = c.inst.channel().load();
      break;
    case kWorldAmbient:
      v = c.inst.ambient();
      break;
    default:
      v = c.inst.channel().pack().soc() * 100.0;  // kWorldSoc
      break;
  }
  c.reply += scpi::formatReal(v);
  return ErrorCode::kNone;
}
ErrorCode emulPackDefine(Context& c) {
  // Starts from the defaults, not from the pack the channel has, so a key left out goes back to
  // its default.
  PackConfig pack;
  std::string why;
  // Only the kind of fault reaches the client: an unknown key and an unknown word both become
  // -224, and the text in `why` is not passed on.
  switch (definePack(c.text, pack, why)) {
    case PackKeyFault::kNone:
      break;
    case PackKeyFault::kNotANumber:
      return ErrorCode::kDataTypeError;
    case PackKeyFault::kOutOfRange:
      return ErrorCode::kDataOutOfRange;
    default:
      return ErrorCode::kIllegalParameterValue;
  }
  return c.inst.channel().replacePack(pack, c.inst.ambient()) ? ErrorCode::kNone
                                                              : ErrorCode::kSettingsConflict;
}
ErrorCode emulPackQuery(Context& c) {
  const Pack& pack = c.inst.channel().pack();
  // The format comes from the modelled cell, not from the configuration, where it can still be
  // kAuto.
  c.reply += '"' + describePack(pack.config(), pack.cell().format) + '"';
  return ErrorCode::kNone;
}
ErrorCode emulFaultDelay(Context& c) {
  c.inst.armFault(Fault::kDelay, asInt(c.args[0]));
  return ErrorCode::kNone;
}
// The fault of these rows is their `arg`.
ErrorCode emulFault(Context& c) {
  c.inst.armFault(static_cast<Fault>(c.cmd.arg));
  return ErrorCode::kNone;
}
ErrorCode emulFaultQuery(Context& c) {
  // Indexed by Fault, so the names must keep the order of that enum.
  static const char* const kNames[] = {"NONE", "DELAY", "DROP", "CLOSE", "TRUNCATE", "GARBLE", "HANG"};
  c.reply += kNames[static_cast<int>(c.inst.armedFault())];
  return ErrorCode::kNone;
}

}  // namespace handlers
}  // namespace emulator
