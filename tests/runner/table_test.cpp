// The Battery Data Format table as the runner writes and reads it back, and the cycle summaries built
// from its rows: exact bytes written, every field read back, and what a reader leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bdf_sidecar.h"
#include "charts.h"
#include "child_process.h"
#include "cycles.h"
#include "report.h"
#include "writers.h"

namespace {

using kt5810run::Row;

const char* const kHeader =
    "Test Time / s,Unix Time / s,Voltage / V,Current / A,Cycle Count / 1,Step Count / 1,Step ID,"
    "Step Time / s,Charging Capacity / Ah,Discharging Capacity / Ah,Step Net Capacity / Ah,Net Capacity / Ah,"
    "Charging Energy / Wh,Discharging Energy / Wh,Step Net Energy / Wh,Power / W,DC Internal Resistance / "
    "ohm,"
    "Temperature T1 / degC,Temperature T2 / degC,Temperature T3 / degC,Temperature T4 / degC,"
    "Temperature T5 / degC,Temperature T6 / degC,Temperature T7 / degC,Temperature T8 / degC,"
    "Operation Status / 1,Alarm Status / 1,Gap / 1\n";

// A row whose every field differs from the others.
Row sample() {
  Row r;
  r.testTime = 12.5;
  r.unixTime = 1767225612.625;
  r.voltage = 4.12345;
  r.current = -2.5;
  r.cycleCount = 3;
  r.stepCount = 7;
  r.stepIndex = 2;
  r.stepTime = 1.25;
  r.chargingCapacity = 1.0000004;
  r.dischargingCapacity = 0.5;
  r.stepCapacity = -0.25;
  r.netCapacity = 0.5000004;
  r.chargingEnergy = 4.1;
  r.dischargingEnergy = 2.05;
  r.stepEnergy = -1.025;
  r.power = -10.30862;
  r.resistance = 0.012345;
  for (int t = 0; t < 8; ++t) r.temperature[t] = 25 + t * 0.25;
  r.operationStatus = 1;
  r.alarmStatus = 256;
  r.gap = 1;
  return r;
}

const char* const kSampleLine =
    "12.500,1767225612.625,4.1235,-2.5000,3,7,2,1.250,1.000000,0.500000,-0.250000,0.500000,4.100000,"
    "2.050000,-1.025000,-10.3086,0.01235,25.00,25.25,25.50,25.75,26.00,26.25,26.50,26.75,1,256,1\n";

std::string formatted(const Row& r) {
  char line[kt5810run::kRowCapacity];
  return std::string(line, kt5810run::formatRow(r, line));
}

TEST(BdfTable, HeaderAndRowAreTheColumnsInOrder) {
  EXPECT_EQ(kt5810run::bdfHeader(), kHeader);
  EXPECT_EQ(formatted(sample()), kSampleLine);
  // A value that rounds to zero is written as zero, without a sign; one that is not finite as 0.
  Row r;
  r.current = -0.00001;
  r.voltage = std::nan("");
  r.stepCapacity = -INFINITY;
  EXPECT_EQ(formatted(r).substr(0, 40), "0.000,0.000,0.0000,0.0000,0,0,0,0.000,0.");
  EXPECT_EQ(formatted(r).find('-'), std::string::npos) << formatted(r);
}

TEST(BdfTable, ARowReadsBackToTheSameLine) {
  Row back;
  std::string line = kSampleLine;
  ASSERT_TRUE(kt5810run::parseRow(line.substr(0, line.size() - 1), back));
  EXPECT_EQ(formatted(back), kSampleLine);
  EXPECT_EQ(back.alarmStatus, 256);
  EXPECT_EQ(back.temperature[7], 26.75);
  // A table of an older version, without the last column, reads with a gap of 0.
  std::string older = line.substr(0, line.rfind(','));
  ASSERT_TRUE(kt5810run::parseRow(older, back));
  EXPECT_EQ(back.gap, 0);
  EXPECT_EQ(back.operationStatus, 1);
  for (const std::string& bad : {older.substr(0, older.rfind(',')), std::string("1,2,x"), std::string("")})
    EXPECT_FALSE(kt5810run::parseRow(bad, back)) << bad;
}

// The writer's file: the header, then each row; continued at a size, the rows after it are cut off.
TEST(BdfTable, WriterWritesTheHeaderAndRowsAndContinuesAtASize) {
  kt::test::TempDir dir;
  std::string path = dir.file("t.bdf.csv");
  kt5810run::BdfWriter w;
  ASSERT_TRUE(w.open(path));
  ASSERT_TRUE(w.write(sample()));
  long size = w.size();
  ASSERT_TRUE(w.write(Row{}));
  w.close();
  EXPECT_FALSE(kt5810run::BdfWriter().open(path));  // never over a table that is there
  ASSERT_TRUE(w.openAt(path, size, 1));
  ASSERT_TRUE(w.write(sample()));
  EXPECT_EQ(w.rows(), 2);
  w.close();
  EXPECT_EQ(kt::test::readFile(path), std::string(kHeader) + kSampleLine + kSampleLine);
}

// The reader finds columns by their labels, in any order: an unknown one is left out, a missing one reads
// as 0, and a last line cut short by a crash is not a row.
TEST(BdfTable, ReaderFindsColumnsByLabelAndLeavesOutACutLine) {
  kt::test::TempDir dir;
  dir.write("t.csv",
            "Voltage / V,Extra / 1,Cycle Count / 1,Surface Temperature T2 / degC\r\n"
            "4.2,9,2,31.5\r\n3.9,9,3,32\n3.5,9");
  std::vector<Row> rows;
  std::string error;
  ASSERT_TRUE(kt5810run::readTable(
      dir.file("t.csv"), [&](const Row& r) { rows.push_back(r); }, error))
      << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].voltage, 4.2);
  EXPECT_EQ(rows[0].cycleCount, 2);
  EXPECT_EQ(rows[0].temperature[1], 31.5);
  EXPECT_EQ(rows[1].temperature[1], 32);
  EXPECT_EQ(rows[1].testTime, 0);
  dir.write("empty.csv", "");
  EXPECT_FALSE(kt5810run::readTable(
      dir.file("empty.csv"), [](const Row&) {}, error));
  EXPECT_EQ(error, dir.file("empty.csv") + " has no header");
  EXPECT_FALSE(kt5810run::readTable(
      dir.file("none.csv"), [](const Row&) {}, error));
  EXPECT_EQ(error, "cannot read " + dir.file("none.csv"));
}

