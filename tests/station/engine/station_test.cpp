// The station's engine against this tree's emulator, which the station starts itself on 127.0.0.1 with its
// clock running fast: each channel's test started, paused, continued, stopped and queued without touching
// the others; refused starts; the station ended (as a service stop does) or killed, and opened again, its
// tests going on from their journals with no row lost or written twice.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "child_process.h"
#include "journal.h"
#include "station.h"
#include "table_reader.h"

namespace {

using kt5810station::Json;
using kt5810station::Reply;
using kt5810station::Station;
using kt5810station::StationConfig;

// One cell of 5 Ah (the emulator's own pack), discharged slowly: a row every simulated second.
constexpr const char* kLong =
    "[test]\nname = \"long\"\n[cell]\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = 4.3\n"
    "voltage_min = 2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\n"
    "do = \"Discharge at 0.5 A for 2 hours\"\n";
// The same cell and limits as kLong, but 15 simulated seconds long: about 1.5 real seconds at
// kTimeScale, for tests that need a test to complete by itself.
constexpr const char* kShort =
    "[test]\nname = \"short\"\n[cell]\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = 4.3\n"
    "voltage_min = 2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\n"
    "do = \"Discharge at 0.5 A for 15 s\"\n";
// Has a [simulator] table in place of [cell] and needs the instrument's other output mode, which
// is what makes it clash with a running charge or discharge test.
constexpr const char* kSimulator =
    "[test]\nname = \"sim\"\n[limits]\nvoltage_max = 4.25\nvoltage_min = 2.9\ncurrent_max = 10.0\n"
    "[record]\nevery = \"1 s\"\n[simulator]\ncapacity = 2.0\nsoc = 50\nfull_voltage = 4.2\n"
    "empty_voltage = 3.0\n[[step]]\ndo = \"Simulate for 2 hours\"\n";
// The pack of examples/profiles/cc_cv_charge.toml: 14 NMC cells of 10 Ah from 20 %, its protections
// between 40 and 59.5 V.
constexpr const char* kFourteenCells =
    "[test]\nname = \"cc-cv\"\n[cell]\ncapacity = 10.0\nseries = 14\nchemistry = \"NMC\"\nsoc = 20\n"
    "[limits]\nvoltage_max = 59.5\nvoltage_min = 40.0\ncurrent_max = 6.0\ncapacity_max = 12.0\n"
    "temperature_max = 50.0\n[record]\nevery = \"1 s\"\n[[step]]\ndo = \"Charge at 0.5 C until 58.8 V\"\n"
    "[[step]]\ndo = \"Hold at 58.8 V until C/20\"\n";
// One LFP cell of 2.3 Ah (2.0 to 3.6 V).
constexpr const char* kOneLfpCell =
    "[test]\nname = \"lfp\"\n[cell]\ncapacity = 2.3\nchemistry = \"LFP\"\nformat = \"26650\"\nsoc = 50\n"
    "[limits]\nvoltage_max = 3.65\nvoltage_min = 2.0\ncurrent_max = 5\n[record]\nevery = \"1 s\"\n"
    "[[step]]\ndo = \"Discharge at 1 A for 2 hours\"\n";
// Simulated seconds per real second: ten rows a second per channel.
constexpr double kTimeScale = 10;

using kt::test::waitUntil;

// The fields are name, resource, emulate and time scale. The resource is left empty because the
// station starts the emulator itself and fills in the address, which emulatorPort() reads back.
StationConfig configIn(const std::string& data) {
  StationConfig c;
  c.data = data;
  c.instruments.push_back({"emu", "", true, kTimeScale});
  return c;
}

// A gtest ASSERT cannot be used in a function that returns a value, so a failure is recorded here
// and the caller must still check for null before using the station.
std::unique_ptr<Station> openStation(const std::string& data) {
  std::string error;
  std::unique_ptr<Station> s = Station::open(configIn(data), error);
  EXPECT_EQ(error, "");
  return s;
}

Json channelOf(Station& s, int n) {
  return s.channel("emu", n).body;
}

// Falls back to 0 when the reply has no row count, so it can be polled from the moment a test is
// created.
std::int64_t rowsOf(Station& s, std::int64_t test) {
  return s.test(test).body.value("rows", std::int64_t{0});
}

// 201 is expected for a queued test as well as for one that runs at once. Without an id in the
// reply it returns 0, which is no test's id in these tests, as they count from 1.
std::int64_t started(const Reply& r) {
  EXPECT_EQ(r.status, 201) << r.body.dump();
  return r.body["test"].value("id", std::int64_t{0});
}

// The test's table through rows(): each column by its label.
struct Table {
  // Each entry of rows is an array whose cells stand in the order of columns.
  Json columns, rows;
  std::vector<double> values(const std::string& label) const {
    // Finds the column by its label, not by a fixed position. An unknown label leaves c at
    // columns.size(), which fails the check below; the function still returns one value per row,
    // so callers can index several columns with the same row number.
    size_t c = 0;
    while (c < columns.size() && columns[c] != label) ++c;
    EXPECT_LT(c, columns.size()) << label;
    std::vector<double> out;
    for (const Json& r : rows) out.push_back(c < r.size() ? r[c].get<double>() : 0);
    return out;
  }
};

Table tableOf(Station& s, std::int64_t test) {
  // Asks for the rows after row 0, up to a limit well above what these tests write: kLong's 7200 s
  // at a row a second is some 7200 rows.
  Reply r = s.rows(test, 0, 100000);
  EXPECT_EQ(r.status, 200);
  return {r.body["columns"], r.body["rows"]};
}

// Rows one sample period apart: no gap, nothing twice. The first row after a gap (a restart) may be
// further on; it carries Gap 1.
void expectSteady(const Table& t, size_t gaps) {
  // The ASSERT below leaves this helper alone, not the test that called it.
  std::vector<double> time = t.values("Test Time / s"), gap = t.values("Gap / 1");
  ASSERT_GT(time.size(), 2u);
  size_t marked = 0;
  // Starts at the second row because each check compares a row with the one before; a Gap flag on
  // the very first row is therefore not counted.
  for (size_t i = 1; i < time.size(); ++i) {
    EXPECT_GT(time[i], time[i - 1]) << "row " << i + 1;
    // A flagged row must still be later than the one before, but may be any distance on, since the
    // station was away in between.
    if (gap[i] == 1) {
      ++marked;
      continue;
    }
    // Rows are nominally 1 s apart. The bound leaves room for one late sample: a step of 2 s
    // passes, a step of 3 s without a flag fails.
    EXPECT_LT(time[i] - time[i - 1], 2.5) << "row " << i + 1;
  }
  EXPECT_EQ(marked, gaps);
}

int emulatorPort(Station& s) {
  std::string resource = s.instruments()[0].value("resource", "");
  size_t end = resource.rfind("::SOCKET"), start = resource.rfind("::", end - 1);
  return std::stoi(resource.substr(start + 2, end - start - 2));
}

// Runs two channels with staggered starts, stops one and pauses the other, and checks after each
// step that the other channel and the recorded rows are as they should be. A channel without a
// test is idle; one whose test is over is ended.
TEST(Station, ChannelsRunApart) {
  kt::test::TempDir dir;
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(channelOf(*station, 1).value("state", ""), "idle");
  const std::int64_t one = started(station->start("emu", 1, kLong, "long.toml", false));
  EXPECT_EQ(one, 1);
  ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, one) >= 10; }, 10));
  // Puts CH1 some 20 simulated seconds further ahead, so the two tests run at clearly different
  // times of their own.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // With a single instrument configured, its name may be left empty.
  const std::int64_t two = started(station->start("", 2, kLong, "long.toml", false));
  ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, two) >= 10; }, 10));
  Json ch1 = channelOf(*station, 1);
  EXPECT_EQ(ch1.value("state", ""), "running");
  EXPECT_EQ(ch1["test"], one);
  EXPECT_EQ(ch1["step"]["number"], 1);
  // The step is shown as the instrument's mode with its duration in seconds, so the profile's 2
  // hours become 7200 s.
  EXPECT_EQ(ch1["step"]["text"], "CCD 0.5 A; time 7200 s; record every 1 s");
  // Discharge current is negative in the rows.
  EXPECT_EQ(ch1["last_row"]["current"], -0.5);

  // CH2 stopped: output off, ended for good; CH1 goes on.
  Reply stopped = station->stop("emu", 2);
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body["channel"]["state"], "ended");
  EXPECT_EQ(stopped.body["channel"]["ended"],
            Json({{"status", "stopped"}, {"reason", "stopped during step 1"}}));
  EXPECT_EQ(station->test(two).body["status"], "stopped");
  EXPECT_EQ(station->stop("emu", 2).body, Json({{"error", "CH2 of emu is ended: no test runs there"}}));

  // CH1 paused on the instrument itself, then continued.
  kt::test::Control instrument(emulatorPort(*station));
  // The separate connection opened above asks the emulator for its output state, so the check does
  // not rest on the station's own record of the pause.
  Reply paused = station->pause("emu", 1);
  ASSERT_EQ(paused.status, 200) << paused.body.dump();
  EXPECT_EQ(paused.body["channel"]["state"], "paused");
  EXPECT_EQ(instrument.query("CHAN 1;:OUTP?"), "PAUSE");
  EXPECT_EQ(station->test(one).body["state"], "paused");
  Reply again = station->pause("emu", 1);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, Json({{"error", "CH1 of emu is paused: only a running test can be paused"}}));
  // Lets rows already on their way arrive before counting. The 500 ms after it are five simulated
  // seconds, so a channel that was still running would add about five rows.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t whilePaused = rowsOf(*station, one);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(rowsOf(*station, one), whilePaused);
  Reply continued = station->resume("emu", 1);
  ASSERT_EQ(continued.status, 200) << continued.body.dump();
  EXPECT_EQ(continued.body["channel"]["state"], "running");
  EXPECT_EQ(instrument.query("CHAN 1;:OUTP?"), "ON");
  ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, one) >= whilePaused + 10; }, 10));
  EXPECT_EQ(station->resume("emu", 1).body,
            Json({{"error", "CH1 of emu is running: only a paused test can be continued"}}));

  station->stop("emu", 1);
  Table t = tableOf(*station, one);
  EXPECT_EQ(static_cast<std::int64_t>(t.rows.size()), rowsOf(*station, one));
  // The step's time stood still while the channel was paused; the table has no gap.
  std::vector<double> time = t.values("Test Time / s"), step = t.values("Step Time / s");
  // Test time runs on during a pause while step time stands still, so in step 1 their difference
  // is the time paused. The two sleeps alone make 800 ms, or 8 simulated seconds, which leaves a
  // margin over 5.
  EXPECT_GT(time.back() - step.back(), 5);
  // expectSteady() does not fit this table: the pause leaves a step wider than 2.5 s that carries
  // no Gap flag, as the station was there all the time.
  std::vector<double> gap = t.values("Gap / 1");
  for (size_t i = 1; i < time.size(); ++i) {
    EXPECT_GT(time[i], time[i - 1]);
    EXPECT_EQ(gap[i], 0);
  }
  Table t2 = tableOf(*station, two);
  expectSteady(t2, 0);
}

