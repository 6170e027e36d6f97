// The station's state in SQLite (<data>/station.db, WAL mode): its instruments, their channels, the tests
// with their profile text, and the events that are not rows. Every statement is prepared with its
// parameters bound: no SQL text is ever made from what a request carries.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control.h"

struct sqlite3;

namespace kt5810station {

struct TestRecord {
  std::int64_t id = 0;
  std::string instrument;
  int channel = 1;
  std::string name, profileName, profile;
  std::string state;  // queued, running, paused, ended
  std::string folder;
  double created = 0, start = 0, end = 0;  // Unix seconds; 0 for none yet
  std::string status, reason;              // the end's, "" before it
  std::int64_t rows = 0;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (and on first use makes) the database at path; "" or why not.
  std::string open(const std::string& path);
  void close();

  // The first of count event ids that are the caller's from now on, the counter kept across restarts.
  std::uint64_t reserveEventIds(std::uint64_t count);
  void addEvent(std::uint64_t id, const std::string& type, const std::string& data);
  // The newest events kept (at most max), newest first.
  std::vector<Event> lastEvents(std::size_t max);
  // A station that ends gives back the ids it took and did not give: the next one goes on after last.
  void returnEventIds(std::uint64_t last);

  std::int64_t addTest(const TestRecord& test);  // the new id; 0 when it could not be written
  void updateTest(const TestRecord& test);
  std::vector<TestRecord> tests();  // oldest first

  void putInstrument(const std::string& name, const std::string& resource, bool emulate, double timeScale,
                     const std::string& identity);
  // The emulator the station started for an instrument (-1: none), kept so that the next start can end
  // one a killed station left behind.
  long emulatorPid(const std::string& instrument);
  void setEmulatorPid(const std::string& instrument, long pid);
  void setChannelTest(const std::string& instrument, int channel, std::int64_t test);

  // The last failure, for the log ("" when none).
  std::string failure();

 private:
  bool run(const char* sql, const std::vector<std::string>& texts = {});
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string failure_;
};

}  // namespace kt5810station
