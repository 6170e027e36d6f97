/*
 * Turns one or two y series over a shared x into an SVG line chart held in a string, with the
 * amount of data bounded on the way. A stream folds points into a fixed number of buckets as they
 * arrive, and filling a chart writes out what the buckets kept. Drawing then takes the value range
 * of each side, builds its axis and maps points to pixels, thinning each series once more to the
 * plot's columns. The x values must ascend, because their first and last entries are taken as the
 * ends of the plot and the thinning walks through them in order.
 */
#include "charts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kt5810run {

namespace {

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 80, kTop = 60, kPlotWidth = static_cast<double>(kChartColumns), kPlotHeight = 400;

// A number in the C locale's form, whatever locale the program has set.
std::string fixed(double value, int decimals) {
  char text[64];
  // What would round to zero becomes a plain 0, so that -0.04 at one decimal prints "0.0" and not
  // "-0.0".
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, r.ptr);
}

// Fit for text between tags only: quotes pass unchanged, so the result does not suit an
// attribute's value.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// An axis: from lo to hi in ticks of step, with a tenth of the data's span spare on both sides, so the
// largest value always sits below the top of the plot.
struct Axis {
  double lo = 0, hi = 1, step = 0.2;
  int decimals = 1;

  // Traced for 3.0 to 4.2: the span is 1.2, the ends move to 2.88 and 4.32, raw is 0.288 and power
  // 0.1, so the first step that is large enough is 0.5 and the axis runs from 2.5 to 4.5. Infinite
  // ends, which range leaves for a series with no finite value, give 0 to 1.
  Axis(double min, double max) {
    if (!std::isfinite(min) || !std::isfinite(max)) min = 0, max = 1;
    double span = max - min;
    // Values that hardly differ get an axis as wide as a fifth of their size.
    if (span <= 1e-6 * std::max(std::fabs(max), 1.0)) span = std::max(std::fabs(max), 1.0) * 0.2;
    double top = max + 0.1 * span, bottom = min - 0.1 * span;
    double raw = (top - bottom) / 5, power = std::pow(10.0, std::floor(std::log10(raw)));
    // Stays in force when raw is above five times power: a raw of 0.7 gets a step of 1.
    step = power * 10;
    for (double nice : {1.0, 2.0, 2.5, 5.0})
      if (nice * power >= raw) {
        step = nice * power;
        break;
      }
    lo = std::floor(bottom / step) * step;
    hi = std::ceil(top / step) * step;
    // The fewest decimals that write the step exactly, six at most: 0 for 20, 1 for 0.5, 2 for
    // 0.25.
    decimals = 0;
    while (decimals < 6 &&
           std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
      ++decimals;
  }

  // SVG's y grows downwards, so hi lands at the top of the plot.
  double toPixel(double v) const { return kTop + kPlotHeight * (hi - v) / (hi - lo); }
  int ticks() const { return static_cast<int>(std::lround((hi - lo) / step)); }
  // Counted in whole steps from zero rather than by adding up, so rounding errors don't build up
  // from tick to tick.
  double tick(int k) const { return std::round(lo / step + k) * step; }
};

// With no width between x0 and x1, the point goes to the middle instead of dividing by zero.
double xPixel(double x0, double x1, double x) {
  return kLeft + kPlotWidth * (x1 > x0 ? (x - x0) / (x1 - x0) : 0.5);
}

void range(const std::vector<double>& values, double& min, double& max) {
  min = INFINITY, max = -INFINITY;
  for (double v : values)
    if (std::isfinite(v)) min = std::min(min, v), max = std::max(max, v);
}

// A value that isn't finite lifts the pen, and the next finite one starts a new stretch of the
// path with a move. The dots go out during the loop and the line after it, so the line is painted
// over them.
void drawSeries(std::string& out, const Chart& c, const ChartSeries& s, const Axis& axis, double x0,
                double x1) {
  std::string d;
  bool pen = false;
  for (size_t i : thinned(c.x, s.y, kChartColumns)) {
    if (!std::isfinite(s.y[i])) {
      pen = false;
      continue;
    }
    d += (pen ? " L" : " M") + fixed(xPixel(x0, x1, c.x[i]), 1) + " " + fixed(axis.toPixel(s.y[i]), 1);
    pen = true;
    if (s.points)
      out += "<circle cx=\"" + fixed(xPixel(x0, x1, c.x[i]), 1) + "\" cy=\"" +
             fixed(axis.toPixel(s.y[i]), 1) + "\" r=\"3\" fill=\"" + s.colour + "\"/>\n";
  }
  if (!d.empty())
    out += "<path class=\"series\" d=\"" + d.substr(1) + "\" fill=\"none\" stroke=\"" + s.colour +
           "\" stroke-width=\"1.5\"/>\n";
}

void drawAxis(std::string& out, const Axis& axis, const ChartSeries& s, bool right) {
  double x = right ? kLeft + kPlotWidth : kLeft;
  out += "<g font-size=\"12\" fill=\"" + s.colour + "\" text-anchor=\"" + (right ? "start" : "end") + "\">\n";
  for (int k = 0; k <= axis.ticks(); ++k) {
    double v = axis.tick(k), y = axis.toPixel(v);
    out += "<line x1=\"" + fixed(x, 1) + "\" y1=\"" + fixed(y, 1) + "\" x2=\"" +
           fixed(x + (right ? 5 : -5), 1) + "\" y2=\"" + fixed(y, 1) + "\" stroke=\"" + s.colour + "\"/>";
    out += "<text x=\"" + fixed(x + (right ? 8 : -8), 1) + "\" y=\"" + fixed(y + 4, 1) + "\">" +
           fixed(v, axis.decimals) + "</text>\n";
  }
  double tx = right ? kWidth - 20 : 20, ty = kTop + kPlotHeight / 2;
  out += "<text x=\"" + fixed(tx, 1) + "\" y=\"" + fixed(ty, 1) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 " + fixed(tx, 1) + " " + fixed(ty, 1) + ")\">" +
         escaped(s.label) + "</text>\n</g>\n";
}

}  // namespace

