#include "commands.h"

#include <array>
#include <cctype>
#include <cmath>

#include "instrument.h"
#include "scpi.h"

namespace emulator {
namespace {

const char* const kSourceTypeTokens[] = {"CCC", "CVC", "CPC", "CCD", "CVD", "CPD", "CVS", "REST", nullptr};
const char* const kOutputStateTokens[] = {"OFF", "ON", "PAUSE", "CONTINUE", nullptr};
const char* const kTimerTokens[] = {"OFF", "ON", "CLEAR", nullptr};
const char* const kRunModeTokens[] = {"STOP", "RUN", "PAUSE"};
const char* const kReplyOne[] = {"1", nullptr};
const char* const kReplyZero[] = {"0", nullptr};
const char* const kReplyVersion[] = {"1999.0", nullptr};

enum OutputStateToken { kOutOff, kOutOn, kOutPause, kOutContinue };
enum TimerToken { kTimerOff, kTimerOn, kTimerClear };

double sourceSpec(const SpecLimits& s, int field) {
  const double values[] = {s.voltageHigh, s.voltageLow, s.current, s.power, s.currentSlew};
  return values[field];
}

int asInt(double v) {
  return static_cast<int>(std::lround(v));
}

// Both ends allowed, with room for the rounding of a decimal text at either end.
bool withinLimits(double v, double lo, double hi) {
  return v >= lo - 1e-9 * std::fmax(1.0, std::fabs(lo)) && v <= hi + 1e-9 * std::fmax(1.0, std::fabs(hi));
}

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
// Registers and instrument-wide numbers: the row's `arg` says which.
enum Register {
  kRegEse,
  kRegSre,
  kRegStb,
  kRegEsrBits,
  kRegErrorCount,
  kRegChannel,
  kRegOutputMode,
  kRegBattOutput
};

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
  c.reply += m == RunMode::kRun ? "ON" : m == RunMode::kPause ? "PAUSE" : "OFF";
  return ErrorCode::kNone;
}
ErrorCode battOutpSet(Context& c) {
  Channel& ch = c.inst.channel();
  auto out = static_cast<BatteryOutput>(asInt(c.args[0]));
  if (out != BatteryOutput::kOff && ch.batteryOutput() == BatteryOutput::kOff && !ch.canStartBattery())
    return ErrorCode::kSettingsConflict;  // no capacity set, or a protection is latched
  ch.setBatteryOutput(out);
  return ErrorCode::kNone;
}
ErrorCode battCurve(Context& c) {
  int kind = asInt(c.args[0]);
  int count = asInt(c.args[1]);
  const SpecLimits& s = c.inst.spec();
  double lo = 0.0, hi = 100.0;
  if (kind == 0) {
    lo = s.voltageLow;
    hi = s.voltageHigh;
  } else if (kind >= 2) {
    lo = s.battery[kBattEsrLow];
    hi = s.battery[kBattEsrHigh];
  }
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
  r += std::to_string(static_cast<unsigned long long>(std::floor(m.time * 100.0 + 1e-6)));
  r += ',';
  r += kRunModeTokens[static_cast<int>(m.mode)];
  for (double t : m.temperatures) {
    r += ',';
    r += std::to_string(std::lround(t * 100.0));
  }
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
ErrorCode emulTime(Context& c) {
  c.reply += scpi::formatReal(c.inst.simulatedTime());
  return ErrorCode::kNone;
}
ErrorCode emulScaleSet(Context& c) {
  c.inst.setTimeScale(c.args[0]);
  return ErrorCode::kNone;
}
ErrorCode emulScaleQuery(Context& c) {
  c.reply += scpi::formatReal(c.inst.timeScale());
  return ErrorCode::kNone;
}
ErrorCode emulLoadSet(Context& c) {
  c.inst.channel().setLoad(c.args[0]);
  return ErrorCode::kNone;
}
ErrorCode emulLoadQuery(Context& c) {
  c.reply += scpi::formatReal(c.inst.channel().load());
  return ErrorCode::kNone;
}
ErrorCode emulAmbientSet(Context& c) {
  c.inst.setAmbient(c.args[0]);
  return ErrorCode::kNone;
}
ErrorCode emulAmbientQuery(Context& c) {
  c.reply += scpi::formatReal(c.inst.ambient());
  return ErrorCode::kNone;
}
ErrorCode emulSocSet(Context& c) {
  c.inst.channel().pack().setSoc(c.args[0] / 100.0);
  return ErrorCode::kNone;
}
ErrorCode emulSocQuery(Context& c) {
  c.reply += scpi::formatReal(c.inst.channel().pack().soc() * 100.0);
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
  static const char* const kNames[] = {"NONE", "DELAY", "DROP", "CLOSE", "TRUNCATE", "GARBLE"};
  c.reply += kNames[static_cast<int>(c.inst.armedFault())];
  return ErrorCode::kNone;
}

constexpr ParamKind kNone = ParamKind::kNone;
constexpr ParamKind kReal = ParamKind::kReal;
constexpr ParamKind kBool = ParamKind::kBool;
constexpr ParamKind kInt = ParamKind::kInt;
constexpr ParamKind kToken = ParamKind::kToken;
constexpr ModeReq kAnyMode = ModeReq::kAny;
constexpr ModeReq kCd = ModeReq::kChargeDischarge;
constexpr ModeReq kSim = ModeReq::kSimulator;

constexpr int slot(Slot s) {
  return static_cast<int>(s);
}

// A setting and its query: the set form checks its range and needs its mode; the query answers in any
// mode, in the setting's own format. Both carry the value *RST gives the setting.
#define KT_SETTING(pattern, kind, mode, s, initial, range, tokens)                        \
  {pattern, kind, range, mode, setSetting, slot(Slot::s), tokens, initial}, {             \
    pattern "?", kind, anyValue(), kAnyMode, querySetting, slot(Slot::s), tokens, initial \
  }

}  // namespace

// For a set row, `kind` is the kind of its parameter; for a query row, the kind of the value it returns
// (queries take no parameters).
constexpr Command kCommands[] = {
    // IEEE 488.2 common commands
    {"*IDN?", kNone, anyValue(), kAnyMode, idn, 0, nullptr},
    {"*RST", kNone, anyValue(), kAnyMode, rst, 0, nullptr},
    {"*CLS", kNone, anyValue(), kAnyMode, cls, 0, nullptr},
    {"*ESE", kInt, fixed(0.0, 255.0), kAnyMode, setRegister, kRegEse, nullptr},
    {"*ESE?", kInt, anyValue(), kAnyMode, queryInteger, kRegEse, nullptr},
    {"*ESR?", kNone, anyValue(), kAnyMode, esrQuery, 0, nullptr},
    {"*SRE", kInt, fixed(0.0, 255.0), kAnyMode, setRegister, kRegSre, nullptr},
    {"*SRE?", kInt, anyValue(), kAnyMode, queryInteger, kRegSre, nullptr},
    {"*STB?", kInt, anyValue(), kAnyMode, queryInteger, kRegStb, nullptr},
    {"*OPC", kNone, anyValue(), kAnyMode, opc, 0, nullptr},
    {"*OPC?", kNone, anyValue(), kAnyMode, replyFixed, 0, kReplyOne},
    {"*WAI", kNone, anyValue(), kAnyMode, nothing, 0, nullptr},
    {"*TST?", kNone, anyValue(), kAnyMode, replyFixed, 0, kReplyZero},
    {"SYSTem:ERRor[:NEXT]?", kNone, anyValue(), kAnyMode, systErr, 0, nullptr},
    {"SYSTem:ERRor:COUNt?", kInt, anyValue(), kAnyMode, queryInteger, kRegErrorCount, nullptr},
    {"SYSTem:VERSion?", kNone, anyValue(), kAnyMode, replyFixed, 0, kReplyVersion},

    // instrument-wide state
    {"CHANnel", kInt, fixed(1.0, kChannelCount), kAnyMode, chanSet, 0, nullptr},
    {"CHANnel?", kInt, anyValue(), kAnyMode, queryInteger, kRegChannel, nullptr},
    {"OUTPut:MODe", kInt, fixed(0.0, 1.0), kAnyMode, outpModSet, 0, nullptr},
    {"OUTPut:MODe?", kInt, anyValue(), kAnyMode, queryInteger, kRegOutputMode, nullptr},

    // charge/discharge settings of the selected channel
    KT_SETTING("SOURce:MODe", kToken, kCd, kSourceType, 0.0, anyValue(), kSourceTypeTokens),
    KT_SETTING("SOURce:VOLTage[:LEVel]", kReal, kCd, kVoltage, 0.0, source(kSpecVoltageLow, kSpecVoltageHigh),
               nullptr),
    KT_SETTING("SOURce:CURRent[:LEVel]", kReal, kCd, kCurrent, 0.0, sourceUpTo(kSpecCurrent), nullptr),
    KT_SETTING("SOURce:POWer[:LEVel]", kReal, kCd, kPower, 0.0, sourceUpTo(kSpecPower), nullptr),
    KT_SETTING("SOURce:TIME:CUTOFF", kReal, kCd, kCutoffTime, 0.0, fixed(0.0, 65535.0), nullptr),
    KT_SETTING("SOURce:VOLTage:CUTOFF", kReal, kCd, kCutoffVoltage, 0.0,
               source(kSpecVoltageLow, kSpecVoltageHigh), nullptr),
    KT_SETTING("SOURce:CURRent:CUTOFF", kReal, kCd, kCutoffCurrent, 0.0, sourceUpTo(kSpecCurrent), nullptr),
    KT_SETTING("SOURce:CURRent:SLEW", kReal, kCd, kCurrentSlew, 10.0, sourceUpTo(kSpecCurrentSlew, 0.001),
               nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:STATe", kBool, kCd, kOvpEnable, 0.0, anyValue(), nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection[:LEVel]", kReal, kCd, kOvpLimit, 0.0,
               source(kSpecVoltageLow, kSpecVoltageHigh), nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:UNDer:STATe", kBool, kCd, kUvpEnable, 0.0, anyValue(), nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:UNDer[:LEVel]", kReal, kCd, kUvpLimit, 0.0,
               source(kSpecVoltageLow, kSpecVoltageHigh), nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:DELTa[:LEVel]", kReal, kCd, kOdvpLimit, 0.0,
               source(kSpecVoltageLow, kSpecVoltageHigh), nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:DELTa:UNDer[:LEVel]", kReal, kCd, kUdvpLimit, 0.0,
               source(kSpecVoltageLow, kSpecVoltageHigh), nullptr),
    KT_SETTING("SOURce:CURRent:PROTection[:LEVel]", kReal, kCd, kOcpLimit, 0.0, sourceUpTo(kSpecCurrent),
               nullptr),
    KT_SETTING("SOURce:CURRent:PROTection:DELTa[:LEVel]", kReal, kCd, kOdcpLimit, 0.0,
               sourceUpTo(kSpecCurrent), nullptr),
    KT_SETTING("SOURce:CURRent:PROTection:DELTa:UNDer[:LEVel]", kReal, kCd, kUdcpLimit, 0.0,
               sourceUpTo(kSpecCurrent), nullptr),
    KT_SETTING("AH:PROTection", kReal, kCd, kOqpLimit, 0.0, fixed(0.0, 1e9), nullptr),

    // run control
    {"OUTPut[:STATe]", kToken, anyValue(), kAnyMode, outpStatSet, 0, kOutputStateTokens},
    {"OUTPut[:STATe]?", kToken, anyValue(), kAnyMode, outpStatQuery, 0, kOutputStateTokens},
    {"PROCedure:TIME:STATe", kToken, anyValue(), kAnyMode, timerSet, 0, kTimerTokens},
    {"PROCedure:TIME:STATe?", kToken, anyValue(), kAnyMode, timerQuery, 0, kTimerTokens},
    {"PROTection:CLEar", kNone, anyValue(), kAnyMode, protClear, 0, nullptr},

    // measurement and specification limits
    {"MEASure:ALL?", kNone, anyValue(), kAnyMode, measAll, 0, nullptr},
    {"SPECification:VOLTage:HIGH?", kReal, anyValue(), kAnyMode, specQuery, kSpecVoltageHigh, nullptr},
    {"SPECification:VOLTage:LOW?", kReal, anyValue(), kAnyMode, specQuery, kSpecVoltageLow, nullptr},
    {"SPECification:CURRent?", kReal, anyValue(), kAnyMode, specQuery, kSpecCurrent, nullptr},
    {"SPECification:POWer?", kReal, anyValue(), kAnyMode, specQuery, kSpecPower, nullptr},
    {"SPECification:CURRent:SLEW?", kReal, anyValue(), kAnyMode, specQuery, kSpecCurrentSlew, nullptr},
    {"BATTery:SPECification:ALL?", kNone, anyValue(), kAnyMode, battSpecAll, 0, nullptr},

    // battery simulator settings of the selected channel
    KT_SETTING("BATTery:INITial", kInt, kSim, kBattInitialMode, 0.0, fixed(0.0, 1.0), nullptr),
    KT_SETTING("BATTery:INITial:CAPacity", kReal, kSim, kBattInitialCapacity, 0.0, fixed(0.0, 100.0),
               nullptr),
    KT_SETTING("BATTery:INITial:VOLTage", kReal, kSim, kBattInitialVoltage, 0.0,
               battery(kBattVoltageLow, kBattVoltageHigh), nullptr),
    KT_SETTING("BATTery:CAPacity", kReal, kSim, kBattTotalCapacity, 0.0, fixed(0.0, 9999.99), nullptr),
    KT_SETTING("BATTery:OCP", kReal, kSim, kBattOcp, 0.0, batteryUpTo(kBattCurrentHigh), nullptr),
    KT_SETTING("BATTery:ESR", kReal, kSim, kBattEsr, 1.0, battery(kBattEsrLow, kBattEsrHigh), nullptr),
    KT_SETTING("BATTery:BCH", kReal, kSim, kBattBch, 100.0, fixed(0.0, 100.0), nullptr),
    KT_SETTING("BATTery:BCL", kReal, kSim, kBattBcl, 0.0, fixed(0.0, 100.0), nullptr),
    KT_SETTING("BATTery:BVH", kReal, kSim, kBattBvh, 0.0, battery(kBattBvhLow, kBattBvhHigh), nullptr),
    KT_SETTING("BATTery:BVL", kReal, kSim, kBattBvl, 0.0, battery(kBattBvlLow, kBattBvlHigh), nullptr),
    KT_SETTING("BATTery:VH", kReal, kSim, kBattVh, 0.0, battery(kBattVhLow, kBattVhHigh), nullptr),
    KT_SETTING("BATTery:VL", kReal, kSim, kBattVl, 0.0, battery(kBattVlLow, kBattVlHigh), nullptr),
    KT_SETTING("BATTery:EFFCHG", kReal, kSim, kBattEffChg, 100.0, fixed(0.0, 100.0), nullptr),
    KT_SETTING("BATTery:EFFDSG", kReal, kSim, kBattEffDsg, 100.0, fixed(0.0, 100.0), nullptr),
    KT_SETTING("BATTery:BOH", kReal, kSim, kBattBoh, 100.0, fixed(0.0, 100.0), nullptr),
    KT_SETTING("BATTery:BOL", kReal, kSim, kBattBol, 0.0, fixed(0.0, 100.0), nullptr),
    KT_SETTING("BATTery:VOH", kReal, kSim, kBattVoh, 0.0, battery(kBattVohLow, kBattVohHigh), nullptr),
    KT_SETTING("BATTery:VOLP", kReal, kSim, kBattVolp, 0.0, battery(kBattVolLow, kBattVolHigh), nullptr),
    KT_SETTING("BATTery:VOLTage:SLEW", kReal, kSim, kBattVoltSlew, 170.0,
               battery(kBattVoltageSlewLow, kBattVoltageSlewHigh), nullptr),
    KT_SETTING("BATTery:PARAmeter", kInt, kSim, kBattParameterType, 0.0, fixed(0.0, 1.0), nullptr),
    {"BATTery:OUTPut", kInt, fixed(0.0, 2.0), kSim, battOutpSet, 0, nullptr},
    {"BATTery:OUTPut?", kInt, anyValue(), kAnyMode, queryInteger, kRegBattOutput, nullptr},
    {"BATTery:CURVe", ParamKind::kCurve, anyValue(), kSim, battCurve, 0, nullptr},
    {"BATTery:CURVe:COUNt?", kNone, anyValue(), kAnyMode, battCurveCount, 0, nullptr},

    // emulator-only: simulated time, the world around the channels, fault injection
    {"EMULator:STEP", kReal, fixed(0.0, 1e7), kAnyMode, emulStep, 0, nullptr},
    {"EMULator:TIME?", kReal, anyValue(), kAnyMode, emulTime, 0, nullptr},
    {"EMULator:TIME:SCALe", kReal, fixed(0.0, 1e6), kAnyMode, emulScaleSet, 0, nullptr},
    {"EMULator:TIME:SCALe?", kReal, anyValue(), kAnyMode, emulScaleQuery, 0, nullptr},
    {"EMULator:LOAD", kReal, plusMinusSource(kSpecCurrent), kAnyMode, emulLoadSet, 0, nullptr},
    {"EMULator:LOAD?", kReal, anyValue(), kAnyMode, emulLoadQuery, 0, nullptr},
    {"EMULator:AMBient", kReal, fixed(-40.0, 125.0), kAnyMode, emulAmbientSet, 0, nullptr},
    {"EMULator:AMBient?", kReal, anyValue(), kAnyMode, emulAmbientQuery, 0, nullptr},
    {"EMULator:PACK:SOC", kReal, fixed(0.0, 100.0), kCd, emulSocSet, 0, nullptr},
    {"EMULator:PACK:SOC?", kReal, anyValue(), kAnyMode, emulSocQuery, 0, nullptr},
    {"EMULator:FAULt:DELay", kInt, fixed(0.0, 60000.0), kAnyMode, emulFaultDelay, 0, nullptr},
    {"EMULator:FAULt:DROP", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kDrop), nullptr},
    {"EMULator:FAULt:CLOSe", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kClose),
     nullptr},
    {"EMULator:FAULt:TRUNcate", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kTruncate),
     nullptr},
    {"EMULator:FAULt:GARBle", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kGarble),
     nullptr},
    {"EMULator:FAULt:CLEar", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kNone), nullptr},
    {"EMULator:FAULt?", kNone, anyValue(), kAnyMode, emulFaultQuery, 0, nullptr},
    {"EMULator:ESR", kInt, fixed(0.0, 255.0), kAnyMode, setRegister, kRegEsrBits, nullptr},
};
const int kCommandCount = static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0]));

