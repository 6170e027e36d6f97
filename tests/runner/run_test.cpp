// Runs against this tree's emulator, started by the runner itself (--emulate): the steps end where the
// instrument ends them, loops and jumps follow the profile, limits and interruptions end the test with the
// output off and the reason in the files; the kt5810 program's exit codes; the BDF table read back by a
// reader that knows only the format (Python's csv module).
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kt5810run.h"
#include "test_paths.h"

namespace {

using kt::test::contains;
using kt::test::occurrences;
using kt::test::readFile;
using kt::test::TempDir;

// One lithium-ion cell of 2 Ah at half charge, with voltage protection: the steps below take minutes of
// simulated time, a few thousand samples.
constexpr const char* kCell =
    "[test]\nname = \"unit\"\n[cell]\nid = \"C1\"\ncapacity = 2.0\nseries = 1\nsoc = 50\n"
    "[limits]\nvoltage_max = 4.3\nvoltage_min = 2.9\ncurrent_max = 10\n";

std::string emulatorPath() {
  return std::string(kt::test::binDir()) + "/kt5810-emulator";
}

std::string program() {
  return std::string(kt::test::binDir()) + "/kt5810";
}

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
  size_t column(const std::string& label) const {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == label) return i;
    ADD_FAILURE() << "no column " << label;
    return 0;
  }
  std::vector<double> values(const std::string& label) const {
    std::vector<double> out;
    size_t c = column(label);
    for (const auto& r : rows) out.push_back(r[c]);
    return out;
  }
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

Table readTable(const std::string& path) {
  Table t;
  std::string text = readFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf - start);
    start = lf == std::string::npos ? text.size() : lf + 1;
    if (t.header.empty()) {
      t.header = split(line);
      continue;
    }
    std::vector<double> row;
    // The table is written in the C locale's form whatever locale this program runs under.
    for (const std::string& field : split(line)) {
      double v = std::nan("");
      std::from_chars(field.data(), field.data() + field.size(), v);
      row.push_back(v);
    }
    t.rows.push_back(row);
  }
  return t;
}

struct Outcome {
  int status = -1;
  std::string message, events, metadata, sidecar, chart, cyclesChart, journal, stepsText;
  Table table, cycles, steps;
};

// Runs a profile file on channel 2: of an emulator the runner starts, of the instrument at resource, or of
// the driver's simulation.
Outcome runFile(const std::string& path, int target = KT5810RUN_TARGET_EMULATE,
                const std::string& resource = "", double reconnectWithin = 0) {
  TempDir dir;
  kt5810run_profile* profile = nullptr;
  Outcome out;
  int loaded = kt5810run_profile_load(path.c_str(), &profile);
  EXPECT_EQ(loaded, KT5810RUN_OK) << kt5810run_profile_error(profile);
  std::string outDir = dir.file("run");
  std::string emulator = emulatorPath();
  kt5810run_options options{};
  options.target = target;
  options.resource = resource.c_str();
  options.channel = 2;
  options.outDir = outDir.c_str();
  options.emulator = emulator.c_str();
  options.progress = KT5810RUN_PROGRESS_NONE;
  options.reconnectWithin = reconnectWithin;
  char message[1024] = "";
  out.status = kt5810run_run(profile, &options, message, sizeof message);
  kt5810run_profile_free(profile);
  out.message = message;
  out.events = readFile(outDir + "/events.log");
  out.metadata = readFile(outDir + "/CH2.run.json");
  out.sidecar = readFile(outDir + "/CH2.bdf.metadata.json");
  out.table = readTable(outDir + "/CH2.bdf.csv");
  out.cycles = readTable(outDir + "/CH2.cycles.csv");
  out.stepsText = readFile(outDir + "/CH2.steps.csv");
  out.steps = readTable(outDir + "/CH2.steps.csv");
  out.chart = readFile(outDir + "/CH2.svg");
  out.cyclesChart = readFile(outDir + "/CH2.cycles.svg");
  out.journal = readFile(outDir + "/CH2.journal");
  return out;
}

Outcome runText(const std::string& profileText, int target = KT5810RUN_TARGET_EMULATE,
                const std::string& resource = "", double reconnectWithin = 0) {
  TempDir dir;
  dir.write("p.toml", profileText);
  return runFile(dir.file("p.toml"), target, resource, reconnectWithin);
}

// The rows of one profile step (Step ID), in order.
std::vector<std::vector<double>> rowsOf(const Table& t, int stepIndex) {
  std::vector<std::vector<double>> out;
  size_t c = t.column("Step ID");
  for (const auto& r : t.rows)
    if (r[c] == stepIndex) out.push_back(r);
  return out;
}

// (cycle count, step count, step index) at each step change of a table.
std::vector<std::vector<double>> stepChanges(const Table& t) {
  size_t cycle = t.column("Cycle Count / 1"), count = t.column("Step Count / 1");
  size_t index = t.column("Step ID");
  std::vector<std::vector<double>> seen;
  for (const auto& r : t.rows)
    if (seen.empty() || seen.back()[1] != r[count]) seen.push_back({r[cycle], r[count], r[index]});
  return seen;
}

// A stop request leaves the test resumable; a second one within 2 s of the first ends it for good (its
// journal ended, its emulator stopped).
TEST(RunEmulated, AStopLeavesTheTestResumableAndASecondOneEndsItForGood) {
  struct Case {
    int requests;
    std::string event, reason, ended;
  } cases[] = {
      {1, "the test can be resumed: kt5810 resume ",
       "interrupted during step 1: kt5810 resume continues the run", "\nended 0\n"},
      {2, "stopped for good: a second stop came within 2 s", "interrupted during step 1", "\nended 1\n"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.requests; ++i) kt5810run_request_stop();
    Outcome o = runText(std::string(kCell) + "[[step]]\ndo = \"Rest for 100 s\"\n");
    kt5810run_clear_stop();
    EXPECT_EQ(o.status, KT5810RUN_INTERRUPTED) << c.requests;
    EXPECT_EQ(o.message.substr(0, o.message.find(" (files in ")), c.reason) << c.requests;
    EXPECT_TRUE(contains(o.events, c.event)) << o.events;
    EXPECT_TRUE(contains(o.journal, c.ended)) << o.journal;
    // The emulator a resumable run leaves for its resume.
    size_t at = o.journal.find("\nemulator_pid ");
    long emulator = at == std::string::npos ? -1 : std::atol(o.journal.c_str() + at + 14);
    bool left = emulator > 0 && kill(static_cast<pid_t>(emulator), SIGKILL) == 0;
    EXPECT_EQ(left, c.requests == 1) << c.requests;
    if (left) waitpid(static_cast<pid_t>(emulator), nullptr, 0);  // a child of this process, disowned
  }
}

TEST(RunEmulated, CcCvChargeEndsAtTheCurrentTaper) {
  Outcome o = runText(std::string(kCell) +
                      "[[step]]\ndo = \"Charge at 1 C until 4.2 V\"\n"
                      "[[step]]\ndo = \"Hold at 4.2 V until C/20\"\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: constant voltage")) << o.events;
  EXPECT_TRUE(contains(o.events, "step 2 (2) end: cutoff current")) << o.events;
  auto hold = rowsOf(o.table, 2);
  ASSERT_GE(hold.size(), 3u);
  size_t current = o.table.column("Current / A"), status = o.table.column("Operation Status / 1");
  size_t volts = o.table.column("Voltage / V");
  // One constant-voltage charge of the instrument, its current limit the 2 A of the first step: the output
  // stays on from one step to the other (no row at 0 A) and the current never goes above 2 A. The step
  // changes at the first row below 1.98 A, and the hold's capacity counts from there.
  for (size_t i = 0; i + 1 < o.table.rows.size(); ++i) {
    EXPECT_EQ(o.table.rows[i][status], 1) << i;
    EXPECT_GE(o.table.rows[i][current], 0.1) << i;
    EXPECT_LE(o.table.rows[i][current], 2.0 + 1e-3) << i;
  }
  auto cc = rowsOf(o.table, 1);
  ASSERT_GE(cc.size(), 3u);
  EXPECT_GE(cc[cc.size() - 2][current], 1.98);
  EXPECT_NEAR(cc.front()[current], 2.0, 1e-3);
  EXPECT_LT(cc.back()[current], 1.98);
  EXPECT_GE(hold.front()[current], 1.9);
  EXPECT_GT(hold.front()[o.table.column("Step Net Capacity / Ah")], 0);
  EXPECT_LT(hold.front()[o.table.column("Step Net Capacity / Ah")], 2.0 / 3600 + 1e-6);
  EXPECT_EQ(occurrences(o.events, "output off"), 1u) << o.events;
  // Stopped by the instrument at 0.1 A (C/20 of 2 Ah): the last running row is just above it.
  EXPECT_EQ(hold.back()[status], 4);
  const auto& lastRunning = hold[hold.size() - 2];
  EXPECT_EQ(lastRunning[status], 1);
  EXPECT_GE(lastRunning[current], 0.1);
  EXPECT_LT(lastRunning[current], 0.105);
  EXPECT_NEAR(lastRunning[volts], 4.2, 0.001);
  EXPECT_TRUE(contains(o.metadata, "\"end_reason\": \"completed\"")) << o.metadata;
  // The chart of the run: both quantities with their legend, the one step change marked; a single cycle
  // has its summary row but no chart of cycles.
  EXPECT_EQ(occurrences(o.chart, "<path class=\"series\""), 2u) << o.chart;
  EXPECT_EQ(occurrences(o.chart, "<line class=\"mark\""), 1u) << o.chart;
  for (const char* legend : {">Voltage / V</text>", ">Current / A</text>", ">step change</text>"})
    EXPECT_EQ(occurrences(o.chart, legend), legend[1] == 's' ? 1u : 2u) << legend;
  ASSERT_EQ(o.cycles.rows.size(), 1u);
  EXPECT_NEAR(o.cycles.rows[0][o.cycles.column("End of Charge Voltage / V")], 4.2, 0.001);
  EXPECT_EQ(o.cyclesChart, "");
}

// [cell] chemistry, format, capacity, series and soc reach the emulated pack: 4 LFP cells at 50 % rest at
// four times the chemistry's 3.266 V with the format's R0 (0.146 ohm*Ah / 2.3 Ah each); a chemistry the
// emulator does not model ends the run with the emulator's refusal.
TEST(RunEmulated, TheCellsChemistryAndFormatMakeTheEmulatedPack) {
  Outcome o = runText(
      "[test]\nname = \"t\"\n[cell]\ncapacity = 2.3\nseries = 4\nchemistry = \"LFP\"\nformat = \"26650\"\n"
      "soc = 50\n[[step]]\ndo = \"Rest for 1 minute\"\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  ASSERT_GE(o.table.rows.size(), 1u);
  EXPECT_EQ(o.table.rows[0][o.table.column("Voltage / V")], 13.064);
  EXPECT_EQ(o.table.rows[0][o.table.column("DC Internal Resistance / ohm")], 0.2539);
  EXPECT_FALSE(contains(o.events, "warning")) << o.events;
  // A chemistry the emulator has no model of is refused before an emulator starts; check takes it, since
  // a live run does.
  TempDir dir;
  dir.write("p.toml",
            "[test]\nname = \"t\"\n[cell]\ncapacity = 2\nchemistry = \"NiMH\"\n"
            "[[step]]\ndo = \"Rest for 1 minute\"\n");
  Outcome refused = runFile(dir.file("p.toml"), KT5810RUN_TARGET_EMULATE);
  EXPECT_EQ(refused.status, KT5810RUN_ERROR);
  const std::string expected =
      dir.file("p.toml") +
      ":5: the emulator models NMC, LFP, LCO or NCA cells, not [cell] chemistry NiMH "
      "(a live run takes any chemistry)";
  EXPECT_EQ(refused.message, expected);
}

// A discharge at constant current and the hold after it at its end voltage run as one constant-voltage
// discharge, the hold's part down to its cutoff current.
TEST(RunEmulated, DischargeEndsAtTheInstrumentsCutoffVoltageAndTheHoldAfterItDischarges) {
  Outcome o = runText(std::string(kCell) +
                      "[record]\nevery = \"30 s\"\n"
                      "[[step]]\ndo = \"Discharge at 1 C until 3.6 V\"\n"
                      "[[step]]\ndo = \"Hold at 3.6 V until C/20\"\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: constant voltage")) << o.events;
  EXPECT_TRUE(contains(o.events, "step 2 (2) end: cutoff current")) << o.events;
  size_t status = o.table.column("Operation Status / 1"), current = o.table.column("Current / A");
  size_t volts = o.table.column("Voltage / V"), stepTime = o.table.column("Step Time / s");
  auto discharge = rowsOf(o.table, 1), hold = rowsOf(o.table, 2);
  ASSERT_GE(discharge.size(), 3u);
  ASSERT_GE(hold.size(), 3u);
  // Status 4 is the instrument's own stop at the cutoff current; every row before was still running: at
  // -2 A above 3.6 V, the current leaving -2 A at 3.6 V, then at 3.6 V with the current falling to -0.1 A.
  EXPECT_EQ(discharge.back()[status], 1);
  EXPECT_GT(discharge.back()[current], -1.98);
  EXPECT_NEAR(discharge.back()[volts], 3.6, 0.001);
  EXPECT_EQ(hold.back()[status], 4);
  for (size_t i = 0; i + 1 < discharge.size(); ++i) {
    EXPECT_EQ(discharge[i][status], 1);
    EXPECT_NEAR(discharge[i][current], -2.0, 1e-3);
    EXPECT_GT(discharge[i][volts], 3.6);
  }
  for (size_t i = 0; i + 1 < hold.size(); ++i) {
    EXPECT_EQ(hold[i][status], 1);
    EXPECT_LE(hold[i][current], -0.1);
    EXPECT_NEAR(hold[i][volts], 3.6, 0.001);
    EXPECT_LT(hold[i][o.table.column("Step Net Capacity / Ah")], 0);
  }
  // Rows every 30 s while a step runs, plus its first and last sample.
  EXPECT_NEAR(discharge[2][stepTime] - discharge[1][stepTime], 30, 1e-6);
}