// Keeps the first, lowest, highest and last point of each column, so narrow peaks survive. A
// column with y of 3, 9, 4, 1, 2, 5 at indices 10 to 15 keeps 10, 11, 13 and 15. Series of up to
// four points a column come back whole.
std::vector<size_t> thinned(const std::vector<double>& x, const std::vector<double>& y, size_t columns) {
  size_t n = std::min(x.size(), y.size());
  std::vector<size_t> out;
  if (n <= 4 * columns || columns == 0) {
    for (size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  double x0 = x.front(), x1 = x[n - 1];
  size_t i = 0;
  while (i < n) {
    auto column = [&](size_t k) {
      double f = x1 > x0 ? (x[k] - x0) / (x1 - x0) : 0;
      // The last x gives f = 1, one past the end, and is held in the last column.
      return std::min(columns - 1, static_cast<size_t>(std::max(0.0, f * static_cast<double>(columns))));
    };
    size_t col = column(i), first = i, low = i, high = i, last = i;
    for (; i < n && column(i) == col; ++i) {
      last = i;
      // low and high start at the column's first point, which may not be finite; any finite value
      // then replaces it.
      if (std::isfinite(y[i]) && (!std::isfinite(y[low]) || y[i] < y[low])) low = i;
      if (std::isfinite(y[i]) && (!std::isfinite(y[high]) || y[i] > y[high])) high = i;
    }
    size_t picked[] = {first, low, high, last};
    // Back in x order, with equal indices side by side so the loop below can drop repeats.
    std::sort(std::begin(picked), std::end(picked));
    for (size_t k = 0; k < 4; ++k)
      if (k == 0 || picked[k] != picked[k - 1]) out.push_back(picked[k]);
  }
  return out;
}

// An x before the origin falls into bucket 0. The result can lie past the last bucket until place
// has widened them.
size_t ChartStream::index(double x) const {
  double k = std::floor((x - x0_) / width_);
  return k > 0 ? static_cast<size_t>(k) : 0;
}

// next must hold the later points: into keeps its own first point, takes the last one from next,
// and of two marks the earlier stays.
void ChartStream::merge(Bucket& into, const Bucket& next) {
  into.last = next.last;
  if (next.leftLow.left < into.leftLow.left) into.leftLow = next.leftLow;
  if (next.leftHigh.left > into.leftHigh.left) into.leftHigh = next.leftHigh;
  if (next.rightLow.right < into.rightLow.right) into.rightLow = next.rightLow;
  if (next.rightHigh.right > into.rightHigh.right) into.rightHigh = next.rightHigh;
  if (!into.hasMark && next.hasMark) into.hasMark = true, into.mark = next.mark;
}

// The first x fixes the origin for good. Later ones double the bucket width until they fit: a
// point 2.5 times as far out as the buckets reach takes two doublings.
void ChartStream::place(double x) {
  if (!started_) {
    x0_ = x;
    started_ = true;
    buckets_.resize(kStreamBuckets);
    used_.assign(kStreamBuckets, false);
  }
  while (std::isfinite(x) && index(x) >= kStreamBuckets) {
    // Bucket k of the doubled width holds buckets 2k and 2k + 1.
    for (size_t k = 0; k < kStreamBuckets / 2; ++k) {
      // Working upwards in place is sound because bucket k is written only after 2k and 2k + 1
      // were read, and no later pair needs it.
      size_t a = 2 * k, b = a + 1;
      if (used_[a] && used_[b]) merge(buckets_[a], buckets_[b]);
      buckets_[k] = used_[a] ? buckets_[a] : buckets_[b];
      used_[k] = used_[a] || used_[b];
    }
    for (size_t k = kStreamBuckets / 2; k < kStreamBuckets; ++k) used_[k] = false;
    width_ *= 2;
  }
}

void ChartStream::add(double x, double left, double right, bool mark) {
  if (!std::isfinite(x)) return;
  place(x);
  size_t k = index(x);
  // A NaN would fail every comparison in merge and stick as an extreme, so a value that isn't
  // finite is stored as 0.
  Point p{x, std::isfinite(left) ? left : 0, std::isfinite(right) ? right : 0};
  Bucket one{p, p, p, p, p, p, mark, x};
  if (used_[k])
    merge(buckets_[k], one);
  else
    buckets_[k] = one;
  used_[k] = true;
}

// Leaves the buckets as they are, so points can still be added and the chart filled again. Each
// used bucket gives up to six points and one mark.
void ChartStream::fill(Chart& chart) const {
  chart.x.clear();
  chart.left.y.clear();
  chart.right.y.clear();
  chart.marks.clear();
  for (size_t k = 0; k < buckets_.size(); ++k) {
    if (!used_[k]) continue;
    const Bucket& b = buckets_[k];
    if (b.hasMark) chart.marks.push_back(b.mark);
    Point points[] = {b.first, b.leftLow, b.leftHigh, b.rightLow, b.rightHigh, b.last};
    std::sort(std::begin(points), std::end(points), [](const Point& p, const Point& q) { return p.x < q.x; });
    for (size_t i = 0; i < 6; ++i) {
      const Point& p = points[i];
      if (!chart.x.empty() && p.x == chart.x.back() && p.left == chart.left.y.back() &&
          p.right == chart.right.y.back())
        continue;
      chart.x.push_back(p.x);
      chart.left.y.push_back(p.left);
      chart.right.y.push_back(p.right);
    }
  }
}

std::string svgChart(const Chart& c) {
  double x0 = c.x.empty() ? 0 : c.x.front(), x1 = c.x.empty() ? 1 : c.x.back();
  double min = 0, max = 0;
  range(c.left.y, min, max);
  Axis left(min, max);
  range(c.right.y, min, max);
  Axis right(min, max);
  bool hasRight = !c.right.y.empty();
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      fixed(kWidth, 0) + "\" height=\"" + fixed(kHeight, 0) + "\" viewBox=\"0 0 " + fixed(kWidth, 0) + " " +
      fixed(kHeight, 0) + "\" font-family=\"sans-serif\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + fixed(kLeft, 1) + "\" y=\"24\" font-size=\"16\">" + escaped(c.title) + "</text>\n";
  out += "<rect x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(kTop, 1) + "\" width=\"" + fixed(kPlotWidth, 1) +
         "\" height=\"" + fixed(kPlotHeight, 1) + "\" fill=\"none\" stroke=\"#444\"/>\n";
  // The x axis: five ticks over the span, in the chart's unit.
  Axis xAxis(x0 / c.xScale, x1 / c.xScale);
  // For x of 1 to 3 the step would be 0.5 from 0.5 to 3.5; it becomes 1 from 0 to 4, and the ticks
  // at 1, 2 and 3 are drawn.
  if (c.wholeX && xAxis.step < 1)
    xAxis.step = 1, xAxis.decimals = 0, xAxis.lo = std::floor(xAxis.lo), xAxis.hi = std::ceil(xAxis.hi);
  out += "<g font-size=\"12\" text-anchor=\"middle\">\n";
  for (int k = 0; k <= xAxis.ticks(); ++k) {
    double v = xAxis.tick(k), x = xPixel(x0, x1, v * c.xScale);
    // The axis reaches past the data, but the plot ends with it: for 0 to 10 the ticks run from
    // -2.5 to 12.5 and the outer two are skipped. The half pixel keeps ticks on the edge despite
    // rounding.
    if (x < kLeft - 0.5 || x > kLeft + kPlotWidth + 0.5) continue;
    out += "<line x1=\"" + fixed(x, 1) + "\" y1=\"" + fixed(kTop + kPlotHeight, 1) + "\" x2=\"" +
           fixed(x, 1) + "\" y2=\"" + fixed(kTop + kPlotHeight + 5, 1) + "\" stroke=\"#444\"/><text x=\"" +
           fixed(x, 1) + "\" y=\"" + fixed(kTop + kPlotHeight + 20, 1) + "\">" + fixed(v, xAxis.decimals) +
           "</text>\n";
  }
  out += "<text x=\"" + fixed(kLeft + kPlotWidth / 2, 1) + "\" y=\"" + fixed(kHeight - 16, 1) + "\">" +
         escaped(c.xLabel) + "</text>\n</g>\n";
  // Drawn before the series, so the curves lie on top.
  for (double m : c.marks) {
    double x = xPixel(x0, x1, m);
    out += "<line class=\"mark\" x1=\"" + fixed(x, 1) + "\" y1=\"" + fixed(kTop, 1) + "\" x2=\"" +
           fixed(x, 1) + "\" y2=\"" + fixed(kTop + kPlotHeight, 1) +
           "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
  }
  drawAxis(out, left, c.left, false);
  drawSeries(out, c, c.left, left, x0, x1);
  if (hasRight) {
    drawAxis(out, right, c.right, true);
    drawSeries(out, c, c.right, right, x0, x1);
  }
  // The legend, above the plot's right corner.
  std::vector<std::pair<std::string, std::string>> entries{{c.left.label, c.left.colour}};
  if (hasRight) entries.emplace_back(c.right.label, c.right.colour);
  // The colour also tells the loop below which entry gets a dashed line.
  if (!c.marks.empty()) entries.emplace_back("step change", "#999");
  double lx = kLeft + kPlotWidth - 200.0 * static_cast<double>(entries.size());
  out += "<g class=\"legend\" font-size=\"12\">\n";
  for (const auto& e : entries) {
    out += "<line x1=\"" + fixed(lx, 1) + "\" y1=\"44\" x2=\"" + fixed(lx + 24, 1) +
           "\" y2=\"44\" stroke=\"" + e.second + "\" stroke-width=\"2\"" +
           (e.second == "#999" ? " stroke-dasharray=\"4 3\"" : "") + "/><text x=\"" + fixed(lx + 30, 1) +
           "\" y=\"48\">" + escaped(e.first) + "</text>\n";
    lx += 200;
  }
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace kt5810run
