/*
 * Stores the station's instruments, channels, tests and events in one SQLite file, through short
 * prepared statements. open() has to succeed before the rest is useful: it sets the connection up,
 * makes the tables and checks the schema version. The methods that take mutex_ hold it to their
 * end, so threads can share the single connection, while run() and the helpers leave locking to
 * their caller. Most failed writes are not returned but leave their text in failure_, which
 * failure() hands out.
 */
#include "database.h"

#include <sqlite3.h>

#include <memory>

namespace kt5810station {

namespace {

// Written into a new database and compared on every later open. The tables are made with IF NOT
// EXISTS, so changing a statement below does not alter a table that already exists; such a change
// needs a new number here.
constexpr int kSchemaVersion = 1;

// The schema, one statement each; a database of this version is made by them and left as it is after.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS instruments (name TEXT PRIMARY KEY, resource TEXT NOT NULL, emulate INTEGER "
    "NOT NULL, time_scale REAL NOT NULL, identity TEXT NOT NULL, emulator_pid INTEGER NOT NULL DEFAULT -1)",
    "CREATE TABLE IF NOT EXISTS channels (instrument TEXT NOT NULL, channel INTEGER NOT NULL, test INTEGER, "
    "PRIMARY KEY (instrument, channel))",
    "CREATE TABLE IF NOT EXISTS tests (id INTEGER PRIMARY KEY AUTOINCREMENT, instrument TEXT NOT NULL, "
    "channel INTEGER NOT NULL, name TEXT NOT NULL, profile_name TEXT NOT NULL, profile TEXT NOT NULL, state "
    "TEXT NOT NULL, folder TEXT NOT NULL, created REAL NOT NULL, start REAL NOT NULL, end REAL NOT NULL, "
    "status TEXT NOT NULL, reason TEXT NOT NULL, rows INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, type TEXT NOT NULL, data TEXT NOT NULL)",
};

// Ties each statement to a scope, so early returns finalize it too. The methods declare the lock
// first, so the statement is destroyed while the mutex is still held.
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Null stands for both a closed database and SQL that does not compile, so callers test the result
// before binding.
Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  return Statement(s);
}

// Placeholders count from 1. The length is passed, so text with a zero byte is kept whole, and
// SQLITE_TRANSIENT makes SQLite copy it, so the string may go away before the step.
void bind(sqlite3_stmt* s, int at, const std::string& text) {
  sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Columns count from 0, unlike placeholders. The text is fetched before its length because that
// call may convert the value, and a NULL reads as an empty string.
std::string column(sqlite3_stmt* s, int at) {
  const unsigned char* text = sqlite3_column_text(s, at);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(s, at)))
                         : std::string();
}

// The test's fields after its id, in the order of the statements below.
void bindTest(sqlite3_stmt* s, const TestRecord& t, int from) {
  bind(s, from, t.instrument);
  sqlite3_bind_int(s, from + 1, t.channel);
  bind(s, from + 2, t.name);
  bind(s, from + 3, t.profileName);
  bind(s, from + 4, t.profile);
  bind(s, from + 5, t.state);
  bind(s, from + 6, t.folder);
  sqlite3_bind_double(s, from + 7, t.created);
  sqlite3_bind_double(s, from + 8, t.start);
  sqlite3_bind_double(s, from + 9, t.end);
  bind(s, from + 10, t.status);
  bind(s, from + 11, t.reason);
  // The thirteenth field: with from = 1 it takes placeholder 13, which is why updateTest() binds
  // the id at 14. A field added here has to be added at the same place in both statements.
  sqlite3_bind_int64(s, from + 12, t.rows);
}

}  // namespace

Database::~Database() {
  close();
}

// Clearing the pointer makes a second close harmless, such as the destructor's after an explicit
// one, and makes later calls fail in prepare() instead of using a freed handle.
void Database::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

