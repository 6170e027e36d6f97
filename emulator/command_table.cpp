/*
 * Holds the command set as one constant table and derives two things from it: the lookup from a
 * received header to its row, and the reset value of each channel setting. findCommand() scans the
 * rows in order and returns the matching one, whose kind, range, mode and handler tell the caller
 * how to carry it out. The reset values are gathered by slot during compilation from the rows
 * marked `resets`, and the build stops unless each slot has exactly one such row. A new setting
 * therefore needs a Slot and a KT_SETTING row, and no separate list of defaults.
 */
#include "command_table.h"

#include <array>
#include <cctype>

#include "handlers.h"
#include "instrument.h"
#include "scpi.h"

namespace emulator {
namespace {

using namespace handlers;

// Short names for the kinds that many rows use; the curve and string kinds are spelled out in
// their few rows.
constexpr ParamKind kNone = ParamKind::kNone;
constexpr ParamKind kReal = ParamKind::kReal;
constexpr ParamKind kBool = ParamKind::kBool;
constexpr ParamKind kInt = ParamKind::kInt;
constexpr ParamKind kToken = ParamKind::kToken;
// Every query row carries this mode, so state can be read without switching the output mode first.
constexpr ModeReq kAnyMode = ModeReq::kAny;
// Besides the source settings, the rows that change the pack's charge or replace its definition
// need this mode.
constexpr ModeReq kCd = ModeReq::kChargeDischarge;
// Needed by the rows that change the simulated battery: its settings, its output and its curves.
constexpr ModeReq kSim = ModeReq::kSimulator;

// Command::arg is a plain int because other rows keep register or limit indices in it, and a
// scoped enum does not convert by itself. It must be constexpr, since the table it fills is a
// compile-time constant.
constexpr int slot(Slot s) {
  return static_cast<int>(s);
}

// A setting and its query: the set form checks its range and needs its mode; the query answers in any
// mode, in the setting's own format. Both carry the value *RST gives the setting.
#define KT_SETTING(pattern, kind, mode, s, initial, range, tokens)                        \
  {pattern, kind, range, mode, setSetting, slot(Slot::s), tokens, initial, true}, {       \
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
    {"EMULator:TIME?", kReal, anyValue(), kAnyMode, queryWorld, kWorldTime, nullptr},
    {"EMULator:TIME:SCALe", kReal, fixed(0.0, 1e6), kAnyMode, setWorld, kWorldTimeScale, nullptr},
    {"EMULator:TIME:SCALe?", kReal, anyValue(), kAnyMode, queryWorld, kWorldTimeScale, nullptr},
    {"EMULator:LOAD", kReal, plusMinusSource(kSpecCurrent), kAnyMode, setWorld, kWorldLoad, nullptr},
    {"EMULator:LOAD?", kReal, anyValue(), kAnyMode, queryWorld, kWorldLoad, nullptr},
    {"EMULator:AMBient", kReal, fixed(-40.0, 125.0), kAnyMode, setWorld, kWorldAmbient, nullptr},
    {"EMULator:AMBient?", kReal, anyValue(), kAnyMode, queryWorld, kWorldAmbient, nullptr},
    {"EMULator:PACK:SOC", kReal, fixed(0.0, 100.0), kCd, setWorld, kWorldSoc, nullptr},
    {"EMULator:PACK:SOC?", kReal, anyValue(), kAnyMode, queryWorld, kWorldSoc, nullptr},
    {"EMULator:PACK:DEFine", ParamKind::kString, anyValue(), kCd, emulPackDefine, 0, nullptr},
    {"EMULator:PACK:DEFine?", ParamKind::kString, anyValue(), kAnyMode, emulPackQuery, 0, nullptr},
    {"EMULator:FAULt:DELay", kInt, fixed(0.0, 60000.0), kAnyMode, emulFaultDelay, 0, nullptr},
    {"EMULator:FAULt:DROP", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kDrop), nullptr},
    {"EMULator:FAULt:CLOSe", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kClose),
     nullptr},
    {"EMULator:FAULt:TRUNcate", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kTruncate),
     nullptr},
    {"EMULator:FAULt:GARBle", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kGarble),
     nullptr},
    {"EMULator:FAULt:HANG", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kHang), nullptr},
    {"EMULator:FAULt:CLEar", kNone, anyValue(), kAnyMode, emulFault, static_cast<int>(Fault::kNone), nullptr},
    {"EMULator:FAULt?", kNone, anyValue(), kAnyMode, emulFaultQuery, 0, nullptr},
    {"EMULator:ESR", kInt, fixed(0.0, 255.0), kAnyMode, setRegister, kRegEsrBits, nullptr},
};
// Taken from the array itself, so adding or removing a row needs no other change.
const int kCommandCount = static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0]));