// A drive cycle from a file beside the profile: each value from its time to the next (positive charges),
// its rows a second apart, the output on throughout; the step's charge and discharge counted apart, and
// its summary. The drive key's table, played until a voltage, ends there.
TEST(RunEmulated, ADriveCyclePlaysEachValueFromItsTimeAndCountsChargeAndDischargeApart) {
  TempDir dir;
  dir.write("d.csv", "time,current\n0,1.5\n10,-3.0\n20,0\n30,2\n40,0\n");
  dir.write("p.toml", std::string(kCell) +
                          "[[step]]\ndo = \"Run d.csv\"\n"
                          "[[step]]\ndo = \"Run until 3.55 V\"\n"
                          "drive = [[\"time\", \"current\"], [0, -4], [600, 0]]\n");
  Outcome o = runFile(dir.file("p.toml"));
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  auto drive = rowsOf(o.table, 1);
  ASSERT_EQ(drive.size(), 40u);
  size_t current = o.table.column("Current / A"), time = o.table.column("Step Time / s");
  size_t status = o.table.column("Operation Status / 1");
  for (size_t i = 0; i < drive.size(); ++i) {
    const double t = drive[i][time], expected = t <= 10 ? 1.5 : t <= 20 ? -3.0 : t <= 30 ? 0 : 2.0;
    EXPECT_EQ(t, static_cast<double>(i + 1));
    EXPECT_EQ(drive[i][current], expected) << "at " << t << " s";
    EXPECT_EQ(drive[i][status], 1) << "at " << t << " s";
  }
  // 35 A s charged, 30 A s discharged; each segment read to 0.1 mAh.
  const auto& end = drive.back();
  EXPECT_NEAR(end[o.table.column("Charging Capacity / Ah")], 35.0 / 3600, 3e-4);
  EXPECT_NEAR(end[o.table.column("Discharging Capacity / Ah")], 30.0 / 3600, 3e-4);
  EXPECT_NEAR(end[o.table.column("Step Net Capacity / Ah")], 5.0 / 3600, 3e-4);
  EXPECT_GT(end[o.table.column("Charging Energy / Wh")], end[o.table.column("Discharging Energy / Wh")]);
  auto keyed = rowsOf(o.table, 2);
  ASSERT_GE(keyed.size(), 3u);
  EXPECT_LE(keyed.back()[o.table.column("Voltage / V")], 3.55);
  EXPECT_GT(keyed[keyed.size() - 2][o.table.column("Voltage / V")], 3.55);
  EXPECT_LT(keyed.back()[time], 600);
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: drive cycle end\n")) << o.events;
  EXPECT_TRUE(contains(o.events, "step 2 (2) end: voltage end\n")) << o.events;
  EXPECT_EQ(occurrences(o.events, "output off"), 1u) << o.events;
  ASSERT_EQ(o.steps.rows.size(), 2u) << o.stepsText;
  EXPECT_TRUE(contains(o.stepsText, "\n1,1,1,DRIVE,0.000,40.000,drive cycle end,0.0015")) << o.stepsText;
  EXPECT_TRUE(contains(o.stepsText, "\n2,2,1,DRIVE,40.000,")) << o.stepsText;
}