// Goes through the refusals by kind: 422 for a profile that does not check, 404 for an unknown
// instrument, 409 for a clash with a running test. The 422 must leave no test behind.
TEST(Station, RefusesWhatCannotRun) {
  kt::test::TempDir dir;
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  const char* refused = "[test]\nname = \"x\"\n[[step]]\ndo = \"Charge at 1 A for ever\"\n";
  Reply r = station->start("emu", 1, refused, "bad.toml", false);
  EXPECT_EQ(r.status, 422);
  // check() and start() must give the same verdict on the same text, so a profile checked
  // beforehand is not refused for a different reason at the start.
  Json check = station->check(refused, "bad.toml").body;
  EXPECT_EQ(check["valid"], false);
  EXPECT_EQ(r.body["check"], check);
  EXPECT_EQ(r.body["error"], check["error"]);
  EXPECT_EQ(check["error"], "bad.toml:4: expected a duration, found 'ever'");
  EXPECT_TRUE(station->tests().empty());

  EXPECT_EQ(station->start("emu", 4, kLong, "", false).body, Json({{"error", "no channel 4 (1 to 3)"}}));
  EXPECT_EQ(station->start("bench", 1, kLong, "", false).status, 404);
  const std::int64_t one = started(station->start("emu", 1, kLong, "long.toml", false));
  // CH2 is free, yet the start is refused: the output mode belongs to the whole instrument, and
  // CH1 holds it in charge/discharge.
  Reply mode = station->start("emu", 2, kSimulator, "sim.toml", false);
  EXPECT_EQ(mode.status, 409);
  EXPECT_EQ(mode.body,
            Json({{"error",
                   "the output mode is the instrument's: CH1 of emu runs a charge/discharge test, so a "
                   "battery-simulator profile cannot run beside it"}}));
  // The last argument is the queue flag. Without it a start on a busy channel is refused, not
  // queued silently.
  Reply busy = station->start("emu", 1, kShort, "short.toml", false);
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, Json({{"error", "CH1 of emu is running test 1: ask with queue to start after it"}}));
  station->stop("emu", 1);
  EXPECT_EQ(station->test(one).body["status"], "stopped");
  // With nothing else running, the simulator's mode is taken.
  const std::int64_t sim = started(station->start("emu", 2, kSimulator, "sim.toml", false));
  // The rows show that the mode was really switched and the simulator runs, beyond the start being
  // accepted.
  ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, sim) >= 5; }, 10)) << station->test(sim).body.dump();
  EXPECT_EQ(channelOf(*station, 2).value("state", ""), "running");
}

