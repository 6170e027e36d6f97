// The station file: [station] (listen, data, tls_certificate, tls_key), [database] (url, station) and one
// [[instrument]] table per instrument (name, resource, emulate, time_scale). Read with the runner's bounded
// TOML reader; whatever is refused is named by the file and the line it concerns.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "station.h"
#include "toml_file.h"
#if KT_STATION_LAB
#include "lab.h"
#endif

namespace kt5810station {

namespace {

// A station file is a short hand-written file.
constexpr kt::runtime::TomlLimits kStationLimits{64 * 1024, 8};
// Simulated seconds per real second an emulated instrument's clock may run at (the emulator's own bound).
constexpr double kLargestTimeScale = 1e6;

// Thrown by the table readers below and caught in loadStationConfig, which puts the path in front,
// so a reader needs to know only the line and the reason.
struct Refusal {
  uint32_t line;
  std::string why;
};

uint32_t lineOf(const toml::node& node) {
  return node.source().begin.line;
}

std::string textOf(const toml::node& node, const std::string& key) {
  if (const auto* s = node.as_string()) return s->get();
  throw Refusal{lineOf(node), "expected " + key + " to be a string"};
}

// A name the API's paths carry as they are: letters, digits, '-', '_' and '.'.
bool pathSafe(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  // Both pass the character check above, but as a path segment they would mean the folder itself
  // and its parent.
  return name != "." && name != "..";
}

// Refuses any key it does not know, so that a misspelt one stops the load instead of being
// ignored. What depends on two keys or on a missing value is checked after the loop, since keys
// can come in any order.
void readStationTable(const toml::table& table, StationConfig& config) {
  for (const auto& [key, value] : table) {
    const std::string k(key.str());
    if (k == "listen")
      config.listen = textOf(value, k);
    else if (k == "data")
      config.data = textOf(value, k);
    else if (k == "tls_certificate")
      config.tlsCertificate = textOf(value, k);
    else if (k == "tls_key")
      config.tlsKey = textOf(value, k);
    else
      throw Refusal{key.source().begin.line,
                    "unknown key [station] " + k + " (listen, data, tls_certificate, tls_key)"};
  }
  if (config.listen.empty()) throw Refusal{lineOf(table), "expected [station] listen to be HOST:PORT"};
  // Unequal only when one of the two is given: a certificate without a key compares false with
  // true and is refused, while both or neither compare equal.
  if (config.tlsCertificate.empty() != config.tlsKey.empty())
    throw Refusal{lineOf(table), "expected both [station] tls_certificate and tls_key, or neither"};
}

void readDatabaseTable(const toml::table& table, StationConfig& config) {
  for (const auto& [key, value] : table) {
    const std::string k(key.str());
    const uint32_t line = key.source().begin.line;
    if (k == "url") {
      config.databaseUrl = textOf(value, k);
#if KT_STATION_LAB
      if (std::string e = kt5810lab::checkUrl(config.databaseUrl); !e.empty())
        throw Refusal{line, "[database] url: " + e};
#else
      // Without the lab build a url cannot be used, so it stops the load here rather than being
      // accepted and ignored.
      throw Refusal{line, "[database] needs a station built with the lab database (libpq)"};
#endif
    } else if (k == "station") {
      config.databaseStation = textOf(value, k);
      if (!pathSafe(config.databaseStation))
        throw Refusal{line,
                      "expected [database] station to be 1 to 64 letters, digits, '-', '_' or '.', found \"" +
                          config.databaseStation + "\""};
    } else {
      throw Refusal{line, "unknown key [database] " + k + " (url, station)"};
    }
  }
  if (config.databaseUrl.empty()) throw Refusal{lineOf(table), "expected [database] url"};
}

// Reads the keys first and judges their combination after. What passes has a name and either a
// resource or emulate = true, and a time_scale only with the latter.
InstrumentConfig readInstrument(const toml::table& table) {
  InstrumentConfig instrument;
  bool named = false, scaled = false;
  for (const auto& [key, value] : table) {
    const std::string k(key.str());
    const uint32_t line = key.source().begin.line;
    if (k == "name") {
      instrument.name = textOf(value, k);
      named = true;
      if (!pathSafe(instrument.name))
        throw Refusal{
            line, "expected [[instrument]] name to be 1 to 64 letters, digits, '-', '_' or '.', found \"" +
                      instrument.name + "\""};
    } else if (k == "resource") {
      instrument.resource = textOf(value, k);
    } else if (k == "emulate") {
      const auto* b = value.as_boolean();
      if (b == nullptr) throw Refusal{line, "expected [[instrument]] emulate to be true or false"};
      instrument.emulate = b->get();
    } else if (k == "time_scale") {
      // An integer such as 10 reads as 10.0. The test is written as !(v > 0) so that nan, which
      // TOML allows, is refused too; inf fails the upper bound. 0.5 and 1000000 pass, 0 and
      // 1000001 do not.
      std::optional<double> v = value.value<double>();
      if (!v || !(*v > 0) || *v > kLargestTimeScale)
        throw Refusal{line, "expected [[instrument]] time_scale to be a number above 0 and up to 1000000"};
      instrument.timeScale = *v;
      scaled = true;
    } else {
      throw Refusal{line, "unknown key [[instrument]] " + k + " (name, resource, emulate, time_scale)"};
    }
  }
  if (!named) throw Refusal{lineOf(table), "expected [[instrument]] name"};
  if (!instrument.emulate && instrument.resource.empty())
    throw Refusal{lineOf(table),
                  "expected [[instrument]] resource for " + instrument.name + " (or emulate = true)"};
  if (instrument.emulate && !instrument.resource.empty())
    throw Refusal{lineOf(table), "expected either [[instrument]] resource or emulate = true for " +
                                     instrument.name + ", not both"};
  // Past the two checks above, an instrument that is not emulated surely has a resource, as the
  // message says.
  if (!instrument.emulate && scaled)
    throw Refusal{lineOf(table), "[[instrument]] time_scale is an emulated instrument's: " + instrument.name +
                                     " has a resource"};
  return instrument;
}

}  // namespace

// Only works out the path and creates nothing. For users other than root an absolute XDG_DATA_HOME
// wins over HOME, and HOME over the user database: XDG_DATA_HOME=/srv/d gives /srv/d/kt5810, while
// HOME=/srv/u alone gives /srv/u/.local/share/kt5810.
std::string defaultDataFolder() {
  if (::geteuid() == 0) return "/var/lib/kt5810";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/kt5810";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  // Reached when HOME is unset or relative. The entry belongs to the C library and a later lookup
  // may overwrite it, so the folder is copied into base.
  if (base.empty())
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) base = pw->pw_dir;
  return base + "/.local/share/kt5810";
}

