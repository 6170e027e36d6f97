// Reads the configuration file: TOML through the bounded reader the engine's store uses (toml_file.h), or
// the INI form.
#include "toml_file.h"

#include "config.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "cell_names.h"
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

// One value of the file as both formats give it: text (a TOML string, or any INI value as written), a
// finite number (a TOML integer or float, or an INI value that reads as one) and a boolean (TOML's, or
// an INI true or false).
struct Value {
  const std::string* text = nullptr;
  bool hasNumber = false;
  double number = 0.0;
  bool hasBoolean = false;
  bool boolean = false;
};

// One configurable value: where it lives, how it is set and the bit that says the file gave it.
struct RealKey {
  const char* key;
  double PackConfig::*field;
  double min;
  double max;
  unsigned given;
};

const RealKey kPackKeys[] = {
    {"capacity_ah", &PackConfig::capacityAh, 0.001, 100000.0, 0},
    {"soc", &PackConfig::socPercent, 0.0, 100.0, 0},
    {"r0", &PackConfig::r0, 1e-6, 100.0, kGivenR0},
    {"r1", &PackConfig::r1, 0.0, 100.0, kGivenR1},
    {"c1", &PackConfig::c1, 1e-3, 1e9, 0},
    {"r2", &PackConfig::r2, 0.0, 100.0, kGivenR2},
    {"tau1", &PackConfig::tau1, 1e-3, 1e6, kGivenTau1},
    {"tau2", &PackConfig::tau2, 1e-3, 1e6, kGivenTau2},
    {"efficiency", &PackConfig::efficiencyPercent, 1.0, 100.0, kGivenEfficiency},
    {"heat_capacity", &PackConfig::heatCapacity, 0.1, 1e9, kGivenHeatCapacity},
    {"thermal_resistance", &PackConfig::thermalResistance, 1e-3, 1e6, kGivenThermalResistance},
    {"capacity_spread", &PackConfig::capacitySpread, 0.0, 10.0, 0},
    {"resistance_spread", &PackConfig::resistanceSpread, 0.0, 20.0, 0},
};

// Heat-transfer coefficients a number of cooling may give, W/(m^2*K).
constexpr double kCoolingMin = 0.1, kCoolingMax = 10000.0;
constexpr double kAgeingMax = 1e6;

// Unlike a RealKey this has no range: applyKey takes whatever finite number the file gives for a
// source limit.
struct SourceKey {
  const char* key;
  double SpecLimits::*field;
};

const SourceKey kSpecKeys[] = {
    {"voltage_high", &SpecLimits::voltageHigh}, {"voltage_low", &SpecLimits::voltageLow},
    {"current", &SpecLimits::current},          {"power", &SpecLimits::power},
    {"current_slew", &SpecLimits::currentSlew},
};

// Files named in a pack's section are read at start-up only: a pack defined over the wire names none.
enum class PackFiles { kAllowed, kRefused };

