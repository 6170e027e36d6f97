#include "writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "run_folder.h"

namespace kt5810run {

LineFile::~LineFile() {
  close();
}

bool LineFile::fail() {
  error_ = errno;
  ok_ = false;
  return false;
}

bool LineFile::create(const std::string& path) {
  close();
  path_ = path;
  ok_ = true;
  size_ = 0;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd_ >= 0 || fail();
}

bool LineFile::open(const std::string& path) {
  // Removing the name first: a link planted there is replaced, never followed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    close();
    path_ = path;
    return fail();
  }
  return create(path);
}

bool LineFile::openAt(const std::string& path, long size) {
  close();
  path_ = path;
  ok_ = true;
  size_ = size;
  fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return fail();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail();
  if (!S_ISREG(info.st_mode)) {
    errno = ENXIO;
    return fail();
  }
  return ::ftruncate(fd_, size) == 0 || fail();
}

bool LineFile::write(const char* data, size_t size) {
  if (!ok()) return false;
  if (!writeAll(fd_, data, size, size_)) {
    fail();
    // The part of the line that went through is cut off again (shrinking needs no space).
    if (::ftruncate(fd_, size_) != 0) {
    }
    return false;
  }
  size_ += static_cast<long>(size);
  return true;
}

std::string LineFile::failure() const {
  return "cannot write " + path_ + ": " + errorText(error_);
}

void LineFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  return file_.create(path) && file_.write(kBdfHeader, std::strlen(kBdfHeader));
}

bool BdfWriter::openAt(const std::string& path, long size, long rows) {
  rows_ = rows;
  return file_.openAt(path, size);
}

bool BdfWriter::writeLine(const char* line, size_t n) {
  if (!file_.write(line, n)) return false;
  ++rows_;
  return true;
}

bool BdfWriter::write(const Row& row) {
  char line[kRowCapacity];
  return writeLine(line, formatRow(row, line));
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