// Two short tests on one channel, the second queued, must run one after the other without a
// further call.
TEST(Station, QueueStartsWhenTheTestBeforeEnds) {
  kt::test::TempDir dir;
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  const std::int64_t first = started(station->start("emu", 3, kShort, "short.toml", false));
  const std::int64_t second = started(station->start("emu", 3, kShort, "short.toml", true));
  // A queued test has its id and record at once, while the channel goes on showing the running
  // test and lists the waiting one in its queue.
  EXPECT_EQ(station->test(second).body["state"], "queued");
  Json ch = channelOf(*station, 3);
  EXPECT_EQ(ch["state"], "running");
  EXPECT_EQ(ch["test"], first);
  EXPECT_EQ(ch["queue"], Json::array({second}));
  // The two tests take about 3 real seconds together; the 20 s are room for a slow machine.
  ASSERT_TRUE(waitUntil([&] { return station->test(second).body["state"] == "ended"; }, 20));
  Json a = station->test(first).body, b = station->test(second).body;
  EXPECT_EQ(a["status"], "completed");
  EXPECT_EQ(a["reason"], "completed");
  EXPECT_EQ(b["status"], "completed");
  // The times are compared as text, which needs a format whose text order is its time order. Equal
  // times are allowed, as the second test may start in the moment the first one ends.
  EXPECT_GE(b["start"].get<std::string>(), a["end"].get<std::string>());
  ch = channelOf(*station, 3);
  EXPECT_EQ(ch["state"], "ended");
  EXPECT_EQ(ch["test"], second);
  EXPECT_EQ(ch["queue"], Json::array());
  EXPECT_EQ(station->tests()[0]["id"], second);  // newest first
}