PackKeyFault applyPackKey(PackConfig& pack, const std::string& key, const Value& value, std::string& why,
                          PackFiles files = PackFiles::kAllowed) {
  const double v = value.number;
  // A key that takes a number: one given that is not a number, or one outside what the key allows.
  auto badNumber = [&](const std::string& allows) {
    why = key + " must be " + allows;
    return value.hasNumber ? PackKeyFault::kOutOfRange : PackKeyFault::kNotANumber;
  };
  // A key that takes a word or a number: a number outside what it allows, or another word.
  auto badWordOrNumber = [&](const std::string& allows) {
    why = key + " must be " + allows;
    return value.hasNumber ? PackKeyFault::kOutOfRange : PackKeyFault::kUnknownName;
  };
  if (key == "cells") {
    if (!value.hasNumber || v < 1 || v > 1000 || v != std::floor(v))
      return badNumber("a whole number from 1 to 1000");
    pack.cells = static_cast<int>(v);
    return PackKeyFault::kNone;
  }
  for (const RealKey& k : kPackKeys) {
    if (key != k.key) continue;
    if (!value.hasNumber || v < k.min || v > k.max)
      return badNumber("a number from " + scpi::formatReal(k.min) + " to " + scpi::formatReal(k.max));
    pack.*k.field = v;
    pack.given |= k.given;
    return PackKeyFault::kNone;
  }
  const std::string* text = value.text;
  if (key == "chemistry") {
    if (text == nullptr || !chemistryByName(*text, pack.chemistry)) {
      why = "chemistry must be " + kt::runtime::cells::alternatives(kt::runtime::cells::kChemistries);
      return PackKeyFault::kUnknownName;
    }
    return PackKeyFault::kNone;
  }
  if (key == "format") {
    if (text == nullptr || !formatByName(*text, pack.format)) {
      why = "format must be " + kt::runtime::cells::alternatives(kt::runtime::cells::kFormats);
      return PackKeyFault::kUnknownName;
    }
    return PackKeyFault::kNone;
  }
  if (key == "cooling") {
    if (value.hasNumber && v >= kCoolingMin && v <= kCoolingMax) {
      pack.cooling = v;
    } else if (text != nullptr && (*text == "natural" || *text == "forced")) {
      pack.cooling = *text == "natural" ? kNaturalCooling : kForcedCooling;
    } else {
      return badWordOrNumber("natural, forced or a heat-transfer coefficient from " +
                             scpi::formatReal(kCoolingMin) + " to " + scpi::formatReal(kCoolingMax) +
                             " W/(m2 K)");
    }
    return PackKeyFault::kNone;
  }
  if (key == "spread") {
    if (!value.hasBoolean) {
      why = "spread must be true or false";
      return PackKeyFault::kUnknownName;
    }
    pack.spread = value.boolean;
    return PackKeyFault::kNone;
  }
  if (key == "seed") {
    if (!value.hasNumber || v < 0 || v > 4294967295.0 || v != std::floor(v))
      return badNumber("a whole number from 0 to 4294967295");
    pack.seed = v;
    return PackKeyFault::kNone;
  }
  if (key == "ageing") {
    if (value.hasBoolean) {
      pack.ageing = value.boolean ? 1.0 : 0.0;
    } else if (value.hasNumber && v >= 0.0 && v <= kAgeingMax) {
      pack.ageing = v;
    } else {
      return badWordOrNumber("true, false or a speed factor from 0 to " + scpi::formatReal(kAgeingMax));
    }
    return PackKeyFault::kNone;
  }
  if (key == "ageing_state" && files == PackFiles::kAllowed) {
    if (text == nullptr || text->empty()) {
      why = "ageing_state must name a file";
      return PackKeyFault::kUnknownName;
    }
    pack.ageingState = *text;
    return PackKeyFault::kNone;
  }
  why = "unknown key " + key;
  return PackKeyFault::kUnknownKey;
}

// A value as the INI form gives it: its text, and a number or a boolean where it reads as one.
Value textValue(const std::string& raw) {
  Value value;
  value.text = &raw;
  value.hasNumber = scpi::parseNumber(raw, value.number);
  value.hasBoolean = raw == "true" || raw == "false";
  value.boolean = raw == "true";
  return value;
}

// [channel1] to [channel3] give the index of their channel; any other name gives -1.
int channelSection(const std::string& section) {
  // The length is checked first, so section[7] exists. "channel2" gives '2' - '1' = 1, while
  // "channel0" gives -1 and "channel4" gives 3, both refused below.
  if (section.size() != 8 || section.compare(0, 7, "channel") != 0) return -1;
  int index = section[7] - '1';
  return index >= 0 && index < kChannelCount ? index : -1;
}

