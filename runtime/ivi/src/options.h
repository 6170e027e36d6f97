// The IVI option string: "Name=Value" pairs separated by commas, DriverSetup last and taking the rest.
#pragma once

#include <optional>
#include <string>

#include "ivi.h"

namespace ivi {

struct Options {
  std::optional<bool> rangeCheck;
  std::optional<bool> queryInstrStatus;
  std::optional<bool> cache;
  std::optional<bool> simulate;
  std::optional<bool> recordCoercions;
  std::optional<bool> interchangeCheck;
  std::optional<std::string> driverSetup;
};

// One row per boolean option: its name in option strings, its inherent attribute and its IVI-3.2 default.
struct BooleanOption {
  const char* name;
  ViAttr attribute;
  bool defaultValue;
  std::optional<bool> Options::*member;
};

extern const BooleanOption kBooleanOptions[6];
constexpr const char* kDriverSetupName = "DriverSetup";

// Parses text (VI_NULL means "") into options. On a refusal, returns the status and fills elaboration
// (size bytes) with a text naming the offending part; options is then left untouched.
ViStatus parseOptions(const char* text, Options* options, char* elaboration, size_t size);

// Parses a boolean option value: 1/0, True/False, VI_TRUE/VI_FALSE, without regard to letter case.
bool parseBooleanValue(std::string_view value, bool* result);

// The options that are set, in table order, as an option string ("DriverSetup=..." last).
std::string formatOptions(const Options& options);

// Overlays every option that overrides sets onto base.
void mergeOptions(Options* base, const Options& overrides);

}  // namespace ivi
