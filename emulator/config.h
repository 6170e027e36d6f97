// What the instrument is told at start-up: its identity, the limits it reports and checks
// settings against, the pack wired to each channel and the ambient temperature. Every value has a default;
// a configuration file (TOML: key = value lines in [tables]) overrides any of them.
#pragma once

#include <string>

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
// charge behind a series resistance and one RC pair, with a lumped thermal mass.
struct PackConfig {
  int cells = 1;
  double capacityAh = 5.0;
  double socPercent = 50.0;
  double r0 = 0.02;                 // ohm per cell
  double r1 = 0.01;                 // ohm per cell
  double c1 = 2000.0;               // farad per cell
  double efficiencyPercent = 99.0;  // coulombic efficiency while charging
  double heatCapacity = 100.0;      // J/K per cell
  double thermalResistance = 3.0;   // K/W, pack to ambient
};

struct Config {
  Identity identity;
  SpecLimits spec;
  PackConfig packs[kChannelCount];
  double ambient = 25.0;  // degrees Celsius
};

// Reads a configuration file over the defaults in `config`: TOML, or the older INI form for a name ending
// in ".ini". On failure returns false and says why in `error`: the file, the line, the key and what it
// allows.
bool loadConfigFile(const std::string& path, Config& config, std::string& error);
// The same for TOML text already in memory (the error without the file).
bool parseConfigText(const std::string& text, Config& config, std::string& error);
// The same for text in the INI form: the same sections and keys, unquoted values, '#' and ';' comments.
bool parseIniConfigText(const std::string& text, Config& config, std::string& error);

}  // namespace emulator
