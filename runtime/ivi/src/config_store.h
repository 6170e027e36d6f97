// The configuration store: a TOML file that maps logical names to driver sessions (resource descriptor,
// options, DriverSetup text, default setup).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ivi.h"
#include "status.h"
#include "options.h"

namespace ivi {

// One attribute value that Ivi_ApplyDefaultSetup sets.
struct DefaultSetupEntry {
  enum class Kind { Integer, Real, Boolean, Text };
  std::string attribute;  // the attribute's registered name, or empty when attributeId is given
  ViAttr attributeId = 0;
  std::string channel;  // empty for session-wide attributes
  Kind kind = Kind::Integer;
  int64_t integer = 0;
  double real = 0.0;
  bool boolean = false;
  std::string text;
  std::string origin;  // "<file>:<line>", for elaborations
};

struct DriverSessionInfo {
  std::string logicalName;
  std::string sessionName;
  std::string softwareModule;  // driver prefix; empty accepts any driver
  std::string resource;
  Options options;
  std::vector<DefaultSetupEntry> defaultSetup;
  std::string file;
};

// The store's file by the lookup order: $IVI_CONFIG_STORE, $XDG_CONFIG_HOME/ivi/config.toml (or
// ~/.config/ivi/config.toml), /etc/ivi/config.toml. Empty when no candidate exists.
std::string configStorePath();

// Looks name up as a logical name. No file, or a file without that name: *found false and kSuccess.
// A refusal gives the status and an elaboration naming file and line; *fileLevel tells a file that cannot
// be read or parsed, or whose sections are not the store's (no name in it can be trusted), from a fault in
// one of the entries that name leads to (its logical name, driver session or hardware asset).
ViStatus lookupLogicalName(const char* name, DriverSessionInfo* info, bool* found, bool* fileLevel,
                           char* elaboration, size_t size);

}  // namespace ivi