// Must agree with the branches of applyKey and with kSectionOrder: a section accepted here but
// absent from that list would be skipped in a TOML file without an error.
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
      if (applyPackKey(pack, key, value, why) != PackKeyFault::kNone) return false;
    }
    return true;
  } else if (channelSection(section) >= 0) {
    return applyPackKey(config.packs[channelSection(section)], key, value, why) == PackKeyFault::kNone;
  }
  why = "unknown key or bad value: " + key;
  return false;
}

std::string atLine(uint32_t line, const std::string& why) {
  return "line " + std::to_string(line) + ": " + why;
}

// Reads the age a pack's state file keeps ("days = N" and "cycles = N" lines); a file not there yet is a
// new pack.
bool loadAge(PackConfig& pack, std::string& error) {
  std::ifstream in(pack.ageingState);
  if (!in) return true;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view t = scpi::trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    double v = 0.0;
    std::string_view key = eq == std::string_view::npos ? t : scpi::trim(t.substr(0, eq));
    if (eq == std::string_view::npos || !scpi::parseNumber(scpi::trim(t.substr(eq + 1)), v) || v < 0.0 ||
        (key != "days" && key != "cycles")) {
      error =
          pack.ageingState + ": " + atLine(static_cast<uint32_t>(number), "expected days = N or cycles = N");
      return false;
    }
    (key == "days" ? pack.ageDays : pack.ageCycles) = v;
  }
  return true;
}

// Once every key is read: channels that share one state file each keep their own (the name with ".chN"),
// and each ageing pack starts at the age its file keeps.
bool finishPacks(Config& config, std::string& error) {
  std::string shared[kChannelCount];
  for (int i = 0; i < kChannelCount; ++i) shared[i] = config.packs[i].ageingState;
  for (int i = 0; i < kChannelCount; ++i) {
    PackConfig& pack = config.packs[i];
    if (pack.ageingState.empty()) continue;
    for (int j = 0; j < kChannelCount; ++j) {
      if (j != i && shared[j] == shared[i]) {
        pack.ageingState += ".ch" + std::to_string(i + 1);
        break;
      }
    }
    if (pack.ageing > 0.0 && !loadAge(pack, error)) return false;
  }
  return true;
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
  } else if (const toml::value<bool>* b = node.as_boolean()) {
    v.hasBoolean = true;
    v.boolean = b->get();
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
  return firstLine == 0 && finishPacks(config, error);
}

}  // namespace

PackKeyFault definePack(const std::string& definition, PackConfig& pack, std::string& why) {
  PackConfig defined;
  const std::string_view all(definition);
  for (size_t start = 0; !scpi::trim(all).empty() && start <= all.size();) {
    size_t end = std::min(all.find(',', start), all.size());
    std::string_view item = scpi::trim(all.substr(start, end - start));
    start = end + 1;
    size_t eq = item.find('=');
    std::string key(scpi::trim(item.substr(0, eq)));
    if (eq == std::string_view::npos || key.empty()) {
      why = "expected key=value, found '" + std::string(item) + "'";
      return PackKeyFault::kUnknownKey;
    }
    const std::string raw(scpi::trim(item.substr(eq + 1)));
    PackKeyFault fault = applyPackKey(defined, key, textValue(raw), why, PackFiles::kRefused);
    if (fault != PackKeyFault::kNone) return fault;
  }
  pack = defined;
  return PackKeyFault::kNone;
}

std::string describePack(const PackConfig& pack, CellFormat format) {
  std::string text =
      "cells=" + std::to_string(pack.cells) + ",capacity_ah=" + scpi::formatReal(pack.capacityAh);
  if (pack.chemistry != Chemistry::kDefault)
    text += std::string(",chemistry=") + chemistryName(pack.chemistry) + ",format=" + formatName(format);
  return text;
}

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
        if (applyKey(config, section, std::string(scpi::trim(std::string_view(t).substr(0, eq))),
                     textValue(raw), why))
          continue;
      }
    }
    error = atLine(static_cast<uint32_t>(number), why);
    return false;
  }
  return finishPacks(config, error);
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
