// The connection to the lab's server and the schema's migrations.
#include <charconv>
#include <cmath>
#include <cstring>

#include "pg.h"

namespace kt5810lab {

namespace {

// Seconds a connection waits for the server before it counts as away.
constexpr const char* kConnectTimeout = "5";
// Held while migrations run, so that stations starting at once apply each migration once.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(58105810)";

// The schema's migrations, in order: a database at version N has had the first N applied. Each is applied
// once, in the transaction that records it; a migration is never changed once released, a new one follows.
struct Migration {
  int version;
  const char* sql;
};

// Rows are partitioned by a hash of their test: every query of rows is by test (a test's table, a cell's
// tests), the key (test, row) that makes a row sent twice stored once is then the partitions' own key, and
// the partitions are fixed, so nothing has to make next month's before its rows arrive. A cell's capacity
// per cycle is kept in cycles as rows arrive, so the cell query reads a few rows per cycle, not the rows.
constexpr Migration kMigrations[] = {
    {1, R"SQL(
CREATE TABLE stations (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE, seen timestamptz NOT NULL);
CREATE TABLE instruments (station bigint NOT NULL REFERENCES stations, name text NOT NULL,
  resource text NOT NULL, emulate boolean NOT NULL, identity text NOT NULL, PRIMARY KEY (station, name));
CREATE TABLE tests (id bigserial PRIMARY KEY, station bigint NOT NULL REFERENCES stations,
  local_id bigint NOT NULL, instrument text NOT NULL, channel int NOT NULL, name text NOT NULL,
  profile_name text NOT NULL, profile text NOT NULL, cell text NOT NULL, state text NOT NULL,
  status text NOT NULL, reason text NOT NULL, start_time timestamptz, end_time timestamptz,
  UNIQUE (station, local_id));
CREATE INDEX tests_cell ON tests (cell, start_time);
CREATE TABLE channels (station bigint NOT NULL REFERENCES stations, instrument text NOT NULL,
  channel int NOT NULL, state text NOT NULL, test bigint REFERENCES tests,
  PRIMARY KEY (station, instrument, channel));
CREATE TABLE events (test bigint NOT NULL REFERENCES tests, seq bigint NOT NULL,
  test_time double precision NOT NULL, text text NOT NULL, PRIMARY KEY (test, seq));
CREATE TABLE rows (test bigint NOT NULL, row bigint NOT NULL, unix_time double precision NOT NULL,
  test_time double precision NOT NULL, step_time double precision NOT NULL, step int NOT NULL,
  cycle int NOT NULL, voltage double precision NOT NULL, current double precision NOT NULL,
  power double precision NOT NULL, charge_capacity double precision NOT NULL,
  discharge_capacity double precision NOT NULL, charge_energy double precision NOT NULL,
  discharge_energy double precision NOT NULL, temperature_max double precision NOT NULL,
  PRIMARY KEY (test, row)) PARTITION BY HASH (test);
DO $$ BEGIN
  FOR i IN 0..15 LOOP
    EXECUTE format('CREATE TABLE rows_%s PARTITION OF rows FOR VALUES WITH (MODULUS 16, REMAINDER %s)', i, i);
  END LOOP;
END $$;
CREATE TABLE cycles (test bigint NOT NULL REFERENCES tests, cycle int NOT NULL,
  charge_capacity double precision NOT NULL, discharge_capacity double precision NOT NULL,
  PRIMARY KEY (test, cycle));
)SQL"},
};

}  // namespace

int schemaVersion() {
  return kMigrations[sizeof kMigrations / sizeof kMigrations[0] - 1].version;
}

std::string withoutPassword(const std::string& url) {
  std::string out = url;
  // The user part: scheme://user:password@host
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t from = scheme + 3;
    const size_t end = out.find_first_of("/?", from);
    const size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= from) {
      const size_t colon = out.find(':', from);
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
  }
  // A password= parameter, wherever it stands among the parameters.
  const size_t query = out.find('?');
  if (query != std::string::npos) {
    std::string kept;
    size_t at = query + 1;
    while (at <= out.size()) {
      size_t amp = out.find('&', at);
      if (amp == std::string::npos) amp = out.size();
      std::string part = out.substr(at, amp - at);
      if (part.compare(0, 9, "password=") != 0 && !part.empty()) kept += (kept.empty() ? "" : "&") + part;
      at = amp + 1;
    }
    out.erase(query);
    if (!kept.empty()) out += "?" + kept;
  }
  return out;
}

