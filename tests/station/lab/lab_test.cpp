// The lab database against a real PostgreSQL server: the schema's migrations, rows stored once and in
// order whatever happens to the server or the station, two stations at once, the cell's capacity per cycle,
// and no password in what a person is shown.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <thread>

#include "lab.h"
#include "pg.h"
#include "pg_server.h"
#include "test_paths.h"

namespace {

using kt::test::PgServer;
using kt5810lab::Writer;
using Table = std::vector<std::vector<std::string>>;

// The rows of a query on the test's own connection (not the library's), each field as text.
Table query(const std::string& url, const std::string& sql) {
  Table out;
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i) {
      out.emplace_back();
      for (int j = 0; j < PQnfields(r); ++j) out.back().push_back(PQgetvalue(r, i, j));
    }
  else
    ADD_FAILURE() << sql << ": " << PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  return out;
}

kt5810lab::Test aTest(std::int64_t id, const std::string& cell) {
  kt5810lab::Test t;
  t.id = id;
  t.instrument = "bench1";
  t.channel = 2;
  t.name = "cycle-" + std::to_string(id);
  t.profileName = "cycle.toml";
  t.profile = "[cell]\nid = \"" + cell + "\"\n";
  t.cell = cell;
  t.state = "running";
  t.start = 1767225600;  // 2026-01-01T00:00:00Z
  return t;
}

// Row n of a test: every value a function of n, so a stored row is checked whole.
kt5810lab::Row aRow(std::int64_t n) {
  kt5810lab::Row r;
  r.row = n;
  r.unixTime = 1767225600 + n;
  r.testTime = static_cast<double>(n);
  r.stepTime = static_cast<double>(n % 100);
  r.step = 1 + (n / 100) % 2;
  r.cycle = 1 + n / 200;
  r.voltage = 3.5 + n * 1e-4;
  r.current = (n / 100) % 2 == 0 ? 2.5 : -2.5;
  r.power = r.voltage * r.current;
  r.chargeCapacity = 0.001 * n;
  r.dischargeCapacity = 0.002 * n;
  r.chargeEnergy = 0.0035 * n;
  r.dischargeEnergy = 0.007 * n;
  r.temperatureMax = 25.125;
  return r;
}

// The stored rows of a station's test, as "row voltage cycle" in row order, and their count.
std::string storedRows(const std::string& url, const std::string& station, std::int64_t test) {
  Table t = query(url,
                  "SELECT count(*), coalesce(string_agg(r.row || ' ' || r.voltage || ' ' || r.cycle, ',' "
                  "ORDER BY r.row), '') FROM rows r JOIN tests t ON t.id = r.test JOIN stations s ON s.id = "
                  "t.station WHERE s.name = '" +
                      station + "' AND t.local_id = " + std::to_string(test));
  return t.empty() ? "" : t[0][0] + ":" + t[0][1];
}

std::string expectedRows(std::int64_t from, std::int64_t to) {
  std::string out;
  for (std::int64_t n = from; n <= to; ++n) {
    // The server's text of a double is its shortest exact one, as to_chars gives it.
    char voltage[32];
    *std::to_chars(voltage, voltage + sizeof voltage - 1, aRow(n).voltage).ptr = '\0';
    out += (out.empty() ? "" : ",") + std::to_string(n) + " " + voltage + " " + std::to_string(aRow(n).cycle);
  }
  return std::to_string(to - from + 1) + ":" + out;
}

class Lab : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.error(), ""); }
  std::string spool(const std::string& name = "spool.db") { return dir.file(name); }
  PgServer server;
  kt::test::TempDir dir;
};

