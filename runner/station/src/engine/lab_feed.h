// What the engine hands the lab database ([database] in the station file): its instruments, channels,
// tests, events and rows, as they happen. Without a [database] (or in a station built without libpq) each
// call does nothing.
#pragma once

#include <memory>
#include <string>

#include "control.h"
#include "database.h"
#include "station.h"
#include "writers.h"

namespace kt5810lab {
class Writer;
}

namespace kt5810station {

class LabFeed {
 public:
  LabFeed();
  ~LabFeed();
  // Starts the writer with its spool in the data folder; "" or why not (a server that is away is no
  // reason: the writer sends when it is back).
  std::string open(const StationConfig& config);
  void stop();
  bool on() const { return writer_ != nullptr; }

  void instrument(const std::string& name, const std::string& resource, bool emulate,
                  const std::string& identity);
  void channel(const std::string& instrument, int channel, const std::string& state, std::int64_t test);
  void test(const TestRecord& t);
  void event(std::int64_t test, double testTime, const std::string& text);
  void row(std::int64_t test, std::int64_t number, const kt5810run::Row& row);
  // {"url" (without its password), "connected", "behind" (rows not yet stored), "error"}; null without one.
  Json status() const;
  // The lab's view of the database (Control::labChannels, Control::labCell), through a connection of
  // its own; 404 without a database.
  Reply channels() const;
  Reply cell(const std::string& id) const;

 private:
  std::unique_ptr<kt5810lab::Writer> writer_;
  std::string url_;
};

}  // namespace kt5810station
