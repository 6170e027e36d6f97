// A station with a [database]: a test's rows in the lab's server equal to its BDF table, also when the
// server went away in the middle of the test and came back; the station's status says how far behind it
// is; the password nowhere in what the station shows or keeps.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "pg_server.h"
#include "lab.h"
#include "http_fixture.h"
#include "station.h"

namespace {

using kt::test::PgServer;
using kt5810station::Json;
using kt5810station::Station;

// Two minutes of discharge, a row every simulated second, the clock at 40 times real time.
constexpr const char* kProfile =
    "[test]\nname = \"lab\"\n[cell]\nid = \"CELL-E2E\"\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = "
    "4.3\n"
    "voltage_min = 2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\n"
    "do = \"Discharge at 0.5 A for 120 s\"\n";
constexpr double kTimeScale = 40;

using kt::test::waitUntil;

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, ',');) out.push_back(f);
  return out;
}

// The stored value in the table's text: as many decimals as the table's own.
std::string likeTable(const std::string& stored, const std::string& table) {
  double v = 0;
  std::from_chars(stored.data(), stored.data() + stored.size(), v);
  const size_t dot = table.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(table.size() - dot - 1);
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// Every column the lab keeps, by the table's label: each stored row in the table's text, row by row.
std::vector<std::string> storedAsTable(const std::string& url, const std::string& folder) {
  const std::pair<const char*, const char*> columns[] = {
      {"Test Time / s", "test_time"},
      {"Unix Time / s", "unix_time"},
      {"Voltage / V", "voltage"},
      {"Current / A", "current"},
      {"Cycle Count / 1", "cycle"},
      {"Step ID", "step"},
      {"Step Time / s", "step_time"},
      {"Charging Capacity / Ah", "charge_capacity"},
      {"Discharging Capacity / Ah", "discharge_capacity"},
      {"Charging Energy / Wh", "charge_energy"},
      {"Discharging Energy / Wh", "discharge_energy"},
      {"Power / W", "power"},
  };
  std::ifstream in(folder + "/CH1.bdf.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> labels = split(line), table;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) rows.push_back(split(line));
  std::string sql = "SELECT row";
  for (const auto& [label, column] : columns) sql += std::string(", ") + column;
  sql += " FROM rows ORDER BY row";
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
  EXPECT_EQ(PQntuples(r), static_cast<int>(rows.size()));
  std::vector<std::string> out;
  for (int i = 0; i < PQntuples(r) && i < static_cast<int>(rows.size()); ++i) {
    std::string stored = std::string("row ") + PQgetvalue(r, i, 0), written = "row " + std::to_string(i + 1);
    for (size_t k = 0; k < sizeof columns / sizeof columns[0]; ++k) {
      size_t at = 0;
      while (at < labels.size() && labels[at] != columns[k].first) ++at;
      const std::string cell = at < rows[i].size() ? rows[i][at] : "";
      stored += " " + likeTable(PQgetvalue(r, i, static_cast<int>(k) + 1), cell);
      written += " " + cell;
    }
    EXPECT_EQ(stored, written);
    out.push_back(stored);
  }
  PQclear(r);
  PQfinish(c);
  return out;
}

// Every file the station keeps in its data folder, read whole.
std::string everythingKept(const std::string& folder) {
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) all += kt::test::readFile(e.path().string());
  return all;
}

// A server of the test's own and a station on an emulator that writes to it.
class StationLab : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.error(), "");
    config.data = dir.path();
    config.instruments.push_back({"emu", "", true, kTimeScale});
    config.databaseUrl = server.url();
    config.databaseStation = "bay-3";
  }
  PgServer server;
  kt::test::TempDir dir;
  kt5810station::StationConfig config;
};

