// Reads the configuration file: TOML through the bounded reader the engine's store uses (toml_file.h), or
// the INI form.
#include "toml_file.h"

#include "config.h"

#include <cmath>
#include <sstream>

#include "scpi.h"

namespace emulator {
namespace {

// A configuration file is written by hand: a megabyte is far beyond any of them, and so are 32 levels.
constexpr kt::runtime::TomlLimits kConfigLimits{};

// Names of the battery-simulator limits in [battery_spec], in BATT:SPEC:ALL? order.
const char* const kBatterySpecNames[kBatterySpecCount] = {
    "voltage_high", "voltage_low",       "current",         "power",    "current_slew", "esr_high",
    "esr_low",      "bvh_high",          "bvh_low",         "bvl_high", "bvl_low",      "vh_high",
    "vh_low",       "vl_high",           "vl_low",          "voh_high", "voh_low",      "vol_high",
    "vol_low",      "voltage_slew_high", "voltage_slew_low"};

// One value of the file as both formats give it: text (a TOML string, or any INI value as written) and
// a finite number (a TOML integer or float, or an INI value that reads as one).
struct Value {
  const std::string* text = nullptr;
  bool hasNumber = false;
  double number = 0.0;
};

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

bool applyPackKey(PackConfig& pack, const std::string& key, const Value& value, std::string& why) {
  const double v = value.number;
  if (key == "cells") {
    if (!value.hasNumber || v < 1 || v > 1000 || v != std::floor(v)) {
      why = "cells must be a whole number from 1 to 1000";
      return false;
    }
    pack.cells = static_cast<int>(v);
    return true;
  }
  for (const RealKey& k : kPackKeys) {
    if (key != k.key) continue;
    if (!value.hasNumber || v < k.min || v > k.max) {
      why = key + " must be a number from " + scpi::formatReal(k.min) + " to " + scpi::formatReal(k.max);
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

bool applyKey(Config& config, const std::string& section, const std::string& key, const Value& value,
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
    const std::string* text = value.text;
    if (text == nullptr || text->empty() || text->size() > 64 ||
        text->find_first_of(",\r\n") != std::string::npos) {
      why = "identity fields are 1 to 64 characters without commas";
      return false;
    }
    *field = *text;
    return true;
  }
  const double v = value.number;
  if (section == "spec") {
    for (const SourceKey& k : kSpecKeys) {
      if (key != k.key) continue;
      if (!value.hasNumber) break;
      config.spec.*k.field = v;
      return true;
    }
  } else if (section == "battery_spec") {
    for (int i = 0; i < kBatterySpecCount; ++i) {
      if (key != kBatterySpecNames[i]) continue;
      if (!value.hasNumber) break;
      config.spec.battery[i] = v;
      return true;
    }
  } else if (section == "ambient") {
    if (key == "temperature" && value.hasNumber && v > -60 && v < 150) {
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

std::string atLine(uint32_t line, const std::string& why) {
  return "line " + std::to_string(line) + ": " + why;
}

// The value of a TOML node as applyKey takes it: strings as text, decimal integers and finite floats as
// numbers.
Value valueOf(const toml::node& node, std::string& text) {
  Value v;
  if (const toml::value<std::string>* s = node.as_string()) {
    text = s->get();
    v.text = &text;
  } else if (const toml::value<int64_t>* i = node.as_integer()) {
    // Decimal only, as in commands: no hexadecimal, octal or binary integers.
    v.hasNumber = i->flags() == toml::value_flags::none;
    v.number = static_cast<double>(i->get());
  } else if (const toml::value<double>* f = node.as_floating_point()) {
    v.hasNumber = std::isfinite(f->get());
    v.number = f->get();
  }
  return v;
}

// The sections in the order they apply: [pack] before the channels it is overridden by.
const char* const kSectionOrder[] = {"identity", "spec",     "battery_spec", "ambient",
                                     "pack",     "channel1", "channel2",     "channel3"};

// Applies the tables of a parsed TOML file to config; false with "line N: why" for its first fault.
bool applyConfigTable(const toml::table& root, Config& config, std::string& error) {
  // The first fault in the file is the one reported, whatever order the tables are read in.
  uint32_t firstLine = 0;
  auto refuse = [&](const toml::node& node, const std::string& why) {
    uint32_t line = node.source().begin.line;
    if (firstLine == 0 || line < firstLine) {
      firstLine = line;
      error = atLine(line, why);
    }
  };
  for (const auto& [key, node] : root) {
    const std::string name(key.str());
    if (!node.is_table()) {
      refuse(node, "key outside a section");
    } else if (!knownSection(name)) {
      refuse(node, "unknown section [" + name + "]");
    }
  }
  for (const char* section : kSectionOrder) {
    const toml::table* table = root[section].as_table();
    if (table == nullptr) continue;
    for (const auto& [key, node] : *table) {
      std::string why, scratch;
      if (!applyKey(config, section, std::string(key.str()), valueOf(node, scratch), why)) refuse(node, why);
    }
  }
  return firstLine == 0;
}

}  // namespace

bool parseConfigText(const std::string& text, Config& config, std::string& error) {
  toml::table root;
  kt::runtime::TomlError e;
  if (!kt::runtime::parseTomlText("", text, kConfigLimits, root, e)) {
    error = e.text("");
    return false;
  }
  return applyConfigTable(root, config, error);
}

bool parseIniConfigText(const std::string& text, Config& config, std::string& error) {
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
    std::string t(scpi::trim(line));
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    std::string why;
    if (t[0] == '[') {
      if (t.back() != ']') {
        why = "unterminated section header";
      } else {
        section = std::string(scpi::trim(std::string_view(t).substr(1, t.size() - 2)));
        if (knownSection(section)) continue;
        why = "unknown section [" + section + "]";
      }
    } else {
      size_t eq = t.find('=');
      if (eq == std::string::npos) {
        why = "expected key = value";
      } else if (section.empty()) {
        why = "key outside a section";
      } else {
        const std::string raw(scpi::trim(std::string_view(t).substr(eq + 1)));
        Value value;
        value.text = &raw;
        value.hasNumber = scpi::parseNumber(raw, value.number);
        if (applyKey(config, section, std::string(scpi::trim(std::string_view(t).substr(0, eq))), value, why))
          continue;
      }
    }
    error = atLine(static_cast<uint32_t>(number), why);
    return false;
  }
  return true;
}

bool loadConfigFile(const std::string& path, Config& config, std::string& error) {
  std::string text;
  toml::table root;
  kt::runtime::TomlError e;
  const bool ini = path.size() >= 4 && path.compare(path.size() - 4, 4, ".ini") == 0;
  if (!kt::runtime::readTomlFileText(path, kConfigLimits, text, e) ||
      (!ini && !kt::runtime::parseTomlText(path, text, kConfigLimits, root, e))) {
    error = e.text(path);
    return false;
  }
  if (!(ini ? parseIniConfigText(text, config, error) : applyConfigTable(root, config, error))) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace emulator