TEST(RunEmulated, ALoopRunsItsCyclesAndCycleCountFollows) {
  Outcome o = runText(std::string(kCell) +
                      "[record]\nevery = \"10 s\"\n"
                      "[[step]]\ntag = \"cycle\"\ndo = \"Discharge at 2 C for 60 s\"\n"
                      "[[step]]\ndo = \"Charge at 2 C for 1 min\"\n"
                      "[[step]]\nrepeat = \"cycle\"\ntimes = 2\n"
                      "[[step]]\ndo = \"Rest for 5 s\"\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  std::vector<std::vector<double>> seen = stepChanges(o.table);
  EXPECT_EQ(seen, (std::vector<std::vector<double>>{
                      {1, 1, 1}, {1, 2, 2}, {2, 3, 1}, {2, 4, 2}, {3, 5, 1}, {3, 6, 2}, {3, 7, 4}}));
  // Each timed step ends at the instrument's cutoff time.
  EXPECT_TRUE(contains(o.events, "step 1 (5) end: cutoff time")) << o.events;
  EXPECT_TRUE(contains(o.events, "repeat cycle (2 of 2): cycle 3")) << o.events;
  // One summary per cycle: it spans the cycle's rows and holds the change of the table's totals over it
  // (cycle 3 also holds the rest).
  ASSERT_EQ(o.cycles.rows.size(), 3u);
  const std::vector<double> times = o.table.values("Test Time / s"),
                            cycles = o.table.values("Cycle Count / 1");
  double start = 0;
  std::vector<double> before(4, 0.0);
  const char* totals[] = {"Charging Capacity / Ah", "Discharging Capacity / Ah", "Charging Energy / Wh",
                          "Discharging Energy / Wh"};
  for (size_t n = 0, last = 0; n < 3; ++n, ++last) {
    const std::vector<double>& c = o.cycles.rows[n];
    while (last + 1 < cycles.size() && cycles[last + 1] == static_cast<double>(n + 1)) ++last;
    EXPECT_EQ(c[o.cycles.column("Cycle Count / 1")], static_cast<double>(n + 1));
    EXPECT_EQ(c[o.cycles.column("Start Test Time / s")], start);
    EXPECT_EQ(c[o.cycles.column("End Test Time / s")], times[last]);
    for (size_t k = 0; k < 4; ++k) {
      double total = o.table.rows[last][o.table.column(totals[k])];
      EXPECT_NEAR(c[o.cycles.column(totals[k])], total - before[k], 2e-6) << totals[k] << " cycle " << n + 1;
      before[k] = total;
    }
    start = times[last];
  }
  // 4 A for 60 s each way: 66.7 mAh out and back in every cycle.
  for (const auto& c : o.cycles.rows) {
    EXPECT_NEAR(c[o.cycles.column("Charging Capacity / Ah")], 4.0 / 60, 1e-3);
    EXPECT_NEAR(c[o.cycles.column("Discharging Capacity / Ah")], 4.0 / 60, 1e-3);
    EXPECT_NEAR(
        c[o.cycles.column("Coulombic Efficiency / %")],
        100 * c[o.cycles.column("Discharging Capacity / Ah")] / c[o.cycles.column("Charging Capacity / Ah")],
        1e-3);
  }
  EXPECT_EQ(occurrences(o.cyclesChart, "<circle "), 6u) << o.cyclesChart;
}

// The steps before the first step a repeat goes back to are cycle 0, not cycle 1: the cycle summaries
// start with them apart, and the chart of cycles leaves them out. Every step run has its summary.
TEST(RunEmulated, StepsBeforeTheFirstRepeatedStepAreCycleZeroAndEachStepHasItsSummary) {
  Outcome o = runText(std::string(kCell) +
                      "[record]\nevery = \"10 s\"\n"
                      "[[step]]\ndo = \"Charge at 1 C for 30 s\"\n"
                      "[[step]]\ntag = \"cycle\"\ndo = \"Discharge at 2 C for 60 s\"\n"
                      "[[step]]\ndo = \"Rest for 20 s\"\n"
                      "[[step]]\nrepeat = \"cycle\"\ntimes = 1\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  std::vector<std::vector<double>> seen = stepChanges(o.table);
  size_t count = o.table.column("Step Count / 1");
  EXPECT_EQ(seen, (std::vector<std::vector<double>>{{0, 1, 1}, {1, 2, 2}, {1, 3, 3}, {2, 4, 2}, {2, 5, 3}}));
  EXPECT_TRUE(contains(o.events, "cycle 1 starts at step 2")) << o.events;
  ASSERT_EQ(o.cycles.rows.size(), 3u);
  EXPECT_EQ(o.cycles.values("Cycle Count / 1"), (std::vector<double>{0, 1, 2}));
  // Cycle 0 holds the charge alone (2 A for 30 s); each cycle holds its discharge (4 A for 60 s) alone.
  EXPECT_NEAR(o.cycles.rows[0][o.cycles.column("Charging Capacity / Ah")], 2.0 * 30 / 3600, 1e-4);
  EXPECT_EQ(o.cycles.rows[1][o.cycles.column("Charging Capacity / Ah")], 0);
  EXPECT_NEAR(o.cycles.rows[1][o.cycles.column("Discharging Capacity / Ah")], 4.0 * 60 / 3600, 1e-4);
  // Two cycles charted, by their discharge alone (no charge, so no efficiency).
  EXPECT_EQ(occurrences(o.cyclesChart, "<circle "), 2u) << o.cyclesChart;
  // One summary per step run, its figures those of the step's rows in the table.
  EXPECT_EQ(
      o.stepsText.substr(0, o.stepsText.find('\n') + 1),
      "Step Count / 1,Step ID,Cycle Count / 1,Step Type,Start Test Time / s,End Test Time / s,End Reason,"
      "Step Net Capacity / Ah,Step Net Energy / Wh,Mean Voltage / V,Minimum Voltage / V,Maximum Voltage / V,"
      "Mean Temperature T1 / degC,Minimum Temperature T1 / degC,Maximum Temperature T1 / degC\n");
  ASSERT_EQ(o.steps.rows.size(), 5u) << o.stepsText;
  const char* types[] = {"CCC", "CCD", "REST", "CCD", "REST"};
  for (size_t n = 0; n < 5; ++n) {
    std::vector<std::vector<double>> rows;
    for (const auto& r : o.table.rows)
      if (r[count] == static_cast<double>(n + 1)) rows.push_back(r);
    ASSERT_FALSE(rows.empty());
    const std::vector<double>& s = o.steps.rows[n];
    const std::vector<double> expected = {
        static_cast<double>(n + 1),
        seen[n][2],
        seen[n][0],
        s[3],
        rows.front()[o.table.column("Test Time / s")] - rows.front()[o.table.column("Step Time / s")],
        rows.back()[o.table.column("Test Time / s")],
        s[6],
        rows.back()[o.table.column("Step Net Capacity / Ah")],
        rows.back()[o.table.column("Step Net Energy / Wh")]};
    for (size_t k = 0; k < expected.size(); ++k)
      if (k != 3 && k != 6) {
        EXPECT_NEAR(s[k], expected[k], 1e-6) << "step " << n + 1 << " field " << k;
      }
    double low = 1e9, high = -1e9;
    for (const auto& r : rows) low = std::min(low, r[o.table.column("Voltage / V")]);
    for (const auto& r : rows) high = std::max(high, r[o.table.column("Voltage / V")]);
    EXPECT_EQ(s[o.steps.column("Minimum Voltage / V")], low);
    EXPECT_EQ(s[o.steps.column("Maximum Voltage / V")], high);
    const std::string fields = std::string(",") + types[n] + ",";
    EXPECT_NE(o.stepsText.find(fields), std::string::npos) << types[n];
  }
  EXPECT_EQ(occurrences(o.stepsText, ",cutoff time,"), 5u) << o.stepsText;
}

TEST(RunEmulated, AThenJumpIsTakenInOrder) {
  Outcome o = runText(
      std::string(kCell) +
      "[[step]]\ndo = \"Discharge at 1 C for 30 s\"\n"
      "then = [{ if = \"step capacity < 1 mAh\", goto = \"end\" }, { if = \"step capacity > 10 mAh\", goto = "
      "\"last\" }]\n"
      "[[step]]\ndo = \"Charge at 1 C for 30 s\"\n"
      "[[step]]\ntag = \"last\"\ndo = \"Rest for 5 s\"\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  // 2 A for 30 s is 16.7 mAh: the second condition holds, step 2 never runs.
  std::set<double> indices;
  for (double v : o.table.values("Step ID")) indices.insert(v);
  EXPECT_EQ(indices, (std::set<double>{1, 3}));
  EXPECT_TRUE(contains(o.events, "step 1: then goto last")) << o.events;
}

struct HostEndCase {
  const char* steps;   // after kCell
  const char* event;   // the last step's end in events.log
  const char* column;  // the quantity the end is on
  double bound;        // the last row of the step is past it, the row before is not
};

// The ends the host checks at every sample: the last step's last row is the first past its bound.
TEST(RunEmulated, HostCheckedEndsEndTheStepAtTheFirstSamplePastThem) {
  const HostEndCase cases[] = {
      {"[[step]]\ndo = \"Discharge at 1 C until 0.1 Ah\"\n", "step 1 (1) end: capacity end",
       "Discharging Capacity / Ah", 0.1},
      // 50 % of 2 Ah down to 40 %: 0.2 Ah out.
      {"[[step]]\ndo = \"Discharge at 1 C until 40 %\"\n", "step 1 (1) end: state of charge end",
       "Discharging Capacity / Ah", 0.2},
      {"[[step]]\ndo = \"Discharge at 3 C until T1 >= 25.2 degC\"\n", "step 1 (1) end: temperature end",
       "Temperature T1 / degC", 25.2},
  };
  for (const HostEndCase& c : cases) {
    Outcome o = runText(std::string(kCell) + c.steps);
    ASSERT_EQ(o.status, KT5810RUN_OK) << c.steps << o.message;
    EXPECT_TRUE(contains(o.events, c.event)) << o.events;
    const std::vector<double> v = o.table.values(c.column);
    ASSERT_GE(v.size(), 3u) << c.steps;
    EXPECT_GE(std::fabs(v.back()), c.bound) << c.steps;
    EXPECT_LT(std::fabs(v[v.size() - 2]), c.bound) << c.steps;
  }
}

// A rest that ends when the voltage settles: its slope over the last minute below 1 mV/min; and a step's
// own record interval written after it.
TEST(RunEmulated, ARestEndsWhenTheVoltageSettlesAndAPeriodSetsTheRecordInterval) {
  Outcome o = runText(std::string(kCell) +
                      "[[step]]\ndo = \"Discharge at 2 C for 5 min (1 minute period)\"\n"
                      "[[step]]\ndo = \"Rest for 2 h or until dV/dt < 1 mV/min\"\n");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  EXPECT_TRUE(contains(o.events, "step 2 (2) end: voltage slope end")) << o.events;
  auto discharge = rowsOf(o.table, 1), rest = rowsOf(o.table, 2);
  size_t stepTime = o.table.column("Step Time / s"), volts = o.table.column("Voltage / V");
  ASSERT_EQ(discharge.size(), 6u);
  // The first sample, one a minute after it, and the last at the step's end.
  for (size_t i = 0; i + 1 < discharge.size(); ++i) EXPECT_NEAR(discharge[i][stepTime], 1 + 60.0 * i, 1e-6);
  EXPECT_NEAR(discharge.back()[stepTime], 300, 1e-6);
  ASSERT_GE(rest.size(), 62u);
  // Settled: within 1 mV of the voltage a minute before, which the first minute of the rest was not.
  const auto& end = rest.back();
  const auto& minuteBefore = rest[rest.size() - 61];
  EXPECT_NEAR(end[stepTime] - minuteBefore[stepTime], 60, 1e-6);
  EXPECT_LT(std::fabs(end[volts] - minuteBefore[volts]), 1e-3);
  EXPECT_GE(std::fabs(rest[60][volts] - rest[0][volts]), 1e-3);
  EXPECT_LT(end[stepTime], 7200);
}

TEST(RunEmulated, ATemperatureLimitEndsTheTestWithTheOutputOff) {
  Outcome o = runText(std::string(kCell) +
                      "temperature_max = 26.0\n"
                      "[[step]]\ndo = \"Discharge at 3 C until 3 V\"\n");
  EXPECT_EQ(o.status, KT5810RUN_LIMIT) << o.message;
  EXPECT_TRUE(contains(o.metadata, "\"end_reason\": \"limit: temperature T1 26.")) << o.metadata;
  EXPECT_TRUE(contains(o.metadata, "\"end_status\": 4")) << o.metadata;
  EXPECT_TRUE(contains(o.sidecar, "\"status\": \"aborted\",\n")) << o.sidecar;
  size_t limit = o.events.find("limit: temperature T1");
  ASSERT_NE(limit, std::string::npos) << o.events;
  EXPECT_NE(o.events.find("output off", limit), std::string::npos) << o.events;
  std::string message, events, metadata, sidecar, chart, cyclesChart, journal, stepsText;
  Table table, cycles, steps;
}

TEST(RunEmulated, AProtectionTripEndsTheTestWithItsName) {
  // Over-capacity protection at 10 mAh: the instrument stops the step by itself and reports OQP.
  Outcome o = runText(std::string(kCell) +
                      "capacity_max = 0.01\n"
                      "[[step]]\ndo = \"Charge at 1 C for 1 h\"\n");
  EXPECT_EQ(o.status, KT5810RUN_LIMIT) << o.message;
  EXPECT_TRUE(contains(o.metadata, "\"end_reason\": \"protection tripped: OQP\"")) << o.metadata;
}

TEST(RunEmulated, TheBatterySimulatorExampleRunsDownToItsStateOfCharge) {
  Outcome o = runFile(std::string(kt::test::sourceDir()) + "/examples/profiles/battery_simulator.toml");
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: duration")) << o.events;
  EXPECT_TRUE(contains(o.events, "step 2 (2) end: state of charge end")) << o.events;
  // 2 Ah from 50 % to 20 % is 0.6 Ah drawn at 4 A: reached within one sample (1.1 mAh).
  const auto& end = o.table.rows.back();
  EXPECT_GE(end[o.table.column("Discharging Capacity / Ah")], 0.6);
  EXPECT_LE(end[o.table.column("Discharging Capacity / Ah")], 0.6 + 0.0012);
  EXPECT_NEAR(end[o.table.column("Current / A")], -4.0, 1e-3);
  EXPECT_NEAR(end[o.table.column("Test Time / s")], 540, 1.0);
}

TEST(RunLive, ARunOnAnInstrumentTakesRealTime) {
  // A frozen clock: the instrument never reaches its cutoff time, so the host ends the rest after 2 s of
  // real time.
  kt::test::Emulator emulator({"--time-scale", "0"});
  ASSERT_TRUE(emulator.running()) << emulator.error();
  auto start = std::chrono::steady_clock::now();
  Outcome o = runText(std::string(kCell) + "[[step]]\ndo = \"Rest for 2 s\"\n", KT5810RUN_TARGET_LIVE,
                      emulator.resource());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  EXPECT_GE(seconds, 2.0);
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: duration")) << o.events;
  EXPECT_TRUE(contains(o.metadata, "\"resource\": \"" + emulator.resource() + "\"")) << o.metadata;
  EXPECT_TRUE(contains(o.metadata, "\"target\": \"live\"")) << o.metadata;
  std::vector<double> times = o.table.values("Test Time / s");
  ASSERT_EQ(times.size(), 2u);
  EXPECT_NEAR(times[0], 1.0, 0.5);
  EXPECT_GE(times[1], 2.0);
}

TEST(RunSimulated, TheDriversSimulationEndsEachStepAtItsDurationOrAtOnce) {
  Outcome o = runText(
      std::string(kCell) + "[[step]]\ndo = \"Charge at 1 C until 4.2 V\"\n[[step]]\ndo = \"Rest for 3 s\"\n",
      KT5810RUN_TARGET_SIMULATE);
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message;
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: simulated end")) << o.events;
  EXPECT_TRUE(contains(o.events, "step 2 (2) end: duration")) << o.events;
  EXPECT_EQ(o.table.values("Step ID"), (std::vector<double>{1, 2, 2, 2}));
  EXPECT_TRUE(contains(o.metadata, "\"target\": \"simulate\"")) << o.metadata;
  // The rows are no measurement: the run record and the format's metadata say so.
  EXPECT_TRUE(contains(o.metadata, "\"simulated\": true\n}\n")) << o.metadata;
  EXPECT_TRUE(contains(o.sidecar, "\"target\": \"simulate\",\n        \"simulated\": true\n")) << o.sidecar;
  EXPECT_TRUE(
      contains(o.sidecar, "\"simulated: every row holds the driver's simulated values, not a measurement\""))
      << o.sidecar;
}

// kt5810 as a child with its output in a file; the pid, for signalling it.
pid_t startProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// The lines of an event log without their time of day; with withTestTime false, without the test time
// too. The session's and the gaps' own lines are left out.
std::vector<std::string> eventLines(const std::string& log, bool withTestTime) {
  std::vector<std::string> out;
  for (size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1) {
    std::string line = log.substr(at, lf - at);
    line.erase(0, line.find(' ') + 1);
    std::string text = line.substr(line.find(" s ") + 3);
    if (text.rfind("started ", 0) == 0 || text.rfind("opened ", 0) == 0 ||
        text.rfind("resumed after", 0) == 0)
      continue;
    out.push_back(withTestTime ? line : text);
  }
  return out;
}

// Killed (SIGKILL) right after a step's end and the next step's start were logged, before the next row:
// resume takes up from the row that ended the step and logs neither again.
TEST(RunProgram, EventsLoggedAtTheMomentOfAKillAreNotLoggedAgainByResume) {
  kt::test::Emulator emulator({"--time-scale", "0"});
  ASSERT_TRUE(emulator.running()) << emulator.error();
  TempDir dir;
  dir.write("p.toml",
            std::string(kCell) + "[[step]]\ndo = \"Rest for 2 s\"\n[[step]]\ndo = \"Rest for 2 s\"\n");
  std::string run = dir.file("run");
  pid_t pid = startProgram(
      {program(), "run", dir.file("p.toml"), "--resource", emulator.resource(), "--quiet", "--out", run});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 2500 && !contains(readFile(run + "/events.log"), "step 2 (2) start"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(readTable(run + "/CH1.bdf.csv").rows.size(), 2u);
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  std::string log = readFile(run + "/events.log");
  EXPECT_EQ(eventLines(log, false),
            (std::vector<std::string>{"armed the protections", "step 1 (1) start: Rest for 2 s",
                                      "step 1 (1) end: duration", "step 2 (2) start: Rest for 2 s",
                                      "step 2 (2) end: duration", "output off", "test end: completed"}))
      << log;
  EXPECT_EQ(occurrences(log, "resumed after a gap: the host was away since test time "), 1u) << log;
  EXPECT_EQ(readTable(run + "/CH1.bdf.csv").values("Gap / 1"), (std::vector<double>{0, 0, 1, 0}));
}

// Starts an emulated run of the profile and kills it (SIGKILL) once it has written its first journal.
bool killOnceJournaled(const std::string& profile, const std::string& run) {
  pid_t pid = startProgram({program(), "run", profile, "--emulate", "--quiet", "--out", run});
  if (pid <= 0) return false;
  for (int i = 0; i < 2500 && readFile(run + "/CH1.journal").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return !readFile(run + "/CH1.journal").empty();
}

// A drive cycle's file changed while its run waits to be resumed: resume refuses it and changes nothing;
// with the file as it was, the run goes on to its end.
TEST(RunProgram, ResumeRefusesADriveCycleFileChangedSinceTheRunBegan) {
  TempDir dir;
  const std::string table = "time,current\n0,-1\n300,1\n600,0\n";
  dir.write("d.csv", table);
  dir.write("p.toml", std::string(kCell) + "[[step]]\ndo = \"Run d.csv\"\n");
  std::string run = dir.file("run");
  ASSERT_TRUE(killOnceJournaled(dir.file("p.toml"), run));
  const std::string journal = readFile(run + "/CH1.journal");
  EXPECT_TRUE(contains(journal, "\ndrive_digest ")) << journal;
  dir.write("d.csv", "time,current\n0,-1\n300,2\n600,0\n");
  kt::test::ProgramResult refused = kt::test::runProgram({program(), "resume", run});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output.rfind("kt5810: cannot resume from " + run + "/CH1.journal: drive_digest ", 0), 0u)
      << refused.output;
  EXPECT_TRUE(contains(refused.output, " (a drive cycle file was changed since the run began)\n"))
      << refused.output;
  EXPECT_EQ(readFile(run + "/CH1.journal"), journal);
  dir.write("d.csv", table);
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_TRUE(contains(readFile(run + "/events.log"), "step 1 (1) end: drive cycle end\n"));
}

// A discharge and a 30 s rest, run whole into dir/whole and, into dir/run, killed once journaled.
void runWholeAndKilled(const TempDir& dir, const std::string& discharge) {
  dir.write("p.toml",
            std::string(kCell) + "[[step]]\ndo = \"" + discharge + "\"\n[[step]]\ndo = \"Rest for 30 s\"\n");
  kt::test::ProgramResult whole = kt::test::runProgram(
      {program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", dir.file("whole")});
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  ASSERT_TRUE(killOnceJournaled(dir.file("p.toml"), dir.file("run")));
}

// A run an older version began and was killed in, its table under the older labels, resumes under them: the
// same columns in the same order, so the rows it appends belong to that header.
TEST(RunProgram, ARunBegunUnderTheOlderLabelsResumesUnderThem) {
  const std::string older =
      "Test Time / s,Unix Time / s,Voltage / V,Current / A,Cycle Count / 1,Step Count / 1,Step Index / 1,"
      "Step Time / s,Charging Capacity / Ah,Discharging Capacity / Ah,Step Capacity / Ah,Net Capacity / Ah,"
      "Charging Energy / Wh,Discharging Energy / Wh,Step Energy / Wh,Power / W,Internal Resistance / Ohm,"
      "Surface Temperature T1 / degC,Surface Temperature T2 / degC,Surface Temperature T3 / degC,"
      "Surface Temperature T4 / degC,Surface Temperature T5 / degC,Surface Temperature T6 / degC,"
      "Surface Temperature T7 / degC,Surface Temperature T8 / degC,Operation Status / 1,Alarm Status / 1,"
      "Gap / 1\n";
  TempDir dir;
  runWholeAndKilled(dir, "Discharge at 1 C for 1 minute");
  std::string run = dir.file("run"), table = readFile(run + "/CH1.bdf.csv");
  std::string journal = readFile(run + "/CH1.journal");
  size_t header = table.find('\n') + 1, at = journal.find("\noffset ") + 8;
  long offset = std::atol(journal.c_str() + at);
  std::ofstream(run + "/CH1.bdf.csv", std::ios::binary | std::ios::trunc) << older << table.substr(header);
  std::ofstream(run + "/CH1.journal", std::ios::binary | std::ios::trunc)
      << journal.substr(0, at) << offset + static_cast<long>(older.size()) - static_cast<long>(header)
      << journal.substr(journal.find('\n', at));
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  std::string after = readFile(run + "/CH1.bdf.csv");
  EXPECT_EQ(after.substr(0, older.size()), older);
  Table got = readTable(run + "/CH1.bdf.csv");
  EXPECT_EQ(got.rows.size(), readTable(dir.file("whole/CH1.bdf.csv")).rows.size());
  std::vector<double> steps = got.values("Step Index / 1");
  EXPECT_EQ(steps.back(), 2);
}

// The emulator's process of a killed run, from its journal; killed, and waited for until it is gone (reaped,
// or a zombie without its arguments).
pid_t killEmulatorOf(const std::string& run) {
  std::string journal = readFile(run + "/CH1.journal");
  size_t at = journal.find("\nemulator_pid ") + 14;
  pid_t emulator = static_cast<pid_t>(std::atol(journal.c_str() + at));
  if (emulator <= 0 || kill(emulator, SIGKILL) != 0) return -1;
  for (int i = 0; i < 500 && kill(emulator, 0) == 0 &&
                  !readFile("/proc/" + std::to_string(emulator) + "/cmdline").empty();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return emulator;
}

// The table of a resumed run against that of the same run never interrupted: the times, counters and status
// the same, the currents and capacities within 0.2 mA(h), one row marked as the first after the gap.
void expectTheUninterruptedTable(const std::string& whole, const std::string& run) {
  Table expected = readTable(whole + "/CH1.bdf.csv"), got = readTable(run + "/CH1.bdf.csv");
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  for (const char* column :
       {"Test Time / s", "Step Count / 1", "Step ID", "Step Time / s", "Operation Status / 1"})
    EXPECT_EQ(got.values(column), expected.values(column)) << column;
  for (const char* column : {"Current / A", "Discharging Capacity / Ah", "Step Net Capacity / Ah"}) {
    std::vector<double> a = got.values(column), b = expected.values(column);
    for (size_t r = 0; r < a.size(); ++r) EXPECT_NEAR(a[r], b[r], 2e-4) << column << " row " << r;
  }
  std::vector<double> gaps = got.values("Gap / 1");
  EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 1.0), 1);
}

// The emulator of a killed run is gone too. A pack built from [cell] goes on on a new emulator from the
// charge the journal holds, the step that was running started again for the time it had left: the times,
// counters and capacities are the ones of a run never interrupted (the voltages are not: the pack starts
// again from rest).
// A run killed once its test had ended, before it stopped its emulator, leaves the emulator running:
// resume has nothing to run, and stops it (here one the test starts as the runner does, named by the
// ended journal).
TEST(RunProgram, ResumingAnEndedRunStopsTheEmulatorItLeftRunning) {
  TempDir dir;
  dir.write("p.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 2 s\"\n");
  dir.write("pack.toml", "");
  std::string run = dir.file("run");
  ASSERT_EQ(kt::test::runProgram({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", run})
                .exitCode,
            0);
  pid_t left =
      startProgram({emulatorPath(), "--port", "0", "--time-scale", "0", "--config", dir.file("pack.toml")});
  ASSERT_GT(left, 0);
  for (int i = 0; i < 500 && !contains(readFile("/proc/" + std::to_string(left) + "/cmdline"), "--config");
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string journal = readFile(run + "/CH1.journal");
  size_t at = journal.find("\nemulator_pid ") + 14;
  ASSERT_NE(at, std::string::npos + 14);
  journal.replace(at, journal.find('\n', at) - at, std::to_string(left));
  dir.write("run/CH1.journal", journal);
  kt::test::ProgramResult r = kt::test::runProgram({program(), "resume", run});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "kt5810: nothing to resume in " + run +
                          ": no journal of a channel that has not ended; its emulator (process " +
                          std::to_string(left) + "), left running, is stopped\n");
  EXPECT_EQ(waitExit(left), 0);
}

TEST(RunProgram, ResumingAnEmulatedRunWhoseEmulatorIsGoneGoesOnOnANewOne) {
  TempDir dir;
  std::string run = dir.file("run");
  ASSERT_NO_FATAL_FAILURE(runWholeAndKilled(dir, "Discharge at 2 C for 2 minutes"));
  pid_t emulator = killEmulatorOf(run);
  ASSERT_GT(emulator, 0);
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  std::string events = readFile(run + "/events.log");
  EXPECT_EQ(occurrences(events, "the emulator of this run (process " + std::to_string(emulator) +
                                    ") is gone: a new one goes on with the packs' charge of the journal, at "
                                    "rest and at the ambient temperature"),
            1u)
      << events;
  EXPECT_EQ(occurrences(events, "step 1 (1) started again on the new emulator, "), 1u) << events;
  EXPECT_TRUE(contains(events, "step 1 (1) end: cutoff time")) << events;
  ASSERT_NO_FATAL_FAILURE(expectTheUninterruptedTable(dir.file("whole"), run));
  std::string journal = readFile(run + "/CH1.journal");
  EXPECT_TRUE(contains(journal, "\nended 1\n"));
  EXPECT_FALSE(contains(journal, "\nemulator_pid " + std::to_string(emulator) + "\n"));
}

// A battery simulator's state cannot be rebuilt: resume says so at once and leaves the folder as it was.
TEST(RunProgram, ResumingABatterySimulatorWhoseEmulatorIsGoneSaysSoAndChangesNothing) {
  TempDir dir;
  dir.write("p.toml", std::string(kCell) +
                          "[simulator]\ncapacity = 200\nfull_voltage = 4.2\nempty_voltage = 3\nload = 1\n"
                          "[[step]]\ndo = \"Simulate until 20 %\"\n");
  std::string run = dir.file("run");
  ASSERT_TRUE(killOnceJournaled(dir.file("p.toml"), run));
  std::string journal = readFile(run + "/CH1.journal"), events = readFile(run + "/events.log"),
              table = readFile(run + "/CH1.bdf.csv");
  size_t at = journal.find("\nresource ") + 10;
  std::string resource = journal.substr(at, journal.find('\n', at) - at);
  pid_t emulator = killEmulatorOf(run);
  ASSERT_GT(emulator, 0);
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run});
  EXPECT_EQ(resumed.exitCode, KT5810RUN_ERROR);
  EXPECT_EQ(resumed.output, "kt5810: the emulator of this run (process " + std::to_string(emulator) + " at " +
                                resource +
                                ") is gone, and the emulated battery simulator's state with it: such a run "
                                "resumes only on its own emulator\n");
  EXPECT_EQ(readFile(run + "/CH1.journal"), journal);
  EXPECT_EQ(readFile(run + "/events.log"), events);
  EXPECT_EQ(readFile(run + "/CH1.bdf.csv"), table);
}

TEST(RunProgram, SigintEndsTheTestWithTheOutputOffAndTheReason) {
  TempDir dir;
  dir.write("p.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 100 hours\"\n");
  pid_t pid =
      startProgram({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", dir.file("run")});
  ASSERT_GT(pid, 0);
  // Interrupted once the step runs.
  for (int i = 0; i < 1000 && !contains(readFile(dir.file("run/events.log")), "step 1 (1) start"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGINT);
  EXPECT_EQ(waitExit(pid), KT5810RUN_INTERRUPTED);
  std::string events = readFile(dir.file("run/events.log"));
  size_t stop = events.find("interrupted during step 1");
  ASSERT_NE(stop, std::string::npos) << events;
  EXPECT_NE(events.find("output off", stop), std::string::npos) << events;
  EXPECT_TRUE(contains(readFile(dir.file("run/CH1.run.json")),
                       "\"end_reason\": \"interrupted during step 1: kt5810 resume continues the run\""));
  EXPECT_GT(killEmulatorOf(dir.file("run")), 0);
}

// SIGTERM (a shutdown) ends the test with the output off and its journal open: resume starts the step
// again for the time it had left, on the run's own emulator, and the table is that of a run never stopped
// (apart from the Unix times and the gap's flag).
TEST(RunProgram, SigtermLeavesTheTestResumableWithTheOutputOff) {
  // A step of its own, and a constant-current charge joined with its hold, which starts again with the
  // output switched on and must not take the current still rising for its end.
  for (const char* steps :
       {"[[step]]\ndo = \"Discharge at 2 C for 2 minutes\"\n[[step]]\ndo = \"Rest for 30 s\"\n",
        "[[step]]\ndo = \"Charge at 2 C until 4.1 V\"\n[[step]]\ndo = \"Hold at 4.1 V until C/5\"\n"}) {
    SCOPED_TRACE(steps);
    TempDir dir;
    dir.write("p.toml", std::string(kCell) + steps);
    kt::test::ProgramResult whole = kt::test::runProgram(
        {program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", dir.file("whole")});
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    std::string run = dir.file("run");
    pid_t pid = startProgram({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", run});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 2500 && readFile(run + "/CH1.journal").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(pid), KT5810RUN_INTERRUPTED);
    std::string journal = readFile(run + "/CH1.journal"), events = readFile(run + "/events.log");
    EXPECT_TRUE(contains(journal, "\nended 0\n")) << journal;
    EXPECT_TRUE(contains(journal, "\noutput_off 1\n")) << journal;
    std::vector<std::string> lines = eventLines(events, false);
    ASSERT_GE(lines.size(), 4u) << events;
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string>{"interrupted during step 1", "output off",
                                  "the test can be resumed: kt5810 resume " + run + " continues it",
                                  "test end: interrupted during step 1: kt5810 resume continues the run"}))
        << events;
    kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
    events = readFile(run + "/events.log");
    EXPECT_EQ(occurrences(events, "step 1 (1) started again after the stop, "), 1u) << events;
    EXPECT_TRUE(contains(readFile(run + "/CH1.journal"), "\nended 1\n"));
    ASSERT_NO_FATAL_FAILURE(expectTheUninterruptedTable(dir.file("whole"), run));
  }
}

std::map<std::string, std::string> folderFiles(const std::string& dir);

// One program at a time on an instrument: a second kt5810 on another of its channels (however the resource
// is spelt) is refused before it opens, let alone resets, the instrument, and writes nothing; the first
// run goes on.
TEST(RunLive, ASecondProgramOnTheSameInstrumentIsRefused) {
  kt::test::Emulator emulator({"--time-scale", "0"});
  ASSERT_TRUE(emulator.running()) << emulator.error();
  TempDir dir;
  dir.write("p.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 100 s\"\n");
  std::string run = dir.file("run");
  pid_t pid = startProgram(
      {program(), "run", dir.file("p.toml"), "--resource", emulator.resource(), "--quiet", "--out", run});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && readFile(run + "/CH1.journal").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string lower = emulator.resource();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& resource : {emulator.resource(), lower.replace(0, 6, "tcpip")}) {
    kt::test::ProgramResult second =
        kt::test::runProgram({program(), "run", dir.file("p.toml"), "--resource", resource, "--channel", "2",
                              "--quiet", "--out", dir.file("second")});
    EXPECT_EQ(second.exitCode, KT5810RUN_ERROR) << resource;
    // After the profile's warnings, if any.
    std::string said = second.output.substr(std::min(second.output.rfind("kt5810: "), second.output.size()));
    EXPECT_EQ(said,
              "kt5810: the instrument " + resource + " is in use by process " + std::to_string(pid) + "\n");
    EXPECT_NE(access(dir.file("second").c_str(), F_OK), 0);
  }
  kill(pid, SIGINT);
  EXPECT_EQ(waitExit(pid), KT5810RUN_INTERRUPTED);
  std::string events = readFile(run + "/events.log");
  EXPECT_EQ(occurrences(events, "reset the instrument"), 1u) << events;
  EXPECT_FALSE(contains(events, "error")) << events;
}

// A program that holds no host lock (killed here, as one on another host would not hold ours) left a
// channel's output on: a new run does not reset the instrument under it, unless forced.
TEST(RunLive, AnInstrumentWithAnOutputOnIsResetOnlyWhenForced) {
  kt::test::Emulator emulator({"--time-scale", "0"});
  ASSERT_TRUE(emulator.running()) << emulator.error();
  TempDir dir;
  dir.write("long.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 100 s\"\n");
  dir.write("short.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 1 s\"\n");
  pid_t pid = startProgram({program(), "run", dir.file("long.toml"), "--resource", emulator.resource(),
                            "--quiet", "--channel", "3", "--out", dir.file("first")});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && readFile(dir.file("first/CH3.journal")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> second{
      program(), "run",   dir.file("short.toml"), "--resource", emulator.resource(),
      "--quiet", "--out", dir.file("second")};
  kt::test::ProgramResult refused = kt::test::runProgram(second);
  EXPECT_EQ(refused.exitCode, KT5810RUN_ERROR);
  std::string said = refused.output.substr(std::min(refused.output.rfind("kt5810: "), refused.output.size()));
  EXPECT_EQ(said,
            "kt5810: the instrument " + emulator.resource() +
                " has the output of CH3 on: it may be running a test; --force resets it all the same\n");
  EXPECT_NE(access(dir.file("second").c_str(), F_OK), 0);
  second.push_back("--force");
  kt::test::ProgramResult forced = kt::test::runProgram(second);
  EXPECT_EQ(forced.exitCode, KT5810RUN_OK) << forced.output;
  EXPECT_TRUE(contains(readFile(dir.file("second/events.log")), "and reset the instrument"));
}

TEST(RunProgram, ExitCodesOfCheckAndOfBadArguments) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("there").c_str(), 0777), 0);
  dir.write("good.toml", std::string(kCell) + "[[step]]\ndo = \"Charge at 1 C until 4.2 V\"\n");
  dir.write("bad.toml", std::string(kCell) + "[[step]]\ndo = \"Charge at 1 C until 4.2 Q\"\n");
  dir.write("warn.toml", "[test]\nname = \"w\"\n[[step]]\ndo = \"Rest for 1 s\"\n");
  dir.write("sim.toml", std::string(kCell) +
                            "[simulator]\ncapacity = 2\nfull_voltage = 4.2\nempty_voltage = 3\nload = 1\n"
                            "[[step]]\ndo = \"Simulate until 20 %\"\n");
  const std::string examples = std::string(kt::test::sourceDir()) + "/examples/profiles/";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
  } cases[] = {
      {{"check", dir.file("good.toml")},
       0,
       "step 1: CCC 2 A, until 4.2 V; record every 1 s\n"
       "estimated duration 0 s to 1 h, 1 to 3601 rows (the ends depend on the pack)\n"},
      {{"check", dir.file("bad.toml")},
       3,
       dir.file("bad.toml") + ":13: expected a unit (V, mV, A, mA, C, Ah, mAh, %), found 'Q'\n"},
      {{"check", dir.file("warn.toml")},
       0,
       dir.file("warn.toml") +
           ":1: warning: no [limits] voltage_min and voltage_max: the test runs without voltage "
           "protection\n" +
           "step 1: REST; time 1 s; record every 1 s\nestimated duration 1 s, 2 rows\n"},
      {{"--bogus"}, 2, "kt5810: A subcommand is required; see --help\n"},
      {{"run", dir.file("good.toml"), "--bogus"}, 2, "kt5810: unknown option --bogus; see --help\n"},
      {{"run", dir.file("good.toml")},
       2,
       "kt5810: --resource, --emulate or --simulate is required; see --help\n"},
      {{"run", dir.file("good.toml"), "--emulate", "--simulate"},
       2,
       "kt5810: --emulate excludes --simulate; see --help\n"},
      {{"run", dir.file("bad.toml"), "--simulate"},
       3,
       dir.file("bad.toml") + ":13: expected a unit (V, mV, A, mA, C, Ah, mAh, %), found 'Q'\n"},
      {{"--version"}, 0, "kt5810 " KT5810RUN_VERSION_STRING "\n"},
      {{"report", dir.file("nowhere")},
       1,
       "kt5810: no CH1.bdf.csv, CH2.bdf.csv or CH3.bdf.csv in " + dir.file("nowhere") + "\n"},
      {{"report"}, 2, "kt5810: run_dir is required; see --help\n"},
      // An option given twice: the last one counts, as in every program of the stack.
      {{"run", dir.file("good.toml"), "--simulate", "--quiet", "--out", dir.file("first"), "--out",
        dir.file("last")},
       0,
       "kt5810: completed (files in " + dir.file("last") + ")\n"},
      {{"run", "--channel", "1=" + dir.file("good.toml"), "--channel", "1=" + dir.file("good.toml"),
        "--emulate"},
       2,
       "kt5810: --channel: channel 1 given twice; see --help\n"},
      {{"run", dir.file("good.toml"), "--channel", "4", "--emulate"},
       2,
       "kt5810: --channel: expected 1, 2 or 3, or N=PROFILE, found '4'; see --help\n"},
      {{"run", dir.file("good.toml"), "--channel", "2=" + dir.file("good.toml"), "--emulate"},
       2,
       "kt5810: --channel: with N=PROFILE, no PROFILE beside them; see --help\n"},
      {{"run", "--channel", "1=" + dir.file("good.toml"), "--channel", "3=" + dir.file("bad.toml"),
        "--emulate"},
       3,
       dir.file("bad.toml") + ":13: expected a unit (V, mV, A, mA, C, Ah, mAh, %), found 'Q'\n"},
      // One output mode for the session: refused before anything starts.
      {{"run", "--channel", "1=" + dir.file("good.toml"), "--channel", "2=" + dir.file("sim.toml"),
        "--emulate", "--out", dir.file("mixed")},
       2,
       "kt5810: battery-simulator and charge/discharge profiles cannot run at once: the output mode is "
       "chosen "
       "once per session, for every channel\n"},
      // Nothing listens on port 1: the session cannot open, and the run writes nothing but the error (its
      // folder is not left behind, below).
      {{"run", dir.file("good.toml"), "--resource", "TCPIP0::127.0.0.1::1::SOCKET", "--out", dir.file("run")},
       1,
       "kt5810: cannot open TCPIP0::127.0.0.1::1::SOCKET: 0xBFFF0011 Primary Error: (Hex 0xBFFF0011) The "
       "resource is not present in the system or cannot be reached.\n"},
      {{"run", dir.file("good.toml"), "--resource", "TCPIP0::127.0.0.1::1::SOCKET", "--out",
        dir.file("there")},
       1,
       "kt5810: cannot open TCPIP0::127.0.0.1::1::SOCKET: 0xBFFF0011 Primary Error: (Hex 0xBFFF0011) The "
       "resource is not present in the system or cannot be reached.\n"},
      {{"check", examples + "cc_cv_charge.toml"},
       0,
       "step 1: CCC 5 A, until 58.8 V; record every 10 s, dV 0.05 V, dI 0.1 A; the output stays on into the "
       "hold\n"
       "step 2: CVC 58.8 V, until 0.5 A; record every 10 s, dV 0.05 V, dI 0.1 A\n"
       "step 3: REST; time 600 s; record every 10 s, dV 0.05 V, dI 0.1 A\n"
       "estimated duration 10 min to 6 h 18 min, 63 to 2273 rows (the ends depend on the pack)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kt::test::ProgramResult r = kt::test::runProgram(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.output;
    EXPECT_EQ(r.output, c.output) << c.args[0];
  }
  EXPECT_NE(access(dir.file("first").c_str(), F_OK), 0);
  // The refused connection: the folder it made is gone, the one that was there is left as it was (empty).
  EXPECT_NE(access(dir.file("run").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file("there").c_str(), F_OK), 0);
  EXPECT_EQ(folderFiles(dir.file("there")), (std::map<std::string, std::string>{}));
}

// A reader that knows only the Battery Data Format: Python's csv module checks the labels, the sign of the
// current in each step, capacities and energies against the integral of the current and power, and times
// that only rise.
constexpr const char* kReader = R"(import csv, json, os, sys
labels = ["Test Time / s", "Unix Time / s", "Voltage / V", "Current / A", "Cycle Count / 1", "Step Count / 1",
          "Step ID", "Step Time / s", "Charging Capacity / Ah", "Discharging Capacity / Ah",
          "Step Net Capacity / Ah", "Net Capacity / Ah", "Charging Energy / Wh", "Discharging Energy / Wh",
          "Step Net Energy / Wh", "Power / W", "DC Internal Resistance / ohm"] + \
         ["Temperature T%d / degC" % i for i in range(1, 9)] + ["Operation Status / 1", "Alarm Status / 1", "Gap / 1"]
with open(sys.argv[1], newline="") as f:
    reader = csv.DictReader(f)
    assert reader.fieldnames == labels, reader.fieldnames
    rows = [{k: float(v) for k, v in r.items()} for r in reader]
assert len(rows) > 100, len(rows)
for a, b in zip(rows, rows[1:]):
    assert b["Test Time / s"] > a["Test Time / s"] and b["Unix Time / s"] > a["Unix Time / s"], (a, b)
    if b["Step Count / 1"] == a["Step Count / 1"]:
        assert b["Step Time / s"] > a["Step Time / s"], (a, b)
sign = {1: 1, 2: -1, 3: 0}
integral = {}
last = {}
prev = None
for r in rows:
    step = int(r["Step ID"])
    running = r["Operation Status / 1"] == 1
    if running and sign[step] != 0:
        assert r["Current / A"] * sign[step] > 0, r
    if running and sign[step] == 0:
        assert r["Current / A"] == 0, r
    if prev is not None and prev["Step Count / 1"] == r["Step Count / 1"]:
        dt = r["Test Time / s"] - prev["Test Time / s"]
        integral[step] = integral.get(step, 0) + (prev["Current / A"] + r["Current / A"]) / 2 * dt / 3600
    assert abs(r["Net Capacity / Ah"] - (r["Charging Capacity / Ah"] - r["Discharging Capacity / Ah"])) < 2e-6, r
    assert abs(r["Power / W"] - r["Voltage / V"] * r["Current / A"]) < 1e-3 * max(1, abs(r["Power / W"])), r
    prev = r
    last[step] = r
for step, r in last.items():
    # The table's step capacity against the current integrated over its rows (1 s apart): within 1 %
    # plus the first second, which the rows do not cover.
    first_second = abs(r["Current / A"]) / 3600
    assert abs(r["Step Net Capacity / Ah"] - integral.get(step, 0)) <= 0.01 * abs(r["Step Net Capacity / Ah"]) + 2 * first_second, (step, r, integral)
end = rows[-1]
assert abs(end["Charging Capacity / Ah"] - last[1]["Step Net Capacity / Ah"]) < 1e-6
assert abs(end["Discharging Capacity / Ah"] + last[2]["Step Net Capacity / Ah"]) < 1e-6
assert end["Charging Energy / Wh"] > 0 and end["Discharging Energy / Wh"] > 0
with open(sys.argv[2]) as f:
    meta = json.load(f)
assert meta["end_reason"] == "completed" and meta["end_status"] == 0, meta
assert meta["rows"] == len(rows), meta
assert meta["instrument"] == {"identity": "Morvale,KT5810,EMU00001,1.00", "firmware": "1.00"}, meta
assert meta["resource"].startswith("TCPIP0::127.0.0.1::") and meta["resource"].endswith("::SOCKET"), meta
assert meta["cell"] == {"id": "C1", "capacity_ah": 2, "series": 1, "chemistry": "", "soc": 50}, meta
assert meta["profile"]["text"] == open(sys.argv[3]).read(), meta
assert meta["versions"]["driver"].startswith("Driver: mrvKT5810 1.0"), meta
assert meta["simulated"] is False, meta
# The VISA the driver loaded, wherever its search found it.
visa = meta["versions"]["visa_library"]
assert os.path.isabs(visa) and os.path.isfile(visa) and os.path.basename(visa).startswith("libvisa.so"), meta
# The format's own metadata beside the table: only keys of its records, the times in whole seconds, and a
# note on each column of ours.
with open(sys.argv[4]) as f:
    side = json.load(f)
test = side["battinfo_test"]["test"]
started, ended = test.pop("started_at"), test.pop("ended_at")
assert type(started) is int and type(ended) is int and 0 < started <= ended, side
notes = side["battinfo_test"].pop("notes")
assert side == {
    "battinfo_test": {"test": {"name": "unit", "status": "completed",
                               "instrument_name": "Morvale,KT5810,EMU00001,1.00", "protocol_name": "p.toml",
                               "conditions": {"target": "emulate", "simulated": False}}},
    "battinfo_cell": {"cell_instance": {"name": "C1"}},
    "battinfo_channel": {"channel": {"index": 1, "label": "CH1"}},
    "battinfo_equipment": {"equipment": {"name": "Morvale KT5810", "serial_number": "EMU00001"}}}, side
assert notes[0] == "emulated: every row holds the values of the emulator's pack model, not a measurement", notes
ours = labels[labels.index("Temperature T6 / degC"):]
assert [n.split(": ")[0] for n in notes[2:]] == ours and all(n.endswith(' (ours)') for n in notes[2:]), notes
print("ok", len(rows))
)";

TEST(RunProgram, TheBdfTableReadsBackWithPythonsCsvModule) {
  TempDir dir;
  dir.write("p.toml", std::string(kCell) +
                          "[[step]]\ndo = \"Charge at 1 C for 10 minutes\"\n"
                          "[[step]]\ndo = \"Discharge at 0.5 C for 10 minutes\"\n"
                          "[[step]]\ndo = \"Rest for 2 minutes\"\n");
  dir.write("reader.py", kReader);
  kt::test::ProgramResult run =
      kt::test::runProgram({program(), "run", dir.file("p.toml"), "--emulate", "--out", dir.file("run")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  kt::test::ProgramResult read = kt::test::runProgram(
      {"/usr/bin/python3", dir.file("reader.py"), dir.file("run/CH1.bdf.csv"), dir.file("run/CH1.run.json"),
       dir.file("p.toml"), dir.file("run/CH1.bdf.metadata.json")});
  EXPECT_EQ(read.exitCode, 0) << read.output;
  EXPECT_EQ(read.output.substr(0, 3), "ok ") << read.output;
}

}  // namespace

namespace {

// kt5810 report rebuilds the summaries and plots from the table alone, also from one with fewer columns
// (an older version's) and a last row cut short: two cycles of 20 hours at a row a second, the first
// charged and discharged by 10 Ah at 4 V, the second discharged by 9 Ah, with one voltage spike to 4.35 V
// and one temperature of 31.5 degC.
TEST(RunProgram, ReportRewritesTheSummariesAndPlotsFromTheTable) {
  TempDir dir;
  std::string table =
      "Test Time / s,Voltage / V,Current / A,Cycle Count / 1,Step Count / 1,Charging Capacity / Ah,"
      "Discharging Capacity / Ah,Charging Energy / Wh,Discharging Energy / Wh,Surface Temperature T3 / "
      "degC\n";
  double charged = 0, discharged = 0;
  for (int t = 1; t <= 72000; ++t) {
    int cycle = t <= 36000 ? 1 : 2, inCycle = (t - 1) % 36000;
    bool charging = inCycle < 18000;
    double rate = charging || cycle == 1 ? 2.0 : 1.8;
    (charging ? charged : discharged) += rate / 3600;
    double volts = charging ? 3.5 + 0.7 * inCycle / 17999.0 : 4.2 - 0.7 * (inCycle - 18000) / 17999.0;
    if (t == 50000) volts = 4.35;
    // Written in the C locale's form, whatever locale this program runs under.
    char line[256], *at = line, *end = line + sizeof line;
    auto put = [&](double v, int decimals) {
      at = std::to_chars(at, end, v, std::chars_format::fixed, decimals).ptr;
      *at++ = ',';
    };
    for (double v : {static_cast<double>(t), volts, charging ? rate : -rate, static_cast<double>(cycle),
                     2.0 * cycle - (charging ? 1 : 0)})
      put(v, 4);
    for (double v : {charged, discharged, 4 * charged, 4 * discharged, t == 60000 ? 31.5 : 25.0}) put(v, 6);
    at[-1] = '\n';
    table.append(line, static_cast<size_t>(at - line));
  }
  ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0777), 0);
  dir.write("run/CH1.bdf.csv", table + "72001,4.1");
  kt::test::ProgramResult r = kt::test::runProgram({program(), "report", dir.file("run")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "kt5810: rewrote the summaries and plots of CH1 (2 cycles) in " + dir.file("run") + "\n");
  EXPECT_EQ(
      readFile(dir.file("run/CH1.cycles.csv")),
      "Cycle Count / 1,Start Test Time / s,End Test Time / s,Charging Capacity / Ah,Discharging Capacity / "
      "Ah,"
      "Charging Energy / Wh,Discharging Energy / Wh,Coulombic Efficiency / %,Energy Efficiency / %,"
      "End of Charge Voltage / V,End of Discharge Voltage / V,Maximum Temperature / degC\n"
      "1,0.000,36000.000,10.000000,10.000000,40.000000,40.000000,100.000,100.000,4.2000,3.5000,25.00\n"
      "2,36000.000,72000.000,10.000000,9.000000,40.000000,36.000000,90.000,90.000,4.2000,3.5000,31.50\n");
  // Each line is drawn with at most four points per pixel column (800), and keeps the spike: the voltage
  // axis runs from 3.25 V to 4.5 V over 400 pixels below y = 60, so 4.35 V is drawn at y = 108.
  std::string chart = readFile(dir.file("run/CH1.svg"));
  size_t voltage = chart.find("<path class=\"series\""),
         current = chart.find("<path class=\"series\"", voltage + 1);
  ASSERT_NE(current, std::string::npos) << chart;
  std::string voltagePath = chart.substr(voltage, current - voltage);
  EXPECT_LE(occurrences(voltagePath, " L"), 4u * 800);
  EXPECT_TRUE(contains(voltagePath, " 108.0 L")) << voltagePath;
  EXPECT_EQ(occurrences(chart, "<line class=\"mark\""), 3u);
  EXPECT_TRUE(contains(chart, ">Test Time / h</text>"));
  EXPECT_EQ(occurrences(readFile(dir.file("run/CH1.cycles.svg")), "<circle "), 4u);
}

}  // namespace

namespace {

// Three channels of one emulated instrument, each with its own profile and pack: CH3 trips its temperature
// limit early, while CH1 and CH2 keep their one-second rows to their own ends on the same session.
TEST(RunChannels, EachChannelHasItsOwnFilesLimitsAndEnd) {
  TempDir dir;
  dir.write("a.toml", std::string(kCell) + "[[step]]\ndo = \"Discharge at 1 C for 10 minutes\"\n");
  std::string cell4 = kCell;
  cell4.replace(cell4.find("capacity = 2.0"), 14, "capacity = 4.0");
  dir.write("b.toml", cell4 + "[[step]]\ndo = \"Charge at 1 C for 20 minutes\"\n");
  dir.write("c.toml",
            std::string(kCell) + "temperature_max = 25.5\n[[step]]\ndo = \"Discharge at 3 C until 3 V\"\n");
  std::vector<kt5810run_profile*> profiles;
  for (const char* name : {"a.toml", "b.toml", "c.toml"}) {
    profiles.push_back(nullptr);
    ASSERT_EQ(kt5810run_profile_load(dir.file(name).c_str(), &profiles.back()), KT5810RUN_OK);
  }
  std::string outDir = dir.file("run"), emulator = emulatorPath();
  kt5810run_options options{};
  options.target = KT5810RUN_TARGET_EMULATE;
  options.outDir = outDir.c_str();
  options.emulator = emulator.c_str();
  const int channels[] = {1, 2, 3};
  char message[1024] = "";
  int status = kt5810run_run_channels(profiles.data(), channels, 3, &options, message, sizeof message);
  for (kt5810run_profile* p : profiles) kt5810run_profile_free(p);
  EXPECT_EQ(status, KT5810RUN_LIMIT) << message;
  EXPECT_EQ(
      std::string(message),
      "CH1: completed; CH2: completed; CH3: limit: temperature T1 25.51 degC above temperature_max 25.5 "
      "degC (files in " +
          outDir + ")");
  std::string events = readFile(outDir + "/events.log");
  struct Expect {
    int channel;
    size_t rows;
    double current;
    std::string end;
  } expected[] = {
      {1, 600, -2.0, "completed"}, {2, 1200, 4.0, "completed"}, {3, 0, -6.0, "limit: temperature T1"}};
  double tripTime = 0;
  for (const Expect& e : expected) {
    std::string ch = "CH" + std::to_string(e.channel);
    Table t = readTable(outDir + "/" + ch + ".bdf.csv");
    std::vector<double> times = t.values("Test Time / s"), currents = t.values("Current / A");
    ASSERT_FALSE(times.empty()) << ch;
    if (e.rows != 0) {
      EXPECT_EQ(times.size(), e.rows) << ch;
    }
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(times[i], static_cast<double>(i + 1)) << ch;
      if (i + 1 < times.size()) {
        EXPECT_NEAR(currents[i], e.current, 1e-3) << ch << " row " << i;
      }
    }
    if (e.channel == 3) {
      tripTime = times.back();
      EXPECT_GT(t.rows.back()[t.column("Temperature T1 / degC")], 25.5);
    }
    std::string metadata = readFile(outDir + "/" + ch + ".run.json");
    EXPECT_TRUE(contains(metadata, "\"channel\": \"" + ch + "\"")) << metadata;
    EXPECT_TRUE(contains(metadata, "\"end_reason\": \"" + e.end)) << metadata;
    EXPECT_TRUE(contains(events, " " + ch + " test end: " + e.end)) << events;
    EXPECT_EQ(readTable(outDir + "/" + ch + ".cycles.csv").rows.size(), 1u) << ch;
  }
  // CH3 ended within the first minute; the others ran on at their own periods to their cutoff times.
  EXPECT_LT(tripTime, 120);
  EXPECT_TRUE(contains(events, " 600 s CH1 step 1 (1) end: cutoff time")) << events;
  EXPECT_TRUE(contains(events, " 1200 s CH2 step 1 (1) end: cutoff time")) << events;
  EXPECT_EQ(occurrences(events, "opened "), 1u) << events;
}

}  // namespace

namespace {

// A run killed (SIGKILL) at random moments and resumed each time ends with the table of a run never
// interrupted: the same rows, times, counters and totals, apart from the Unix time and the flag on the first
// row after each gap; the cycle summaries are the same.
TEST(RunProgram, AKilledRunResumedAgainAndAgainEndsWithTheTableOfAnUninterruptedOne) {
  // Loops, a constant-current charge joined with its hold (the output left on from one to the other), and
  // drive cycles (a file's, whose sign changes every 3 s, and the drive key's until a voltage).
  const char* const values[] = {"4", "-4", "0", "-2", "2"};
  std::string cycle = "time,current\n";
  for (int t = 0; t <= 120; t += 3) cycle += std::to_string(t) + "," + values[t / 3 % 5] + "\n";
  const char* const profiles[] = {
      "[[step]]\ntag = \"cycle\"\ndo = \"Discharge at 2 C for 2 minutes\"\n"
      "[[step]]\ndo = \"Charge at 2 C for 2 minutes\"\n"
      "[[step]]\nrepeat = \"cycle\"\ntimes = 2\n"
      "[[step]]\ndo = \"Rest for 10 s\"\n",
      "[[step]]\ndo = \"Charge at 2 C until 4.1 V\"\n"
      "[[step]]\ndo = \"Hold at 4.1 V until C/5\"\n"
      "[[step]]\ndo = \"Rest for 10 s\"\n",
      "[[step]]\ndo = \"Run d.csv\"\n"
      "[[step]]\ndo = \"Run until 3.55 V\"\n"
      "drive = [[\"time\", \"current\"], [0, -4], [5, 1], [8, -4], [600, 0]]\n"
      "[[step]]\ndo = \"Rest for 10 s\"\n"};
  for (const char* steps : profiles) {
    SCOPED_TRACE(steps);
    TempDir dir;
    dir.write("p.toml", std::string(kCell) + steps);
    dir.write("d.csv", cycle);
    kt::test::ProgramResult whole = kt::test::runProgram(
        {program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", dir.file("whole")});
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> delayMs(5, 250);
    std::string run = dir.file("run");
    pid_t pid = startProgram({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", run});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && readFile(run + "/CH1.journal").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int kills = 0, exitCode = -1;
    for (int round = 0; round < 6; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      if (kill(pid, SIGKILL) == 0) ++kills;
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) {  // it ended before the signal came
        exitCode = WEXITSTATUS(status);
        break;
      }
      // Killed once its test had ended, before it stopped its emulator: resume has nothing to run and
      // stops that emulator.
      if (contains(readFile(run + "/CH1.journal"), "\nended 1\n")) {
        kt::test::ProgramResult after = kt::test::runProgram({program(), "resume", run});
        EXPECT_EQ(after.exitCode, 1);
        EXPECT_EQ(after.output.rfind("kt5810: nothing to resume in " + run + ": ", 0), 0u) << after.output;
        exitCode = 0;
        break;
      }
      pid = startProgram({program(), "resume", run, "--quiet"});
      ASSERT_GT(pid, 0);
    }
    if (exitCode < 0) exitCode = waitExit(pid);
    ASSERT_EQ(exitCode, 0);
    ASSERT_GE(kills, 2);
    Table expected = readTable(dir.file("whole/CH1.bdf.csv")), got = readTable(run + "/CH1.bdf.csv");
    ASSERT_EQ(got.header, expected.header);
    ASSERT_EQ(got.rows.size(), expected.rows.size());
    size_t unix = got.column("Unix Time / s"), gap = got.column("Gap / 1");
    int gaps = 0;
    for (size_t r = 0; r < got.rows.size(); ++r) {
      gaps += got.rows[r][gap] == 1;
      for (size_t c = 0; c < got.header.size(); ++c)
        if (c != unix && c != gap) {
          EXPECT_EQ(got.rows[r][c], expected.rows[r][c]) << got.header[c] << " row " << r;
        }
    }
    EXPECT_GE(gaps, 1);
    EXPECT_LE(gaps, kills);
    // Every resume logs its gap before its first row: one killed before that row logs it again when the
    // next one takes over, so every flagged row has its event and no resume has more than one.
    const size_t resumed = occurrences(readFile(run + "/events.log"), "resumed after a gap");
    EXPECT_GE(resumed, static_cast<size_t>(gaps));
    EXPECT_LE(resumed, static_cast<size_t>(kills));
    // The events, apart from the gaps' own and the emulator's port, are the uninterrupted run's: none of
    // those logged at the moment of a kill appears twice.
    EXPECT_EQ(eventLines(readFile(run + "/events.log"), true),
              eventLines(readFile(dir.file("whole/events.log")), true));
    EXPECT_EQ(readFile(run + "/CH1.cycles.csv"), readFile(dir.file("whole/CH1.cycles.csv")));
    EXPECT_EQ(readFile(run + "/CH1.steps.csv"), readFile(dir.file("whole/CH1.steps.csv")));
    EXPECT_TRUE(contains(readFile(run + "/CH1.run.json"), "\"end_reason\": \"completed\""));
    // Its journal says the run has ended: there is nothing left to resume.
    kt::test::ProgramResult again = kt::test::runProgram({program(), "resume", run});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.output,
              "kt5810: nothing to resume in " + run + ": no journal of a channel that has not ended\n");
  }
}

}  // namespace

namespace {

// The emulator closes the run's connection mid-run (a fault armed from a connection of the test's own):
// the run opens the session again without a reset and goes on, the first row after the gap marked; when
// the instrument stays unreachable, the run ends as interrupted once its reconnect time is up, its journal
// left open for resume.
TEST(RunLive, ALostLinkIsOpenedAgainOrTheRunEndsAsInterrupted) {
  for (bool staysDown : {false, true}) {
    auto emulator = std::make_unique<kt::test::Emulator>(std::vector<std::string>{"--time-scale", "0"});
    ASSERT_TRUE(emulator->running()) << emulator->error();
    std::string resource = emulator->resource();
    Outcome o;
    std::thread run([&] {
      o = runText(std::string(kCell) + "[[step]]\ndo = \"Rest for 4 s\"\n", KT5810RUN_TARGET_LIVE, resource,
                  1.0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
      kt::test::Control control(emulator->port());
      EXPECT_EQ(control.query("EMUL:FAUL:CLOS;:EMUL:FAUL?"), "CLOSE");
    }
    if (staysDown) emulator.reset();
    run.join();
    EXPECT_TRUE(contains(o.events, "link lost: ")) << o.events;
    std::vector<double> gaps = o.table.values("Gap / 1");
    if (!staysDown) {
      EXPECT_EQ(o.status, KT5810RUN_OK) << o.message;
      EXPECT_TRUE(contains(o.events, "link back: opened " + resource + " again without a reset (attempt 1)"))
          << o.events;
      EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 1.0), 1) << o.events;
      EXPECT_TRUE(contains(o.journal, "\nended 1\n"));
      EXPECT_TRUE(contains(o.sidecar, "\"status\": \"completed\",\n")) << o.sidecar;
    } else {
      EXPECT_EQ(o.status, KT5810RUN_INTERRUPTED) << o.message;
      EXPECT_TRUE(contains(o.metadata, "\"end_reason\": \"the link stayed down for ")) << o.metadata;
      EXPECT_TRUE(contains(o.message, " attempts): kt5810 resume continues the run (files in ")) << o.message;
      EXPECT_TRUE(contains(o.journal, "\nended 0\n"));
      // Not ended: resume continues it.
      EXPECT_TRUE(contains(o.sidecar, "\"status\": \"running\",\n")) << o.sidecar;
    }
  }
}

}  // namespace

namespace {

// A TCP relay on 127.0.0.1 between the runner and the emulator. When the runner sends the chosen line for
// the chosen time, the relay arms the emulator's CLOSE fault before it passes the line on, so the reply
// that follows closes the runner's connection right there; or, for a line that has no reply, it closes
// the connection itself without passing the line on; or it sets an execution error in the event status
// register (as an instrument refusing the line would) before it passes the line on. It records the lines
// of each connection.
class FaultRelay {
 public:
  enum class Fault { kCloseAtReply, kCloseInstead, kExecutionError };
  FaultRelay(int emulatorPort, std::string trigger, int occurrence, Fault fault = Fault::kCloseAtReply)
      : emulatorPort_(emulatorPort), trigger_(std::move(trigger)), occurrence_(occurrence), fault_(fault) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_, 4) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FaultRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_, client_, upstream_})
      if (fd >= 0) close(fd);
  }
  std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
  bool armed() const { return armed_; }  // the fault was armed when the line came
  std::vector<std::vector<std::string>> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void drop() {
    for (int* fd : {&client_, &upstream_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  void serve() {
    std::string pending;
    while (!stop_) {
      pollfd p[3] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}, {upstream_, POLLIN, 0}};
      if (poll(p, 3, 50) <= 0) continue;
      char buf[4096];
      if ((p[0].revents & POLLIN) != 0) {
        drop();
        client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        upstream_ = kt::test::connectLoopback(emulatorPort_);
        pending.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back();
        continue;
      }
      if (p[2].revents != 0) {  // the emulator's reply, or its close
        ssize_t n = read(upstream_, buf, sizeof buf);
        if (n <= 0 || send(client_, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) drop();
        continue;
      }
      if (p[1].revents == 0) continue;
      ssize_t n = read(client_, buf, sizeof buf);
      if (n <= 0) {
        drop();
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.back().push_back(line);
        }
        if (line == trigger_ && ++seen_ == occurrence_) {
          if (fault_ == Fault::kCloseInstead) {
            armed_ = true;
            drop();
            break;
          }
          kt::test::Control control(emulatorPort_);
          if (fault_ == Fault::kExecutionError)
            armed_ = control.query("EMUL:ESR 16;:EMUL:FAUL?") == "NONE";
          else
            armed_ = control.query("EMUL:FAUL:CLOS;:EMUL:FAUL?") == "CLOSE";
        }
        line += '\n';
        if (send(upstream_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
          drop();
      }
    }
  }

  int emulatorPort_;
  std::string trigger_;
  int occurrence_, seen_ = 0, port_ = 0;
  Fault fault_;
  int listen_ = -1, client_ = -1, upstream_ = -1;
  std::atomic<bool> stop_{false}, armed_{false};
  std::mutex mutex_;
  std::vector<std::vector<std::string>> lines_;
  std::thread thread_;
};

// The settings the runner sent on a connection, in order: source, limits and output lines.
std::vector<std::string> settingLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("SOUR:", 0) == 0 || l.rfind("OUTP:STAT", 0) == 0) out.push_back(l);
  return out;
}

// The link breaks while the runner sets up the channel (the reply after the chosen line closes it): the
// session is opened again without a reset, the setting is made again from its first call, the output is
// switched on only when the instrument does not already run the step, and the test goes on to its end
// with the gap logged once and the next row marked.
TEST(RunLive, ALinkLostWhileAStepIsSetUpIsOpenedAgainAndTheSettingMadeAgain) {
  const std::vector<std::string> charge = {"SOUR:MOD CCC",    "SOUR:CURR:CUTOFF 0.000",
                                           "SOUR:CURR 2.000", "SOUR:VOLT:CUTOFF 0.000",
                                           "SOUR:VOLT 4.300", "SOUR:TIME:CUTOFF 2"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> protections = {"SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:LEV 4.300",
                                                "SOUR:VOLT:PROT:UND:STAT 1", "SOUR:VOLT:PROT:UND:LEV 2.900",
                                                "SOUR:CURR:PROT:LEV 10.000"};
  const std::vector<std::string> rest = {"SOUR:MOD REST", "SOUR:TIME:CUTOFF 2", "OUTP:STAT ON",
                                         "OUTP:STAT OFF"};
  const std::vector<std::string> ends = {"OUTP:STAT OFF", "OUTP:STAT OFF"};
  struct Case {
    const char* trigger;
    int occurrence;
    size_t gapRow;                       // the row marked as the first after the gap
    std::vector<std::string> afterward;  // the settings sent on the connection opened again
  } cases[] = {
      // The protections, armed again from the first (the charge's cutoff time is the rest's, which the
      // new session already sent).
      {"SOUR:VOLT:PROT:LEV 4.300", 1, 0,
       join({protections, rest, {charge.begin(), charge.end() - 1}, {"OUTP:STAT ON"}, ends})},
      // The rest's end: switched off once more.
      {"OUTP:STAT OFF", 1, 2, join({{"OUTP:STAT OFF"}, charge, {"OUTP:STAT ON"}, ends})},
      // The charge's settings, from its source type on.
      {"SOUR:CURR 2.000", 1, 2, join({charge, {"OUTP:STAT ON"}, ends})},
      // The charge's switch-on reached the instrument, which runs the step: not switched on again.
      {"OUTP:STAT ON", 2, 2, ends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + " #" + std::to_string(c.occurrence));
    kt::test::Emulator emulator({"--time-scale", "0"});
    ASSERT_TRUE(emulator.running()) << emulator.error();
    FaultRelay relay(emulator.port(), c.trigger, c.occurrence);
    Outcome o = runText(std::string(kCell) +
                            "[[step]]\ndo = \"Rest for 2 s\"\n"
                            "[[step]]\ndo = \"Charge at 1 C for 2 s\"\n",
                        KT5810RUN_TARGET_LIVE, relay.resource(), 5.0);
    EXPECT_TRUE(relay.armed());
    ASSERT_EQ(o.status, KT5810RUN_OK) << o.message << "\n" << o.events;
    EXPECT_EQ(occurrences(o.events, "link lost: "), 1u) << o.events;
    EXPECT_TRUE(contains(o.events, "link lost: mrvKT5810_"));
    EXPECT_TRUE(contains(o.events, "failed: 0xBFFF00A6 ")) << o.events;
    EXPECT_EQ(
        occurrences(o.events, "link back: opened " + relay.resource() + " again without a reset (attempt 1)"),
        1u)
        << o.events;
    EXPECT_EQ(occurrences(o.events, "armed the protections"), 1u) << o.events;
    EXPECT_EQ(occurrences(o.events, "step 2 (2) start: "), 1u) << o.events;
    std::vector<std::vector<std::string>> lines = relay.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(settingLines(lines[1]), c.afterward);
    // Rows a second apart, two of each step.
    std::vector<double> gaps = o.table.values("Gap / 1");
    ASSERT_EQ(o.table.rows.size(), 4u) << o.events;
    for (size_t r = 0; r < gaps.size(); ++r) EXPECT_EQ(gaps[r], r == c.gapRow ? 1.0 : 0.0) << "row " << r;
    EXPECT_EQ(o.table.values("Step ID"), (std::vector<double>{1, 1, 2, 2}));
    EXPECT_TRUE(contains(o.journal, "\nended 1\n"));
  }
}

// The lines a drive cycle sends as it plays a small table on an instrument: its first value as a step
// with the instrument's cutoff time a little past the table's end, then at each time only what changes
// (the source type with its condition when the sign does), the output on from the first value to the end.
// An instrument that refuses a new source type with the output on has it switched off and on again with
// the value as a step of its own.
TEST(RunLive, ADriveCycleSendsEachValueAtItsTimeWithTheOutputOn) {
  const std::vector<std::string> start = {
      // Each channel's output read before anything is set, then the protections.
      "OUTP:STAT?", "OUTP:STAT?", "OUTP:STAT?", "SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:LEV 4.300",
      "SOUR:VOLT:PROT:UND:STAT 1", "SOUR:VOLT:PROT:UND:LEV 2.900", "SOUR:CURR:PROT:LEV 10.000",
      // 0 s: 1.5 A into the pack, the voltage bound at voltage_max.
      "SOUR:MOD CCC", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 1.500", "SOUR:VOLT:CUTOFF 0.000",
      "SOUR:VOLT 4.300", "SOUR:TIME:CUTOFF 4", "OUTP:STAT ON",
      // 0.3 s: 3 A out of it, the source type first.
      "SOUR:MOD CCD"};
  const std::vector<std::string> rest = {// 0.6 s: less of the same: the level alone.
                                         "SOUR:CURR 1.000",
                                         // 0.9 s: a rest; 1.2 s: from a rest, the level first.
                                         "SOUR:MOD REST", "SOUR:CURR 2.000", "SOUR:MOD CCC",
                                         "SOUR:VOLT 4.300",
                                         // 1.5 s: the end.
                                         "OUTP:STAT OFF", "OUTP:STAT OFF"};
  struct Case {
    FaultRelay::Fault fault;
    std::vector<std::string> sourceTypeChange;  // after SOUR:MOD CCD
  } cases[] = {
      {FaultRelay::Fault::kCloseInstead, {"SOUR:CURR 3.000", "SOUR:VOLT 0.000"}},
      {FaultRelay::Fault::kExecutionError,
       {"OUTP:STAT OFF", "SOUR:CURR 3.000", "SOUR:VOLT 0.000", "OUTP:STAT ON"}},
  };
  for (const Case& c : cases) {
    const bool refused = c.fault == FaultRelay::Fault::kExecutionError;
    SCOPED_TRACE(refused ? "refused" : "taken");
    kt::test::Emulator emulator({"--time-scale", "0"});
    ASSERT_TRUE(emulator.running()) << emulator.error();
    FaultRelay relay(emulator.port(), refused ? "SOUR:MOD CCD" : "no such line", 1, c.fault);
    Outcome o = runText(std::string(kCell) +
                            "[[step]]\ndo = \"Run\"\n"
                            "drive = [[\"time\", \"current\"], [0, 1.5], [0.3, -3.0], [0.6, -1], [0.9, 0], "
                            "[1.2, 2], [1.5, 0]]\n",
                        KT5810RUN_TARGET_LIVE, relay.resource(), 5.0);
    ASSERT_EQ(o.status, KT5810RUN_OK) << o.message << "\n" << o.events;
    EXPECT_EQ(relay.armed(), refused);
    std::vector<std::vector<std::string>> lines = relay.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> expected = start;
    expected.insert(expected.end(), c.sourceTypeChange.begin(), c.sourceTypeChange.end());
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(settingLines(lines[0]), expected);
    EXPECT_TRUE(contains(o.events, "step 1 (1) end: drive cycle end\n")) << o.events;
    EXPECT_EQ(contains(o.events,
                       "the instrument did not take the drive cycle's next value with the output on ("
                       "mrvKT5810_ConfigureSourceType failed: "),
              refused)
        << o.events;
  }
}
}  // namespace

namespace {

// An emulated run's clock step written into a connection that is already gone: killed and resumed through
// a relay that closes the connection in place of the third step, the run finds the clock behind when the
// link is back, moves it on, and its table is the one of a run never interrupted.
TEST(RunProgram, AClockStepLostWithTheLinkIsMadeAgain) {
  TempDir dir;
  std::string run = dir.file("run");
  ASSERT_NO_FATAL_FAILURE(runWholeAndKilled(dir, "Discharge at 2 C for 10 minutes"));
  // The resumed run talks to its emulator through the relay.
  std::string journal = readFile(run + "/CH1.journal");
  size_t at = journal.find("\nresource ") + 10, end = journal.find('\n', at);
  std::string resource = journal.substr(at, end - at);
  int port = std::atoi(resource.substr(resource.rfind("::", resource.size() - 9) + 2).c_str());
  FaultRelay relay(port, "EMUL:STEP 1", 3, FaultRelay::Fault::kCloseInstead);
  dir.write("run/CH1.journal", journal.substr(0, at) + relay.resource() + journal.substr(end));
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_TRUE(relay.armed());
  std::string events = readFile(run + "/events.log");
  EXPECT_EQ(occurrences(events, "link lost: mrvKT5810_InitiateMeasurement failed: 0xBFFF00A6 "), 1u)
      << events;
  EXPECT_EQ(
      occurrences(events, "link back: opened " + relay.resource() + " again without a reset (attempt 1)"), 1u)
      << events;
  // The new session asks where the clock is and moves it by the lost second.
  std::vector<std::vector<std::string>> lines = relay.lines();
  ASSERT_EQ(lines.size(), 2u);
  auto time = std::find(lines[1].begin(), lines[1].end(), "EMUL:TIME?");
  ASSERT_NE(time, lines[1].end());
  ASSERT_NE(time + 1, lines[1].end());
  EXPECT_EQ(time[1], "EMUL:STEP 1");
  Table expected = readTable(dir.file("whole/CH1.bdf.csv")), got = readTable(run + "/CH1.bdf.csv");
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  size_t unix = got.column("Unix Time / s"), gap = got.column("Gap / 1");
  for (size_t r = 0; r < got.rows.size(); ++r)
    for (size_t c = 0; c < got.header.size(); ++c)
      if (c != unix && c != gap) {
        ASSERT_EQ(got.rows[r][c], expected.rows[r][c]) << got.header[c] << " row " << r;
      }
  std::vector<double> gaps = got.values("Gap / 1");
  EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 1.0), 2);  // the resume's and the lost link's
}

}  // namespace

namespace {

// Every file of a folder, by name, with its bytes; the lock file only by name, since it holds the number of
// whichever process took the folder last.
std::map<std::string, std::string> folderFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        out[e->d_name] = std::string(e->d_name) == "run.lock" ? "" : readFile(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

// The journal with one key's value replaced (the line left out for an empty value of a key to remove).
std::string withKey(const std::string& journal, const std::string& key, const std::string& value,
                    bool remove = false) {
  size_t at = journal.find("\n" + key + " ") + 1, end = journal.find('\n', at) + 1;
  return journal.substr(0, at) + (remove ? "" : key + " " + value + "\n") + journal.substr(end);
}

// The 64-bit FNV-1a of bytes (offset basis and prime of the published algorithm), in hex.
std::string fnv1a64(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string valueOf(const std::string& journal, const std::string& key) {
  size_t at = journal.find("\n" + key + " ") + key.size() + 2;
  return journal.substr(at, journal.find('\n', at) - at);
}

// A journal that does not hold, a profile copy changed since the run wrote it: resume names the field and
// its value, exits with 1 and leaves every file of the folder byte for byte as it was. The same folder
// then resumes to its end, from its journal without the digest as an older version wrote it.
TEST(RunProgram, ResumeRefusesAJournalThatDoesNotHoldAndChangesNothing) {
  TempDir dir;
  dir.write("p.toml", std::string(kCell) +
                          "[[step]]\ndo = \"Discharge at 2 C for 2 minutes\"\n"
                          "[[step]]\ndo = \"Rest for 30 s\"\n");
  std::string run = dir.file("run"), path = run + "/CH1.journal";
  ASSERT_TRUE(killOnceJournaled(dir.file("p.toml"), run));
  const std::string journal = readFile(path), copy = readFile(run + "/CH1.profile.toml");
  const std::string table = readFile(run + "/CH1.bdf.csv");
  const long offset = std::atol(valueOf(journal, "offset").c_str());
  const long rows = std::atol(valueOf(journal, "rows").c_str());
  const std::string size = std::to_string(table.size()), digest = valueOf(journal, "profile_digest");
  ASSERT_EQ(digest.size(), 16u) << journal;
  const std::string lineEnd = "not the end of a line of the table's " + size + " bytes after its header";
  struct Case {
    std::string key, value, expected;
  } cases[] = {
      {"step_index", "99", "step_index 99: not a step of the profile copy (0 to 1)"},
      {"step_index", "-1", "step_index -1: not a step of the profile copy (0 to 1)"},
      {"offset", "0", "offset 0: " + lineEnd},
      {"offset", std::to_string(table.size() + 1000),
       "offset " + std::to_string(table.size() + 1000) + ": " + lineEnd},
      {"offset", std::to_string(offset - 3), "offset " + std::to_string(offset - 3) + ": " + lineEnd},
      {"rows", std::to_string(rows + 1),
       "rows " + std::to_string(rows + 1) + ": the table holds " + std::to_string(rows - 1) +
           " rows before offset " + std::to_string(offset)},
      {"test_time", "nan", "test_time nan: not a time from 0 to 315576000 s"},
      {"test_time", "-5", "test_time -5: not a time from 0 to 315576000 s"},
      {"target", "7", "target 7: not 0 (live), 1 (emulated) or 2 (simulated)"},
      {"channels", "0", "channels 0: not 1 to 3"},
      {"start_unix", "1e20", "start_unix 1e+20: not a time from 1970 to 9999"},
      {"limit_status", "99", "limit_status 99: not 0 (none) or 4 (a limit)"},
      {"cycle_count", "0", "cycle_count 0: below 1 and the repeats taken (0)"},
      {"cycle_count", "7", "cycle_count 7: the row's Cycle Count is 1"},
      {"step_count", "9", "step_count 9: the row's Step Count is 1"},
      {"charge_base", "-1", "charge_base -1: not a finite amount at or above 0"},
      {"step_discharged", "-1", "step_discharged -1: not a finite amount at or above 0"},
      {"discharge_base", "inf", "discharge_base inf: not a finite amount at or above 0"},
      {"step_capacity", "nan", "step_capacity nan: not a finite amount"},
      {"repeats", "0 0 0", "repeats: 3 counts for the profile copy's 2 steps"},
      {"row", "1,2,3", "row 1,2,3: not a row of the table's columns"},
      {"events_offset", "99999999",
       "events_offset 99999999: not within events.log's " +
           std::to_string(readFile(run + "/events.log").size()) + " bytes"},
      {"events_offset", "3", "events_offset 3: not the end of a line of events.log"},
      {"profile_digest", "0123456789abcdef",
       "profile_digest 0123456789abcdef: the profile copy's is " + digest + " (the copy was changed)"},
  };
  auto refused = [&](const std::string& expected, bool startOnly = false) {
    std::map<std::string, std::string> before = folderFiles(run);
    kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
    EXPECT_EQ(resumed.exitCode, KT5810RUN_ERROR);
    if (startOnly)
      EXPECT_EQ(resumed.output.rfind("kt5810: " + expected, 0), 0u) << resumed.output;
    else
      EXPECT_EQ(resumed.output, "kt5810: " + expected + "\n");
    EXPECT_EQ(folderFiles(run), before);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.value);
    dir.write("run/CH1.journal", withKey(journal, c.key, c.value));
    refused("cannot resume from " + path + ": " + c.expected);
  }
  // A start after the time now: the message ends with that time.
  dir.write("run/CH1.journal", withKey(journal, "start_unix", "253402300000"));
  refused("cannot resume from " + path + ": start_unix 253402300000: after the time now (", true);
  // A flag other than 0 or 1 does not read.
  dir.write("run/CH1.journal", withKey(journal, "ended", "2"));
  refused("cannot read " + path + ": ended 2: not 0 or 1");
  // The copy with a step fewer than the run had.
  dir.write("run/CH1.journal", journal);
  dir.write("run/CH1.profile.toml", copy.substr(0, copy.rfind("[[step]]")));
  refused("cannot resume from " + path + ": profile_digest " + digest + ": the profile copy's is " +
          fnv1a64(copy.substr(0, copy.rfind("[[step]]"))) + " (the copy was changed)");
  // As an older version wrote it: without the digest and, as it did for a run whose link stayed down, with
  // the offset after its row. It resumes, writes that row once, and ends with the digest in its journal.
  dir.write("run/CH1.profile.toml", copy);
  const std::string row = valueOf(journal, "row"),
                    older = table.substr(0, static_cast<size_t>(offset)) + row + "\n";
  dir.write("run/CH1.bdf.csv", older);
  dir.write("run/CH1.journal",
            withKey(withKey(journal, "profile_digest", "", true), "offset", std::to_string(older.size())));
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  std::vector<double> times = readTable(run + "/CH1.bdf.csv").values("Test Time / s");
  EXPECT_EQ(times.size(), 150u);  // 120 of the discharge, 30 of the rest
  EXPECT_TRUE(std::adjacent_find(times.begin(), times.end(), std::greater_equal<double>()) == times.end());
  EXPECT_EQ(valueOf(readFile(path), "profile_digest"), digest);
  EXPECT_EQ(valueOf(readFile(path), "ended"), "1");
}

}  // namespace

namespace {

// An emulator of this test's own, which the test stops (SIGSTOP) and lets go on (SIGCONT): it answers
// nothing while stopped, though its port still takes connections.
struct StoppableEmulator {
  kt::test::ChildEmulator child{{"--port", "0", "--time-scale", "0"}};
  int port = child.listeningPort();
  std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET"; }
  void stall() { kill(child.pid(), SIGSTOP); }
  void goOn() { kill(child.pid(), SIGCONT); }
  ~StoppableEmulator() { goOn(); }
};

// The test time in seconds the reason of a run whose link stayed down gives.
double downFor(const std::string& reason) {
  const std::string prefix = "the link stayed down for ";
  size_t at = reason.find(prefix);
  return at == std::string::npos ? -1 : std::atof(reason.c_str() + at + prefix.size());
}

// The instrument stops answering for longer than the session's timeout (2 s) but within the run's
// reconnect window: the run says so in words, opens the session again until the instrument answers, and
// goes on to its end with the gap marked once.
TEST(RunLive, AStalledInstrumentIsWaitedForWithinTheWindow) {
  StoppableEmulator emulator;
  ASSERT_GT(emulator.port, 0);
  std::string resource = emulator.resource();
  Outcome o;
  std::thread run([&] {
    o = runText(std::string(kCell) + "[[step]]\ndo = \"Rest for 7 s\"\n", KT5810RUN_TARGET_LIVE, resource,
                10);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  emulator.stall();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  emulator.goOn();
  run.join();
  ASSERT_EQ(o.status, KT5810RUN_OK) << o.message << "\n" << o.events;
  EXPECT_EQ(occurrences(o.events, "no answer: mrvKT5810_"), 1u) << o.events;
  EXPECT_EQ(occurrences(o.events, " failed: 0xBFFF0015 "), 1u) << o.events;
  EXPECT_EQ(occurrences(o.events,
                        "; the instrument did not answer within the timeout; opening the session "
                        "again until it answers, for up to 10 s\n"),
            1u)
      << o.events;
  EXPECT_EQ(occurrences(o.events, "link back: opened " + resource + " again without a reset (attempt "), 1u)
      << o.events;
  EXPECT_FALSE(contains(o.events, "error")) << o.events;
  EXPECT_TRUE(contains(o.events, "step 1 (1) end: duration")) << o.events;
  std::vector<double> gaps = o.table.values("Gap / 1");
  EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 1.0), 1) << o.events;
  EXPECT_TRUE(contains(o.journal, "\nended 1\n"));
}

// The instrument stays stopped past the window: every second of the window is tried, the run ends as
// interrupted (exit code 5) saying in words why, with the output left to the instrument and the journal
// open; a resume while it still does not answer leaves it open too, and once the instrument answers again,
// kt5810 resume takes the run to its end.
TEST(RunLive, AStallBeyondTheWindowEndsAsInterruptedAndResumes) {
  StoppableEmulator emulator;
  ASSERT_GT(emulator.port, 0);
  std::string resource = emulator.resource();
  TempDir dir;
  dir.write("p.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 4 s\"\n");
  std::string run = dir.file("run");
  pid_t pid = startProgram({program(), "run", dir.file("p.toml"), "--resource", resource, "--quiet", "--out",
                            run, "--reconnect-within", "3"});
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  emulator.stall();
  EXPECT_EQ(waitExit(pid), KT5810RUN_INTERRUPTED);
  emulator.goOn();
  std::string events = readFile(run + "/events.log");
  EXPECT_EQ(occurrences(events, "no answer: mrvKT5810_"), 1u) << events;
  EXPECT_EQ(occurrences(events, "gave up: the instrument could not be reached again within 3 s ("), 1u)
      << events;
  EXPECT_EQ(occurrences(events, "; the last one: cannot open " + resource + ": 0xBFFF0015 "), 1u) << events;
  EXPECT_EQ(occurrences(events,
                        "the output stays as it is: the link is down, and the instrument runs on to its "
                        "own cutoffs and protections\n"),
            1u)
      << events;
  EXPECT_FALSE(contains(events, "cannot switch the output off")) << events;
  std::string metadata = readFile(run + "/CH1.run.json");
  EXPECT_TRUE(contains(metadata, " attempts): kt5810 resume continues the run\"")) << metadata;
  EXPECT_GE(downFor(metadata), 3.0) << metadata;
  EXPECT_TRUE(contains(readFile(run + "/CH1.journal"), "\nended 0\n"));
  // Resumed while the instrument still does not answer, it stays resumable.
  emulator.stall();
  kt::test::ProgramResult early = kt::test::runProgram({program(), "resume", run, "--quiet"});
  emulator.goOn();
  EXPECT_EQ(early.exitCode, KT5810RUN_INTERRUPTED) << early.output;
  EXPECT_TRUE(contains(early.output, "kt5810: cannot open " + resource + ": 0xBFFF0015 ")) << early.output;
  EXPECT_TRUE(contains(early.output,
                       ": the instrument cannot be reached; kt5810 resume continues the run (files in "))
      << early.output;
  EXPECT_TRUE(contains(readFile(run + "/CH1.journal"), "\nended 0\n"));
  kt::test::ProgramResult resumed = kt::test::runProgram({program(), "resume", run, "--quiet"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output << readFile(run + "/events.log");
  EXPECT_TRUE(contains(readFile(run + "/events.log"), "step 1 (1) end: duration"));
  EXPECT_TRUE(contains(readFile(run + "/CH1.journal"), "\nended 1\n"));
}

// A stop request ends the waits between attempts at once: with the instrument gone and a minute's window,
// SIGTERM ends the run as interrupted long before the window would.
TEST(RunLive, SigtermEndsTheWaitForALostLink) {
  auto emulator = std::make_unique<kt::test::Emulator>(std::vector<std::string>{"--time-scale", "0"});
  ASSERT_TRUE(emulator->running()) << emulator->error();
  TempDir dir;
  dir.write("p.toml", std::string(kCell) + "[[step]]\ndo = \"Rest for 100 s\"\n");
  std::string run = dir.file("run");
  pid_t pid = startProgram({program(), "run", dir.file("p.toml"), "--resource", emulator->resource(),
                            "--quiet", "--out", run, "--reconnect-within", "60"});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && readFile(run + "/CH1.journal").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  emulator.reset();
  for (int i = 0; i < 1000 && !contains(readFile(run + "/events.log"), "link lost: "); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // By now the waits between attempts have grown past a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(pid, SIGTERM);
  int status = -1;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still waiting 5 s after SIGTERM";
  }
  EXPECT_EQ(WEXITSTATUS(status), KT5810RUN_INTERRUPTED);
  EXPECT_TRUE(contains(readFile(run + "/events.log"), "interrupted while the link was down"));
}

}  // namespace