TEST_F(StationLab, RowsEqualTheTableAcrossAServerAwayMidTest) {
  config.databaseUrl += "?sslmode=disable";
  std::string error;
  std::unique_ptr<Station> station = Station::open(config, error);
  ASSERT_EQ(error, "");
  const std::string shownUrl =
      "postgresql://lab@127.0.0.1:" + std::to_string(server.port()) + "/postgres?sslmode=disable";
  ASSERT_TRUE(waitUntil([&] { return station->station()["database"]["connected"] == true; }, 20));
  EXPECT_EQ(station->station()["database"],
            Json({{"url", shownUrl}, {"connected", true}, {"behind", 0}, {"error", ""}}));

  auto reply = station->start("emu", 1, kProfile, "lab.toml", false);
  ASSERT_EQ(reply.status, 201) << reply.body.dump();
  const std::int64_t test = reply.body["test"]["id"];
  auto rows = [&] { return station->test(test).body.value("rows", std::int64_t{0}); };
  ASSERT_TRUE(waitUntil([&] { return rows() >= 20; }, 30));
  ASSERT_TRUE(server.stop());
  ASSERT_TRUE(waitUntil([&] { return station->station()["database"]["connected"] == false; }, 20));
  ASSERT_TRUE(waitUntil([&] { return station->station()["database"]["behind"].get<int>() >= 20; }, 30))
      << station->station()["database"].dump();
  const std::string away = station->station()["database"].dump();
  EXPECT_EQ(away.find(PgServer::kPassword), std::string::npos) << away;
  EXPECT_NE(station->station()["database"]["error"], "");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(waitUntil([&] { return station->test(test).body["state"] == "ended"; }, 60));
  ASSERT_TRUE(waitUntil([&] { return station->station()["database"]["behind"] == 0; }, 30))
      << station->station()["database"].dump();
  EXPECT_EQ(station->test(test).body["status"], "completed");
  const std::vector<std::string> stored = storedAsTable(server.url(), dir.path() + "/tests/1");
  EXPECT_EQ(static_cast<std::int64_t>(stored.size()), rows());
  EXPECT_GE(stored.size(), 100u);

  // The test as the lab knows it, and its cell's capacity.
  kt5810lab::Connection c;
  ASSERT_EQ(c.open(server.url(), false), "");
  kt5810lab::Json tests = kt5810lab::cellTests(c, "CELL-E2E", error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0]["station"], "bay-3");
  EXPECT_EQ(tests[0]["instrument"], "emu");
  EXPECT_EQ(tests[0]["status"], "completed");
  ASSERT_EQ(tests[0]["cycles"].size(), 1u);
  EXPECT_NEAR(tests[0]["cycles"][0]["discharge"].get<double>(), 0.5 * 120 / 3600, 0.002);
  station->shutdown();
  EXPECT_EQ(everythingKept(dir.path()).find(PgServer::kPassword), std::string::npos);
}

std::string storedCount(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, "SELECT count(*) FROM rows");
  std::string n = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "0";
  PQclear(r);
  PQfinish(c);
  return n;
}

// The station killed with SIGKILL while its rows go to the server: started again, its test taken up from
// the journal, the server's rows are the table's, none missing and none twice.
TEST_F(StationLab, AStationKilledWhileSendingLosesNothingAndStoresNothingTwice) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto station = Station::open(config, error);
    if (station == nullptr || station->start("emu", 1, kProfile, "lab.toml", false).status != 201) ::_exit(1);
    for (;;) ::pause();
  }
  const bool sending = waitUntil([&] { return std::stoi(storedCount(server.url())) >= 30; }, 30);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(sending);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string error;
  std::unique_ptr<Station> station = Station::open(config, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(waitUntil([&] { return station->test(1).body["state"] == "ended"; }, 60));
  ASSERT_TRUE(waitUntil([&] { return station->station()["database"]["behind"] == 0; }, 30))
      << station->station()["database"].dump();
  EXPECT_EQ(station->test(1).body["status"], "completed");
  const std::vector<std::string> stored = storedAsTable(server.url(), dir.path() + "/tests/1");
  EXPECT_EQ(static_cast<std::int64_t>(stored.size()), station->test(1).body["rows"].get<std::int64_t>());
  EXPECT_GE(stored.size(), 100u);
  station->shutdown();
}

}  // namespace

