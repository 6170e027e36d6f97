// The lab database: a station's instruments, channels, tests, events and rows written to one PostgreSQL
// server that several stations share, and the lab's view of it (every station's channels, every test of a
// cell). What is to be written is kept first in a spool on the station's disk and sent from there in
// batches, in order, whenever the server can be reached: a server that is away never holds up a test and
// nothing is lost; a row sent twice (a station killed between the server's commit and the spool's) is
// stored once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kt5810lab {

using Json = nlohmann::json;

// A URL as it may be shown to a person: its password (in the user part or as a password= parameter)
// taken out. Every URL the station logs, prints or serves goes through it.
std::string withoutPassword(const std::string& url);
// "" for a postgresql:// or postgres:// URL, else why it is refused (the URL shown without its password).
std::string checkUrl(const std::string& url);

// The schema version this program writes, and applies the migrations up to.
int schemaVersion();

// A row of a test's table as it is stored: the table's columns the lab queries.
struct Row {
  std::int64_t row = 0;  // the row number in the test's table, from 1
  double unixTime = 0, testTime = 0, stepTime = 0;
  long step = 0, cycle = 0;
  double voltage = 0, current = 0, power = 0;
  double chargeCapacity = 0, dischargeCapacity = 0, chargeEnergy = 0, dischargeEnergy = 0;
  double temperatureMax = 0;
};

// A test as the lab knows it (the station's own id, unique on that station).
struct Test {
  std::int64_t id = 0;
  std::string instrument;
  int channel = 1;
  std::string name, profileName, profile, cell;
  std::string state, status, reason;
  double start = 0, end = 0;  // Unix seconds, 0 for none
};

// A connection to the server (libpq's), made with a bounded wait; its errors never carry a password.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // "" or why not; applies the schema's migrations when migrate is set (refusing a newer schema).
  std::string open(const std::string& url, bool migrate);
  void close();
  bool isOpen() const;
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Every station's channels: [{"station", "instrument", "channel", "state", "test" ({"id", "name", "cell",
// "start", "status"} or null), "seen"}], by station, instrument and channel.
Json labChannels(Connection& db, std::string& error);
// Every test of a cell, oldest first: [{"station", "id", "instrument", "channel", "name", "state",
// "status", "start", "end", "cycles": [{"cycle", "charge", "discharge"} (Ah in that cycle)]}].
Json cellTests(Connection& db, const std::string& cell, std::string& error);

// The two views as a person reads them: a line per channel; a line per test of the cell, then one per cycle
// (numbers in the C locale's form whatever the process's).
std::string channelsText(const Json& channels);
std::string cellText(const std::string& cell, const Json& tests);

// The station's writer: what it is handed goes to the spool at once (safe from any thread); a thread of
// its own sends the spool to the server.
class Writer {
 public:
  // station: the station's name in the lab; url: the server; spool: the spool's file (SQLite).
  Writer(std::string station, std::string url, std::string spool);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Opens the spool and starts sending; "" or why the spool cannot be opened (the server being away is
  // no reason: it is tried again every retry interval).
  std::string start();
  // Ends the thread once the batch it is sending is done (what is left stays in the spool for the next
  // start).
  void stop();

  void instrument(const std::string& name, const std::string& resource, bool emulate,
                  const std::string& identity);
  void channel(const std::string& instrument, int channel, const std::string& state, std::int64_t test);
  void test(const Test& t);
  void event(std::int64_t test, double testTime, const std::string& text);
  void row(std::int64_t test, const Row& r);

  // {"url" (without its password), "connected", "behind" (rows waiting), "error" (the last, "" none)}
  Json status() const;
  // Items (rows and the rest) still in the spool.
  std::int64_t waiting() const;
  // Waits until the spool is empty or the time is up; true when it is empty.
  bool drain(double seconds);

  double retrySeconds = 2.0;
  std::size_t batchSize = 5000;

 private:
  void append(int kind, std::int64_t test, const std::string& body, bool isRow);
  void loop();
  bool sendBatch();

  struct Spool;
  std::string station_, url_, spoolPath_;
  std::unique_ptr<Spool> spool_;
  std::unique_ptr<Connection> db_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> connected_{false};
  std::atomic<std::int64_t> rowsWaiting_{0}, itemsWaiting_{0};
  std::string error_;
};

}  // namespace kt5810lab