// Follows one short test through the event stream, the row pages and the file access, then reopens
// the station on the same folder to see what of this is kept.
TEST(Station, EventsRowsAndFilesOfATest) {
  kt::test::TempDir dir;
  // Declared outside the block because the id is needed after the first station is gone; the
  // block's end destroys that station, which must give up the data folder before the next one
  // opens it.
  std::uint64_t last = 0;
  {
    auto station = openStation(dir.path());
    ASSERT_NE(station, nullptr);
    const std::int64_t test = started(station->start("emu", 1, kShort, "short.toml", false));
    ASSERT_TRUE(waitUntil([&] { return station->test(test).body["state"] == "ended"; }, 15));
    // Every event in order, ids one apart from 1: the test created, the channel running, event-log lines,
    // a row for each row of the table, the test ended.
    kt5810station::Events all = station->events(0, 100000, std::chrono::milliseconds(0));
    EXPECT_FALSE(all.gap);
    ASSERT_GT(all.events.size(), 10u);
    std::map<std::string, int> types;
    for (size_t i = 0; i < all.events.size(); ++i) {
      // Ids have no holes: index 0 carries id 1. A reader depends on this to tell from the ids
      // alone whether it has missed something.
      EXPECT_EQ(all.events[i].id, i + 1);
      ++types[all.events[i].type];
    }
    EXPECT_EQ(all.events.front().type, "test");
    EXPECT_EQ(Json::parse(all.events.front().data)["state"], "running");
    const std::int64_t rows = rowsOf(*station, test);
    EXPECT_EQ(types["row"], rows);
    // At least one channel event for running and one for ended.
    EXPECT_GE(types["channel"], 2);
    Json row;
    std::string firstLine;
    for (const auto& e : all.events) {
      // Keeps the first event of each kind; later ones are passed over.
      if (e.type == "row" && row.is_null()) row = Json::parse(e.data);
      if (e.type == "event" && firstLine.empty()) firstLine = Json::parse(e.data)["text"];
    }
    EXPECT_EQ(row["instrument"], "emu");
    EXPECT_EQ(row["channel"], 1);
    EXPECT_EQ(row["test"], test);
    EXPECT_EQ(row["row"], 1);
    EXPECT_EQ(row["current"], -0.5);
    EXPECT_EQ(firstLine, "armed the protections");
    // The last test event: the test ended; the channel's last word after it.
    auto lastTest =
        std::find_if(all.events.rbegin(), all.events.rend(), [](const auto& e) { return e.type == "test"; });
    // The search runs from the end, so this is the newest test event. Its row count must already
    // be the final one.
    Json ended = Json::parse(lastTest->data);
    EXPECT_EQ(ended["state"], "ended");
    EXPECT_EQ(ended["status"], "completed");
    EXPECT_EQ(ended["rows"], rows);
    // The order matters to a reader: when the channel is reported ended, the end of its test has
    // been reported before.
    EXPECT_EQ(all.events.back().type, "channel");
    EXPECT_EQ(Json::parse(all.events.back().data)["state"], "ended");
    last = all.events.back().id;
    // A reader that has them all waits for the next, and gets none.
    EXPECT_TRUE(station->events(last, 10, std::chrono::milliseconds(50)).events.empty());

    // Rows by number: since and limit, next the last given.
    Reply page = station->rows(test, 3, 4);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body["columns"][0], "Test Time / s");
    EXPECT_EQ(page.body["columns"].size(), 28u);
    // since is the number of the last row already seen: since 3 with limit 4 gives rows 4 to 7,
    // and next is 7, ready to be passed as the following since.
    EXPECT_EQ(page.body["rows"].size(), 4u);
    EXPECT_EQ(page.body["next"], 7);
    // Row 4 by number is index 3 in the table.
    EXPECT_EQ(page.body["rows"][0], tableOf(*station, test).rows[3]);
    Reply end = station->rows(test, rows, 10);
    EXPECT_EQ(end.body["rows"], Json::array());
    // At the end of the table next stays where it was, so a reader can go on asking with the same
    // value until new rows come.
    EXPECT_EQ(end.body["next"], rows);
    EXPECT_EQ(station->rows(99, 0, 10).body, Json({{"error", "no test 99"}}));

    // The folder's files by their bare names only.
    Json files = station->test(test).body["files"];
    std::vector<std::string> names;
    // The folder may hold more files than those looked for below.
    for (const Json& f : files) names.push_back(f["name"]);
    for (const char* name : {"CH1.bdf.csv", "CH1.journal", "CH1.profile.toml", "CH1.run.json", "events.log"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    Reply csv = station->testFile(test, "CH1.bdf.csv");
    EXPECT_EQ(csv.status, 200);
    // The reply carries the path and the content type of the file, not its text.
    EXPECT_EQ(csv.file, dir.path() + "/tests/1/CH1.bdf.csv");
    EXPECT_EQ(csv.fileType, "text/csv");
    EXPECT_EQ(station->testFile(test, "CH1.run.json").fileType, "application/json");
    EXPECT_EQ(station->testFile(test, "events.log").fileType, "text/plain");
    ::symlink("/etc/passwd", (dir.path() + "/tests/1/link").c_str());
    // Names with a path, the folder itself, an empty name and a file that is not there get the
    // same answer. The entry link does exist in the folder, but it is a symbolic link that leads
    // out of it and is refused like a missing name.
    for (const char* name : {"../../station.db", "..", ".", "", "/etc/passwd", "link", "CH2.bdf.csv"}) {
      Reply r = station->testFile(test, name);
      EXPECT_EQ(r.status, 404) << name;
      EXPECT_EQ(r.body, Json({{"error", "test 1 has no file " + std::string(name)}}));
      EXPECT_EQ(r.file, "");
    }
    EXPECT_EQ(station->test(test).body["profile"], kShort);
  }
  // Ids go on after the last one after a restart, without a gap. The channel shows its last test.
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(station->tests().size(), 1u);
  // What the channel shows after reopening comes from the stored record, as no test has run in
  // this station yet.
  Json ch1 = channelOf(*station, 1);
  EXPECT_EQ(ch1["state"], "ended");
  EXPECT_EQ(ch1["test"], 1);
  EXPECT_EQ(ch1["ended"], Json({{"status", "completed"}, {"reason", "completed"}}));
  const std::int64_t next = started(station->start("emu", 2, kShort, "short.toml", false));
  // Test ids go on from the stored ones too, so the folder of test 1 is not used again.
  EXPECT_EQ(next, 2);
  kt5810station::Events after = station->events(last, 10, std::chrono::milliseconds(1000));
  ASSERT_FALSE(after.events.empty());
  // Asking after the last id from before the restart gives the next id, so a reader can carry its
  // position across.
  EXPECT_EQ(after.events.front().id, last + 1);
  EXPECT_FALSE(after.gap);
  // The events the database kept from before the stop are held again: a reader that saw all but the last
  // gets it, with no gap.
  kt5810station::Events kept = station->events(last - 1, 10, std::chrono::milliseconds(0));
  EXPECT_FALSE(kept.gap);
  ASSERT_FALSE(kept.events.empty());
  EXPECT_EQ(kept.events.front().id, last);
  // One asking after an id older than those (a row's, which only the table keeps) is told of the gap.
  kt5810station::Events older = station->events(0, 10, std::chrono::milliseconds(0));
  EXPECT_TRUE(older.gap);
  EXPECT_GT(older.firstHeld, 1u);
  // The last event before the stop was a channel event, and it was just read back, so the oldest
  // one held cannot be later than it.
  EXPECT_LE(older.firstHeld, last);
  ASSERT_FALSE(older.events.empty());
  // Despite the gap the reader gets what is still held, beginning at firstHeld, and can go on from
  // there.
  EXPECT_EQ(older.events.front().id, older.firstHeld);
  station->stop("emu", 2);
}

// A test running when the station went down goes on when it opens again: the table holds every row before
// once, then the rows after a gap.
void expectTakenUp(Station& station, std::int64_t test, const Json& before) {
  // Expects exactly one restart since before was read, as expectSteady() is asked for one gap.
  // before must hold finished rows only: read it after shutdown(), or drop the last row if the
  // station was killed.
  EXPECT_EQ(station.test(test).body["state"], "running");
  ASSERT_TRUE(
      waitUntil([&] { return rowsOf(station, test) >= static_cast<std::int64_t>(before.size()) + 20; }, 15));
  Table t = tableOf(station, test);
  // The wait above has made sure the table is longer than before, so the index stays within it.
  // Whole rows are compared, so a rewritten value is found as well as a lost or doubled row.
  for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(t.rows[i], before[i]) << "row " << i + 1;
  expectSteady(t, 1);
}

// Leaves one channel running with a test queued behind it and two channels paused, then checks
// that each comes back in the state it was left in.
TEST(Station, ShutdownLeavesTestsToGoOn) {
  kt::test::TempDir dir;
  Json before, pausedBefore;
  std::int64_t test = 0, paused = 0;
  {
    auto station = openStation(dir.path());
    ASSERT_NE(station, nullptr);
    test = started(station->start("emu", 1, kLong, "long.toml", false));
    paused = started(station->start("emu", 2, kLong, "long.toml", false));
    started(station->start("emu", 3, kLong, "long.toml", false));
    // A fresh folder numbers tests from 1, so the three channels have tests 1 to 3 and the queued
    // one is 4, the id used after the restart.
    EXPECT_EQ(started(station->start("emu", 1, kShort, "short.toml", true)), 4);
    ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, test) >= 20 && rowsOf(*station, paused) >= 5; }, 10));
    ASSERT_EQ(station->pause("emu", 2).status, 200);
    ASSERT_EQ(station->pause("emu", 3).status, 200);
    station->shutdown();
    // Read after shutdown(), when no more rows are added; the stopped station still answers for
    // its tests.
    before = tableOf(*station, test).rows;
    pausedBefore = tableOf(*station, paused).rows;
    // The stored state stays running or paused rather than ended. This is what tells the next
    // station to take the tests up.
    EXPECT_EQ(station->test(test).body["state"], "running");
    EXPECT_EQ(station->test(paused).body["state"], "paused");
  }
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  expectTakenUp(*station, test, before);
  EXPECT_EQ(channelOf(*station, 1)["queue"], Json::array({4}));
  EXPECT_EQ(station->test(4).body["state"], "queued");
  // A test paused then and stopped now ends for good without running again.
  Reply stopped = station->stop("emu", 3);
  // The reason differs from the usual stopped during step 1, because the test never ran again in
  // this station.
  EXPECT_EQ(stopped.body["channel"]["ended"],
            Json({{"status", "stopped"}, {"reason", "stopped while paused"}}));
  kt5810run::Journal journal;
  EXPECT_EQ(kt5810run::readJournal(kt::test::readFile(dir.path() + "/tests/3/CH3.journal"), journal), "");
  // The end must also be in the journal, since tests are resumed from there.
  EXPECT_TRUE(journal.ended);
  // The paused test stays paused until it is continued, then goes on from its journal.
  EXPECT_EQ(channelOf(*station, 2)["state"], "paused");
  // Reopening alone adds no row to a paused test.
  EXPECT_EQ(tableOf(*station, paused).rows, pausedBefore);
  ASSERT_EQ(station->resume("emu", 2).status, 200);
  ASSERT_TRUE(waitUntil(
      [&] { return rowsOf(*station, paused) >= static_cast<std::int64_t>(pausedBefore.size()) + 10; }, 10));
  EXPECT_EQ(channelOf(*station, 2)["state"], "running");
  // Unlike a pause within one station, this one spans a restart, so the first row after it carries
  // the Gap flag.
  expectSteady(tableOf(*station, paused), 1);
}

