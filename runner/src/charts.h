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

// A chart of two series over x built from points met one at a time in rising x, in memory bounded by the
// chart's columns however many points come: the x range is cut into at most kStreamBuckets buckets of one
// width, each keeping its first and last point and the points of each series' lowest and highest value,
// and when a point falls beyond the last bucket the width doubles and neighbouring buckets merge. So every
// pixel column of the plot still gets its first, lowest, highest and last value, and every peak is drawn.
// A mark (a step change) is kept once per bucket: marks closer than that fall on one pixel column.
class ChartStream {
 public:
  // A point; mark: a vertical mark at its x as well.
  void add(double x, double left, double right, bool mark = false);
  // The points kept, in rising x, as the chart's x, left.y and right.y, and the marks.
  void fill(Chart& chart) const;
  size_t buckets() const { return buckets_.size(); }

 private:
  struct Point {
    double x, left, right;
  };
  struct Bucket {
    Point first, last, leftLow, leftHigh, rightLow, rightHigh;
    bool hasMark = false;
    double mark = 0;
  };
  void place(double x);  // widens the buckets until x falls in one
  size_t index(double x) const;
  static void merge(Bucket& into, const Bucket& next);

  std::vector<Bucket> buckets_;
  std::vector<bool> used_;
  double x0_ = 0, width_ = 1e-3;
  bool started_ = false;
};

// Buckets of a stream: two for each pixel column, so that merging never leaves a column without its own.
constexpr size_t kStreamBuckets = 2 * kChartColumns;

}  // namespace kt5810run