std::string checkUrl(const std::string& url) {
  if (url.compare(0, 13, "postgresql://") == 0 || url.compare(0, 11, "postgres://") == 0) return "";
  return "expected a postgresql:// URL, found \"" + withoutPassword(url) + "\"";
}

std::string field(const PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return "";
  return std::string(PQgetvalue(r, row, column), static_cast<size_t>(PQgetlength(r, row, column)));
}

std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : "NaN";
}

std::string number(std::int64_t v) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  (void)ec;
  return std::string(text, end);
}

double toDouble(const std::string& text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::int64_t toInteger(const std::string& text) {
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string Connection::Impl::lastError() const {
  std::string e = conn != nullptr ? PQerrorMessage(conn) : "no connection";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  for (char& c : e)
    if (c == '\n') c = ' ';
  return e;
}

Result Connection::Impl::run(const char* sql, const Values& values, std::string& error) {
  std::vector<const char*> texts;
  texts.reserve(values.size());
  for (const auto& v : values) texts.push_back(v ? v->c_str() : nullptr);
  Result r(
      PQexecParams(conn, sql, static_cast<int>(texts.size()), nullptr, texts.data(), nullptr, nullptr, 0));
  const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    error = lastError();
    return nullptr;
  }
  return r;
}

std::string Connection::Impl::plain(const char* sql) {
  Result r(PQexec(conn, sql));
  const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ? "" : lastError();
}

std::string Connection::Impl::copy(const char* sql, const std::string& data) {
  Result r(PQexec(conn, sql));
  if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) return lastError();
  r.reset();
  if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(conn, nullptr) != 1)
    return lastError();
  std::string error;
  while (PGresult* done = PQgetResult(conn)) {
    if (PQresultStatus(done) != PGRES_COMMAND_OK && error.empty()) error = lastError();
    PQclear(done);
  }
  return error;
}

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (impl_->conn != nullptr) PQfinish(impl_->conn);
  impl_->conn = nullptr;
  impl_->staged = false;
}

bool Connection::isOpen() const {
  return impl_->conn != nullptr && PQstatus(impl_->conn) == CONNECTION_OK;
}

std::string Connection::open(const std::string& url, bool migrate) {
  close();
  Impl& c = *impl_;
  c.url = url;
  if (std::string e = checkUrl(url); !e.empty()) return e;
  // The URL's own settings (sslmode among them) stand; the wait and the name are the station's unless the
  // URL sets them.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {kConnectTimeout, "kt5810-station", url.c_str(), nullptr};
  c.conn = PQconnectdbParams(keys, values, 1);
  if (c.conn == nullptr) return "cannot reach " + withoutPassword(url) + ": out of memory";
  if (PQstatus(c.conn) != CONNECTION_OK) {
    std::string e = "cannot reach " + withoutPassword(url) + ": " + c.lastError();
    close();
    return e;
  }
  // The server's notices (a table that is there already) are no news to a person.
  PQsetNoticeProcessor(
      c.conn, [](void*, const char*) {}, nullptr);
  if (!migrate) return "";
  // Migrations in one transaction, under a lock that a second station starting at once waits for.
  std::string e = c.plain("BEGIN");
  if (e.empty()) e = c.plain(kMigrationLock);
  if (e.empty())
    e = c.plain(
        "CREATE TABLE IF NOT EXISTS schema_version (version int PRIMARY KEY, applied timestamptz NOT "
        "NULL DEFAULT now())");
  int found = 0;
  if (e.empty()) {
    Result r = c.run("SELECT coalesce(max(version), 0) FROM schema_version", {}, e);
    if (r) found = static_cast<int>(toInteger(field(r.get(), 0, 0)));
  }
  if (e.empty() && found > schemaVersion())
    e = "the database " + withoutPassword(url) + " has schema version " + std::to_string(found) +
        ", newer than this station's " + std::to_string(schemaVersion()) + ": update the station";
  for (const Migration& m : kMigrations) {
    if (!e.empty() || m.version <= found) continue;
    e = c.plain(m.sql);
    if (e.empty())
      c.run("INSERT INTO schema_version (version) VALUES ($1::int)", {std::to_string(m.version)}, e);
    if (!e.empty()) e = "cannot apply the schema's migration " + std::to_string(m.version) + ": " + e;
  }
  if (e.empty()) e = c.plain("COMMIT");
  if (!e.empty()) {
    close();
    return e;
  }
  return "";
}

}  // namespace kt5810lab