// Binds the texts to placeholders 1, 2 and so on, and steps once. Takes no lock: open() calls it
// with the mutex held, and locking again would deadlock.
bool Database::run(const char* sql, const std::vector<std::string>& texts) {
  Statement s = prepare(db_, sql);
  if (!s) {
    failure_ = db_ != nullptr ? sqlite3_errmsg(db_) : "the database is not open";
    return false;
  }
  for (size_t i = 0; i < texts.size(); ++i) bind(s.get(), static_cast<int>(i + 1), texts[i]);
  int r = sqlite3_step(s.get());
  if (r != SQLITE_DONE && r != SQLITE_ROW) {
    failure_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::string Database::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // NOFOLLOW makes the open fail when the path is a symbolic link.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails, to carry the message; it must still
    // be closed, and the message copied before that. The handle is null only when memory ran out.
    std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    return "cannot open " + path + ": " + why;
  }
  // Set before the first statement, so a lock held by another connection is waited for up to 5
  // seconds instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  // WAL: a reader never waits for the writer; a row of the journal is the durable record of a test, so
  // the database's own commits need not wait for the disk each time.
  if (!run("PRAGMA journal_mode=WAL") || !run("PRAGMA synchronous=NORMAL"))
    return "cannot open " + path + ": " + failure_;
  for (const char* sql : kSchema)
    if (!run(sql)) return "cannot make the tables of " + path + ": " + failure_;
  Statement s = prepare(db_, "SELECT version FROM schema_version");
  // Stays 0 when the table is empty, as in a new file, and the current version is then inserted.
  // Any other number than the current one is refused.
  int version = 0;
  if (s && sqlite3_step(s.get()) == SQLITE_ROW) version = sqlite3_column_int(s.get(), 0);
  if (version == 0) {
    Statement put = prepare(db_, "INSERT INTO schema_version (version) VALUES (?)");
    if (!put) return "cannot write " + path + ": " + sqlite3_errmsg(db_);
    sqlite3_bind_int(put.get(), 1, kSchemaVersion);
    if (sqlite3_step(put.get()) != SQLITE_DONE) return "cannot write " + path + ": " + sqlite3_errmsg(db_);
  } else if (version != kSchemaVersion) {
    return path + " is of schema version " + std::to_string(version) + ", this station reads version " +
           std::to_string(kSchemaVersion);
  }
  return "";
}

// Hands out a block of ids with a single write, not one per event. With the counter at 40, a count
// of 100 stores 140 and returns 41, so the caller owns 41 to 140. A new database starts at 1. Ids
// left unused by a crash are skipped, not given out twice.
std::uint64_t Database::reserveEventIds(std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t last = 0;
  if (Statement s = prepare(db_, "SELECT value FROM counters WHERE name = 'event_id'");
      s && sqlite3_step(s.get()) == SQLITE_ROW)
    last = static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0));
  Statement put = prepare(db_, "INSERT OR REPLACE INTO counters (name, value) VALUES ('event_id', ?)");
  if (put) {
    sqlite3_bind_int64(put.get(), 1, static_cast<sqlite3_int64>(last + count));
    if (sqlite3_step(put.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
  }
  return last + 1;
}

// Gives back the unused end of a block: with the counter at 140 and 57 as the last id used, the
// next block starts at 58. The condition on value means the counter can only be lowered, never
// raised.
void Database::returnEventIds(std::uint64_t last) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement put = prepare(db_, "UPDATE counters SET value = ? WHERE name = 'event_id' AND value > ?");
  if (!put) return;
  sqlite3_bind_int64(put.get(), 1, static_cast<sqlite3_int64>(last));
  sqlite3_bind_int64(put.get(), 2, static_cast<sqlite3_int64>(last));
  if (sqlite3_step(put.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
}

// Adding an id that is already there replaces its event, so writing the same event twice leaves
// one row.
void Database::addEvent(std::uint64_t id, const std::string& type, const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = prepare(db_, "INSERT OR REPLACE INTO events (id, type, data) VALUES (?, ?, ?)");
  if (!s) return;
  sqlite3_bind_int64(s.get(), 1, static_cast<sqlite3_int64>(id));
  bind(s.get(), 2, type);
  bind(s.get(), 3, data);
  if (sqlite3_step(s.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
}

// Descending order is what makes the limit pick the latest events; they are returned newest first,
// so a caller that wants them in stream order has to reverse them.
std::vector<Event> Database::lastEvents(std::size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> out;
  Statement s = prepare(db_, "SELECT id, type, data FROM events ORDER BY id DESC LIMIT ?");
  if (!s) return out;
  sqlite3_bind_int64(s.get(), 1, static_cast<sqlite3_int64>(max));
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    auto text = [&](int column) {
      const unsigned char* t = sqlite3_column_text(s.get(), column);
      return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
    };
    out.push_back(Event{static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0)), text(1), text(2)});
  }
  return out;
}

// Returns the new id, or 0 on failure, which no test has because ids start at 1. The id inside the
// record is ignored.
std::int64_t Database::addTest(const TestRecord& test) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s =
      prepare(db_,
              "INSERT INTO tests (instrument, channel, name, profile_name, profile, state, folder, "
              "created, start, end, status, reason, rows) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!s) return 0;
  bindTest(s.get(), test, 1);
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    failure_ = sqlite3_errmsg(db_);
    return 0;
  }
  // The mutex is still held, so no other insert on this connection can come between and change the
  // answer.
  return sqlite3_last_insert_rowid(db_);
}

