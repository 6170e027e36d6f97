// The run's plots as SVG: a chart of two quantities against a common x axis, one on each side, with
// axes that leave headroom above the largest value, a legend and optional marks (step changes). However
// long the run, the lines drawn stay small: each is thinned to the lowest and highest value of every
// pixel column it crosses, so the plot keeps every peak of the data it comes from.
#pragma once

#include <string>
#include <vector>

namespace kt5810run {

struct ChartSeries {
  std::string label;  // "Voltage / V": the legend and the axis title
  std::string colour;
  std::vector<double> y;  // one per x
  bool points = false;    // marks at each value as well as the line
};

struct Chart {
  std::string title, xLabel;
  std::vector<double> x;      // rising
  ChartSeries left, right;    // right may be left without values
  std::vector<double> marks;  // x of vertical marks
  double xScale = 1;          // x values are divided by it on the axis (3600: seconds shown as hours)
  bool wholeX = false;        // x ticks at whole numbers only (cycle numbers)
};

// Pixel columns of the plot area; a line is drawn with at most four points in each.
constexpr size_t kChartColumns = 800;

std::string svgChart(const Chart& chart);

// The indices of the points of y drawn for a plot of the given number of columns: all of them when they
// fit, else the first, the lowest, the highest and the last of each column, in order.
std::vector<size_t> thinned(const std::vector<double>& x, const std::vector<double>& y, size_t columns);

}  // namespace kt5810run