// A table of an older version reads by its labels: each old label is the column it was renamed to, and
// none of them is written any more.
TEST(BdfTable, ReaderTakesTheLabelsOfOlderTables) {
  for (const kt5810run::LegacyLabel& l : kt5810run::kLegacyLabels) {
    ASSERT_NE(kt5810run::findColumn(l.now), nullptr) << l.now;
    EXPECT_EQ(kt5810run::findColumnOrLegacy(l.old), kt5810run::findColumn(l.now)) << l.old;
    EXPECT_EQ(kt5810run::findColumn(l.old), nullptr) << l.old;
    EXPECT_EQ(kt5810run::bdfHeader().find(l.old), std::string::npos) << l.old;
  }
  kt::test::TempDir dir;
  dir.write("old.csv",
            "Step Index / 1,Step Capacity / Ah,Step Energy / Wh,Internal Resistance / Ohm,"
            "Surface Temperature T8 / degC,Step ID\n3,-0.25,-1.5,0.012,31.5,4\n");
  std::vector<Row> rows;
  std::string error;
  ASSERT_TRUE(kt5810run::readTable(
      dir.file("old.csv"), [&](const Row& r) { rows.push_back(r); }, error))
      << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stepCapacity, -0.25);
  EXPECT_EQ(rows[0].stepEnergy, -1.5);
  EXPECT_EQ(rows[0].resistance, 0.012);
  EXPECT_EQ(rows[0].temperature[7], 31.5);
  EXPECT_EQ(rows[0].stepIndex, 4);  // both there: the later column's value stands
}

// The format's metadata of a simulated run that a limit ended, of no named cell and no identity: the
// records it has, the times in whole seconds, the rows said to be simulated and a note on each column of
// ours.
TEST(BdfSidecar, HoldsOnlyTheFormatsRecords) {
  kt5810run::SidecarFacts f;
  f.testName = "Rate \"A\"";
  f.profileFile = "rate.toml";
  f.channel = 3;
  f.target = "simulate";
  f.status = "aborted";
  f.startUnix = 1767225600.75;
  f.endUnix = 1767229200.5;
  EXPECT_EQ(
      kt5810run::bdfSidecar(f),
      "{\n"
      "  \"battinfo_test\": {\n"
      "    \"test\": {\n"
      "      \"name\": \"Rate \\\"A\\\"\",\n"
      "      \"status\": \"aborted\",\n"
      "      \"started_at\": 1767225600,\n"
      "      \"ended_at\": 1767229200,\n"
      "      \"protocol_name\": \"rate.toml\",\n"
      "      \"conditions\": {\n"
      "        \"target\": \"simulate\",\n"
      "        \"simulated\": true\n"
      "      }\n"
      "    },\n"
      "    \"notes\": [\n"
      "      \"simulated: every row holds the driver's simulated values, not a measurement\",\n"
      "      \"Temperature T1 / degC to Temperature T5 / degC: the channel's temperature inputs 1 to 5, "
      "placed on the pack as wired\",\n"
      "      \"Temperature T6 / degC: the channel's temperature input 6 (the format has terms for inputs 1 "
      "to 5 only) (ours)\",\n"
      "      \"Temperature T7 / degC: the channel's temperature input 7 (the format has terms for inputs 1 "
      "to 5 only) (ours)\",\n"
      "      \"Temperature T8 / degC: the channel's temperature input 8 (the format has terms for inputs 1 "
      "to 5 only) (ours)\",\n"
      "      \"Operation Status / 1: the channel's operation status register as the instrument reports it "
      "(ours)\",\n"
      "      \"Alarm Status / 1: the channel's alarm status register as the instrument reports it "
      "(ours)\",\n"
      "      \"Gap / 1: 1 on the first row after the host was away (a resumed run), else 0 (ours)\"\n"
      "    ]\n"
      "  },\n"
      "  \"battinfo_channel\": {\n"
      "    \"channel\": {\n"
      "      \"index\": 3,\n"
      "      \"label\": \"CH3\"\n"
      "    }\n"
      "  }\n"
      "}\n");
}