// Every value of a column within [lo, hi].
void expectWithin(const Table& t, const std::string& label, double lo, double hi) {
  // An empty column would pass the loop unseen, hence the check for rows. With lo equal to hi the
  // helper asks for a constant value.
  std::vector<double> v = t.values(label);
  ASSERT_FALSE(v.empty());
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_GE(v[i], lo) << label << ", row " << i + 1;
    EXPECT_LE(v[i], hi) << label << ", row " << i + 1;
  }
}

// On an emulated instrument each test's [cell] is its channel's pack, built when the test starts and again
// when it goes on on the next station's new emulator; a [cell] the emulator cannot build is refused.
TEST(Station, EmulatedChannelsTakeTheirTestsPacks) {
  kt::test::TempDir dir;
  Json before;
  std::int64_t fourteen = 0, lfp = 0;
  {
    auto station = openStation(dir.path());
    ASSERT_NE(station, nullptr);
    // Both profiles are refused for the emulator's sake alone, at the start itself.
    const struct {
      const char* name;
      const char* profile;
      const char* error;
    } refused[] = {
        {"bench.toml",
         "[test]\nname = \"x\"\n[cell]\npack = \"bench-pack.toml\"\n[[step]]\ndo = \"Rest for 1 s\"\n",
         "bench.toml: the emulated instrument emu builds the channel's pack from [cell] series, capacity, "
         "chemistry, format and soc, and reads no emulator file ([cell] pack = \"bench-pack.toml\")"},
        {"nimh.toml",
         "[test]\nname = \"x\"\n[cell]\ncapacity = 2\nchemistry = \"NiMH\"\n[[step]]\ndo = \"Rest for 1 "
         "s\"\n",
         "nimh.toml:5: the emulator models NMC, LFP, LCO or NCA cells, not [cell] chemistry NiMH (a live run "
         "takes any chemistry)"},
    };
    for (const auto& r : refused) {
      Reply reply = station->start("emu", 1, r.profile, r.name, false);
      EXPECT_EQ(reply.status, 422) << r.name;
      // The body is the error and nothing else; a profile that fails its own check also brings the
      // check result along.
      EXPECT_EQ(reply.body, Json({{"error", r.error}})) << r.name;
    }
    EXPECT_TRUE(station->tests().empty());
    // A [cell] the profile takes and the emulator refuses ends its test with the emulator's error.
    const std::int64_t tiny = started(station->start(
        "emu", 3, "[test]\nname = \"tiny\"\n[cell]\ncapacity = 0.0005\n[[step]]\ndo = \"Rest for 1 s\"\n",
        "tiny.toml", false));
    // This capacity passes the profile check, so the start is accepted with 201 and the fault
    // shows when the pack is sent to the emulator. The test then ends with status error and the
    // instrument's own message in the reason.
    ASSERT_TRUE(waitUntil([&] { return station->test(tiny).body["state"] == "ended"; }, 10));
    EXPECT_EQ(station->test(tiny).body["status"], "error");
    EXPECT_EQ(
        station->test(tiny).body["reason"],
        "the emulator refused the pack of [cell] (EMUL:PACK:DEF \"cells=1,capacity_ah=0.0005,soc=50\"): "
        "-222,\"Data out of range\"");

    fourteen = started(station->start("emu", 1, kFourteenCells, "cc_cv_charge.toml", false));
    lfp = started(station->start("emu", 2, kOneLfpCell, "lfp.toml", false));
    // At least ten rows before the shutdown, so that the charge put in by then is large enough to
    // be seen in the state of charge checked at the end.
    ASSERT_TRUE(
        waitUntil([&] { return rowsOf(*station, fourteen) >= 10 && rowsOf(*station, lfp) >= 10; }, 10))
        << station->test(fourteen).body.dump();
    station->shutdown();
    before = tableOf(*station, fourteen).rows;
  }
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  expectTakenUp(*station, fourteen, before);
  ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, lfp) >= 30; }, 10));
  for (int channel : {1, 2}) {
    Reply stopped = station->stop("emu", channel);
    EXPECT_EQ(stopped.body["channel"]["ended"],
              Json({{"status", "stopped"}, {"reason", "stopped during step 1"}}))
        << channel;
  }
  // Each channel's rows in its pack's range and inside the protections: none tripped.
  Table charge = tableOf(*station, fourteen), discharge = tableOf(*station, lfp);
  // Step 1 charges until 58.8 V, below the limit of 59.5 V. The lower bound is the profile's
  // voltage_min.
  expectWithin(charge, "Voltage / V", 40.0, 58.8);
  expectWithin(charge, "Current / A", 0.0, 5.0);
  // 0.5 C of 10 Ah is 5 A. The last row still at full current shows that step 1 was not over and
  // that the restart did not change the current.
  EXPECT_EQ(charge.values("Current / A").back(), 5.0);
  expectWithin(charge, "Alarm Status / 1", 0, 0);
  expectWithin(discharge, "Voltage / V", 2.0, 3.6);
  expectWithin(discharge, "Alarm Status / 1", 0, 0);
  EXPECT_EQ(discharge.values("Current / A").back(), -1.0);
  // The new emulator's packs: the tests' cells, CH1 charged on from where its journal left it.
  kt::test::Control instrument(emulatorPort(*station));
  EXPECT_EQ(instrument.query("CHAN 1;:EMUL:PACK:DEF?"),
            "\"cells=14,capacity_ah=10,chemistry=NMC,format=pouch\"");
  EXPECT_EQ(instrument.query("CHAN 2;:EMUL:PACK:DEF?"),
            "\"cells=1,capacity_ah=2.3,chemistry=LFP,format=26650\"");
  // CH3's test ended before the restart, so the new emulator keeps its own pack of one 5 Ah cell
  // there.
  EXPECT_EQ(instrument.query("CHAN 3;:EMUL:PACK:DEF?"), "\"cells=1,capacity_ah=5\"");
  const double soc = std::stod(instrument.query("CHAN 1;:EMUL:PACK:SOC?"));
  const double charged = charge.values("Charging Capacity / Ah").back();
  // 0.05 Ah into 10 Ah would be 0.5 points, giving 20.5. A pack rebuilt at the profile's 20 %
  // would miss the charge from before the restart: ten rows at 5 A are about 0.014 Ah, or 0.14
  // points, more than the tolerance.
  EXPECT_NEAR(soc, 20 + 100 * charged / 10, 0.1);
}