#undef KT_SETTING

const Command* findCommand(std::string_view header, bool query) {
  if (header.empty()) return nullptr;
  // Every form of a pattern starts with its first letter, which rules out most rows cheaply.
  char first = static_cast<char>(std::toupper(static_cast<unsigned char>(header[0])));
  for (const Command& c : kCommands) {
    if (c.pattern[0] != first || scpi::isQueryPattern(c.pattern) != query) continue;
    if (scpi::matches(c.pattern, header)) return &c;
  }
  return nullptr;
}

namespace {

// The defaults of the setting rows, by slot, and how many set rows each slot has.
struct SettingDefaults {
  std::array<double, kSlotCount> values{};
  int rows[kSlotCount]{};
};

constexpr SettingDefaults defaultsOf(const Command* rows, int count) {
  SettingDefaults d;
  for (int i = 0; i < count; ++i) {
    if (rows[i].handler != setSetting) continue;
    d.values[rows[i].arg] = rows[i].initial;
    ++d.rows[rows[i].arg];
  }
  return d;
}

constexpr SettingDefaults kDefaults = defaultsOf(kCommands, sizeof(kCommands) / sizeof(kCommands[0]));

constexpr bool everySlotHasOneSetRow() {
  for (int n : kDefaults.rows) {
    if (n != 1) return false;
  }
  return true;
}
static_assert(everySlotHasOneSetRow(), "every channel setting needs exactly one KT_SETTING row");

}  // namespace

