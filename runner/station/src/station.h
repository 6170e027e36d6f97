// The station: its file, its data folder, and the engine that owns the instruments (src/engine).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control.h"

namespace kt5810station {

struct InstrumentConfig {
  std::string name;
  std::string resource;    // a VISA resource; empty for an emulated instrument
  bool emulate = false;    // an emulator the station starts and ends
  double timeScale = 1.0;  // the emulator's simulated seconds per real second
};

struct StationConfig {
  std::string path;  // the station file read, "" for none
  std::string listen = "127.0.0.1:5810";
  std::string data;  // "" until resolved: defaultDataFolder()
  std::string tlsCertificate, tlsKey;
  std::vector<InstrumentConfig> instruments;
  // [database]: the lab's PostgreSQL server ("" for none) and this station's name there (the host's
  // name when not given).
  std::string databaseUrl, databaseStation;
};

// /var/lib/kt5810 as root, else $XDG_DATA_HOME/kt5810 or ~/.local/share/kt5810.
std::string defaultDataFolder();
// Reads a station file into config; "" or "FILE:LINE: what is wrong".
std::string loadStationConfig(const std::string& path, StationConfig& config);

class Station : public Control {
 public:
  // Opens the data folder (its database, made on first start) and every instrument, and continues each
  // test that was running when the station last went down; null with the reason in error.
  static std::unique_ptr<Station> open(const StationConfig& config, std::string& error);
  // Ends the station as a service stop does: every running test's output off and its journal kept, so the
  // next start continues it; the instruments' sessions and emulators closed.
  virtual void shutdown() = 0;
};

}  // namespace kt5810station
