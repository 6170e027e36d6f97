// The station's writer: the spool (a SQLite file on the station's disk) and the thread that sends it.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "pg.h"

namespace kt5810lab {

namespace {

// What a spooled item is; kept in the spool's file, so a value is never reused for another kind.
enum Kind { kInstrument = 1, kChannel = 2, kTest = 3, kEvent = 4, kRow = 5 };

// In WAL mode with synchronous NORMAL a commit need not wait for a disk sync, which keeps append
// short, and what was committed outlives a kill of the process. IF NOT EXISTS keeps the items an
// earlier run left.
constexpr const char* kSpoolSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
    "CREATE TABLE IF NOT EXISTS spool (seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL, test INTEGER NOT "
    "NULL, "
    "body TEXT NOT NULL)";

// A batch's rows go through this table of the connection's own: COPY into it (ord numbering them as they
// came), then into rows and cycles. A row number that comes again is the same row sent twice (a station
// killed between the server's commit and its spool's) or the row a test taken up after a kill wrote again
// in its table: the last one sent stands, so the stored rows stay those of the test's table.
constexpr const char* kStage =
    "CREATE TEMP TABLE row_stage (ord bigserial, local_test bigint, row bigint, unix_time float8, test_time "
    "float8, step_time float8, step int, cycle int, voltage float8, current float8, power float8, "
    "charge_capacity float8, discharge_capacity float8, charge_energy float8, discharge_energy float8, "
    "temperature_max float8) ON COMMIT DELETE ROWS";
// ord is left out of the list so that its default numbers the rows. The other columns stand in the
// order sendBatch and Writer::row write them: the test's number, then the fourteen values of a
// row. A change in one place needs the same change in the other.
constexpr const char* kCopyStage =
    "COPY row_stage (local_test, row, unix_time, test_time, step_time, step, cycle, voltage, current, power, "
    "charge_capacity, discharge_capacity, charge_energy, discharge_energy, temperature_max) FROM STDIN";
// DISTINCT ON with ord descending keeps the newest copy of each row. It is needed for more than
// that choice: PostgreSQL refuses an ON CONFLICT DO UPDATE that would touch one row twice in a
// statement. The INSERT names no columns, so the SELECT must follow the order of the rows table.
// The join drops rows whose test is not in tests, so the test has to be stored first.
constexpr const char* kStoreRows =
    "INSERT INTO rows SELECT DISTINCT ON (t.id, s.row) t.id, s.row, s.unix_time, s.test_time, s.step_time, "
    "s.step, s.cycle, s.voltage, s.current, s.power, s.charge_capacity, s.discharge_capacity, "
    "s.charge_energy, "
    "s.discharge_energy, s.temperature_max FROM row_stage s JOIN tests t ON t.station = $1::bigint AND "
    "t.local_id = s.local_test ORDER BY t.id, s.row, s.ord DESC ON CONFLICT (test, row) DO UPDATE SET "
    "unix_time = excluded.unix_time, test_time = excluded.test_time, step_time = excluded.step_time, step = "
    "excluded.step, cycle = excluded.cycle, voltage = excluded.voltage, current = excluded.current, power = "
    "excluded.power, charge_capacity = excluded.charge_capacity, discharge_capacity = "
    "excluded.discharge_capacity, charge_energy = excluded.charge_energy, discharge_energy = "
    "excluded.discharge_energy, temperature_max = excluded.temperature_max";
// The capacities are cumulative over the test, so a cycle's largest value is the one at its end. A
// cycle may be spread over batches: 4.0 from one and 4.2 from the next leave 4.2, and a batch sent
// again changes nothing.
constexpr const char* kStoreCycles =
    "INSERT INTO cycles SELECT t.id, s.cycle, max(s.charge_capacity), max(s.discharge_capacity) FROM "
    "row_stage s "
    "JOIN tests t ON t.station = $1::bigint AND t.local_id = s.local_test GROUP BY t.id, s.cycle "
    "ON CONFLICT (test, cycle) DO UPDATE SET charge_capacity = greatest(cycles.charge_capacity, "
    "excluded.charge_capacity), discharge_capacity = greatest(cycles.discharge_capacity, "
    "excluded.discharge_capacity)";
// DO UPDATE also makes RETURNING give the id of a station already there; with DO NOTHING a
// conflict would return no row. Each batch marks the station as seen this way.
constexpr const char* kStation =
    "INSERT INTO stations (name, seen) VALUES ($1, now()) ON CONFLICT (name) DO UPDATE SET seen = now() "
    "RETURNING id";
constexpr const char* kInstrumentSql =
    "INSERT INTO instruments (station, name, resource, emulate, identity) VALUES ($1::bigint, $2, $3, "
    "$4::boolean, $5) ON CONFLICT (station, name) DO UPDATE SET resource = excluded.resource, emulate = "
    "excluded.emulate, identity = excluded.identity";
// The station's own test id is turned into the database's by the subquery. When no such test is
// stored it gives NULL, and the channel is then shown without a test.
constexpr const char* kChannelSql =
    "INSERT INTO channels (station, instrument, channel, state, test) VALUES ($1::bigint, $2, $3::int, $4, "
    "(SELECT id FROM tests WHERE station = $1::bigint AND local_id = $5::bigint)) ON CONFLICT (station, "
    "instrument, channel) DO UPDATE SET state = excluded.state, test = excluded.test";
// A test is sent again as it changes, and each sending overwrites every column but the key. A null
// start or end passes through to_timestamp as null.
constexpr const char* kTestSql =
    "INSERT INTO tests (station, local_id, instrument, channel, name, profile_name, profile, cell, state, "
    "status, reason, start_time, end_time) VALUES ($1::bigint, $2::bigint, $3, $4::int, $5, $6, $7, $8, $9, "
    "$10, $11, to_timestamp($12::float8), to_timestamp($13::float8)) ON CONFLICT (station, local_id) DO "
    "UPDATE "
    "SET instrument = excluded.instrument, channel = excluded.channel, name = excluded.name, profile_name = "
    "excluded.profile_name, profile = excluded.profile, cell = excluded.cell, state = excluded.state, status "
    "= "
    "excluded.status, reason = excluded.reason, start_time = excluded.start_time, end_time = "
    "excluded.end_time";
constexpr const char* kEventSql =
    "INSERT INTO events (test, seq, test_time, text) SELECT id, $3::bigint, $4::float8, $5 FROM tests WHERE "
    "station = $1::bigint AND local_id = $2::bigint ON CONFLICT DO NOTHING";

struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Written as a negation so that NaN is caught along with 0 and negative times; all of them are
// stored as NULL.
std::optional<std::string> timeOrNull(double unix) {
  if (!(unix > 0)) return std::nullopt;
  return number(unix);
}

}  // namespace

// One SQLite handle with its prepared statements, shared by the threads that call append and the
// thread that sends. A statement holds its bound values and its position, so bind, step and reset
// are done as one piece under the mutex.
struct Writer::Spool {
  sqlite3* db = nullptr;
  Statement insert, select, remove;
  std::mutex mutex;  // the handle and its statements
  // The statements go first: sqlite3_close refuses to close a handle that still has some, and the
  // members' own destructors would run only after this body.
  ~Spool() {
    insert.reset();
    select.reset();
    remove.reset();
    if (db != nullptr) sqlite3_close(db);
  }
};

Writer::Writer(std::string station, std::string url, std::string spool)
    : station_(std::move(station)), url_(std::move(url)), spoolPath_(std::move(spool)) {}

Writer::~Writer() {
  stop();
}

// The spool is built in a local and moved into spool_ only when all of it works, so a failed first
// start leaves append doing nothing. A running writer must be stopped before it is started again,
// since assigning to a joinable std::thread ends the process.
std::string Writer::start() {
  if (std::string e = checkUrl(url_); !e.empty()) return e;
  auto spool = std::make_unique<Spool>();
  // SQLite hands back a handle even when opening fails, and the message is read from it; the
  // handle is null only when memory ran out.
  auto fail = [&](const std::string& what) {
    std::string e = "cannot " + what + " the lab's spool " + spoolPath_ + ": " +
                    (spool->db != nullptr ? sqlite3_errmsg(spool->db) : "out of memory");
    return e;
  };
  if (sqlite3_open_v2(spoolPath_.c_str(), &spool->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return fail("open");
  sqlite3_busy_timeout(spool->db, 5000);
  if (sqlite3_exec(spool->db, kSpoolSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("make");
  auto prepare = [&](const char* sql, Statement& s) {
    sqlite3_stmt* p = nullptr;
    bool ok = sqlite3_prepare_v2(spool->db, sql, -1, &p, nullptr) == SQLITE_OK;
    s.reset(p);
    return ok;
  };
  if (!prepare("INSERT INTO spool (kind, test, body) VALUES (?, ?, ?)", spool->insert) ||
      !prepare("SELECT seq, kind, test, body FROM spool ORDER BY seq LIMIT ?", spool->select) ||
      !prepare("DELETE FROM spool WHERE seq <= ?", spool->remove))
    return fail("read");
  // Declared after spool, so on an early return it is finalized before the handle is closed.
  Statement count;
  // Items left by an earlier run are counted too. The 5 is kRow; each comparison gives 1 or 0, so
  // three rows and one event make 4 items and 3 rows. The sum over an empty table is NULL, hence
  // the coalesce.
  if (!prepare("SELECT count(*), coalesce(sum(kind = 5), 0) FROM spool", count) ||
      sqlite3_step(count.get()) != SQLITE_ROW)
    return fail("read");
  itemsWaiting_ = sqlite3_column_int64(count.get(), 0);
  rowsWaiting_ = sqlite3_column_int64(count.get(), 1);
  count.reset();
  spool_ = std::move(spool);
  db_ = std::make_unique<Connection>();
  stopping_ = false;
  // Last of all, because loop uses spool_, db_ and stopping_ as soon as it runs.
  thread_ = std::thread([this] { loop(); });
  return "";
}

void Writer::stop() {
  {
    // The flag is set under the mutex so that it cannot change between loop's test of it and the
    // start of its wait, where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The thread is joined before the connection is closed, as it may still be using it. A second
  // call, or one before start, finds nothing to join.
  if (thread_.joinable()) thread_.join();
  if (db_) db_->close();
  connected_ = false;
}

void Writer::append(int kind, std::int64_t test, const std::string& body, bool isRow) {
  if (!spool_) return;
  {
    // The item is inserted and counted under one lock. sendBatch needs the same lock to see it, so
    // it can never subtract an item that has not been counted yet.
    std::lock_guard<std::mutex> lock(spool_->mutex);
    sqlite3_stmt* s = spool_->insert.get();
    sqlite3_bind_int(s, 1, kind);
    sqlite3_bind_int64(s, 2, test);
    sqlite3_bind_text(s, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
      // Lock order: the spool's mutex first, then mutex_. sendBatch keeps the same order, so
      // nothing may ask for the spool's mutex while it holds mutex_. The failed item is not
      // counted, which keeps the counters equal to the table.
      std::lock_guard<std::mutex> guard(mutex_);
      error_ = std::string("cannot keep an item in the lab's spool: ") + sqlite3_errmsg(spool_->db);
      return;
    }
    ++itemsWaiting_;
    if (isRow) ++rowsWaiting_;
  }
  wake_.notify_all();
}

void Writer::instrument(const std::string& name, const std::string& resource, bool emulate,
                        const std::string& identity) {
  // The keys must match those sendBatch reads, and bodies written before an update may still be
  // waiting in the spool: under a renamed key they would be read as the default. The test is 0, as
  // an instrument belongs to none.
  append(kInstrument, 0,
         Json{{"name", name}, {"resource", resource}, {"emulate", emulate}, {"identity", identity}}.dump(),
         false);
}

void Writer::channel(const std::string& instrument, int channel, const std::string& state,
                     std::int64_t test) {
  append(kChannel, test, Json{{"instrument", instrument}, {"channel", channel}, {"state", state}}.dump(),
         false);
}

void Writer::test(const Test& t) {
  // The whole test goes in each time because kTestSql overwrites all its columns; a field left
  // empty here empties the stored one.
  append(kTest, t.id,
         Json{{"instrument", t.instrument},
              {"channel", t.channel},
              {"name", t.name},
              {"profile_name", t.profileName},
              {"profile", t.profile},
              {"cell", t.cell},
              {"state", t.state},
              {"status", t.status},
              {"reason", t.reason},
              {"start", t.start},
              {"end", t.end}}
             .dump(),
         false);
}

void Writer::event(std::int64_t test, double testTime, const std::string& text) {
  append(kEvent, test, Json{{"time", testTime}, {"text", text}}.dump(), false);
}

void Writer::row(std::int64_t test, const Row& r) {
  // The row as a line of COPY's text format after its test: numbers only, none of them locale's.
  std::string line;
  line.reserve(200);
  for (const std::string& v :
       {number(r.row), number(r.unixTime), number(r.testTime), number(r.stepTime),
        number(static_cast<std::int64_t>(r.step)), number(static_cast<std::int64_t>(r.cycle)),
        number(r.voltage), number(r.current), number(r.power), number(r.chargeCapacity),
        number(r.dischargeCapacity), number(r.chargeEnergy), number(r.dischargeEnergy),
        number(r.temperatureMax)}) {
    // Each value has its tab in front because sendBatch puts the test's number before the line:
    // test 7, row 1 becomes "7", tab, "1" and so on. Numbers hold no tab or backslash, so nothing
    // needs COPY's escaping.
    line += '\t';
    line += v;
  }
  append(kRow, test, line, true);
}

std::int64_t Writer::waiting() const {
  return itemsWaiting_;
}

Json Writer::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // "behind" counts rows only, so it can be 0 while waiting() still counts a test or an event.
  return {{"url", withoutPassword(url_)},
          {"connected", connected_.load()},
          {"behind", rowsWaiting_.load()},
          {"error", error_}};
}

bool Writer::drain(double seconds) {
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> lock(mutex_);
  // The counter changes without mutex_ held, so a notification can slip in before the wait; slices
  // of 50 ms bound that delay, and min keeps the last one from passing the deadline. With 0
  // seconds this only looks at the counter.
  while (itemsWaiting_ > 0 && std::chrono::steady_clock::now() < until)
    wake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  return itemsWaiting_ == 0;
}

void Writer::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!db_->isOpen()) {
      connected_ = false;
      // mutex_ is released while connecting and sending, which can take long; otherwise status,
      // drain and stop would be held up by the server.
      lock.unlock();
      std::string e = db_->open(url_, true);
      lock.lock();
      if (!e.empty()) {
        error_ = e;
        // The predicate is stopping_ alone, so new items do not cut the retry interval short,
        // while stop ends it at once.
        wake_.wait_for(lock, std::chrono::duration<double>(retrySeconds), [this] { return stopping_; });
        continue;
      }
      connected_ = true;
      error_.clear();
    }
    if (itemsWaiting_ == 0) {
      // append raises the counter without mutex_, so its notification may fall between the test
      // and the wait; the item is then noticed after 200 ms at the latest.
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_ || itemsWaiting_ > 0; });
      continue;
    }
    lock.unlock();
    const bool sent = sendBatch();
    lock.lock();
    wake_.notify_all();
    // Whatever the reason, the connection is given up and opened anew after the interval. Nothing
    // left the spool, so the same items are selected again.
    if (!sent) {
      db_->close();
      connected_ = false;
      wake_.wait_for(lock, std::chrono::duration<double>(retrySeconds), [this] { return stopping_; });
    }
  }
}