TEST(LabUrl, PasswordsTakenOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://lab:pw@db.lab:5432/lab", "postgresql://lab@db.lab:5432/lab"},
      {"postgresql://lab:p%40w@db/lab?sslmode=require", "postgresql://lab@db/lab?sslmode=require"},
      {"postgresql://lab@db/lab?password=pw&sslmode=verify-full",
       "postgresql://lab@db/lab?sslmode=verify-full"},
      {"postgres://db/lab?sslmode=require&password=pw", "postgres://db/lab?sslmode=require"},
      {"postgresql://lab:pw@db/lab?password=pw", "postgresql://lab@db/lab"},
      {"postgresql://db/lab", "postgresql://db/lab"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(kt5810lab::withoutPassword(url), shown) << url;
  EXPECT_EQ(kt5810lab::checkUrl("host=db password=pw"),
            "expected a postgresql:// URL, found \"host=db password=pw\"");
  EXPECT_EQ(kt5810lab::checkUrl("mysql://u:pw@db/x"),
            "expected a postgresql:// URL, found \"mysql://u@db/x\"");
}

TEST_F(Lab, MigrationsAppliedOnceAndANewerSchemaRefused) {
  kt5810lab::Connection c;
  ASSERT_EQ(c.open(server.url(), true), "");
  ASSERT_EQ(c.open(server.url(), true), "");
  EXPECT_EQ(query(server.url(), "SELECT version FROM schema_version"), (Table{{"1"}}));
  EXPECT_EQ(query(server.url(), "SELECT count(*) FROM pg_inherits WHERE inhparent = 'rows'::regclass"),
            (Table{{"16"}}));
  query(server.url(), "INSERT INTO schema_version (version) VALUES (7) RETURNING version");
  EXPECT_EQ(c.open(server.url(), true),
            "the database postgresql://lab@127.0.0.1:" + std::to_string(server.port()) +
                "/postgres has schema version 7, newer than this station's 1: update "
                "the station");
  EXPECT_FALSE(c.isOpen());
}

TEST_F(Lab, TheConnectionIsEncryptedAsTheUrlAsks) {
  for (const auto& [mode, encrypted] :
       {std::pair<const char*, const char*>{"require", "t"}, {"disable", "f"}}) {
    kt5810lab::Connection c;
    ASSERT_EQ(c.open(server.url() + "?sslmode=" + mode, true), "") << mode;
    std::string e;
    kt5810lab::Result r = c.impl().run("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {}, e);
    ASSERT_TRUE(r) << e;
    EXPECT_EQ(kt5810lab::field(r.get(), 0, 0), encrypted) << mode;
  }
}

TEST_F(Lab, AWrongPasswordIsNeverShown) {
  const std::string url =
      "postgresql://lab:Wr0ngPass@127.0.0.1:" + std::to_string(server.port()) + "/postgres";
  kt5810lab::Connection c;
  const std::string e = c.open(url, true);
  EXPECT_EQ(e.find("Wr0ngPass"), std::string::npos) << e;
  EXPECT_EQ(
      e.rfind("cannot reach postgresql://lab@127.0.0.1:" + std::to_string(server.port()) + "/postgres: ", 0),
      0u)
      << e;
  Writer w("st1", url, spool());
  w.retrySeconds = 0.05;
  ASSERT_EQ(w.start(), "");
  w.row(1, aRow(1));
  for (int i = 0; i < 100 && w.status()["error"] == ""; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string shown = w.status().dump();
  EXPECT_EQ(shown.find("Wr0ngPass"), std::string::npos) << shown;
  EXPECT_EQ(w.status()["connected"], false);
  EXPECT_EQ(w.status()["behind"], 1);
  EXPECT_EQ(server.log().find("Wr0ngPass"), std::string::npos);
  EXPECT_EQ(server.log().find(PgServer::kPassword), std::string::npos);
}

TEST_F(Lab, RowsSentTwiceAreStoredOnceAndEverythingElseWithThem) {
  auto feed = [](Writer& w) {
    w.instrument("bench1", "TCPIP0::10.0.0.5::5025::SOCKET", false, "MORVALE,KT5810,1,1.0");
    w.test(aTest(4, "CELL-7"));
    w.channel("bench1", 2, "running", 4);
    for (int n = 1; n <= 1000; ++n) w.row(4, aRow(n));
    w.event(4, 12.5, "step 2 started: Discharge at 2.5 A");
  };
  {
    Writer w("st1", server.url(), spool());
    ASSERT_EQ(w.start(), "");
    feed(w);
    ASSERT_TRUE(w.drain(20)) << w.status().dump();
    EXPECT_EQ(w.status()["behind"], 0);
    EXPECT_EQ(w.status()["connected"], true);
  }
  // The same spool once more, as a station killed between the server's commit and its spool's sends it.
  Writer again("st1", server.url(), spool("again.db"));
  ASSERT_EQ(again.start(), "");
  feed(again);
  ASSERT_TRUE(again.drain(20)) << again.status().dump();
  EXPECT_EQ(storedRows(server.url(), "st1", 4), expectedRows(1, 1000));
  // Every value exactly as the station had it (0.001 * 350 is 0.35000000000000003 as a double).
  EXPECT_EQ(query(server.url(),
                  "SELECT row, unix_time, test_time, step_time, step, cycle, voltage, current, power, "
                  "charge_capacity, discharge_capacity, charge_energy, discharge_energy, "
                  "temperature_max FROM rows WHERE row = 350"),
            (Table{{"350", "1767225950", "350", "50", "2", "2", "3.535", "-2.5", "-8.8375",
                    "0.35000000000000003", "0.7000000000000001", "1.225", "2.45", "25.125"}}));
  EXPECT_EQ(query(server.url(),
                  "SELECT s.name, i.name, i.resource, i.identity, t.local_id, t.name, t.cell, t.state, "
                  "t.start_time AT TIME ZONE 'UTC', c.state FROM tests t JOIN stations s ON s.id = "
                  "t.station JOIN instruments i ON i.station = s.id JOIN channels c ON c.test = t.id"),
            (Table{{"st1", "bench1", "TCPIP0::10.0.0.5::5025::SOCKET", "MORVALE,KT5810,1,1.0", "4", "cycle-4",
                    "CELL-7", "running", "2026-01-01 00:00:00", "running"}}));
  EXPECT_EQ(query(server.url(), "SELECT test_time, text FROM events"),
            (Table{{"12.5", "step 2 started: Discharge at 2.5 A"}}));
  // A row written again (a test taken up after a kill writes its last row anew), twice in one batch: the
  // last one sent stands.
  kt5810lab::Row rewritten = aRow(1000);
  rewritten.voltage = 4.125;
  again.row(4, aRow(1000));
  again.row(4, rewritten);
  ASSERT_TRUE(again.drain(20)) << again.status().dump();
  EXPECT_EQ(query(server.url(), "SELECT count(*), max(voltage) FILTER (WHERE row = 1000) FROM rows"),
            (Table{{"1000", "4.125"}}));
}

TEST_F(Lab, AServerAwayMidTestLosesNothingAndTheRowsComeInOrder) {
  Writer w("st1", server.url(), spool());
  w.retrySeconds = 0.1;
  ASSERT_EQ(w.start(), "");
  w.test(aTest(1, "CELL-1"));
  for (int n = 1; n <= 300; ++n) w.row(1, aRow(n));
  ASSERT_TRUE(w.drain(20));
  ASSERT_TRUE(server.stop());
  for (int n = 301; n <= 700; ++n) w.row(1, aRow(n));
  for (int i = 0; i < 200 && w.status()["connected"] == true; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(w.status()["connected"], false);
  EXPECT_EQ(w.status()["behind"], 400);
  ASSERT_TRUE(server.start());
  for (int n = 701; n <= 900; ++n) w.row(1, aRow(n));
  ASSERT_TRUE(w.drain(30)) << w.status().dump();
  EXPECT_EQ(w.status()["connected"], true);
  EXPECT_EQ(storedRows(server.url(), "st1", 1), expectedRows(1, 900));
}

TEST_F(Lab, TwoStationsWriteAtOnce) {
  Writer a("st-a", server.url(), spool("a.db")), b("st-b", server.url(), spool("b.db"));
  a.batchSize = b.batchSize = 50;
  ASSERT_EQ(a.start(), "");
  ASSERT_EQ(b.start(), "");
  // The same local test id on both: each station's own.
  auto feed = [](Writer& w) {
    w.test(aTest(1, "CELL-9"));
    w.channel("bench1", 2, "running", 1);
    for (int n = 1; n <= 2000; ++n) w.row(1, aRow(n));
  };
  std::thread ta([&] { feed(a); }), tb([&] { feed(b); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.drain(30));
  ASSERT_TRUE(b.drain(30));
  EXPECT_EQ(storedRows(server.url(), "st-a", 1), expectedRows(1, 2000));
  EXPECT_EQ(storedRows(server.url(), "st-b", 1), expectedRows(1, 2000));
  kt5810lab::Connection c;
  ASSERT_EQ(c.open(server.url(), false), "");
  std::string e;
  kt5810lab::Json channels = kt5810lab::labChannels(c, e);
  ASSERT_EQ(e, "");
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0]["station"], "st-a");
  EXPECT_EQ(channels[1]["station"], "st-b");
  for (auto& ch : channels) {
    EXPECT_EQ(ch["instrument"], "bench1");
    EXPECT_EQ(ch["channel"], 2);
    EXPECT_EQ(ch["state"], "running");
    EXPECT_EQ(ch["test"]["id"], 1);
    EXPECT_EQ(ch["test"]["cell"], "CELL-9");
    EXPECT_EQ(ch["test"]["start"], "2026-01-01T00:00:00Z");
  }
}

TEST_F(Lab, ACellsTestsWithTheirCapacityPerCycle) {
  Writer w1("st-a", server.url(), spool("a.db")), w2("st-b", server.url(), spool("b.db"));
  ASSERT_EQ(w1.start(), "");
  ASSERT_EQ(w2.start(), "");
  kt5810lab::Test first = aTest(3, "CELL-5"), second = aTest(8, "CELL-5"), other = aTest(9, "CELL-6");
  second.start += 86400;
  second.instrument = "bench2";
  w1.test(first);
  w1.test(other);
  w2.test(second);
  // Rows 1..399 span cycles 1 and 2 (200 rows each, the last one short); cumulative discharge 0.002 Ah a row.
  for (int n = 1; n <= 399; ++n) {
    w1.row(3, aRow(n));
    w1.row(9, aRow(n));
  }
  for (int n = 1; n <= 199; ++n) w2.row(8, aRow(n));
  ASSERT_TRUE(w1.drain(20));
  ASSERT_TRUE(w2.drain(20));
  kt5810lab::Connection c;
  ASSERT_EQ(c.open(server.url(), false), "");
  std::string e;
  kt5810lab::Json tests = kt5810lab::cellTests(c, "CELL-5", e);
  ASSERT_EQ(e, "");
  ASSERT_EQ(tests.size(), 2u) << tests.dump();
  EXPECT_EQ(tests[0]["station"], "st-a");
  EXPECT_EQ(tests[0]["id"], 3);
  EXPECT_EQ(tests[0]["start"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(tests[0]["end"], nullptr);
  ASSERT_EQ(tests[0]["cycles"].size(), 2u);
  EXPECT_EQ(tests[0]["cycles"][0]["cycle"], 1);
  EXPECT_DOUBLE_EQ(tests[0]["cycles"][0]["discharge"].get<double>(), 0.398);  // row 199
  EXPECT_DOUBLE_EQ(tests[0]["cycles"][0]["charge"].get<double>(), 0.199);
  EXPECT_EQ(tests[0]["cycles"][1]["cycle"], 2);
  EXPECT_NEAR(tests[0]["cycles"][1]["discharge"].get<double>(), 0.400, 1e-12);  // rows 200..399
  EXPECT_EQ(tests[1]["station"], "st-b");
  EXPECT_EQ(tests[1]["instrument"], "bench2");
  ASSERT_EQ(tests[1]["cycles"].size(), 1u);
  EXPECT_DOUBLE_EQ(tests[1]["cycles"][0]["discharge"].get<double>(), 0.398);
  EXPECT_EQ(kt5810lab::cellTests(c, "CELL-none", e), kt5810lab::Json::array());
}

// kt5810 lab, handed to the station's program: the channels, a cell's tests, and a server it cannot reach.
TEST_F(Lab, TheLabCommandShowsChannelsAndACellsCycles) {
  {
    Writer w("bay-2", server.url(), spool());
    ASSERT_EQ(w.start(), "");
    kt5810lab::Test t = aTest(5, "CELL-5");
    t.state = "ended";
    t.status = "completed";
    t.end = t.start + 3600;
    w.test(t);
    w.channel("bench1", 2, "ended", 5);
    w.channel("bench1", 1, "idle", 0);
    for (int n = 1; n <= 399; ++n) w.row(5, aRow(n));
    ASSERT_TRUE(w.drain(20));
  }
  const std::string kt5810 = std::string(kt::test::binDir()) + "/kt5810";
  kt::test::ProgramResult channels = kt::test::runProgram({kt5810, "lab", "--database", server.url()});
  EXPECT_EQ(channels.exitCode, 0);
  EXPECT_EQ(channels.output,
            "STATION  INSTRUMENT  CHANNEL  STATE  TEST       CELL    START\n"
            "bay-2    bench1      CH1      idle   -          -       -\n"
            "bay-2    bench1      CH2      ended  5 cycle-5  CELL-5  2026-01-01T00:00:00Z\n");
  kt::test::ProgramResult cell = kt::test::runProgram(
      {kt5810, "lab", "--database", server.url(), "--cell", "CELL-5"}, {"LC_ALL=de_DE.UTF-8"});
  EXPECT_EQ(cell.exitCode, 0);
  EXPECT_EQ(
      cell.output,
      "bay-2 test 5 \"cycle-5\" on bench1 CH2, completed, 2026-01-01T00:00:00Z to 2026-01-01T01:00:00Z\n"
      "  CYCLE  CHARGE/Ah  DISCHARGE/Ah\n"
      "  1      0.199000   0.398000\n"
      "  2      0.200000   0.400000\n");
  kt::test::ProgramResult none =
      kt::test::runProgram({kt5810, "lab", "--database", server.url(), "--cell", "CELL-X"});
  EXPECT_EQ(none.output, "no test of cell CELL-X\n");
  PGconn* admin = PQconnectdb(server.url().c_str());
  PQclear(PQexec(admin, "CREATE DATABASE empty"));
  PQfinish(admin);
  kt::test::ProgramResult empty = kt::test::runProgram({kt5810, "lab", "--database", server.url("empty")});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.output, "kt5810: the database postgresql://lab@127.0.0.1:" + std::to_string(server.port()) +
                              "/empty has no lab schema yet (a station with [database] url makes it when it "
                              "starts)\n");
  const std::string away = "postgresql://lab:" + std::string(PgServer::kPassword) + "@127.0.0.1:1/lab";
  kt::test::ProgramResult refused = kt::test::runProgram({kt5810, "lab", "--database", away});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output.rfind("kt5810: cannot reach postgresql://lab@127.0.0.1:1/lab: ", 0), 0u)
      << refused.output;
  EXPECT_EQ(refused.output.find(PgServer::kPassword), std::string::npos);
}

// A station killed with SIGKILL while it sends: started again on its spool, it stores every row once.
TEST_F(Lab, AStationKilledWhileSendingLosesNothingAndStoresNothingTwice) {
  constexpr int kRows = 30000;
  {
    // The spool filled first, so that the child does nothing but send.
    Writer fill("st1", "postgresql://127.0.0.1:1/none", spool());
    ASSERT_EQ(fill.start(), "");
    fill.test(aTest(2, "CELL-2"));
    for (int n = 1; n <= kRows; ++n) fill.row(2, aRow(n));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Writer w("st1", server.url(), spool());
    w.batchSize = 200;
    w.start();
    w.drain(60);
    ::_exit(0);
  }
  // Killed once some batches are in, well before all are.
  std::string stored = "0";
  for (int i = 0; i < 1000 && stored == "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Table t = query(server.url(), "SELECT count(*) FROM pg_tables WHERE tablename = 'rows'");
    if (!t.empty() && t[0][0] == "1") stored = query(server.url(), "SELECT count(*) FROM rows")[0][0];
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const long before = std::stol(query(server.url(), "SELECT count(*) FROM rows")[0][0]);
  EXPECT_GT(before, 0);
  EXPECT_LT(before, kRows);
  Writer w("st1", server.url(), spool());
  ASSERT_EQ(w.start(), "");
  EXPECT_LE(w.status()["behind"].get<long>(), kRows - before + 200);
  ASSERT_TRUE(w.drain(60));
  EXPECT_EQ(storedRows(server.url(), "st1", 2), expectedRows(1, kRows));
}

}  // namespace
