#include "commands.h"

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

// Indices of the five source limits answered by the SPEC queries.
enum SpecField { kSpecVoltageHigh, kSpecVoltageLow, kSpecCurrent, kSpecPower, kSpecCurrentSlew };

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
// mode, in the setting's own format.
#define KT_SETTING(pattern, kind, range, mode, s, tokens)                         \
  {pattern, kind, Range::range, mode, setSetting, slot(Slot::s), tokens}, {       \
    pattern "?", kind, Range::kAny, kAnyMode, querySetting, slot(Slot::s), tokens \
  }

}  // namespace

// For a set row, `kind` is the kind of its parameter; for a query row, the kind of the value it returns
// (queries take no parameters).
const Command kCommands[] = {
    // IEEE 488.2 common commands
    {"*IDN?", kNone, Range::kAny, kAnyMode, idn, 0, nullptr},
    {"*RST", kNone, Range::kAny, kAnyMode, rst, 0, nullptr},
    {"*CLS", kNone, Range::kAny, kAnyMode, cls, 0, nullptr},
    {"*ESE", kInt, Range::kRegister, kAnyMode, setRegister, kRegEse, nullptr},
    {"*ESE?", kInt, Range::kAny, kAnyMode, queryInteger, kRegEse, nullptr},
    {"*ESR?", kNone, Range::kAny, kAnyMode, esrQuery, 0, nullptr},
    {"*SRE", kInt, Range::kRegister, kAnyMode, setRegister, kRegSre, nullptr},
    {"*SRE?", kInt, Range::kAny, kAnyMode, queryInteger, kRegSre, nullptr},
    {"*STB?", kInt, Range::kAny, kAnyMode, queryInteger, kRegStb, nullptr},
    {"*OPC", kNone, Range::kAny, kAnyMode, opc, 0, nullptr},
    {"*OPC?", kNone, Range::kAny, kAnyMode, replyFixed, 0, kReplyOne},
    {"*WAI", kNone, Range::kAny, kAnyMode, nothing, 0, nullptr},
    {"*TST?", kNone, Range::kAny, kAnyMode, replyFixed, 0, kReplyZero},
    {"SYSTem:ERRor[:NEXT]?", kNone, Range::kAny, kAnyMode, systErr, 0, nullptr},
    {"SYSTem:ERRor:COUNt?", kInt, Range::kAny, kAnyMode, queryInteger, kRegErrorCount, nullptr},
    {"SYSTem:VERSion?", kNone, Range::kAny, kAnyMode, replyFixed, 0, kReplyVersion},

    // instrument-wide state
    {"CHANnel", kInt, Range::kChannel, kAnyMode, chanSet, 0, nullptr},
    {"CHANnel?", kInt, Range::kAny, kAnyMode, queryInteger, kRegChannel, nullptr},
    {"OUTPut:MODe", kInt, Range::kBinary, kAnyMode, outpModSet, 0, nullptr},
    {"OUTPut:MODe?", kInt, Range::kAny, kAnyMode, queryInteger, kRegOutputMode, nullptr},

    // charge/discharge settings of the selected channel
    KT_SETTING("SOURce:MODe", kToken, kAny, kCd, kSourceType, kSourceTypeTokens),
    KT_SETTING("SOURce:VOLTage[:LEVel]", kReal, kVoltage, kCd, kVoltage, nullptr),
    KT_SETTING("SOURce:CURRent[:LEVel]", kReal, kCurrent, kCd, kCurrent, nullptr),
    KT_SETTING("SOURce:POWer[:LEVel]", kReal, kPower, kCd, kPower, nullptr),
    KT_SETTING("SOURce:TIME:CUTOFF", kReal, kCutoffTime, kCd, kCutoffTime, nullptr),
    KT_SETTING("SOURce:VOLTage:CUTOFF", kReal, kVoltage, kCd, kCutoffVoltage, nullptr),
    KT_SETTING("SOURce:CURRent:CUTOFF", kReal, kCurrent, kCd, kCutoffCurrent, nullptr),
    KT_SETTING("SOURce:CURRent:SLEW", kReal, kCurrentSlew, kCd, kCurrentSlew, nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:STATe", kBool, kAny, kCd, kOvpEnable, nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection[:LEVel]", kReal, kVoltage, kCd, kOvpLimit, nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:UNDer:STATe", kBool, kAny, kCd, kUvpEnable, nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:UNDer[:LEVel]", kReal, kVoltage, kCd, kUvpLimit, nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:DELTa[:LEVel]", kReal, kVoltage, kCd, kOdvpLimit, nullptr),
    KT_SETTING("SOURce:VOLTage:PROTection:DELTa:UNDer[:LEVel]", kReal, kVoltage, kCd, kUdvpLimit, nullptr),
    KT_SETTING("SOURce:CURRent:PROTection[:LEVel]", kReal, kCurrent, kCd, kOcpLimit, nullptr),
    KT_SETTING("SOURce:CURRent:PROTection:DELTa[:LEVel]", kReal, kCurrent, kCd, kOdcpLimit, nullptr),
    KT_SETTING("SOURce:CURRent:PROTection:DELTa:UNDer[:LEVel]", kReal, kCurrent, kCd, kUdcpLimit, nullptr),
    KT_SETTING("AH:PROTection", kReal, kNonNegative, kCd, kOqpLimit, nullptr),

    // run control
    {"OUTPut[:STATe]", kToken, Range::kAny, kAnyMode, outpStatSet, 0, kOutputStateTokens},
    {"OUTPut[:STATe]?", kToken, Range::kAny, kAnyMode, outpStatQuery, 0, kOutputStateTokens},
    {"PROCedure:TIME:STATe", kToken, Range::kAny, kAnyMode, timerSet, 0, kTimerTokens},
    {"PROCedure:TIME:STATe?", kToken, Range::kAny, kAnyMode, timerQuery, 0, kTimerTokens},
    {"PROTection:CLEar", kNone, Range::kAny, kAnyMode, protClear, 0, nullptr},

    // measurement and specification limits
    {"MEASure:ALL?", kNone, Range::kAny, kAnyMode, measAll, 0, nullptr},
    {"SPECification:VOLTage:HIGH?", kReal, Range::kAny, kAnyMode, specQuery, kSpecVoltageHigh, nullptr},
    {"SPECification:VOLTage:LOW?", kReal, Range::kAny, kAnyMode, specQuery, kSpecVoltageLow, nullptr},
    {"SPECification:CURRent?", kReal, Range::kAny, kAnyMode, specQuery, kSpecCurrent, nullptr},
    {"SPECification:POWer?", kReal, Range::kAny, kAnyMode, specQuery, kSpecPower, nullptr},
    {"SPECification:CURRent:SLEW?", kReal, Range::kAny, kAnyMode, specQuery, kSpecCurrentSlew, nullptr},
    {"BATTery:SPECification:ALL?", kNone, Range::kAny, kAnyMode, battSpecAll, 0, nullptr},

    // battery simulator settings of the selected channel
    KT_SETTING("BATTery:INITial", kInt, kBinary, kSim, kBattInitialMode, nullptr),
    KT_SETTING("BATTery:INITial:CAPacity", kReal, kPercent, kSim, kBattInitialCapacity, nullptr),
    KT_SETTING("BATTery:INITial:VOLTage", kReal, kBattVoltage, kSim, kBattInitialVoltage, nullptr),
    KT_SETTING("BATTery:CAPacity", kReal, kBattCapacity, kSim, kBattTotalCapacity, nullptr),
    KT_SETTING("BATTery:OCP", kReal, kBattCurrent, kSim, kBattOcp, nullptr),
    KT_SETTING("BATTery:ESR", kReal, kBattEsr, kSim, kBattEsr, nullptr),
    KT_SETTING("BATTery:BCH", kReal, kPercent, kSim, kBattBch, nullptr),
    KT_SETTING("BATTery:BCL", kReal, kPercent, kSim, kBattBcl, nullptr),
    KT_SETTING("BATTery:BVH", kReal, kBattBvh, kSim, kBattBvh, nullptr),
    KT_SETTING("BATTery:BVL", kReal, kBattBvl, kSim, kBattBvl, nullptr),
    KT_SETTING("BATTery:VH", kReal, kBattVh, kSim, kBattVh, nullptr),
    KT_SETTING("BATTery:VL", kReal, kBattVl, kSim, kBattVl, nullptr),
    KT_SETTING("BATTery:EFFCHG", kReal, kPercent, kSim, kBattEffChg, nullptr),
    KT_SETTING("BATTery:EFFDSG", kReal, kPercent, kSim, kBattEffDsg, nullptr),
    KT_SETTING("BATTery:BOH", kReal, kPercent, kSim, kBattBoh, nullptr),
    KT_SETTING("BATTery:BOL", kReal, kPercent, kSim, kBattBol, nullptr),
    KT_SETTING("BATTery:VOH", kReal, kBattVoh, kSim, kBattVoh, nullptr),
    KT_SETTING("BATTery:VOLP", kReal, kBattVol, kSim, kBattVolp, nullptr),
    KT_SETTING("BATTery:VOLTage:SLEW", kReal, kBattVoltageSlew, kSim, kBattVoltSlew, nullptr),
    KT_SETTING("BATTery:PARAmeter", kInt, kBinary, kSim, kBattParameterType, nullptr),
    {"BATTery:OUTPut", kInt, Range::kBattOutput, kSim, battOutpSet, 0, nullptr},
    {"BATTery:OUTPut?", kInt, Range::kAny, kAnyMode, queryInteger, kRegBattOutput, nullptr},
    {"BATTery:CURVe", ParamKind::kCurve, Range::kAny, kSim, battCurve, 0, nullptr},
    {"BATTery:CURVe:COUNt?", kNone, Range::kAny, kAnyMode, battCurveCount, 0, nullptr},

    // emulator-only: simulated time, the world around the channels, fault injection
    {"EMULator:STEP", kReal, Range::kStepSeconds, kAnyMode, emulStep, 0, nullptr},
    {"EMULator:TIME?", kReal, Range::kAny, kAnyMode, emulTime, 0, nullptr},
    {"EMULator:TIME:SCALe", kReal, Range::kTimeScale, kAnyMode, emulScaleSet, 0, nullptr},
    {"EMULator:TIME:SCALe?", kReal, Range::kAny, kAnyMode, emulScaleQuery, 0, nullptr},
    {"EMULator:LOAD", kReal, Range::kLoad, kAnyMode, emulLoadSet, 0, nullptr},
    {"EMULator:LOAD?", kReal, Range::kAny, kAnyMode, emulLoadQuery, 0, nullptr},
    {"EMULator:AMBient", kReal, Range::kTemperature, kAnyMode, emulAmbientSet, 0, nullptr},
    {"EMULator:AMBient?", kReal, Range::kAny, kAnyMode, emulAmbientQuery, 0, nullptr},
    {"EMULator:PACK:SOC", kReal, Range::kPercent, kCd, emulSocSet, 0, nullptr},
    {"EMULator:PACK:SOC?", kReal, Range::kAny, kAnyMode, emulSocQuery, 0, nullptr},
    {"EMULator:FAULt:DELay", kInt, Range::kDelayMs, kAnyMode, emulFaultDelay, 0, nullptr},
    {"EMULator:FAULt:DROP", kNone, Range::kAny, kAnyMode, emulFault, static_cast<int>(Fault::kDrop), nullptr},
    {"EMULator:FAULt:CLOSe", kNone, Range::kAny, kAnyMode, emulFault, static_cast<int>(Fault::kClose),
     nullptr},
    {"EMULator:FAULt:TRUNcate", kNone, Range::kAny, kAnyMode, emulFault, static_cast<int>(Fault::kTruncate),
     nullptr},
    {"EMULator:FAULt:GARBle", kNone, Range::kAny, kAnyMode, emulFault, static_cast<int>(Fault::kGarble),
     nullptr},
    {"EMULator:FAULt:CLEar", kNone, Range::kAny, kAnyMode, emulFault, static_cast<int>(Fault::kNone),
     nullptr},
    {"EMULator:FAULt?", kNone, Range::kAny, kAnyMode, emulFaultQuery, 0, nullptr},
    {"EMULator:ESR", kInt, Range::kRegister, kAnyMode, setRegister, kRegEsrBits, nullptr},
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

// Where a range takes its ends from: fixed numbers, the source limits (SPEC:*?), the battery limits
// (BATT:SPEC:ALL? fields), or plus and minus one source limit. An index of -1 takes `lo` as it stands.
enum class From { kFixed, kSource, kBattery, kSymmetric };

struct RangeRow {
  Range range;
  From from;
  double lo;
  double hi;
  int hiIndex;
  int loIndex;
};

const RangeRow kRanges[] = {
    {Range::kVoltage, From::kSource, 0.0, 0.0, kSpecVoltageHigh, kSpecVoltageLow},
    {Range::kCurrent, From::kSource, 0.0, 0.0, kSpecCurrent, -1},
    {Range::kPower, From::kSource, 0.0, 0.0, kSpecPower, -1},
    {Range::kCurrentSlew, From::kSource, 0.001, 0.0, kSpecCurrentSlew, -1},
    {Range::kCutoffTime, From::kFixed, 0.0, 65535.0, -1, -1},
    {Range::kNonNegative, From::kFixed, 0.0, 1e9, -1, -1},
    {Range::kPercent, From::kFixed, 0.0, 100.0, -1, -1},
    {Range::kBattCapacity, From::kFixed, 0.0, 9999.99, -1, -1},
    {Range::kBattVoltage, From::kBattery, 0.0, 0.0, kBattVoltageHigh, kBattVoltageLow},
    {Range::kBattCurrent, From::kBattery, 0.0, 0.0, kBattCurrentHigh, -1},
    {Range::kBattEsr, From::kBattery, 0.0, 0.0, kBattEsrHigh, kBattEsrLow},
    {Range::kBattBvh, From::kBattery, 0.0, 0.0, kBattBvhHigh, kBattBvhLow},
    {Range::kBattBvl, From::kBattery, 0.0, 0.0, kBattBvlHigh, kBattBvlLow},
    {Range::kBattVh, From::kBattery, 0.0, 0.0, kBattVhHigh, kBattVhLow},
    {Range::kBattVl, From::kBattery, 0.0, 0.0, kBattVlHigh, kBattVlLow},
    {Range::kBattVoh, From::kBattery, 0.0, 0.0, kBattVohHigh, kBattVohLow},
    {Range::kBattVol, From::kBattery, 0.0, 0.0, kBattVolHigh, kBattVolLow},
    {Range::kBattVoltageSlew, From::kBattery, 0.0, 0.0, kBattVoltageSlewHigh, kBattVoltageSlewLow},
    {Range::kChannel, From::kFixed, 1.0, kChannelCount, -1, -1},
    {Range::kBinary, From::kFixed, 0.0, 1.0, -1, -1},
    {Range::kBattOutput, From::kFixed, 0.0, 2.0, -1, -1},
    {Range::kRegister, From::kFixed, 0.0, 255.0, -1, -1},
    {Range::kStepSeconds, From::kFixed, 0.0, 1e7, -1, -1},
    {Range::kLoad, From::kSymmetric, 0.0, 0.0, kSpecCurrent, -1},
    {Range::kDelayMs, From::kFixed, 0.0, 60000.0, -1, -1},
    {Range::kTimeScale, From::kFixed, 0.0, 1e6, -1, -1},
    {Range::kTemperature, From::kFixed, -40.0, 125.0, -1, -1},
};

}  // namespace

bool rangeLimits(Range r, const Instrument& inst, double& lo, double& hi) {
  const SpecLimits& s = inst.spec();
  for (const RangeRow& row : kRanges) {
    if (row.range != r) continue;
    lo = row.lo;
    hi = row.hi;
    switch (row.from) {
      case From::kFixed:
        break;
      case From::kSource:
        hi = sourceSpec(s, row.hiIndex);
        if (row.loIndex >= 0) lo = sourceSpec(s, row.loIndex);
        break;
      case From::kBattery:
        hi = s.battery[row.hiIndex];
        if (row.loIndex >= 0) lo = s.battery[row.loIndex];
        break;
      case From::kSymmetric:
        hi = sourceSpec(s, row.hiIndex);
        lo = -hi;
        break;
    }
    return true;
  }
  return false;  // kAny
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