bool Writer::sendBatch() {
  struct Item {
    std::int64_t seq, test;
    int kind;
    std::string body;
  };
  std::vector<Item> items;
  {
    // The items are copied out and the lock released before anything is sent, so append waits for
    // the disk at most and not for the server.
    std::lock_guard<std::mutex> lock(spool_->mutex);
    sqlite3_stmt* s = spool_->select.get();
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(batchSize));
    while (sqlite3_step(s) == SQLITE_ROW) {
      // The text is asked for before its byte count, as SQLite advises, and copied at once: the
      // pointer holds only until the next step or reset.
      const unsigned char* text = sqlite3_column_text(s, 3);
      items.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 2), sqlite3_column_int(s, 1),
                       std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, 3))});
    }
    sqlite3_reset(s);
  }
  if (items.empty()) return true;
  Connection::Impl& c = db_->impl();
  std::string e;
  // Takes mutex_ itself, so sendBatch must be called without it, as loop does. The result of
  // ROLLBACK is not looked at, since the connection may be gone or no transaction begun.
  auto fail = [&](const std::string& what) {
    c.plain("ROLLBACK");
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = "cannot send to " + withoutPassword(url_) + ": " + what;
    return false;
  };
  // A temporary table lives as long as its session, so one per connection is enough. It is made
  // before BEGIN so that the rollback of a failed batch does not take it away again.
  if (!c.staged) {
    if (std::string why = c.plain(kStage); !why.empty()) return fail(why);
    c.staged = true;
  }
  if (std::string why = c.plain("BEGIN"); !why.empty()) return fail(why);
  Result station = c.run(kStation, {station_}, e);
  if (!station) return fail(e);
  const std::string id = field(station.get(), 0, 0);
  std::string copy;
  std::int64_t rows = 0;
  for (const Item& item : items) {
    if (item.kind == kRow) {
      // Rows are only gathered here, while the other items run in spool order. A test in the same
      // batch is therefore stored before kStoreRows joins the rows to it.
      copy += number(item.test);
      copy += item.body;
      copy += '\n';
      ++rows;
      continue;
    }
    // With exceptions off, a body that is not JSON gives a discarded value instead of a throw that
    // would end the thread.
    Json j = Json::parse(item.body, nullptr, false);
    if (j.is_discarded()) continue;  // not written by this program: nothing to send
    Result r;
    if (item.kind == kInstrument)
      r = c.run(kInstrumentSql,
                {id, j.value("name", ""), j.value("resource", ""),
                 j.value("emulate", false) ? "true" : "false", j.value("identity", "")},
                e);
    else if (item.kind == kChannel)
      r = c.run(kChannelSql,
                {id, j.value("instrument", ""), std::to_string(j.value("channel", 1)), j.value("state", ""),
                 number(item.test)},
                e);
    else if (item.kind == kTest)
      r = c.run(kTestSql,
                {id, number(item.test), j.value("instrument", ""), std::to_string(j.value("channel", 1)),
                 j.value("name", ""), j.value("profile_name", ""), j.value("profile", ""),
                 j.value("cell", ""), j.value("state", ""), j.value("status", ""), j.value("reason", ""),
                 timeOrNull(j.value("start", 0.0)), timeOrNull(j.value("end", 0.0))},
                e);
    else if (item.kind == kEvent)
      r = c.run(kEventSql,
                {id, number(item.test), number(item.seq), number(j.value("time", 0.0)), j.value("text", "")},
                e);
    else
      continue;
    if (!r) return fail(e);
  }
  if (!copy.empty()) {
    if (std::string why = c.copy(kCopyStage, copy); !why.empty()) return fail(why);
    // Both statements read the staging table, which COMMIT empties, so they belong in this
    // transaction.
    if (!c.run(kStoreRows, {id}, e) || !c.run(kStoreCycles, {id}, e)) return fail(e);
  }
  if (std::string why = c.plain("COMMIT"); !why.empty()) return fail(why);
  // Sent: out of the spool. A station killed before this sends the batch again, and the keys keep it once.
  std::lock_guard<std::mutex> lock(spool_->mutex);
  sqlite3_stmt* s = spool_->remove.get();
  // Items appended during the sending have higher numbers and stay: after a batch of 11 to 15, an
  // item 16 is left for the next one.
  sqlite3_bind_int64(s, 1, items.back().seq);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    std::lock_guard<std::mutex> guard(mutex_);
    error_ = std::string("cannot clear the lab's spool: ") + sqlite3_errmsg(spool_->db);
    // The server has the batch, so the connection is kept. The items are still in the spool and
    // stay counted.
    return true;
  }
  itemsWaiting_ -= static_cast<std::int64_t>(items.size());
  rowsWaiting_ -= rows;
  return true;
}

}  // namespace kt5810lab