// The plot's points of a few rows are the rows themselves, marks included.
TEST(ChartStream, KeepsEveryPointOfAShortTable) {
  kt5810run::ChartStream s;
  s.add(0, 3.5, 1);
  s.add(0.5, 3.6, 1);
  s.add(1, 3.7, -2, true);
  s.add(2, 3.6, -2);
  kt5810run::Chart c;
  s.fill(c);
  EXPECT_EQ(c.x, (std::vector<double>{0, 0.5, 1, 2}));
  EXPECT_EQ(c.left.y, (std::vector<double>{3.5, 3.6, 3.7, 3.6}));
  EXPECT_EQ(c.right.y, (std::vector<double>{1, 1, -2, -2}));
  EXPECT_EQ(c.marks, (std::vector<double>{1}));
}

// A million rows keep no more than the buckets hold, yet the first and last row, each series' one peak and
// one dip, and the first step change stay in the plot.
TEST(ChartStream, StaysBoundedAndKeepsThePeaksOfAMillionRows) {
  kt5810run::ChartStream s;
  constexpr int kRows = 1000000;
  for (int i = 0; i < kRows; ++i) {
    double v = 3.7 + 0.1 * std::sin(i * 1e-3), a = i < kRows / 2 ? 2.0 : -2.0;
    if (i == 333333) v = 4.35;
    if (i == 777777) a = -9.5;
    s.add(i, v, a, i % 100 == 7);
  }
  EXPECT_EQ(s.buckets(), kt5810run::kStreamBuckets);
  kt5810run::Chart c;
  s.fill(c);
  EXPECT_LE(c.x.size(), 6 * kt5810run::kStreamBuckets);
  EXPECT_LE(c.marks.size(), kt5810run::kStreamBuckets);
  ASSERT_FALSE(c.x.empty());
  EXPECT_EQ(c.x.front(), 0);
  EXPECT_EQ(c.x.back(), kRows - 1);
  EXPECT_EQ(c.marks.front(), 7);
  auto at = [&](double x) { return std::find(c.x.begin(), c.x.end(), x) - c.x.begin(); };
  ASSERT_LT(static_cast<size_t>(at(333333)), c.x.size());
  EXPECT_EQ(c.left.y[at(333333)], 4.35);
  ASSERT_LT(static_cast<size_t>(at(777777)), c.x.size());
  EXPECT_EQ(c.right.y[at(777777)], -9.5);
  EXPECT_TRUE(std::is_sorted(c.x.begin(), c.x.end()));
}

// A row of the test: its cycle, time, voltage, current, totals and first temperature.
Row at(long cycle, double time, double voltage, double current, double charged, double discharged,
       double temperature) {
  Row r;
  r.cycleCount = cycle;
  r.testTime = time;
  r.voltage = voltage;
  r.current = current;
  r.chargingCapacity = charged;
  r.dischargingCapacity = discharged;
  r.chargingEnergy = 4 * charged;
  r.dischargingEnergy = 3.5 * discharged;
  r.temperature[0] = temperature;
  return r;
}

// Each cycle's summary holds what its rows moved (the totals since the cycle before), its times, its last
// charge and discharge voltages and its highest temperature; a cycle without a charge has no efficiency.
TEST(CycleSummaries, EachCycleHoldsWhatItsRowsMoved) {
  kt::test::TempDir dir;
  kt5810run::CycleTracker cycles;
  ASSERT_TRUE(cycles.open(dir.file("c.csv")));
  for (const Row& r :
       {at(1, 10, 4.1, 2, 1, 0, 25), at(1, 20, 4.2, 2, 2, 0, 27), at(1, 30, 3.6, -2, 2, 1.5, 26),
        at(2, 40, 3.5, -2, 2, 2.5, 30), at(2, 50, 3.4, 0, 2, 2.5, 29)})
    cycles.add(r);
  cycles.close();
  cycles.finish();
  ASSERT_EQ(cycles.cycles().size(), 2u);
  const kt5810run::CycleRow& first = cycles.cycles()[0];
  EXPECT_EQ(first.chargeCapacity, 2);
  EXPECT_EQ(first.dischargeCapacity, 1.5);
  EXPECT_DOUBLE_EQ(first.coulombicEfficiency(), 75);
  EXPECT_DOUBLE_EQ(first.energyEfficiency(), 65.625);
  EXPECT_EQ(kt::test::readFile(dir.file("c.csv")),
            std::string(kt5810run::kCyclesHeader) +
                "1,0.000,30.000,2.000000,1.500000,8.000000,5.250000,75.000,65.625,4.2000,3.6000,27.00\n"
                "2,30.000,50.000,0.000000,1.000000,0.000000,3.500000,,,,3.5000,30.00\n");
}

}  // namespace