#undef KT_SETTING

// Returns null when no row matches. A returned pointer refers to the static table, so it stays
// valid for the whole run and must not be freed.
const Command* findCommand(std::string_view header, bool query) {
  // This has to come first, because reading header[0] of an empty view is undefined.
  if (header.empty()) return nullptr;
  // Every form of a pattern starts with its first letter, which rules out most rows cheaply.
  char first = static_cast<char>(std::toupper(static_cast<unsigned char>(header[0])));
  // Rows are tried from the top and the first match wins, so if two patterns could accept the same
  // header, the upper row would hide the lower one.
  for (const Command& c : kCommands) {
    // The letter test is exact, so a pattern has to begin with a capital letter or `*`; one
    // beginning with an optional part in brackets would be passed over. For "sour:volt" it leaves
    // the SYSTem, SOURce and SPECification rows. The query test then separates pairs that differ
    // only in the question mark, such as CHANnel and CHANnel?.
    if (c.pattern[0] != first || scpi::isQueryPattern(c.pattern) != query) continue;
    // The full pattern comparison runs last, on the few rows that pass both cheap tests.
    if (scpi::matches(c.pattern, header)) return &c;
  }
  return nullptr;
}

namespace {

// The defaults of the setting rows, by slot, and how many set rows each slot has.
struct SettingDefaults {
  // Both arrays start at zero. A slot without a row would therefore read as a default of 0, which
  // looks like a real value; the counts below are what reveal it.
  std::array<double, kSlotCount> values{};
  // Used only by the compile-time check; the program itself needs just the values.
  int rows[kSlotCount]{};
};

// Runs during compilation, where an `arg` outside the slot arrays is a compile error and not a
// stray write.
constexpr SettingDefaults defaultsOf(const Command* rows, int count) {
  SettingDefaults d;
  for (int i = 0; i < count; ++i) {
    // In rows without this flag `arg` may be a register or limit index, which would land in some
    // unrelated slot. The query half of a KT_SETTING pair also carries `initial` but not the flag,
    // so each pair counts once.
    if (!rows[i].resets) continue;
    // The slew row, for example, stores 10.0 under kCurrentSlew and raises that slot's count to 1.
    // With two rows for a slot the later value would replace the earlier.
    d.values[rows[i].arg] = rows[i].initial;
    ++d.rows[rows[i].arg];
  }
  return d;
}

// Being constexpr, this forces the pass over the table to happen at compile time, which both the
// check below and the exported defaults rely on.
constexpr SettingDefaults kDefaults = defaultsOf(kCommands, sizeof(kCommands) / sizeof(kCommands[0]));

// Fails on a count of 0, a slot that nobody gave a row, as well as on 2 or more, where several
// rows claim the same slot.
constexpr bool everySlotHasOneSetRow() {
  for (int n : kDefaults.rows) {
    if (n != 1) return false;
  }
  return true;
}
// Without this check, a Slot added to the enum but not to the table would build, have no command,
// and silently reset to 0.
static_assert(everySlotHasOneSetRow(), "every channel setting needs exactly one KT_SETTING row");

}  // namespace

// Copied from a compile-time constant, so it is ready before any dynamic initialisation runs. A
// Channel built as a global in another source file would already find the right values here.
const std::array<double, kSlotCount> kSettingDefaults = kDefaults.values;

}  // namespace emulator