std::string loadStationConfig(const std::string& path, StationConfig& config) {
  toml::table root;
  kt::runtime::TomlError e;
  if (!kt::runtime::parseTomlFile(path, kStationLimits, root, e))
    return path + (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) + ": " + e.why;
  // Filled apart from config, which is assigned only after every table has passed: a refused file
  // leaves the caller's config as it was.
  StationConfig read;
  read.path = path;
  try {
    std::set<std::string> names;
    // A toml::table iterates in key order, not file order: [database] is read before
    // [[instrument]] and [station] wherever they stand, so of two mistakes the one named need not
    // be the earlier line.
    for (const auto& [key, value] : root) {
      const std::string k(key.str());
      const uint32_t line = key.source().begin.line;
      if (k == "station") {
        const toml::table* t = value.as_table();
        if (t == nullptr) throw Refusal{line, "expected [station] to be a table"};
        readStationTable(*t, read);
      } else if (k == "database") {
        const toml::table* t = value.as_table();
        if (t == nullptr) throw Refusal{line, "expected [database] to be a table"};
        readDatabaseTable(*t, read);
      } else if (k == "instrument") {
        const toml::array* list = value.as_array();
        // Also refuses an empty array and one that mixes tables with other values, which lets the
        // loop below use as_table() without a null check. A single [instrument] table is no array
        // and ends here too.
        if (list == nullptr || !list->is_array_of_tables())
          throw Refusal{line, "expected [[instrument]] tables"};
        for (const toml::node& node : *list) {
          InstrumentConfig instrument = readInstrument(*node.as_table());
          if (!names.insert(instrument.name).second)
            throw Refusal{lineOf(node), "a second [[instrument]] named " + instrument.name};
          read.instruments.push_back(instrument);
        }
      } else {
        throw Refusal{line, "unknown table or key " + k + " ([station], [database], [[instrument]])"};
      }
    }
  } catch (const Refusal& r) {
    return path + ":" + std::to_string(r.line) + ": " + r.why;
  }
  config = read;
  return "";
}

}  // namespace kt5810station