const std::array<double, kSlotCount> kSettingDefaults = kDefaults.values;

bool rangeLimits(const Range& r, const Instrument& inst, double& lo, double& hi) {
  const SpecLimits& s = inst.spec();
  lo = r.lo;
  hi = r.hi;
  switch (r.from) {
    case Bound::kNone:
      return false;
    case Bound::kFixed:
      break;
    case Bound::kSource:
      hi = sourceSpec(s, r.hiField);
      if (r.loField >= 0) lo = sourceSpec(s, r.loField);
      break;
    case Bound::kBattery:
      hi = s.battery[r.hiField];
      if (r.loField >= 0) lo = s.battery[r.loField];
      break;
    case Bound::kSymmetric:
      hi = sourceSpec(s, r.hiField);
      lo = -hi;
      break;
  }
  return true;
}

namespace {

// Splits program data at commas outside double-quoted strings; false when there are more than `max`.
bool splitParams(std::string_view text, std::string_view* out, int max, int& count) {
  count = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i == text.size() || (text[i] == ',' && !quoted)) {
      if (count == max) return false;
      out[count++] = scpi::trim(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return true;
}

ErrorCode parseArgs(const Command& cmd, const Instrument& inst, std::string_view data, Context& ctx) {
  std::string_view parts[kMaxArgs + 1];
  int n = 0;
  if (!data.empty() && !splitParams(data, parts, kMaxArgs + 1, n)) return ErrorCode::kParameterNotAllowed;
  for (int i = 0; i < n; ++i) {
    if (parts[i].empty()) return ErrorCode::kSyntaxError;
  }
  bool query = scpi::isQueryPattern(cmd.pattern);
  if (query || cmd.kind == ParamKind::kNone)
    return n == 0 ? ErrorCode::kNone : ErrorCode::kParameterNotAllowed;
  if (cmd.kind == ParamKind::kCurve) {
    if (n < 2) return ErrorCode::kMissingParameter;
    for (int i = 0; i < n; ++i) {
      if (!scpi::parseNumber(parts[i], ctx.args[i])) return ErrorCode::kDataTypeError;
    }
    // Kind and count are whole numbers, range-checked as the real numbers they were read as: narrowing
    // first would take 4294967297 for 1.
    const double kind = std::round(ctx.args[0]);
    const double count = std::round(ctx.args[1]);
    if (kind < 0 || kind >= kCurveKinds || count < 1 || count > kMaxCurvePoints)
      return ErrorCode::kDataOutOfRange;
    ctx.args[0] = kind;
    ctx.args[1] = count;
    if (n - 2 < count) return ErrorCode::kMissingParameter;
    if (n - 2 > count) return ErrorCode::kParameterNotAllowed;
    ctx.argCount = n;
    return ErrorCode::kNone;
  }
  if (n == 0) return ErrorCode::kMissingParameter;
  if (n > 1) return ErrorCode::kParameterNotAllowed;
  double& v = ctx.args[0];
  ctx.argCount = 1;
  switch (cmd.kind) {
    case ParamKind::kBool: {
      bool b = false;
      if (!scpi::parseBoolean(parts[0], b)) return ErrorCode::kDataTypeError;
      v = b ? 1.0 : 0.0;
      return ErrorCode::kNone;
    }
    case ParamKind::kToken:
      for (int i = 0; cmd.tokens[i] != nullptr; ++i) {
        if (scpi::equalsNoCase(parts[0], cmd.tokens[i])) {
          v = i;
          return ErrorCode::kNone;
        }
      }
      return scpi::parseNumber(parts[0], v) ? ErrorCode::kDataTypeError : ErrorCode::kIllegalParameterValue;
    default:
      break;
  }
  if (!scpi::parseNumber(parts[0], v)) return ErrorCode::kDataTypeError;
  if (cmd.kind == ParamKind::kInt) v = std::round(v);
  double lo = 0, hi = 0;
  if (rangeLimits(cmd.range, inst, lo, hi)) {
    if (!withinLimits(v, lo, hi)) return ErrorCode::kDataOutOfRange;
  }
  return ErrorCode::kNone;
}

bool modeAllows(ModeReq req, OutputMode mode) {
  return req == ModeReq::kAny || (req == ModeReq::kChargeDischarge) == (mode == OutputMode::kChargeDischarge);
}

}  // namespace

void executeUnit(Instrument& inst, std::string_view unit, LineState& line) {
  std::string& previousPath = line.path;
  unit = scpi::trim(unit);
  if (unit.empty()) return;
  size_t split = unit.find_first_of(" \t");
  std::string_view header = unit.substr(0, split);
  std::string_view data =
      split == std::string_view::npos ? std::string_view() : scpi::trim(unit.substr(split));
  bool query = !header.empty() && header.back() == '?';
  if (query) header.remove_suffix(1);
  bool absolute = !header.empty() && header.front() == ':';
  if (absolute) header.remove_prefix(1);
  if (!scpi::validHeader(header)) {
    inst.pushError(ErrorCode::kSyntaxError);
    return;
  }
  const Command* cmd = findCommand(header, query);
  std::string resolved(header);
  bool common = header.front() == '*';
  if (cmd == nullptr && !absolute && !common && !previousPath.empty() &&
      previousPath.size() + header.size() < scpi::kMaxHeader) {
    // A unit after ';' may name a sibling of the previous command.
    resolved = previousPath + ":" + std::string(header);
    cmd = findCommand(resolved, query);
  }
  if (cmd == nullptr) {
    inst.pushError(ErrorCode::kUndefinedHeader);
    return;
  }
  if (!common) {
    size_t last = resolved.rfind(':');
    previousPath = last == std::string::npos ? std::string() : resolved.substr(0, last);
  }
  std::string piece;
  Context ctx{inst, *cmd, {}, 0, piece};
  ErrorCode e = parseArgs(*cmd, inst, data, ctx);
  if (e == ErrorCode::kNone && !modeAllows(cmd->mode, inst.outputMode())) e = ErrorCode::kSettingsConflict;
  if (e == ErrorCode::kNone) e = cmd->handler(ctx);
  if (e != ErrorCode::kNone) {
    inst.pushError(e);
    return;
  }
  if (query) {
    if (line.answered) line.reply += ';';
    line.reply += piece;
    line.answered = true;
    // Injected faults spare the emulator's own queries, so a test can arm one and check it is armed.
    if (std::string_view(cmd->pattern).compare(0, 4, "EMUL") != 0) line.faultable = true;
  }
}

}  // namespace emulator
