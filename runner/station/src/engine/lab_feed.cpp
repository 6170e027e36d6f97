/*
 * Passes what the engine reports to a kt5810lab::Writer and answers lab queries from the server.
 * open() must come first: until it has started a writer, the reporting calls return at once and
 * the queries answer that there is no lab database. Reports go through the one writer, while each
 * query opens its own connection from url_. The second half, built without KT_STATION_LAB, keeps
 * the same interface with empty calls, so the engine needs no conditionals.
 */
#include "lab_feed.h"

#include <unistd.h>

#include <algorithm>

#include "profile.h"
#if KT_STATION_LAB
#include "lab.h"
#endif

namespace kt5810station {

LabFeed::LabFeed() = default;

LabFeed::~LabFeed() {
  stop();
}

#if KT_STATION_LAB

std::string LabFeed::open(const StationConfig& config) {
  if (config.databaseUrl.empty()) return "";
  std::string name = config.databaseStation;
  if (name.empty()) {
    // The buffer starts zeroed and gethostname gets 255 of its 256 bytes, so even a cut-off name
    // stays terminated.
    char host[256] = {};
    name = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "station";
  }
  writer_ = std::make_unique<kt5810lab::Writer>(name, config.databaseUrl, config.data + "/lab-spool.db");
  std::string e = writer_->start();
  // A writer that failed to start is dropped and url_ stays empty, so on(), status() and the
  // queries all agree that there is no database.
  if (!e.empty())
    writer_.reset();
  else
    url_ = config.databaseUrl;
  return e;
}

namespace {

// One of the lab's queries on a connection made for it: 503 when the server cannot be reached.
template <typename Query>
Reply labQuery(const std::string& url, Query query) {
  if (url.empty()) return Control::noLabDatabase();
  kt5810lab::Connection db;
  std::string error = db.open(url, false);
  Json found;
  // The query reports its own failure through error, so a failed query gives 503 just as a failed
  // connection does.
  if (error.empty()) found = query(db, error);
  if (!error.empty()) return {503, Json{{"error", error}}, {}, {}};
  return {200, found, {}, {}};
}

}  // namespace

Reply LabFeed::channels() const {
  return labQuery(url_,
                  [](kt5810lab::Connection& db, std::string& e) { return kt5810lab::labChannels(db, e); });
}

Reply LabFeed::cell(const std::string& id) const {
  return labQuery(
      url_, [&id](kt5810lab::Connection& db, std::string& e) { return kt5810lab::cellTests(db, id, e); });
}

// The writer is kept, so status() still answers afterwards. The station's shutdown calls this and
// the destructor calls it again, so Writer::stop() must bear a second call.
void LabFeed::stop() {
  if (writer_) writer_->stop();
}

void LabFeed::instrument(const std::string& name, const std::string& resource, bool emulate,
                         const std::string& identity) {
  if (writer_) writer_->instrument(name, resource, emulate, identity);
}

void LabFeed::channel(const std::string& instrument, int channel, const std::string& state,
                      std::int64_t test) {
  if (writer_) writer_->channel(instrument, channel, state, test);
}

void LabFeed::test(const TestRecord& r) {
  if (!writer_) return;
  kt5810lab::Test t;
  t.id = r.id;
  t.instrument = r.instrument;
  t.channel = r.channel;
  t.name = r.name;
  t.profileName = r.profileName;
  t.profile = r.profile;
  // The record has no field for the cell id, so it is parsed out of the profile text on each call.
  t.cell = kt5810run::parseProfile(r.profile, r.profileName).cell.id;
  t.state = r.state;
  t.status = r.status;
  t.reason = r.reason;
  t.start = r.start;
  t.end = r.end;
  writer_->test(t);
}

void LabFeed::event(std::int64_t test, double testTime, const std::string& text) {
  if (writer_) writer_->event(test, testTime, text);
}

void LabFeed::row(std::int64_t test, std::int64_t number, const kt5810run::Row& row) {
  if (!writer_) return;
  kt5810lab::Row r;
  // The number comes from the caller, since a resumed test sends its last journalled row again
  // under the same number.
  r.row = number;
  r.unixTime = row.unixTime;
  r.testTime = row.testTime;
  r.stepTime = row.stepTime;
  r.step = row.stepIndex;
  r.cycle = row.cycleCount;
  r.voltage = row.voltage;
  r.current = row.current;
  r.power = row.power;
  r.chargeCapacity = row.chargingCapacity;
  r.dischargeCapacity = row.dischargingCapacity;
  r.chargeEnergy = row.chargingEnergy;
  r.dischargeEnergy = row.dischargingEnergy;
  // Only the hottest reading is passed on: 25.1 and 27.4 give 27.4.
  r.temperatureMax = *std::max_element(std::begin(row.temperature), std::end(row.temperature));
  writer_->row(test, r);
}

Json LabFeed::status() const {
  return writer_ ? writer_->status() : Json(nullptr);
}

#else

// A configured database is an error here, which makes the station refuse to open instead of
// silently storing nothing.
std::string LabFeed::open(const StationConfig& config) {
  return config.databaseUrl.empty() ? "" : "[database] needs a station built with the lab database (libpq)";
}
void LabFeed::stop() {}
void LabFeed::instrument(const std::string&, const std::string&, bool, const std::string&) {}
void LabFeed::channel(const std::string&, int, const std::string&, std::int64_t) {}
void LabFeed::test(const TestRecord&) {}
void LabFeed::event(std::int64_t, double, const std::string&) {}
void LabFeed::row(std::int64_t, std::int64_t, const kt5810run::Row&) {}
Json LabFeed::status() const {
  return nullptr;
}
Reply LabFeed::channels() const {
  return Control::noLabDatabase();
}
Reply LabFeed::cell(const std::string&) const {
  return channels();
}

#endif

}  // namespace kt5810station
