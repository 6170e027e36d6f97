#include "config.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "scpi.h"

namespace emulator {
namespace {

// Names of the battery-simulator limits in [battery_spec], in BATT:SPEC:ALL? order.
const char* const kBatterySpecNames[kBatterySpecCount] = {
    "voltage_high", "voltage_low",       "current",         "power",    "current_slew", "esr_high",
    "esr_low",      "bvh_high",          "bvh_low",         "bvl_high", "bvl_low",      "vh_high",
    "vh_low",       "vl_high",           "vl_low",          "voh_high", "voh_low",      "vol_high",
    "vol_low",      "voltage_slew_high", "voltage_slew_low"};

// Values are SCPI decimal numbers, read with '.' whatever the program's locale.
bool toReal(const std::string& text, double& out) {
  return scpi::parseNumber(text, out);
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// One configurable value: where it lives and how it is set.
struct RealKey {
  const char* key;
  double PackConfig::*field;
  double min;
  double max;
};

const RealKey kPackKeys[] = {
    {"capacity_ah", &PackConfig::capacityAh, 0.001, 100000.0},
    {"soc", &PackConfig::socPercent, 0.0, 100.0},
    {"r0", &PackConfig::r0, 1e-6, 100.0},
    {"r1", &PackConfig::r1, 0.0, 100.0},
    {"c1", &PackConfig::c1, 1e-3, 1e9},
    {"efficiency", &PackConfig::efficiencyPercent, 1.0, 100.0},
    {"heat_capacity", &PackConfig::heatCapacity, 0.1, 1e9},
    {"thermal_resistance", &PackConfig::thermalResistance, 1e-3, 1e6},
};

struct SourceKey {
  const char* key;
  double SpecLimits::*field;
};

const SourceKey kSpecKeys[] = {
    {"voltage_high", &SpecLimits::voltageHigh}, {"voltage_low", &SpecLimits::voltageLow},
    {"current", &SpecLimits::current},          {"power", &SpecLimits::power},
    {"current_slew", &SpecLimits::currentSlew},
};

bool applyPackKey(PackConfig& pack, const std::string& key, const std::string& value, std::string& why) {
  if (key == "cells") {
    double v = 0;
    if (!toReal(value, v) || v < 1 || v > 1000 || v != std::floor(v)) {
      why = "cells must be a whole number from 1 to 1000";
      return false;
    }
    pack.cells = static_cast<int>(v);
    return true;
  }
  for (const RealKey& k : kPackKeys) {
    if (key != k.key) continue;
    double v = 0;
    if (!toReal(value, v) || v < k.min || v > k.max) {
      why = "bad value for " + key;
      return false;
    }
    pack.*k.field = v;
    return true;
  }
  why = "unknown key " + key;
  return false;
}

// [channel1] to [channel3] give the index of their channel; any other name gives -1.
int channelSection(const std::string& section) {
  if (section.size() != 8 || section.compare(0, 7, "channel") != 0) return -1;
  int index = section[7] - '1';
  return index >= 0 && index < kChannelCount ? index : -1;
}

bool knownSection(const std::string& s) {
  return s == "identity" || s == "spec" || s == "battery_spec" || s == "ambient" || s == "pack" ||
         channelSection(s) >= 0;
}

bool applyKey(Config& config, const std::string& section, const std::string& key, const std::string& value,
              std::string& why) {
  if (section == "identity") {
    std::string* field = key == "manufacturer" ? &config.identity.manufacturer
                         : key == "model"      ? &config.identity.model
                         : key == "serial"     ? &config.identity.serial
                         : key == "firmware"   ? &config.identity.firmware
                                               : nullptr;
    if (field == nullptr) {
      why = "unknown key " + key;
      return false;
    }
    if (value.empty() || value.size() > 64 || value.find_first_of(",\r\n") != std::string::npos) {
      why = "identity fields are 1 to 64 characters without commas";
      return false;
    }
    *field = value;
    return true;
  }
  double v = 0;
  if (section == "spec") {
    for (const SourceKey& k : kSpecKeys) {
      if (key != k.key) continue;
      if (!toReal(value, v)) break;
      config.spec.*k.field = v;
      return true;
    }
  } else if (section == "battery_spec") {
    for (int i = 0; i < kBatterySpecCount; ++i) {
      if (key != kBatterySpecNames[i]) continue;
      if (!toReal(value, v)) break;
      config.spec.battery[i] = v;
      return true;
    }
  } else if (section == "ambient") {
    if (key == "temperature" && toReal(value, v) && v > -60 && v < 150) {
      config.ambient = v;
      return true;
    }
  } else if (section == "pack") {
    for (PackConfig& pack : config.packs) {
      if (!applyPackKey(pack, key, value, why)) return false;
    }
    return true;
  } else if (channelSection(section) >= 0) {
    return applyPackKey(config.packs[channelSection(section)], key, value, why);
  }
  why = "unknown key or bad value: " + key;
  return false;
}

}  // namespace

bool parseConfigText(const std::string& text, Config& config, std::string& error) {
  std::istringstream in(text);
  std::string line;
  std::string section;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A '#' after a blank starts a comment to the end of the line.
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line.erase(i);
        break;
      }
    }
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    std::string why;
    if (t[0] == '[') {
      if (t.back() != ']') {
        why = "unterminated section header";
      } else {
        section = trim(t.substr(1, t.size() - 2));
        if (knownSection(section)) continue;
        why = "unknown section [" + section + "]";
      }
    } else {
      size_t eq = t.find('=');
      if (eq == std::string::npos) {
        why = "expected key = value";
      } else if (section.empty()) {
        why = "key outside a section";
      } else if (applyKey(config, section, trim(t.substr(0, eq)), trim(t.substr(eq + 1)), why)) {
        continue;
      }
    }
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  return true;
}

bool loadConfigFile(const std::string& path, Config& config, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream all;
  all << file.rdbuf();
  if (!parseConfigText(all.str(), config, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace emulator
