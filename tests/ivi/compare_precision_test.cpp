// Comparison with precision gives, for every pair, what rounding both values through "%.*e" and reading
// them back gives: checked against that formatting on pairs built to sit on and around rounding ties,
// decade boundaries, zero, the subnormal range and the limits of a double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ivi.h"

namespace {

int formattedOrder(ViInt32 digits, double a, double b) {
  if (digits > 0 && digits < 17 && std::isfinite(a) && std::isfinite(b)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", static_cast<int>(digits - 1), a);
    a = std::strtod(text, nullptr);
    std::snprintf(text, sizeof text, "%.*e", static_cast<int>(digits - 1), b);
    b = std::strtod(text, nullptr);
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The values next to x: a few doubles either side.
void addNeighbours(std::vector<double>* values, double x) {
  double below = x, above = x;
  values->push_back(x);
  for (int i = 0; i < 3; ++i) {
    below = std::nextafter(below, -INFINITY);
    above = std::nextafter(above, INFINITY);
    values->push_back(below);
    values->push_back(above);
  }
}

void expectSameAsFormatting(ViInt32 digits, double a, double b) {
  ViInt32 result = 99;
  ASSERT_EQ(Ivi_CompareWithPrecision(digits, a, b, &result), VI_SUCCESS);
  ASSERT_EQ(result, formattedOrder(digits, a, b)) << "digits " << digits << ", " << a << " vs " << b;
}

TEST(CompareWithPrecisionAgainstFormatting, TiesAndDecadeBoundaries) {
  // Ties of digits significant digits (x.5 in the first dropped digit), powers of ten, and their
  // neighbours, compared with each other and with values one step of the kept digits away.
  for (ViInt32 digits = 1; digits <= 17; ++digits) {
    std::vector<double> values;
    for (int exponent = -30; exponent <= 30; exponent += 3) {
      const double scale = std::pow(10.0, exponent);
      addNeighbours(&values, scale);
      addNeighbours(&values, 2.5 * scale);
      addNeighbours(&values, 1.25 * scale);
      addNeighbours(&values, (std::pow(10.0, digits) - 0.5) * scale / std::pow(10.0, digits - 1));
      addNeighbours(&values, (1.0 + 0.5 / std::pow(10.0, digits - 1)) * scale);
    }
    for (double exact : {0.5, 0.125, 1234.5, 0.4999995, 0.499999, 4.2, 4.2000001, 1e-310, DBL_MIN, DBL_MAX}) {
      addNeighbours(&values, exact);
    }
    values.push_back(0.0);
    values.push_back(-0.0);
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) values.push_back(-values[i]);
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t j = i; j < values.size() && j < i + 24; ++j) {
        expectSameAsFormatting(digits, values[i], values[j]);
        expectSameAsFormatting(digits, values[j], values[i]);
      }
    }
  }
}

TEST(CompareWithPrecisionAgainstFormatting, RandomPairsCloseToEachOther) {
  // Pairs whose relative distance is spread around one unit of the last kept digit, where rounding
  // decides the result, and random bit patterns anywhere in the range of a double.
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_int_distribution<int> digitCount(1, 16);
  std::uniform_real_distribution<double> spread(-3.0, 3.0);
  for (int i = 0; i < 200000; ++i) {
    const ViInt32 digits = digitCount(random);
    const double a = mantissa(random) * std::pow(10.0, exponent(random)) * (i % 2 ? -1.0 : 1.0);
    const double b = a * (1.0 + spread(random) * std::pow(10.0, -digits));
    expectSameAsFormatting(digits, a, b);
    double x = 0, y = 0;
    const uint64_t bitsX = random(), bitsY = bitsX ^ (random() >> (i % 64));
    std::memcpy(&x, &bitsX, sizeof x);
    std::memcpy(&y, &bitsY, sizeof y);
    if (!std::isnan(x) && !std::isnan(y)) expectSameAsFormatting(digits, x, y);
  }
}

}  // namespace
