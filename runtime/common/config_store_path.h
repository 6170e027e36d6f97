// Where the IVI configuration store is: $IVI_CONFIG_STORE when set, else the user's file
// ($XDG_CONFIG_HOME/ivi/config.toml, or ~/.config/ivi/config.toml) when it exists, else the system's
// /etc/ivi/config.toml. An empty variable counts as unset, so an empty HOME never names /.config. The engine
// reads the store this decides; kt5810-info reports it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kt::runtime {

struct ConfigStoreLocation {
  std::string path;
  const char* how = "";  // "$IVI_CONFIG_STORE", "user" or "system"
  bool exists = false;
};

// The variables the search reads, each null when unset.
struct ConfigStoreEnvironment {
  const char* store = nullptr;  // IVI_CONFIG_STORE
  const char* xdg = nullptr;    // XDG_CONFIG_HOME
  const char* home = nullptr;   // HOME
};

inline bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

inline ConfigStoreEnvironment configStoreEnvironment() {
  return {std::getenv("IVI_CONFIG_STORE"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")};
}

// The store the search order decides on; exists tells whether there is a file. A named $IVI_CONFIG_STORE
// that does not exist is no store: the search does not go on past it.
inline ConfigStoreLocation locateConfigStore(const ConfigStoreEnvironment& env = configStoreEnvironment(),
                                             bool (*exists)(const std::string&) = pathExists) {
  const auto given = [](const char* value) { return value != nullptr && value[0] != '\0'; };
  if (given(env.store)) return {env.store, "$IVI_CONFIG_STORE", exists(env.store)};
  std::string user;
  if (given(env.xdg)) {
    user = std::string(env.xdg) + "/ivi/config.toml";
  } else if (given(env.home)) {
    user = std::string(env.home) + "/.config/ivi/config.toml";
  }
  if (!user.empty() && exists(user)) return {user, "user", true};
  const std::string system = "/etc/ivi/config.toml";
  return {system, "system", exists(system)};
}

}  // namespace kt::runtime