// The emulator the station started, a child of this process.
pid_t emulatorChild() {
  // Stays -1 if nothing matches. With several emulator children the last one listed wins, so the
  // caller should have one station open.
  pid_t found = -1;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = proc != nullptr ? ::readdir(proc) : nullptr) {
    std::string stat = kt::test::readFile(std::string("/proc/") + e->d_name + "/stat");
    // The program name stands in brackets in the stat line. It is matched by its beginning,
    // without the closing bracket, because Linux keeps no more than 15 characters of it.
    if (stat.find("(kt5810-emulato") == std::string::npos) continue;
    // After the closing bracket come a space, the state letter, a space and the parent's id, as in
    // ") S 800", so the number begins 4 characters on. The search runs from the end because the
    // name itself may contain brackets.
    if (std::atoi(stat.c_str() + stat.rfind(')') + 4) == ::getpid()) found = std::atoi(e->d_name);
  }
  if (proc != nullptr) ::closedir(proc);
  return found;
}

// Kills the emulator under a running test, so the station has to shut down without an instrument
// to talk to.
TEST(Station, ShutdownWhileTheLinkIsDownKeepsTheTest) {
  kt::test::TempDir dir;
  Json before;
  {
    auto station = openStation(dir.path());
    ASSERT_NE(station, nullptr);
    const std::int64_t test = started(station->start("emu", 1, kLong, "long.toml", false));
    ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, test) >= 10; }, 10));
    pid_t emulator = emulatorChild();
    // Must stop the test when no emulator was found: kill() with -1 would signal every process
    // this user may signal.
    ASSERT_GT(emulator, 0);
    ::kill(emulator, SIGKILL);
    const std::int64_t rows = rowsOf(*station, test);
    // Waits until the station itself has noticed the loss, so that shutdown() is called with the
    // link known to be down.
    ASSERT_TRUE(waitUntil(
        [&] {
          return kt::test::contains(kt::test::readFile(dir.path() + "/instruments/emu.log"), "link lost");
        },
        10));
    EXPECT_EQ(rowsOf(*station, test), rows);
    station->shutdown();
    // A lost link is no end of the test: it stays running in the record, to be taken up again.
    EXPECT_EQ(station->test(test).body["state"], "running");
    before = tableOf(*station, test).rows;
  }
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  // The first test in a fresh folder has id 1. The new station starts an emulator of its own, so
  // the test goes on there.
  expectTakenUp(*station, 1, before);
}