// Overwrites every field, so the record must be complete and not just the changed parts. An id
// that is not in the table changes nothing and is not reported as a failure.
void Database::updateTest(const TestRecord& test) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s =
      prepare(db_,
              "UPDATE tests SET instrument = ?, channel = ?, name = ?, profile_name = ?, profile = ?, "
              "state = ?, folder = ?, created = ?, start = ?, end = ?, status = ?, reason = ?, rows = ? "
              "WHERE id = ?");
  if (!s) return;
  bindTest(s.get(), test, 1);
  sqlite3_bind_int64(s.get(), 14, test.id);
  if (sqlite3_step(s.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
}

std::vector<TestRecord> Database::tests() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TestRecord> out;
  Statement s =
      prepare(db_,
              "SELECT id, instrument, channel, name, profile_name, profile, state, folder, created, "
              "start, end, status, reason, rows FROM tests ORDER BY id");
  // A statement that could not be prepared gives an empty list. The column numbers below follow
  // the SELECT list, with the id at 0, so the two must change together.
  while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
    TestRecord t;
    t.id = sqlite3_column_int64(s.get(), 0);
    t.instrument = column(s.get(), 1);
    t.channel = sqlite3_column_int(s.get(), 2);
    t.name = column(s.get(), 3);
    t.profileName = column(s.get(), 4);
    t.profile = column(s.get(), 5);
    t.state = column(s.get(), 6);
    t.folder = column(s.get(), 7);
    t.created = sqlite3_column_double(s.get(), 8);
    t.start = sqlite3_column_double(s.get(), 9);
    t.end = sqlite3_column_double(s.get(), 10);
    t.status = column(s.get(), 11);
    t.reason = column(s.get(), 12);
    t.rows = sqlite3_column_int64(s.get(), 13);
    out.push_back(std::move(t));
  }
  return out;
}

// Adds the instrument or updates its settings. The update leaves emulator_pid alone, whereas
// INSERT OR REPLACE would remake the row and reset it to -1.
void Database::putInstrument(const std::string& name, const std::string& resource, bool emulate,
                             double timeScale, const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s =
      prepare(db_,
              "INSERT INTO instruments (name, resource, emulate, time_scale, identity) VALUES (?, ?, ?, "
              "?, ?) ON CONFLICT (name) DO UPDATE SET resource = excluded.resource, emulate = "
              "excluded.emulate, time_scale = excluded.time_scale, identity = excluded.identity");
  if (!s) return;
  bind(s.get(), 1, name);
  bind(s.get(), 2, resource);
  sqlite3_bind_int(s.get(), 3, emulate ? 1 : 0);
  sqlite3_bind_double(s.get(), 4, timeScale);
  bind(s.get(), 5, identity);
  if (sqlite3_step(s.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
}

// Gives -1 for an unknown instrument as well as for one with no process recorded, which is the
// column's default.
long Database::emulatorPid(const std::string& instrument) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = prepare(db_, "SELECT emulator_pid FROM instruments WHERE name = ?");
  if (!s) return -1;
  bind(s.get(), 1, instrument);
  return sqlite3_step(s.get()) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(s.get(), 0)) : -1;
}

// Only updates, so putInstrument() must have added the instrument before; otherwise nothing is
// stored.
void Database::setEmulatorPid(const std::string& instrument, long pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = prepare(db_, "UPDATE instruments SET emulator_pid = ? WHERE name = ?");
  if (!s) return;
  sqlite3_bind_int64(s.get(), 1, pid);
  bind(s.get(), 2, instrument);
  if (sqlite3_step(s.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
}

// The key is instrument and channel, so the replacement keeps one row for each channel. A test of
// 0 or below is stored as NULL, meaning the channel has none.
void Database::setChannelTest(const std::string& instrument, int channel, std::int64_t test) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = prepare(db_, "INSERT OR REPLACE INTO channels (instrument, channel, test) VALUES (?, ?, ?)");
  if (!s) return;
  bind(s.get(), 1, instrument);
  sqlite3_bind_int(s.get(), 2, channel);
  if (test > 0)
    sqlite3_bind_int64(s.get(), 3, test);
  else
    sqlite3_bind_null(s.get(), 3);
  if (sqlite3_step(s.get()) != SQLITE_DONE) failure_ = sqlite3_errmsg(db_);
}

// Copied under the lock, since another thread may be writing it. Success does not clear the text,
// so it may belong to an earlier call than the last one.
std::string Database::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace kt5810station
