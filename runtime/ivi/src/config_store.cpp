// Reads the TOML configuration store (toml++ header-only and without exceptions: see toml_header_only.h)
// through the bounded reader of toml_file.h.
#include "toml_file.h"

#include "config_store.h"
#include "status.h"

#include "config_store_path.h"
#include "text.h"

namespace ivi {

namespace {

// A configuration store is a small hand-written file. The store's own layout needs five levels
// (DriverSessions.<name>.DefaultSetup[{...}]): 32 leave room for any hand-written one.
constexpr kt::runtime::TomlLimits kStoreLimits{};

// A refusal with the place in the file it concerns.
struct StoreError {
  ViStatus status = kSuccess;
  std::string message;
  uint32_t line = 0;
  bool fileLevel = false;
};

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

// Refusals of the file as a whole (it cannot be read, is no TOML, or its sections are not the store's) are
// told apart from refusals of one entry, which concern only the logical names that lead to it.
StoreError fileLevel(StoreError error) {
  error.fileLevel = true;
  return error;
}

// The hardware asset named by a driver session, checked, and its resource descriptor.
bool readHardwareAsset(const toml::table* assets, const toml::table& session, const std::string& name,
                       std::string* resource, StoreError* error) {
  const toml::node* node = assets == nullptr ? nullptr : assets->get(name);
  if (node == nullptr) {
    *error = malformed(*session.get("HardwareAsset"), "unknown hardware asset '" + name + "'");
    return false;
  }
  const toml::table* asset = tableAt(*node, "a hardware asset", error);
  if (asset == nullptr) return false;
  for (auto&& [field, fieldValue] : *asset) {
    const std::string key(field.str());
    if (key != "IOResourceDescriptor" && key != "Description") {
      *error = malformed(fieldValue, "unknown key '" + key + "' in hardware asset '" + name + "'");
      return false;
    }
    const std::string* text = textAt(fieldValue, key, error);
    if (text == nullptr) return false;
    if (key == "IOResourceDescriptor") *resource = *text;
  }
  if (!asset->contains("IOResourceDescriptor")) {
    *error = malformed(*node, "hardware asset '" + name + "' has no IOResourceDescriptor");
    return false;
  }
  return true;
}

// The store's three sections, each absent or a table.
struct StoreSections {
  const toml::table* logicalNames = nullptr;
  const toml::table* sessions = nullptr;
  const toml::table* assets = nullptr;
};

// Checks that every section of the file is one of the store's and a table: a fault of the file.
bool readSections(const toml::table& root, StoreSections* sections, StoreError* error) {
  for (auto&& [key, value] : root) {
    const std::string section(key.str());
    const toml::table** slot = section == "LogicalNames"     ? &sections->logicalNames
                               : section == "DriverSessions" ? &sections->sessions
                               : section == "HardwareAssets" ? &sections->assets
                                                             : nullptr;
    if (slot == nullptr) {
      *error = fileLevel(malformed(value, "unknown section '" + section + "'"));
      return false;
    }
    *slot = tableAt(value, section.c_str(), error);
    if (*slot == nullptr) {
      *error = fileLevel(*error);
      return false;
    }
  }
  return true;
}

// The driver session a logical name leads to: its name and its node. *sessionNode stays null, without an
// error, when name is none of the store's logical names.
bool findDriverSession(const StoreSections& sections, const char* name, std::string* sessionName,
                       const toml::node** sessionNode, StoreError* error) {
  const toml::node* entry = sections.logicalNames == nullptr ? nullptr : sections.logicalNames->get(name);
  if (entry == nullptr) return true;
  const std::string* target = textAt(*entry, "logical name '" + std::string(name) + "'", error);
  if (target == nullptr) return false;
  *sessionNode = sections.sessions == nullptr ? nullptr : sections.sessions->get(*target);
  if (*sessionNode == nullptr) {
    *error = malformed(*entry, "logical name '" + std::string(name) +
                                   "' refers to an unknown driver session '" + *target + "'");
    return false;
  }
  *sessionName = *target;
  return true;
}

// Reads a driver session with the hardware asset it names into chosen, which carries the session's name.
bool readChosenSession(const StoreSections& sections, const toml::node& sessionNode, const std::string& file,
                       DriverSessionInfo* chosen, StoreError* error) {
  const toml::table* session = tableAt(sessionNode, "a driver session", error);
  if (session == nullptr) return false;
  std::string hardwareAsset;
  if (!readDriverSession(*session, file, chosen, &hardwareAsset, error)) return false;
  if (!hardwareAsset.empty() &&
      !readHardwareAsset(sections.assets, *session, hardwareAsset, &chosen->resource, error)) {
    return false;
  }
  if (chosen->resource.empty()) {
    *error = malformed(sessionNode, "driver session '" + chosen->sessionName +
                                        "' needs an IOResourceDescriptor or a HardwareAsset");
    return false;
  }
  return true;
}

// Checks the store's sections and, when name is one of its logical names, the entries that name leads to
// (the logical name, its driver session, the session's hardware asset), and fills info from them. Other
// entries are not looked at: a fault in one of them stops only the names that lead to it.
bool readStore(const toml::table& root, const std::string& file, const char* name, DriverSessionInfo* info,
               bool* found, StoreError* error) {
  StoreSections sections;
  if (!readSections(root, &sections, error)) return false;
  DriverSessionInfo chosen;
  const toml::node* sessionNode = nullptr;
  if (!findDriverSession(sections, name, &chosen.sessionName, &sessionNode, error)) return false;
  if (sessionNode == nullptr) return true;
  if (!readChosenSession(sections, *sessionNode, file, &chosen, error)) return false;
  chosen.logicalName = name;
  chosen.file = file;
  *info = std::move(chosen);
  *found = true;
  return true;
}

// Reads and parses the store into root. The file's kind and size are refused with the store's own texts;
// a NUL byte, nesting too deep for the parser and the parser's refusals with the reader's, at their line.
bool readStoreFile(const std::string& file, toml::table* root, StoreError* error) {
  using kt::runtime::TomlFault;
  kt::runtime::TomlError e;
  std::string text;
  if (!kt::runtime::readTomlFileText(file, kStoreLimits, text, e)) {
    switch (e.fault) {
      case TomlFault::CannotOpen:
        *error = {IVI_ERROR_CANNOT_OPEN_FILE, "the configuration store cannot be opened", 0, true};
        break;
      case TomlFault::NotRegular:
        *error = {IVI_ERROR_READING_FILE, "the configuration store is not a regular file", 0, true};
        break;
      case TomlFault::TooLarge:
        *error = {IVI_ERROR_READING_FILE, "the configuration store is larger than 1 MiB", 0, true};
        break;
      default:
        *error = {IVI_ERROR_READING_FILE, "the configuration store cannot be read", 0, true};
        break;
    }
    return false;
  }
  if (!kt::runtime::parseTomlText(file, text, kStoreLimits, *root, e)) {
    *error = {IVI_ERROR_INVALID_FILE_FORMAT, e.why, e.line, true};
    return false;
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
  const kt::runtime::ConfigStoreLocation store = kt::runtime::locateConfigStore();
  return store.exists ? store.path : std::string();
}

ViStatus lookupLogicalName(const char* name, DriverSessionInfo* info, bool* found, bool* fileLevel,
                           char* elaboration, size_t size) {
  *found = false;
  *fileLevel = false;
  const std::string file = configStorePath();
  if (file.empty()) return kSuccess;
  toml::table root;
  StoreError error;
  if (readStoreFile(file, &root, &error) && readStore(root, file, name, info, found, &error)) return kSuccess;
  describeError(file, error, elaboration, size);
  *found = false;
  *fileLevel = error.fileLevel;
  return error.status;
}

}  // namespace ivi