// The lab's view through the station's HTTP interface: every station's channels and a cell's tests with
// their capacity per cycle, from the server; a server away is 503 without its password; a station without
// a database answers 404.
TEST_F(StationLab, TheLabRoutesAnswerFromTheDatabase) {
  kt5810lab::Writer other("bay-9", server.url(), dir.path() + "/other-spool.db");
  ASSERT_EQ(other.start(), "");
  kt5810lab::Test t;
  t.id = 4;
  t.instrument = "bench";
  t.channel = 2;
  t.name = "ageing";
  t.profileName = "ageing.toml";
  t.cell = "CELL-H";
  t.state = "ended";
  t.status = "completed";
  t.start = 1767225600;  // 2026-01-01T00:00:00Z
  t.end = 1767229200;
  other.test(t);
  other.channel("bench", 2, "ended", 4);
  // Two cycles of two rows; capacities in steps a double holds exactly.
  for (int n = 1; n <= 4; ++n) {
    kt5810lab::Row r;
    r.row = n;
    r.unixTime = t.start + n;
    r.testTime = n;
    r.cycle = 1 + (n - 1) / 2;
    r.chargeCapacity = 0.25 * n;
    r.dischargeCapacity = 0.25 * n * n;
    other.row(4, r);
  }
  ASSERT_TRUE(other.drain(20));

  std::string error;
  std::unique_ptr<Station> station = Station::open(config, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(waitUntil(
      [&] {
        return station->station()["database"]["behind"] == 0 &&
               station->station()["database"]["connected"] == true;
      },
      20));
  kt5810station::test::LiveServer http(*station);
  auto cell = http.client().Get("/api/v1/lab/cells/CELL-H");
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->status, 200);
  EXPECT_EQ(cell->body,
            R"([{"channel":2,"cycles":[{"charge":0.5,"cycle":1,"discharge":1.0},)"
            R"({"charge":0.5,"cycle":2,"discharge":3.0}],"end":"2026-01-01T01:00:00Z","id":4,)"
            R"("instrument":"bench","name":"ageing","start":"2026-01-01T00:00:00Z","state":"ended",)"
            R"("station":"bay-9","status":"completed"}])");
  auto none = http.client().Get("/api/v1/lab/cells/CELL-none");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->body, "[]");

  auto channels = http.client().Get("/api/v1/lab/channels");
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->status, 200);
  Json listed = Json::parse(channels->body);
  for (Json& c : listed) {
    EXPECT_EQ(c["seen"].get<std::string>().size(), 20u) << c.dump();  // as 2026-01-01T00:00:00Z
    c.erase("seen");
  }
  EXPECT_EQ(
      listed.dump(),
      R"([{"channel":2,"instrument":"bench","state":"ended","station":"bay-9","test":)"
      R"({"cell":"CELL-H","id":4,"name":"ageing","start":"2026-01-01T00:00:00Z","status":"completed"}}])");
  auto noToken = http.client("").Get("/api/v1/lab/channels");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 401);

  ASSERT_TRUE(server.stop());
  auto away = http.client().Get("/api/v1/lab/cells/CELL-H");
  ASSERT_TRUE(away);
  EXPECT_EQ(away->status, 503);
  EXPECT_EQ(
      Json::parse(away->body)["error"].get<std::string>().rfind(
          "cannot reach postgresql://lab@127.0.0.1:" + std::to_string(server.port()) + "/postgres: ", 0),
      0u)
      << away->body;
  EXPECT_EQ(away->body.find(PgServer::kPassword), std::string::npos);
  http.stop();
  station->shutdown();

  kt::test::TempDir plain;
  kt5810station::StationConfig alone;
  alone.data = plain.path();
  alone.instruments.push_back({"emu", "", true, kTimeScale});
  std::unique_ptr<Station> without = Station::open(alone, error);
  ASSERT_EQ(error, "");
  kt5810station::test::LiveServer http2(*without);
  for (const char* path : {"/api/v1/lab/channels", "/api/v1/lab/cells/CELL-H"}) {
    auto r = http2.client().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, R"({"error":"the station has no lab database"})") << path;
  }
  http2.stop();
  without->shutdown();
}
