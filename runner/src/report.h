// What a run leaves beside its table, built from the files alone: the cycle summaries and the plots. The
// engine writes the plots at the end of a run; kt5810 report rewrites all of it for a run folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "charts.h"
#include "cycles.h"
#include "writers.h"

namespace kt5810run {

// Reads a Battery Data Format table back, its columns found by their labels (a missing one reads as 0), and
// visits each whole row; a last line cut short by a crash is left out. False, with the reason, when the
// file cannot be read or has no header.
bool readTable(const std::string& path, const std::function<void(const Row&)>& visit, std::string& error);

// The plot of a table's voltage and current against test time, with its step changes marked, fed row by
// row in memory bounded by the chart's columns (charts.h).
struct TablePlot {
  ChartStream stream;
  long step = -1;
  void add(const Row& row);
};

// <dir>/<channel>.svg (voltage and current against test time, step changes marked) from the table and, for
// more than one cycle, <dir>/<channel>.cycles.svg (discharge capacity and coulombic efficiency per cycle).
// Returns "" or what failed.
std::string writePlots(const std::string& dir, const std::string& channel, const std::string& title,
                       const std::vector<CycleRow>& cycles);
// The same from a plot already fed with the table's rows.
std::string writePlots(const std::string& dir, const std::string& channel, const std::string& title,
                       const TablePlot& plot, const std::vector<CycleRow>& cycles);

// Rewrites <channel>.cycles.csv and the plots of every channel table in dir; a KT5810RUN_* status and what
// was written or what failed.
int reportRun(const std::string& dir, std::string& message);

}  // namespace kt5810run
