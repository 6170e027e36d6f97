// Reads the TOML configuration store. toml++ is used header-only and without exceptions, so the engine
// needs no toml++ library at run time (and the 32-bit build needs none at all).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "config_store.h"
#include "status.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text.h"

namespace ivi {

namespace {

constexpr std::streamoff kLargestStore = 1 << 20;  // a configuration store is a small hand-written file

// A refusal with the place in the file it concerns.
struct StoreError {
  ViStatus status = kSuccess;
  std::string message;
  uint32_t line = 0;
};

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

uint32_t lineOf(const toml::node& node) {
  return node.source().begin.line;
}

StoreError malformed(const toml::node& node, std::string message) {
  return {IVI_ERROR_INVALID_FILE_FORMAT, std::move(message), lineOf(node)};
}

const toml::table* tableAt(const toml::node& node, const char* what, StoreError* error) {
  const toml::table* table = node.as_table();
  if (table == nullptr) *error = malformed(node, std::string(what) + " must be a table");
  return table;
}

const std::string* textAt(const toml::node& node, const std::string& key, StoreError* error) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) {
    *error = malformed(node, key + " must be a text");
    return nullptr;
  }
  return &text->get();
}

bool readDefaultSetupEntry(const toml::node& node, const std::string& file, DefaultSetupEntry* entry,
                           StoreError* error) {
  const toml::table* table = tableAt(node, "a DefaultSetup entry", error);
  if (table == nullptr) return false;
  entry->origin = file + ":" + std::to_string(lineOf(node));
  bool hasAttribute = false, hasValue = false;
  for (auto&& [key, value] : *table) {
    const std::string name(key.str());
    if (name == "Attribute") {
      if (const auto* id = value.as_integer()) {
        if (id->get() <= 0 || id->get() > 0xFFFFFFFFll) {
          *error = malformed(value, "Attribute must be a positive attribute ID or an attribute name");
          return false;
        }
        entry->attributeId = static_cast<ViAttr>(id->get());
      } else if (const std::string* text = textAt(value, name, error)) {
        entry->attribute = *text;
      } else {
        return false;
      }
      hasAttribute = true;
    } else if (name == "Channel") {
      const std::string* text = textAt(value, name, error);
      if (text == nullptr) return false;
      entry->channel = *text;
    } else if (name == "Value") {
      using Kind = DefaultSetupEntry::Kind;
      if (const auto* i = value.as_integer()) {
        entry->kind = Kind::Integer;
        entry->integer = i->get();
      } else if (const auto* r = value.as_floating_point()) {
        entry->kind = Kind::Real;
        entry->real = r->get();
      } else if (const auto* b = value.as_boolean()) {
        entry->kind = Kind::Boolean;
        entry->boolean = b->get();
      } else if (const auto* s = value.as_string()) {
        entry->kind = Kind::Text;
        entry->text = s->get();
      } else {
        *error = malformed(value, "Value must be an integer, a real, a boolean or a text");
        return false;
      }
      hasValue = true;
    } else {
      *error = malformed(value, "unknown key '" + name + "' in a DefaultSetup entry");
      return false;
    }
  }
  if (!hasAttribute || !hasValue) {
    *error = malformed(node, "a DefaultSetup entry needs Attribute and Value");
    return false;
  }
  return true;
}

// Reads the driver session table into info (all but the resource of a hardware asset).
bool readDriverSession(const toml::table& session, const std::string& file, DriverSessionInfo* info,
                       std::string* hardwareAsset, StoreError* error) {
  for (auto&& [key, value] : session) {
    const std::string name(key.str());
    const BooleanOption* option = nullptr;
    for (const BooleanOption& candidate : kBooleanOptions) {
      if (name == candidate.name) option = &candidate;
    }
    if (option != nullptr) {
      const auto* flag = value.as_boolean();
      if (flag == nullptr) {
        *error = malformed(value, name + " must be true or false");
        return false;
      }
      info->options.*(option->member) = flag->get();
    } else if (name == "SoftwareModule" || name == "HardwareAsset" || name == "IOResourceDescriptor" ||
               name == kDriverSetupName || name == "Description") {
      const std::string* text = textAt(value, name, error);
      if (text == nullptr) return false;
      if (name == "SoftwareModule") info->softwareModule = *text;
      if (name == "HardwareAsset") *hardwareAsset = *text;
      if (name == "IOResourceDescriptor") info->resource = *text;
      if (name == kDriverSetupName) info->options.driverSetup = *text;
    } else if (name == "DefaultSetup") {
      const toml::array* entries = value.as_array();
      if (entries == nullptr) {
        *error = malformed(value, "DefaultSetup must be an array of tables");
        return false;
      }
      for (const toml::node& node : *entries) {
        DefaultSetupEntry entry;
        if (!readDefaultSetupEntry(node, file, &entry, error)) return false;
        info->defaultSetup.push_back(std::move(entry));
      }
    } else {
      *error = malformed(value, "unknown key '" + name + "' in driver session '" + info->sessionName + "'");
      return false;
    }
  }
  return true;
}

