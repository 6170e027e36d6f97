// The lab's view of its database: every station's channels, every test of a cell.
#include "pg.h"

namespace kt5810lab {

namespace {

constexpr const char* kChannels =
    "SELECT s.name, c.instrument, c.channel, c.state, t.local_id, t.name, t.cell, "
    "to_char(t.start_time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), t.status, "
    "to_char(s.seen AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM channels c JOIN stations s ON "
    "s.id = c.station LEFT JOIN tests t ON t.id = c.test ORDER BY s.name, c.instrument, c.channel";
// A cycle's capacity: what the test's cumulative capacity rose by from the end of the cycle before.
constexpr const char* kCellTests =
    "SELECT s.name, t.local_id, t.instrument, t.channel, t.name, t.state, t.status, "
    "to_char(t.start_time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
    "to_char(t.end_time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), t.id, c.cycle, "
    "c.charge_capacity - coalesce(lag(c.charge_capacity) OVER w, 0), "
    "c.discharge_capacity - coalesce(lag(c.discharge_capacity) OVER w, 0) "
    "FROM tests t JOIN stations s ON s.id = t.station LEFT JOIN cycles c ON c.test = t.id WHERE t.cell = $1 "
    "WINDOW w AS (PARTITION BY c.test ORDER BY c.cycle) ORDER BY t.start_time, t.id, c.cycle";

Json textOrNull(const PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return nullptr;
  return field(r, row, column);
}

}  // namespace

Json labChannels(Connection& db, std::string& error) {
  Json out = Json::array();
  if (!db.isOpen()) {
    error = "not connected";
    return out;
  }
  Result r = db.impl().run(kChannels, {}, error);
  if (!r) return out;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    Json test = nullptr;
    if (!PQgetisnull(r.get(), i, 4))
      test = {{"id", toInteger(field(r.get(), i, 4))},
              {"name", field(r.get(), i, 5)},
              {"cell", field(r.get(), i, 6)},
              {"start", textOrNull(r.get(), i, 7)},
              {"status", field(r.get(), i, 8)}};
    out.push_back({{"station", field(r.get(), i, 0)},
                   {"instrument", field(r.get(), i, 1)},
                   {"channel", static_cast<int>(toInteger(field(r.get(), i, 2)))},
                   {"state", field(r.get(), i, 3)},
                   {"test", test},
                   {"seen", field(r.get(), i, 9)}});
  }
  return out;
}

Json cellTests(Connection& db, const std::string& cell, std::string& error) {
  Json out = Json::array();
  if (!db.isOpen()) {
    error = "not connected";
    return out;
  }
  Result r = db.impl().run(kCellTests, {cell}, error);
  if (!r) return out;
  std::string last;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    const std::string id = field(r.get(), i, 9);
    if (id != last) {
      last = id;
      out.push_back({{"station", field(r.get(), i, 0)},
                     {"id", toInteger(field(r.get(), i, 1))},
                     {"instrument", field(r.get(), i, 2)},
                     {"channel", static_cast<int>(toInteger(field(r.get(), i, 3)))},
                     {"name", field(r.get(), i, 4)},
                     {"state", field(r.get(), i, 5)},
                     {"status", field(r.get(), i, 6)},
                     {"start", textOrNull(r.get(), i, 7)},
                     {"end", textOrNull(r.get(), i, 8)},
                     {"cycles", Json::array()}});
    }
    if (!PQgetisnull(r.get(), i, 10))
      out.back()["cycles"].push_back({{"cycle", static_cast<int>(toInteger(field(r.get(), i, 10)))},
                                      {"charge", toDouble(field(r.get(), i, 11))},
                                      {"discharge", toDouble(field(r.get(), i, 12))}});
  }
  return out;
}

}  // namespace kt5810lab