// These configurations are built in code and do not pass through loadStationConfig(), so
// Station::open() has to refuse them by itself, with messages that name the instrument and no file
// or line.
TEST(Station, RefusesAConfigurationItCannotRun) {
  struct Case {
    std::vector<kt5810station::InstrumentConfig> instruments;
    const char* error;
  };
  const Case cases[] = {
      {{{"emu", "", true, 0}}, "the emulated instrument emu needs a time scale above 0 and up to 1000000"},
      {{{"a", "TCPIP0::127.0.0.1::1::SOCKET", false, 1}, {"a", "", true, 10}}, "a second instrument named a"},
      {{{"b", "", false, 1}}, "the instrument b needs a resource"},
      {{{"", "", true, 1}}, "an instrument without a name"},
  };
  kt::test::TempDir dir;
  // The cases share one data folder, so later ones are opened after earlier refusals on it.
  for (const Case& c : cases) {
    StationConfig config;
    config.data = dir.path();
    config.instruments = c.instruments;
    std::string error;
    EXPECT_EQ(Station::open(config, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

// The claim on the folder holds within one process as well, which is why the process named in the
// message is this one.
TEST(Station, OneStationOnADataFolder) {
  kt::test::TempDir dir;
  auto first = openStation(dir.path());
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(Station::open(configIn(dir.path()), error), nullptr);
  EXPECT_EQ(error, "the data folder " + dir.path() + " is in use by process " + std::to_string(::getpid()));
}

TEST(Station, UnreachableInstrumentRefusesStarts) {
  kt::test::TempDir dir;
  StationConfig config;
  config.data = dir.path();
  config.instruments.push_back({"bench", "TCPIP0::127.0.0.1::1::SOCKET", false, 1});
  std::string error;
  auto station = Station::open(config, error);
  // An instrument that cannot be reached does not keep the station from opening; it is listed as
  // not connected, with the reason.
  ASSERT_NE(station, nullptr) << error;
  Json inst = station->instruments()[0];
  EXPECT_EQ(inst["connected"], false);
  const std::string why = inst["error"];
  // Compared up to the start of the error code, so the test does not depend on which code the
  // connection attempt gives.
  EXPECT_EQ(why.rfind("cannot open TCPIP0::127.0.0.1::1::SOCKET: 0x", 0), 0u) << why;
  Reply r = station->start("", 1, kLong, "long.toml", false);
  EXPECT_EQ(r.status, 503);
  // The start repeats the connection error, so the user sees the cause without asking for the
  // instrument list.
  EXPECT_EQ(r.body, Json({{"error", "the instrument bench is not connected: " + why}}));
  EXPECT_TRUE(station->tests().empty());
}

// The station opens first and the emulator after it on the chosen port. No call asks for a
// reconnect: the station has to find the instrument by itself.
TEST(Station, LiveInstrumentThatComesLaterIsOpened) {
  kt::test::TempDir dir;
  const int port = kt::test::freePort();
  StationConfig config;
  config.data = dir.path();
  const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET";
  config.instruments.push_back({"bench", resource, false, 1});
  std::string error;
  auto station = Station::open(config, error);
  ASSERT_NE(station, nullptr) << error;
  // Makes sure the port was really without a listener, so that the later connection is a new one.
  EXPECT_EQ(station->instruments()[0]["connected"], false);
  kt::test::ChildEmulator emulator({"--port", std::to_string(port), "--time-scale", "1"});
  ASSERT_EQ(emulator.listeningPort(), port);
  ASSERT_TRUE(waitUntil([&] { return station->instruments()[0]["connected"] == true; }, 10));
  Json inst = station->instruments()[0];
  EXPECT_EQ(inst["error"], "");
  EXPECT_EQ(inst["resource"], resource);
  EXPECT_NE(inst["identity"], "");
  // A live instrument's test runs in real time: a row a second.
  const std::int64_t test = started(station->start("bench", 1, kLong, "long.toml", false));
  // At time scale 1 two rows take about 2 real seconds, against a fifth of a second in the other
  // tests.
  ASSERT_TRUE(waitUntil([&] { return rowsOf(*station, test) >= 2; }, 10));
  EXPECT_EQ(station->channel("bench", 1).body["state"], "running");
  Reply stopped = station->stop("bench", 1);
  EXPECT_EQ(stopped.body["channel"]["ended"],
            Json({{"status", "stopped"}, {"reason", "stopped during step 1"}}));
}

TEST(Station, KilledStationsTestsGoOn) {
  kt::test::TempDir dir;
  // Forks before this process opens a station of its own, so the station and what it starts belong
  // to the child and can be killed with no chance to tidy up.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto station = Station::open(configIn(dir.path()), error);
    // _exit() skips the parent's exit handlers and destructors in the child; returning from here
    // would run the rest of the tests twice and remove the shared folder.
    if (station == nullptr || station->start("emu", 1, kLong, "long.toml", false).status != 201) ::_exit(1);
    // The loop is needed because pause() returns after a handled signal. The station goes on
    // writing rows while this thread sleeps.
    for (;;) ::pause();
  }
  // The child's table, read from its file while it writes.
  const std::string table = dir.path() + "/tests/1/CH1.bdf.csv";
  auto lines = [&] {
    std::string text = kt::test::readFile(table);
    return std::count(text.begin(), text.end(), '\n');
  };
  // 21 line ends are the header and 20 rows. The result is kept, not asserted at once, so the
  // child is killed and reaped even when the rows did not come.
  bool written = waitUntil([&] { return lines() >= 21; }, 15);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(written);
  // The rows the killed station wrote, less the last one (a row the journal may write again, whole).
  Json columns, before;
  std::int64_t next = 0;
  // Read directly from the file, as no station is open on the folder now.
  ASSERT_EQ(kt5810station::TableReader(table).read(0, 100000, columns, before, next), "");
  // Also makes sure there is a last row to erase.
  ASSERT_GE(before.size(), 20u);
  before.erase(before.end() - 1);
  auto station = openStation(dir.path());
  ASSERT_NE(station, nullptr);
  expectTakenUp(*station, 1, before);
}

}  // namespace
