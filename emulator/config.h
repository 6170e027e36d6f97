// What the instrument is told at start-up: its identity, the limits it reports and checks
// settings against, the pack wired to each channel and the ambient temperature. Every value has a default;
// a configuration file (TOML: key = value lines in [tables]) overrides any of them.
#pragma once

#include <string>

#include "cell_model.h"

namespace emulator {

constexpr int kChannelCount = 3;

// Positions of the 21 battery-simulator limits, in the order BATT:SPEC:ALL? reports them.
enum BatterySpec : int {
  kBattVoltageHigh,
  kBattVoltageLow,
  kBattCurrentHigh,
  kBattPowerHigh,
  kBattCurrentSlewHigh,
  kBattEsrHigh,
  kBattEsrLow,
  kBattBvhHigh,
  kBattBvhLow,
  kBattBvlHigh,
  kBattBvlLow,
  kBattVhHigh,
  kBattVhLow,
  kBattVlHigh,
  kBattVlLow,
  kBattVohHigh,
  kBattVohLow,
  kBattVolHigh,
  kBattVolLow,
  kBattVoltageSlewHigh,
  kBattVoltageSlewLow,
  kBatterySpecCount
};

struct Identity {
  std::string manufacturer = "Morvale";
  std::string model = "KT5810";
  std::string serial = "EMU00001";
  std::string firmware = "1.00";
};

struct SpecLimits {
  double voltageHigh = 1700.0;
  double voltageLow = 0.0;
  double current = 400.0;
  double power = 220000.0;
  double currentSlew = 400.0;
  double battery[kBatterySpecCount] = {1700.0, 0.0,    400.0,  220000.0, 400.0,  1.5,   0.005,
                                       1700.0, 0.0,    1700.0, 0.0,      1700.0, 0.0,   1700.0,
                                       0.0,    1785.0, 0.0,    1785.0,   0.0,    170.0, 0.001};
};

// The equivalent-circuit pack of one channel: cells in series, each an open-circuit voltage over state of
// charge behind a series resistance and RC pairs, with a thermal mass. Without a chemistry it is the
// emulator's own generic pack (one RC pair, one lumped thermal mass for the whole pack); with one, each cell
// follows its chemistry and format (pack.h), and any value given here overrides the one derived.
struct PackConfig {
  int cells = 1;
  double capacityAh = 5.0;
  double socPercent = 50.0;
  double r0 = 0.02;                 // ohm per cell
  double r1 = 0.01;                 // ohm per cell
  double c1 = 2000.0;               // farad per cell (generic pack)
  double efficiencyPercent = 99.0;  // coulombic efficiency while charging
  double heatCapacity = 100.0;      // J/K per cell
  double thermalResistance = 3.0;   // K/W: pack to ambient (generic pack), or each cell to ambient

  Chemistry chemistry = Chemistry::kDefault;
  CellFormat format = CellFormat::kAuto;
  double r2 = 0.0;                   // ohm per cell, the slow RC pair
  double tau1 = 0.0, tau2 = 0.0;     // s
  double cooling = kNaturalCooling;  // heat-transfer coefficient to ambient, W/(m^2*K)
  bool spread = false;               // cells differ, drawn from the seed
  double seed = 1.0;                 // a whole number
  double capacitySpread = 0.3;       // % (standard deviation over mean)
  double resistanceSpread = 2.0;     // %
  double ageing = 0.0;               // speed of ageing (1 = real time and throughput); 0 keeps the cells new
  std::string ageingState;           // file that keeps the age from one run to the next
  double ageDays = 0.0;              // age at the start: days and equivalent full cycles
  double ageCycles = 0.0;
  unsigned given = 0;  // PackKey bits of the values the file gives
};

// Values of PackConfig that a chemistry derives unless the file gives them.
enum PackKey : unsigned {
  kGivenR0 = 1u << 0,
  kGivenR1 = 1u << 1,
  kGivenR2 = 1u << 2,
  kGivenTau1 = 1u << 3,
  kGivenTau2 = 1u << 4,
  kGivenEfficiency = 1u << 5,
  kGivenHeatCapacity = 1u << 6,
  kGivenThermalResistance = 1u << 7,
};

struct Config {
  Identity identity;
  SpecLimits spec;
  PackConfig packs[kChannelCount];
  double ambient = 25.0;  // degrees Celsius
};

// Why a pack key and its value were refused: a key the pack has not, a key that takes a number given none,
// a number outside what the key allows, a word the key does not know.
enum class PackKeyFault { kNone, kUnknownKey, kNotANumber, kOutOfRange, kUnknownName };

// A pack defined while the emulator runs: "key=value" items separated by commas, with the keys and values
// of a configuration file's pack section (a value reads as a number where it is one, as true or false a
// boolean) and none that names a file. Keys not given take their defaults; "" is the default pack. On a
// refusal `pack` is unchanged and `why` says what is wrong.
PackKeyFault definePack(const std::string& definition, PackConfig& pack, std::string& why);
// What defines a pack, in definePack's form: its series count and capacity and, for cells of a chemistry,
// the chemistry and the format it is modelled with.
std::string describePack(const PackConfig& pack, CellFormat format);

// Reads a configuration file over the defaults in `config`: TOML, or the older INI form for a name ending
// in ".ini". On failure returns false and says why in `error`: the file, the line, the key and what it
// allows.
bool loadConfigFile(const std::string& path, Config& config, std::string& error);
// The same for TOML text already in memory (the error without the file).
bool parseConfigText(const std::string& text, Config& config, std::string& error);
// The same for text in the INI form: the same sections and keys, unquoted values, '#' and ';' comments.
bool parseIniConfigText(const std::string& text, Config& config, std::string& error);

}  // namespace emulator
