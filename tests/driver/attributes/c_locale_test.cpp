// The driver's locale-free number text: the fixed-point formatting of the write paths gives exactly what
// printf gives in the C locale (digits and rounding), and the formatted texts of the frame keep a decimal
// point under a comma-decimal program locale without changing that locale.
#include <gtest/gtest.h>

#include <locale.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/c_locale.h"
#include "core/frame.h"

namespace kt5810::core {
namespace {

// printf's "%.*f" in a C locale object of the test's own, the reference the driver must match.
std::string PrintfFixed(double value, int precision) {
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(c);
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", precision, value);
  uselocale(previous);
  freelocale(c);
  return text;
}

std::string Fixed(double value, int precision) {
  char text[400];
  char* end = formatFixed(text, text + sizeof text, value, precision);
  return end == nullptr ? "<does not fit>" : std::string(text, end);
}

TEST(cLocale, FixedTextIsPrintfsInTheCLocale) {
  const double values[] = {0.0,     -0.0,     2.5,     0.5,      1.5,     3.5,
                           -2.5,    0.0005,   1.0005,
                           2.0625,  // an exact tie at three decimals
                           -0.0004, -0.0005,  0.9995,  12.34,    1234.56, 58.6,
                           65535.0, 1699.996, 1e21,    1e22,     1e25,    123456789012345678.0,
                           1e300,   -1e308,   DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324,
                           0.1,     0.2,      0.3};
  for (double value : values) {
    for (int precision : {0, 3}) {
      EXPECT_EQ(PrintfFixed(value, precision), Fixed(value, precision)) << value << " %." << precision << "f";
    }
  }
  EXPECT_EQ("2.500", Fixed(2.5, 3));
  EXPECT_EQ("2", Fixed(2.5, 0));
  EXPECT_EQ("-0.000", Fixed(-0.0004, 3));
}

// Doubles drawn over the whole range by their bits, and decimal readings of an instrument's size.
TEST(cLocale, FixedTextIsPrintfsForDrawnValues) {
  std::mt19937_64 draw(5810);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = draw();
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(PrintfFixed(value, 3), Fixed(value, 3)) << value;
    ASSERT_EQ(PrintfFixed(value, 0), Fixed(value, 0)) << value;
  }
  std::uniform_int_distribution<int64_t> reading(-2000000000, 2000000000);
  for (int i = 0; i < 100000; ++i) {
    const double value = static_cast<double>(reading(draw)) / 100000.0;
    ASSERT_EQ(PrintfFixed(value, 3), Fixed(value, 3)) << value;
  }
}

TEST(cLocale, FixedTextThatDoesNotFitIsRefused) {
  char text[8];
  EXPECT_EQ(nullptr, formatFixed(text, text + 5, 12.5, 3));  // "12.500" needs 6
  char* end = formatFixed(text, text + 6, 12.5, 3);
  ASSERT_NE(nullptr, end);
  EXPECT_EQ("12.500", std::string(text, end));
}

// A program that sets a comma-decimal locale: the frame's texts keep the point, the scope gives the
// thread its locale back, and the program's locale is what it set.
TEST(cLocale, FormattedTextsIgnoreTheProgramsLocale) {
  const std::string before = setlocale(LC_ALL, nullptr);
  ASSERT_NE(nullptr, setlocale(LC_ALL, "de_DE.UTF-8")) << "this machine has no de_DE.UTF-8 (locale-gen it)";
  char text[64];
  const size_t length = formatBounded(text, sizeof text, "SOUR:CURR %.3f, %3.2f", 2.5, 12.2);
  EXPECT_EQ("SOUR:CURR 2.500, 12.20", std::string(text, length));
  {
    const CLocaleScope scope;
    EXPECT_STREQ(".", localeconv()->decimal_point);
  }
  EXPECT_STREQ(",", localeconv()->decimal_point);
  EXPECT_STREQ("de_DE.UTF-8", setlocale(LC_NUMERIC, nullptr));
  setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace kt5810::core