// Checks the whole store and fills info for name when it is one of its logical names.
bool readStore(const toml::table& root, const std::string& file, const char* name, DriverSessionInfo* info,
               bool* found, StoreError* error) {
  const toml::table* logicalNames = nullptr;
  const toml::table* sessions = nullptr;
  const toml::table* assets = nullptr;
  for (auto&& [key, value] : root) {
    const std::string section(key.str());
    const toml::table** slot = section == "LogicalNames"     ? &logicalNames
                               : section == "DriverSessions" ? &sessions
                               : section == "HardwareAssets" ? &assets
                                                             : nullptr;
    if (slot == nullptr) {
      *error = malformed(value, "unknown section '" + section + "'");
      return false;
    }
    *slot = tableAt(value, section.c_str(), error);
    if (*slot == nullptr) return false;
  }
  if (assets != nullptr) {
    for (auto&& [key, value] : *assets) {
      const toml::table* asset = tableAt(value, "a hardware asset", error);
      if (asset == nullptr) return false;
      for (auto&& [field, fieldValue] : *asset) {
        if (field.str() != "IOResourceDescriptor" && field.str() != "Description") {
          *error = malformed(fieldValue, "unknown key '" + std::string(field.str()) +
                                             "' in hardware asset '" + std::string(key.str()) + "'");
          return false;
        }
        if (textAt(fieldValue, std::string(field.str()), error) == nullptr) return false;
      }
      if (!asset->contains("IOResourceDescriptor")) {
        *error =
            malformed(value, "hardware asset '" + std::string(key.str()) + "' has no IOResourceDescriptor");
        return false;
      }
    }
  }
  if (sessions != nullptr) {
    for (auto&& [key, value] : *sessions) {
      const toml::table* session = tableAt(value, "a driver session", error);
      if (session == nullptr) return false;
      DriverSessionInfo candidate;
      candidate.sessionName = std::string(key.str());
      std::string hardwareAsset;
      if (!readDriverSession(*session, file, &candidate, &hardwareAsset, error)) return false;
      if (!hardwareAsset.empty()) {
        const toml::table* asset = assets == nullptr ? nullptr : (*assets)[hardwareAsset].as_table();
        if (asset == nullptr) {
          *error =
              malformed(*session->get("HardwareAsset"), "unknown hardware asset '" + hardwareAsset + "'");
          return false;
        }
        candidate.resource = (*asset)["IOResourceDescriptor"].value_or(std::string());
      }
      if (candidate.resource.empty()) {
        *error = malformed(value, "driver session '" + candidate.sessionName +
                                      "' needs an IOResourceDescriptor or a HardwareAsset");
        return false;
      }
    }
  }
  if (logicalNames != nullptr) {
    for (auto&& [key, value] : *logicalNames) {
      const std::string* target = textAt(value, std::string(key.str()), error);
      if (target == nullptr) return false;
      const toml::table* session = sessions == nullptr ? nullptr : (*sessions)[*target].as_table();
      if (session == nullptr) {
        *error = malformed(value, "logical name '" + std::string(key.str()) +
                                      "' refers to an unknown driver session '" + *target + "'");
        return false;
      }
      if (key.str() != name) continue;
      DriverSessionInfo chosen;
      chosen.sessionName = *target;
      std::string hardwareAsset;
      readDriverSession(*session, file, &chosen, &hardwareAsset, error);
      if (!hardwareAsset.empty()) {
        chosen.resource =
            (*(*assets)[hardwareAsset].as_table())["IOResourceDescriptor"].value_or(std::string());
      }
      chosen.logicalName = name;
      chosen.file = file;
      *info = std::move(chosen);
      *found = true;
    }
  }
  return true;
}

void describeError(const std::string& file, const StoreError& error, char* elaboration, size_t size) {
  const std::string_view path = std::string_view(file).substr(0, 100);
  if (error.line > 0) {
    formatInto(elaboration, size, "%.*s:%u: %s", static_cast<int>(path.size()), path.data(), error.line,
               error.message.c_str());
  } else {
    formatInto(elaboration, size, "%.*s: %s", static_cast<int>(path.size()), path.data(),
               error.message.c_str());
  }
}

}  // namespace

std::string configStorePath() {
  if (const char* chosen = std::getenv("IVI_CONFIG_STORE"); chosen != nullptr && chosen[0] != '\0') {
    return fileExists(chosen) ? std::string(chosen) : std::string();
  }
  std::string user;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] != '\0') {
    user = std::string(xdg) + "/ivi/config.toml";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    user = std::string(home) + "/.config/ivi/config.toml";
  }
  if (!user.empty() && fileExists(user)) return user;
  const std::string system = "/etc/ivi/config.toml";
  return fileExists(system) ? system : std::string();
}

ViStatus lookupLogicalName(const char* name, DriverSessionInfo* info, bool* found, char* elaboration,
                           size_t size) {
  *found = false;
  const std::string file = configStorePath();
  if (file.empty()) return kSuccess;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    describeError(file, {IVI_ERROR_CANNOT_OPEN_FILE, "the configuration store cannot be opened", 0},
                  elaboration, size);
    return IVI_ERROR_CANNOT_OPEN_FILE;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || length > kLargestStore) {
    describeError(
        file, {IVI_ERROR_READING_FILE, "the configuration store is not a readable file of at most 1 MiB", 0},
        elaboration, size);
    return IVI_ERROR_READING_FILE;
  }
  std::ostringstream content;
  content << in.rdbuf();
  toml::parse_result parsed = toml::parse(content.str(), file);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    describeError(
        file, {IVI_ERROR_INVALID_FILE_FORMAT, std::string(error.description()), error.source().begin.line},
        elaboration, size);
    return IVI_ERROR_INVALID_FILE_FORMAT;
  }
  StoreError error;
  if (!readStore(parsed.table(), file, name, info, found, &error)) {
    describeError(file, error, elaboration, size);
    *found = false;
    return error.status;
  }
  return kSuccess;
}

}  // namespace ivi
