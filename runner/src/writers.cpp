/*
 * Writes the table of a run to disk and reads its rows back. BdfWriter formats a Row into one line
 * and hands it to a LineFile, which flushes after each write; openAt continues an existing table.
 * The column order is held in kBdfHeader, formatRow and setField, which must agree, and parseRow
 * depends on it through setField. Table numbers go through to_chars and from_chars, so the
 * program's locale does not affect them. isoTime and jsonString make text for timestamps and JSON.
 */
#include "writers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

namespace kt5810run {

LineFile::~LineFile() {
  close();
}

bool LineFile::open(const std::string& path) {
  // Lets one object be opened again: the old handle would leak if it were replaced while open.
  close();
  file_ = std::fopen(path.c_str(), "w");
  ok_ = file_ != nullptr;
  return ok_;
}

bool LineFile::openAt(const std::string& path, long size) {
  close();
  // truncate fails when the file does not exist, so this cannot start a new table. size must not
  // exceed the file's length, as truncate would then pad the file with zero bytes.
  if (::truncate(path.c_str(), size) != 0) return ok_ = false;
  file_ = std::fopen(path.c_str(), "a");
  ok_ = file_ != nullptr;
  return ok_;
}

long LineFile::size() const {
  return file_ != nullptr ? std::ftell(file_) : 0;
}

bool LineFile::write(const char* data, size_t size) {
  if (file_ == nullptr) return false;
  // A failure sticks: once ok_ is false nothing more is written until the file is opened again, so
  // no row is appended to one that may be cut short.
  ok_ = ok_ && std::fwrite(data, 1, size, file_) == size && std::fflush(file_) == 0;
  return ok_;
}

void LineFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

const char* const kBdfHeader =
    "Test Time / s,Unix Time / s,Voltage / V,Current / A,Cycle Count / 1,Step Count / 1,Step Index / 1,"
    "Step Time / s,Charging Capacity / Ah,Discharging Capacity / Ah,Step Capacity / Ah,Net Capacity / Ah,"
    "Charging Energy / Wh,Discharging Energy / Wh,Step Energy / Wh,Power / W,Internal Resistance / Ohm,"
    "Surface Temperature T1 / degC,Surface Temperature T2 / degC,Surface Temperature T3 / degC,"
    "Surface Temperature T4 / degC,Surface Temperature T5 / degC,Surface Temperature T6 / degC,"
    "Surface Temperature T7 / degC,Surface Temperature T8 / degC,Operation Status / 1,Alarm Status / 1,Gap / "
    "1\n";

namespace {

// Appends a number in the C locale's form whatever locale the host program has set.
char* put(char* at, char* end, double value, int decimals) {
  // NaN and infinity would print as words that are not plain numbers, so they become 0. The next
  // check does the same for tiny values: with 3 decimals, -0.0004 is within 0.0005 of zero and
  // prints as 0.000.
  if (!std::isfinite(value)) value = 0;
  // -0.000 reads as a sign change to some readers: print zero plainly.
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  auto r = std::to_chars(at, end, value, std::chars_format::fixed, decimals);
  return r.ptr;
}

char* put(char* at, char* end, long value) {
  return std::to_chars(at, end, value).ptr;
}

}  // namespace

void setField(Row& r, size_t i, double v) {
  // The nullptr entries hold places 4 to 6, the whole-number columns, so that an index here equals
  // the column number. Index 5 falls through to whole[1], stepCount, and 20 sets temperature[3].
  // An index of 28 or more matches no branch, which readTable relies on for unknown labels.
  double* reals[] = {
      &r.testTime,     &r.unixTime,    &r.voltage,        &r.current,           nullptr,
      nullptr,         nullptr,        &r.stepTime,       &r.chargingCapacity,  &r.dischargingCapacity,
      &r.stepCapacity, &r.netCapacity, &r.chargingEnergy, &r.dischargingEnergy, &r.stepEnergy,
      &r.power,        &r.resistance};
  long* whole[] = {&r.cycleCount, &r.stepCount, &r.stepIndex};
  if (i < 17 && reals[i] != nullptr)
    *reals[i] = v;
  else if (i >= 4 && i < 7)
    *whole[i - 4] = static_cast<long>(std::lround(v));
  else if (i >= 17 && i < 25)
    r.temperature[i - 17] = v;
  else if (i == 25)
    r.operationStatus = std::lround(v);
  else if (i == 26)
    r.alarmStatus = std::lround(v);
  else if (i == 27)
    r.gap = std::lround(v);
}

// Stricter than readTable: a field that is empty or not a number fails the line. 27 columns are
// enough, so a row without the last one, Gap, is accepted and its gap stays 0.
bool parseRow(const std::string& line, Row& row) {
  row = Row{};
  size_t column = 0, start = 0;
  while (start <= line.size()) {
    size_t end = line.find(',', start);
    if (end == std::string::npos) end = line.size();
    double v = 0;
    if (std::from_chars(line.data() + start, line.data() + end, v).ec != std::errc()) return false;
    setField(row, column++, v);
    start = end + 1;
  }
  return column >= 27;
}

// Writes no terminating zero, so a caller must use the returned length.
size_t formatRow(const Row& row, char* out) {
  char* end = out + kRowCapacity - 1;
  char* at = out;
  auto sep = [&]() { *at++ = ','; };
  at = put(at, end, row.testTime, 3), sep();
  at = put(at, end, row.unixTime, 3), sep();
  at = put(at, end, row.voltage, 4), sep();
  at = put(at, end, row.current, 4), sep();
  at = put(at, end, row.cycleCount), sep();
  at = put(at, end, row.stepCount), sep();
  at = put(at, end, row.stepIndex), sep();
  at = put(at, end, row.stepTime, 3), sep();
  for (double v : {row.chargingCapacity, row.dischargingCapacity, row.stepCapacity, row.netCapacity,
                   row.chargingEnergy, row.dischargingEnergy, row.stepEnergy})
    at = put(at, end, v, 6), sep();
  at = put(at, end, row.power, 4), sep();
  at = put(at, end, row.resistance, 5), sep();
  for (double t : row.temperature) at = put(at, end, t, 2), sep();
  at = put(at, end, row.operationStatus), sep();
  at = put(at, end, row.alarmStatus), sep();
  at = put(at, end, row.gap);
  *at++ = '\n';
  return static_cast<size_t>(at - out);
}

bool BdfWriter::open(const std::string& path) {
  rows_ = 0;
  return file_.open(path) && file_.write(kBdfHeader, std::strlen(kBdfHeader));
}

bool BdfWriter::openAt(const std::string& path, long size, long rows) {
  rows_ = rows;
  return file_.openAt(path, size);
}

// The line must already end in a line feed, as formatRow leaves it; none is added here.
bool BdfWriter::writeLine(const char* line, size_t n) {
  ++rows_;
  return file_.write(line, n);
}

bool BdfWriter::write(const Row& row) {
  char line[kRowCapacity];
  size_t n = formatRow(row, line);
  ++rows_;
  return file_.write(line, n);
}

std::string isoTime(double unixSeconds) {
  // floor, unlike a plain cast, also works before 1970: -0.25 gives second -1 and 750 ms, which
  // prints as 23:59:59.750.
  std::time_t whole = static_cast<std::time_t>(std::floor(unixSeconds));
  int millis = static_cast<int>((unixSeconds - std::floor(unixSeconds)) * 1000);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, millis);
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // With a signed char, bytes from 0x80 up would be negative and pass for control characters. As
  // unsigned they are copied unchanged, which keeps UTF-8 text whole.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace kt5810run
