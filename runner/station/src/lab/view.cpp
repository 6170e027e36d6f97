// The lab's view of its database: every station's channels, every test of a cell.
#include <algorithm>
#include <charconv>

#include "pg.h"

namespace kt5810lab {

namespace {

// The LEFT JOIN keeps a channel that has no test; its test columns then come back null, and
// labChannels tells such a channel by column 4, the test's local_id. Results are read by column
// position, so a column added or moved here has to be moved in labChannels as well. The times are
// turned to UTC before they are formatted, because the Z at the end is fixed text and converts
// nothing.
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

// field gives "" for null, so null is tested first: a missing time stays a JSON null, which textOr
// later turns into a word such as "not started" or "now".
Json textOrNull(const PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return nullptr;
  return field(r, row, column);
}

std::string fixed(double v, int decimals) {
  char text[64];
  // to_chars takes no notice of the locale: 1.5 with 6 decimals is "1.500000" everywhere. A value
  // too long for the buffer gives an error code, and "?" is shown for it.
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(text, end) : "?";
}

std::string textOr(const Json& v, const char* none) {
  return v.is_string() ? v.get<std::string>() : none;
}

// Columns padded to their widest cell, two spaces apart.
std::string columns(const std::vector<std::vector<std::string>>& lines) {
  std::vector<size_t> width;
  for (const auto& l : lines)
    for (size_t i = 0; i < l.size(); ++i) {
      // Lines may differ in length, so the list of widths grows when a line has more cells than
      // those before it.
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], l[i].size());
    }
  std::string out;
  // A second pass, since a width is final only after the last line is seen. With STATION (7) as
  // the widest cell, "lab1" gets 7 - 4 + 2 = 5 spaces; the last cell of a line gets none, so no
  // line ends in blanks.
  for (const auto& l : lines) {
    std::string line;
    for (size_t i = 0; i < l.size(); ++i)
      line += l[i] + (i + 1 < l.size() ? std::string(width[i] - l[i].size() + 2, ' ') : "");
    out += line + "\n";
  }
  return out;
}

// "" when the database has the lab's schema (of any version: the views read what every version has).
std::string hasSchema(Connection& db, std::string& error) {
  if (!db.isOpen()) return error = "not connected";
  // to_regclass gives NULL for a table that does not exist, where a SELECT from it would fail, so
  // an empty database is told apart from a failed query. The boolean comes back as the text "t" or
  // "f".
  Result r = db.impl().run("SELECT to_regclass('schema_version') IS NOT NULL", {}, error);
  if (r && field(r.get(), 0, 0) != "t")
    error = "the database " + withoutPassword(db.impl().url) +
            " has no lab schema yet (a station with [database] url makes it when it starts)";
  // After a failed query this is the reason run left in error. Success does not clear error here,
  // so callers hand it in empty, as labCommand does.
  return error;
}

}  // namespace

std::string channelsText(const Json& channels) {
  if (channels.empty()) return "no station has written to this database yet\n";
  std::vector<std::vector<std::string>> lines = {
      {"STATION", "INSTRUMENT", "CHANNEL", "STATE", "TEST", "CELL", "START"}};
  for (const Json& c : channels) {
    // Takes the shape labChannels builds: operator[] on a const Json must find its key, so every
    // key read here has to be present. A null test is checked for before any of its keys is read.
    const Json& t = c["test"];
    lines.push_back(
        {c["station"].get<std::string>(), c["instrument"].get<std::string>(),
         "CH" + std::to_string(c["channel"].get<int>()), c["state"].get<std::string>(),
         t.is_null() ? "-" : std::to_string(t["id"].get<std::int64_t>()) + " " + t["name"].get<std::string>(),
         t.is_null() || t["cell"] == "" ? "-" : t["cell"].get<std::string>(),
         t.is_null() ? "-" : textOr(t["start"], "-")});
  }
  return columns(lines);
}

std::string cellText(const std::string& cell, const Json& tests) {
  if (tests.empty()) return "no test of cell " + cell + "\n";
  std::string out;
  for (const Json& t : tests) {
    // An empty status gives way to the state, so the line always has one of the two in that place.
    out += t["station"].get<std::string>() + " test " + std::to_string(t["id"].get<std::int64_t>()) + " \"" +
           t["name"].get<std::string>() + "\" on " + t["instrument"].get<std::string>() + " CH" +
           std::to_string(t["channel"].get<int>()) + ", " +
           (t["status"] == "" ? t["state"].get<std::string>() : t["status"].get<std::string>()) + ", " +
           textOr(t["start"], "not started") + " to " + textOr(t["end"], "now") + "\n";
    std::vector<std::vector<std::string>> lines = {{"  CYCLE", "CHARGE/Ah", "DISCHARGE/Ah"}};
    for (const Json& c : t["cycles"])
      lines.push_back({"  " + std::to_string(c["cycle"].get<int>()), fixed(c["charge"].get<double>(), 6),
                       fixed(c["discharge"].get<double>(), 6)});
    // The heading is the first line, so more than one line means at least one cycle; a test
    // without cycles shows no table.
    if (lines.size() > 1) out += columns(lines);
  }
  return out;
}

// Failure also returns an empty array, so a caller tells it from a lab without channels by error
// alone.
Json labChannels(Connection& db, std::string& error) {
  Json out = Json::array();
  if (!hasSchema(db, error).empty()) return out;
  Result r = db.impl().run(kChannels, {}, error);
  if (!r) return out;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    Json test = nullptr;
    // Without a test the entry keeps "test": null, which channelsText shows as "-" in the last
    // three columns.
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
  if (!hasSchema(db, error).empty()) return out;
  Result r = db.impl().run(kCellTests, {cell}, error);
  if (!r) return out;
  std::string last;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    const std::string id = field(r.get(), i, 9);
    // The query gives a row per cycle with the test's columns repeated, sorted so that a test's
    // rows are neighbours; a change of id therefore starts a new entry. Column 9 is the database's
    // own id, since two stations may both have a test 1.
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
    // A test without cycles still comes as one row, its cycle null, and keeps an empty array. For
    // cumulative charges of 2.0 and 4.1 Ah after cycles 1 and 2, the query has already made them
    // 2.0 and 2.1.
    if (!PQgetisnull(r.get(), i, 10))
      out.back()["cycles"].push_back({{"cycle", static_cast<int>(toInteger(field(r.get(), i, 10)))},
                                      {"charge", toDouble(field(r.get(), i, 11))},
                                      {"discharge", toDouble(field(r.get(), i, 12))}});
  }
  return out;
}

}  // namespace kt5810lab
