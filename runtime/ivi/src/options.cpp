/*
 * Turns an option string into a set of optional settings, writes such a set back as text, and
 * overlays one set on another. A single table ties an option's name to its member in Options, and
 * parsing, formatting and merging all walk it, so they agree on the names. An empty optional means
 * the option was not mentioned, which differs from false and lets a merge leave the base value
 * alone. DriverSetup is text rather than a boolean, so it stands outside the table and is handled
 * separately in the three functions.
 */
#include "options.h"
#include "status.h"

#include "text.h"

namespace ivi {

// Row order is the output order of formatOptions. The count is repeated in the header; a missing
// row would be zero-filled, leaving a null name for the loops to read.
const BooleanOption kBooleanOptions[6] = {
    {"RangeCheck", IVI_ATTR_RANGE_CHECK, true, &Options::rangeCheck},
    {"QueryInstrStatus", IVI_ATTR_QUERY_INSTRUMENT_STATUS, false, &Options::queryInstrStatus},
    {"Cache", IVI_ATTR_CACHE, true, &Options::cache},
    {"Simulate", IVI_ATTR_SIMULATE, false, &Options::simulate},
    {"RecordCoercions", IVI_ATTR_RECORD_COERCIONS, false, &Options::recordCoercions},
    {"InterchangeCheck", IVI_ATTR_INTERCHANGE_CHECK, false, &Options::interchangeCheck},
};

namespace {

struct BooleanSpelling {
  const char* text;
  bool value;
};

constexpr BooleanSpelling kBooleanSpellings[] = {
    {"1", true}, {"0", false}, {"True", true}, {"False", false}, {"VI_TRUE", true}, {"VI_FALSE", false},
};

// Shows a part of the option string in an elaboration, cut so that the message stays in its area.
std::string_view shown(std::string_view text) {
  return text.substr(0, 120);
}

}  // namespace

// On a spelling outside the table, result keeps its old value.
bool parseBooleanValue(std::string_view value, bool* result) {
  for (const BooleanSpelling& spelling : kBooleanSpellings) {
    if (equalsNoCase(value, spelling.text)) {
      *result = spelling.value;
      return true;
    }
  }
  return false;
}

ViStatus parseOptions(const char* text, Options* options, char* elaboration, size_t size) {
  // Settings gather here and replace *options as a whole on success, so nothing set there earlier
  // survives: an empty text leaves every option unset. A repeated name takes its last value, as in
  // "Cache=1,Cache=0", which gives false.
  Options parsed;
  std::string_view rest = text == nullptr ? std::string_view() : std::string_view(text);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view pair = comma == std::string_view::npos ? rest : rest.substr(0, comma);
    std::string_view after = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::string_view whole = trimBlanks(pair);
    if (whole.empty()) {  // blank entries (",," or a trailing comma) carry nothing
      rest = after;
      continue;
    }
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      formatInto(elaboration, size, "Option '%.*s' has no value (expected Name=Value).",
                 static_cast<int>(shown(whole).size()), shown(whole).data());
      return IVI_ERROR_MISSING_OPTION_VALUE;
    }
    const std::string_view name = trimBlanks(pair.substr(0, equals));
    if (name.empty()) {
      formatInto(elaboration, size, "Option '%.*s' has no name.", static_cast<int>(shown(whole).size()),
                 shown(whole).data());
      return IVI_ERROR_MISSING_OPTION_NAME;
    }
    // Tested before the empty-value refusal below, so "DriverSetup=" is accepted and stores a set
    // but empty string.
    if (equalsNoCase(name, kDriverSetupName)) {
      // DriverSetup takes everything after its '=' to the end of the string, commas included.
      const size_t start = static_cast<size_t>(pair.data() - rest.data()) + equals + 1;
      // The value is cut from rest, since pair already stops at the first comma. With rest "
      // DriverSetup=A,B" the '=' is at 12, start is 13 and the value is "A,B".
      parsed.driverSetup = std::string(trimBlanks(rest.substr(start)));
      break;
    }
    const std::string_view value = trimBlanks(pair.substr(equals + 1));
    const BooleanOption* option = nullptr;
    for (const BooleanOption& candidate : kBooleanOptions) {
      if (equalsNoCase(name, candidate.name)) option = &candidate;
    }
    if (option == nullptr) {
      formatInto(elaboration, size, "Unknown option name '%.*s'.", static_cast<int>(shown(name).size()),
                 shown(name).data());
      return IVI_ERROR_BAD_OPTION_NAME;
    }
    if (value.empty()) {
      formatInto(elaboration, size, "Option '%s' has no value.", option->name);
      return IVI_ERROR_MISSING_OPTION_VALUE;
    }
    bool flag = false;
    if (!parseBooleanValue(value, &flag)) {
      formatInto(elaboration, size,
                 "Option '%s' has the value '%.*s'; expected 1, 0, True, False, VI_TRUE or VI_FALSE.",
                 option->name, static_cast<int>(shown(value).size()), shown(value).data());
      return IVI_ERROR_BAD_OPTION_VALUE;
    }
    parsed.*(option->member) = flag;
    rest = after;
  }
  *options = std::move(parsed);
  return kSuccess;
}

std::string formatOptions(const Options& options) {
  std::string text;
  for (const BooleanOption& option : kBooleanOptions) {
    const std::optional<bool>& value = options.*(option.member);
    // Tests presence, not the flag: an option set to false is still written, as "=0".
    if (!value) continue;
    if (!text.empty()) text += ", ";
    text += option.name;
    text += *value ? "=1" : "=0";
  }
  // Written last because parseOptions would take anything after it as part of its value. Cache
  // true, Simulate false and setup "A,B" give "Cache=1, Simulate=0, DriverSetup=A,B".
  if (options.driverSetup) {
    if (!text.empty()) text += ", ";
    text += kDriverSetupName;
    text += '=';
    text += *options.driverSetup;
  }
  return text;
}

void mergeOptions(Options* base, const Options& overrides) {
  for (const BooleanOption& option : kBooleanOptions) {
    // The condition asks whether the override is set, so an explicit false replaces a true in
    // base.
    if (overrides.*(option.member)) base->*(option.member) = overrides.*(option.member);
  }
  if (overrides.driverSetup) base->driverSetup = overrides.driverSetup;
}

}  // namespace ivi
