/*
 * Reads a drive cycle's text into a table and finds the row in force at a given step time.
 * readDriveText cuts the text into lines and feeds a DriveReader, whose calls must come in the
 * order header(), row() for each data line, finish(): the header sets the quantity whose range
 * row() checks, and finish() shifts the times and sums the net. Refusals travel as strings, empty
 * meaning none, and the first one ends the reading. Rows go straight into the caller's table,
 * which must start empty and may be left partly filled after a refusal.
 */
#include "drive_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "number_text.h"

namespace kt5810run {

namespace {

// The names a column is accepted under, compared without case and blanks around them: ours, PyBaMM's and
// the Battery Data Format's.
struct ColumnName {
  // Must be in lower case: columnOf lowers only the header's field, so a capital here would never
  // match.
  const char* name;
  SetPoint quantity;  // None: the time
  bool pybamm;
};
constexpr ColumnName kColumnNames[] = {
    {"time", SetPoint::None, false},           {"time [s]", SetPoint::None, true},
    {"time / s", SetPoint::None, false},       {"test time / s", SetPoint::None, false},
    {"current", SetPoint::Current, false},     {"current [a]", SetPoint::Current, true},
    {"current / a", SetPoint::Current, false}, {"power", SetPoint::Power, false},
    {"power [w]", SetPoint::Power, true},      {"power / w", SetPoint::Power, false},
};

// Blanks include the carriage return, so lines ending in CR LF read like those ending in LF. Text
// of blanks alone gives an empty string.
std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r"), last = s.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// A header field without its blanks and the quotes a spreadsheet puts around it, in lower case.
std::string columnKey(const std::string& field) {
  std::string s = trimmed(field);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trimmed(s.substr(1, s.size() - 2));
  // The cast matters for bytes above 127: where char is signed they would be negative, which
  // tolower does not accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const ColumnName* columnOf(const std::string& field) {
  const std::string key = columnKey(field);
  for (const ColumnName& c : kColumnNames)
    if (key == c.name) return &c;
  return nullptr;
}

const char* valueName(SetPoint quantity) {
  return quantity == SetPoint::Power ? "power" : "current";
}

const char* valueUnit(SetPoint quantity) {
  return quantity == SetPoint::Power ? "W" : "A";
}

// The whole field must be one finite number: "1.5x" fails on the end test, and "inf" and "nan",
// which from_chars reads, fail on isfinite. A leading plus is skipped because from_chars does not
// take one. The value may be overwritten even when the result is false.
bool toNumber(const std::string& field, double& value) {
  const std::string s = trimmed(field);
  const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(value);
}

constexpr const char* kHeaderExpected =
    "expected a header naming the columns time,current or time,power (or as PyBaMM's Time [s],Current [A] or "
    "the Battery Data Format's Test Time / s,Current / A)";

// Text of a line as a refusal shows it: at most 60 characters.
std::string shown(const std::string& line) {
  return line.size() > 60 ? line.substr(0, 57) + "..." : line;
}

}  // namespace

// A row holds from its time until the next row's, so this takes the last row not later than
// stepTime; with times 0, 1, 2, a step time of 1.5 gives row 1. The 1e-9 lets a time a rounding
// error short of 1 count as 1. Times before the first row give 0, times past the end the last row.
size_t DriveTable::rowAt(double stepTime) const {
  auto after = std::upper_bound(time.begin(), time.end(), stepTime + 1e-9);
  return after == time.begin() ? 0 : static_cast<size_t>(after - time.begin()) - 1;
}

std::string DriveReader::header(const std::string& time, const std::string& value) {
  const ColumnName* t = columnOf(time);
  const ColumnName* v = columnOf(value);
  // The order is fixed: "current,time" is refused, since the first name must be a time and the
  // second must not.
  if (t == nullptr || v == nullptr || t->quantity != SetPoint::None || v->quantity == SetPoint::None)
    return std::string(kHeaderExpected) + ", found '" + shown(trimmed(time) + "," + trimmed(value)) + "'";
  table_.quantity = v->quantity;
  table_.pybammHeader = t->pybamm || v->pybamm;
  return "";
}

std::string DriveReader::row(double time, double value, int line) {
  const bool power = table_.quantity == SetPoint::Power;
  // Written as a negation so that a NaN time is refused as well as an equal or earlier one.
  if (!table_.time.empty() && !(time > table_.time.back()))
    return "expected times strictly rising, found " + number(time) + " s after " +
           number(table_.time.back()) + " s";
  if (std::string e = outOfRange(power ? Range::PowerEnd : Range::CurrentEnd, std::fabs(value),
                                 std::string("the magnitude of a ") + valueName(table_.quantity));
      !e.empty())
    return e;
  // Measured from the first row, because times are not shifted to start at 0 until finish().
  if (!table_.time.empty())
    if (std::string e = outOfRange(Range::Duration, time - table_.time.front(), "a drive cycle's length");
        !e.empty())
      return e;
  // The first row is taken even at 0, so a table of zeros still has a peak line. Equal magnitudes
  // keep the earlier line: 3, -5, 5 gives a peak of 5 at the line of -5.
  if (std::fabs(value) > table_.peak || table_.time.empty()) {
    table_.peak = std::fabs(value);
    table_.peakLine = line;
  }
  table_.time.push_back(time);
  table_.value.push_back(value);
  return "";
}

std::string DriveReader::finish() {
  if (table_.time.size() < 2)
    return std::string("expected at least two rows of time and ") + valueName(table_.quantity) +
           ": the step ends at the last row's time";
  // A copy, since the loop sets the first time to 0; times 10, 12, 15 become 0, 2, 5.
  const double first = table_.time.front();
  for (double& t : table_.time) t -= first;
  // Each value holds until the next row, so the last value adds nothing. Times 0, 10, 20 with
  // currents 2, -1, 5 give 20 - 10 = 10 ampere seconds.
  for (size_t i = 0; i + 1 < table_.time.size(); ++i)
    table_.net += table_.value[i] * (table_.time[i + 1] - table_.time[i]);
  return "";
}

std::string readDriveText(const std::string& text, DriveTable& table) {
  DriveReader reader(table);
  bool headed = false;
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    const std::string line = trimmed(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
    // Counted before blank and comment lines are skipped, so the number in a refusal is the line's
    // place in the file.
    ++n;
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find(',');
    const bool two = comma != std::string::npos && line.find(',', comma + 1) == std::string::npos;
    const std::string first = two ? line.substr(0, comma) : line, second = two ? line.substr(comma + 1) : "";
    std::string e;
    double time = 0, value = 0;
    if (!headed) {
      e = two ? reader.header(first, second) : std::string(kHeaderExpected) + ", found '" + shown(line) + "'";
      headed = true;
    } else if (!two || !toNumber(first, time) || !toNumber(second, value)) {
      e = std::string("expected two numbers, the time (s) and the ") + valueName(table.quantity) + " (" +
          valueUnit(table.quantity) + "), found '" + shown(line) + "'";
    } else {
      e = reader.row(time, value, n);
    }
    if (!e.empty()) return std::to_string(n) + ": " + e;
  }
  if (!headed) return std::to_string(std::max(n, 1)) + ": " + kHeaderExpected + ", found the end of the file";
  if (std::string e = reader.finish(); !e.empty()) return std::to_string(n) + ": " + e;
  return "";
}

}  // namespace kt5810run
