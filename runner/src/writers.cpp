#include "writers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace kt5810run {

LineFile::~LineFile() {
  close();
}

bool LineFile::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "w");
  ok_ = file_ != nullptr;
  return ok_;
}

bool LineFile::write(const char* data, size_t size) {
  if (file_ == nullptr) return false;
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
    "Surface Temperature T7 / degC,Surface Temperature T8 / degC,Operation Status / 1,Alarm Status / 1\n";

namespace {

// Appends a number in the C locale's form whatever locale the host program has set.
char* put(char* at, char* end, double value, int decimals) {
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
  at = put(at, end, row.alarmStatus);
  *at++ = '\n';
  return static_cast<size_t>(at - out);
}

bool BdfWriter::open(const std::string& path) {
  rows_ = 0;
  return file_.open(path) && file_.write(kBdfHeader, std::strlen(kBdfHeader));
}

bool BdfWriter::write(const Row& row) {
  char line[kRowCapacity];
  size_t n = formatRow(row, line);
  ++rows_;
  return file_.write(line, n);
}

std::string isoTime(double unixSeconds) {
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
