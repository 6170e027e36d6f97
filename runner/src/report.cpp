/*
 * Rebuilds a run's cycle summaries and SVG plots from its tables. Each table is streamed row by
 * row, and in a rebuild the same pass feeds both the cycle tracker and the voltage and current
 * plot, so no table is read twice or held whole. The charts are written once the pass is over, the
 * one per cycle from the tracker's rows. Failures travel up as text, and the first one ends the
 * rebuild.
 */
#include "report.h"

#include <algorithm>

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "charts.h"
#include "files.h"
#include "journal.h"
#include "kt5810run.h"
#include "run_folder.h"

namespace kt5810run {

namespace {

// Replaced whole or not at all: a full disk never leaves a plot cut short.
bool writeText(const std::string& path, const std::string& text) {
  return replaceFile(path, text);
}

// The test's name from the run record beside the table (of an older run: its metadata), if it is there.
std::string testName(const std::string& dir, const std::string& channel) {
  std::string text;
  if (!readWholeFile(dir + "/" + channel + ".run.json", text) &&
      !readWholeFile(dir + "/" + channel + ".bdf.metadata.json", text))
    return "";
  // A plain text search, not a JSON parse: the key must be spelled with exactly one space after
  // the colon. The 9 added below is the length of this pattern, so reading starts at the first
  // character of the value.
  size_t at = text.find("\"test\": \"");
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + 9; i < text.size() && text[i] != '"'; ++i) {
    // A backslash is dropped and the character after it is kept as it is, so an escaped quote does
    // not end the name.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

bool readTable(const std::string& path, const std::function<void(const Row&)>& visit, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<const BdfColumn*> columnField;  // for each column of the file, its column (nullptr: unknown)
  std::string line;
  while (std::getline(in, line)) {
    // This also covers a header without a line feed: no columns are set, and the file is refused
    // below as having no header.
    if (in.eof()) break;  // no line feed: the row being written when the run stopped
    if (columnField.empty()) {
      for (const std::string& label : splitFields(line)) {
        columnField.push_back(findColumnOrLegacy(label));
      }
      continue;
    }
    Row row;
    size_t column = 0, start = 0;
    // The <= lets an empty last field count as a field. An empty or unreadable field leaves v at
    // 0, so "1,,3" gives 1, 0 and 3. Fields beyond the header's columns are ignored, and a short
    // row leaves the remaining members at their defaults.
    while (start <= line.size() && column < columnField.size()) {
      size_t end = line.find(',', start);
      if (end == std::string::npos) end = line.size();
      double v = 0;
      std::from_chars(line.data() + start, line.data() + end, v);
      if (columnField[column] != nullptr) setColumn(row, *columnField[column], v);
      ++column;
      start = end + 1;
    }
    visit(row);
  }
  if (columnField.empty()) {
    error = path + " has no header";
    return false;
  }
  return true;
}

void TablePlot::add(const Row& r) {
  // The step is -1 until a first row has come, so that row is not marked as a step change.
  stream.add(r.testTime, r.voltage, r.current, step >= 0 && r.stepCount != step);
  step = r.stepCount;
}

std::string writePlots(const std::string& dir, const std::string& channel, const std::string& title,
                       const std::vector<CycleRow>& cycles) {
  // Reads the table itself, for a caller that has no plot fed with its rows yet.
  TablePlot plot;
  std::string error;
  if (!readTable(
          dir + "/" + channel + ".bdf.csv", [&](const Row& r) { plot.add(r); }, error))
    return error;
  return writePlots(dir, channel, title, plot, cycles);
}

std::string writePlots(const std::string& dir, const std::string& channel, const std::string& title,
                       const TablePlot& plot, const std::vector<CycleRow>& cycles) {
  Chart chart;
  chart.title = title;
  chart.left = {"Voltage / V", "#1f77b4", {}, false};
  chart.right = {"Current / A", "#d62728", {}, false};
  plot.stream.fill(chart);
  double span = chart.x.empty() ? 0 : chart.x.back();
  // The axis unit follows the last x in seconds: 7200 s gives minutes, 10800 s is still minutes,
  // and anything longer gives hours. Up to 180 s it stays in seconds.
  chart.xScale = span > 3 * 3600 ? 3600 : span > 180 ? 60 : 1;
  chart.xLabel = chart.xScale == 3600 ? "Test Time / h"
                 : chart.xScale == 60 ? "Test Time / min"
                                      : "Test Time / s";
  if (!writeText(dir + "/" + channel + ".svg", svgChart(chart)))
    return "cannot write " + dir + "/" + channel + ".svg";
  // The chart of cycles leaves out the preparation before the first one (cycle 0).
  if (std::count_if(cycles.begin(), cycles.end(), [](const CycleRow& c) { return c.cycle > 0; }) < 2)
    return "";
  Chart perCycle;
  perCycle.title = title + ": cycles";
  perCycle.xLabel = "Cycle Count / 1";
  perCycle.wholeX = true;
  perCycle.left = {"Discharging Capacity / Ah", "#1f77b4", {}, true};
  perCycle.right = {"Coulombic Efficiency / %", "#2ca02c", {}, true};
  for (const CycleRow& c : cycles) {
    if (c.cycle == 0) continue;
    perCycle.x.push_back(static_cast<double>(c.cycle));
    perCycle.left.y.push_back(c.dischargeCapacity);
    perCycle.right.y.push_back(c.coulombicEfficiency());
  }
  std::string path = dir + "/" + channel + ".cycles.svg";
  return writeText(path, svgChart(perCycle)) ? "" : "cannot write " + path;
}

// Channels are handled in order, and an error returns at once: files already rewritten for an
// earlier channel stay, though the message names only the failure.
int reportRun(const std::string& dir, std::string& message) {
  // The summaries are files of the run: not rewritten under a run or resume that writes them.
  RunFolderLock lock;
  // Without a folder there is nothing to lock; the loop then finds no table and the message below
  // says so. The lock is declared outside this block so that it lives until the function returns.
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
    if (std::string e = lock.take(dir); !e.empty()) {
      message = e;
      return KT5810RUN_ERROR;
    }
  }
  std::string written;
  for (int n = 1; n <= 3; ++n) {
    std::string channel = "CH" + std::to_string(n);
    std::string table = dir + "/" + channel + ".bdf.csv";
    struct stat info {};
    // lstat looks at the link itself, so a symbolic link fails the regular file test below. A
    // channel without a table is skipped, not an error.
    if (::lstat(table.c_str(), &info) != 0) continue;
    // A FIFO would block the read, and a link may lead anywhere.
    if (!S_ISREG(info.st_mode)) {
      message = "cannot read " + table + ": it is not a regular file";
      return KT5810RUN_ERROR;
    }
    // One pass over the table for the summaries and the plot.
    CycleTracker cycles;
    TablePlot plot;
    std::string path = dir + "/" + channel + ".cycles.csv", error;
    if (!cycles.open(path)) {
      message = "cannot write " + path;
      return KT5810RUN_ERROR;
    }
    if (!readTable(
            table,
            [&](const Row& r) {
              cycles.add(r);
              plot.add(r);
            },
            error)) {
      message = error;
      return KT5810RUN_ERROR;
    }
    cycles.close();
    cycles.finish();
    std::string name = testName(dir, channel);
    error = writePlots(dir, channel, channel + (name.empty() ? "" : ": " + name), plot, cycles.cycles());
    if (!error.empty()) {
      message = error;
      return KT5810RUN_ERROR;
    }
    written += (written.empty() ? "" : ", ") + channel + " (" + std::to_string(cycles.cycles().size()) +
               (cycles.cycles().size() == 1 ? " cycle)" : " cycles)");
  }
  if (written.empty()) {
    message = "no CH1.bdf.csv, CH2.bdf.csv or CH3.bdf.csv in " + dir;
    return KT5810RUN_ERROR;
  }
  message = "rewrote the summaries and plots of " + written + " in " + dir;
  return KT5810RUN_OK;
}

}  // namespace kt5810run
