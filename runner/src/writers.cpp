/*
 * Writes files a line at a time, cutting off a line that fails partway, and turns logged rows into
 * comma-separated table lines and back. One column table drives the header, the formatting, the
 * parsing and the label lookup, so the order of its entries is the layout of the file. A row goes
 * through formatRow() into a stack buffer, then through BdfWriter to LineFile, which hands its own
 * byte count to writeAll() along with the data. LineFile has to be opened before a write, and once
 * it has failed it refuses writes until it is opened again.
 */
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
#include <vector>

#include "run_folder.h"

namespace kt5810run {

LineFile::~LineFile() {
  close();
}

// Takes errno as it stands, so it belongs right after the call that failed. It returns false so
// that callers can end with "|| fail()". The descriptor stays as it is: ok() turns false while
// isOpen() may still be true.
bool LineFile::fail() {
  error_ = errno;
  ok_ = false;
  return false;
}

// Clears the state of an earlier file first, so one object can serve several files in turn. O_EXCL
// makes an existing name an error instead of overwriting it, and O_CLOEXEC keeps the descriptor
// out of programs the process starts.
bool LineFile::create(const std::string& path) {
  close();
  path_ = path;
  ok_ = true;
  size_ = 0;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd_ >= 0 || fail();
}

// A missing name (ENOENT) is the normal case for a new file and not a failure. After the unlink,
// create() still opens with O_EXCL, so a name that reappears in between is refused.
bool LineFile::open(const std::string& path) {
  // Removing the name first: a link planted there is replaced, never followed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    close();
    path_ = path;
    return fail();
  }
  return create(path);
}

// Has no O_CREAT, so a file that is gone is an error and not a new, empty table. There is no seek
// either: size_ starts at size, and write() passes it on as the place reached. size should not
// exceed the file's length, because ftruncate would pad a shorter file with zero bytes.
bool LineFile::openAt(const std::string& path, long size) {
  close();
  path_ = path;
  ok_ = true;
  size_ = size;
  // O_NONBLOCK matters for a FIFO: without it, opening one that has no reader would hang here
  // before the type check below is reached.
  fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return fail();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail();
  if (!S_ISREG(info.st_mode)) {
    // fstat succeeded, so errno says nothing useful; it is set by hand to give fail() a reason to
    // record.
    errno = ENXIO;
    return fail();
  }
  return ::ftruncate(fd_, size) == 0 || fail();
}

bool LineFile::write(const char* data, size_t size) {
  if (!ok()) return false;
  if (!writeAll(fd_, data, size, size_)) {
    // fail() runs before the cut because ftruncate may set errno itself, and failure() is to
    // report why the write failed. size_ has not moved yet, so it still marks the end of the last
    // whole line.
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

// Setting fd_ to -1 makes a second call harmless, which the destructor and the opening methods
// rely on. path_, size_ and error_ are kept, so size() and failure() still answer after closing.
void LineFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

constexpr int kWhole = -1;  // decimals of a whole-number column

}  // namespace

// clang-format off
const BdfColumn kBdfColumns[kBdfColumnCount] = {
    {"Test Time / s",                   &Row::testTime,            nullptr,              -1, 3, nullptr},
    {"Unix Time / s",                   &Row::unixTime,            nullptr,              -1, 3, nullptr},
    {"Voltage / V",                     &Row::voltage,             nullptr,              -1, 4, nullptr},
    {"Current / A",                     &Row::current,             nullptr,              -1, 4, nullptr},
    {"Cycle Count / 1",                 nullptr,                   &Row::cycleCount,      -1, kWhole, nullptr},
    {"Step Count / 1",                  nullptr,                   &Row::stepCount,       -1, kWhole, nullptr},
    {"Step ID",                         nullptr,                   &Row::stepIndex,       -1, kWhole, nullptr},
    {"Step Time / s",                   &Row::stepTime,            nullptr,              -1, 3, nullptr},
    {"Charging Capacity / Ah",          &Row::chargingCapacity,    nullptr,              -1, 6, nullptr},
    {"Discharging Capacity / Ah",       &Row::dischargingCapacity, nullptr,              -1, 6, nullptr},
    {"Step Net Capacity / Ah",          &Row::stepCapacity,        nullptr,              -1, 6, nullptr},
    {"Net Capacity / Ah",               &Row::netCapacity,         nullptr,              -1, 6, nullptr},
    {"Charging Energy / Wh",            &Row::chargingEnergy,      nullptr,              -1, 6, nullptr},
    {"Discharging Energy / Wh",         &Row::dischargingEnergy,   nullptr,              -1, 6, nullptr},
    {"Step Net Energy / Wh",            &Row::stepEnergy,          nullptr,              -1, 6, nullptr},
    {"Power / W",                       &Row::power,               nullptr,              -1, 4, nullptr},
    {"DC Internal Resistance / ohm",    &Row::resistance,          nullptr,              -1, 5, nullptr},
    {"Temperature T1 / degC",           nullptr,                   nullptr,               0, 2, nullptr},
    {"Temperature T2 / degC",           nullptr,                   nullptr,               1, 2, nullptr},
    {"Temperature T3 / degC",           nullptr,                   nullptr,               2, 2, nullptr},
    {"Temperature T4 / degC",           nullptr,                   nullptr,               3, 2, nullptr},
    {"Temperature T5 / degC",           nullptr,                   nullptr,               4, 2, nullptr},
    {"Temperature T6 / degC",           nullptr,                   nullptr,               5, 2, "the channel's temperature input 6 (the format has terms for inputs 1 to 5 only)"},
    {"Temperature T7 / degC",           nullptr,                   nullptr,               6, 2, "the channel's temperature input 7 (the format has terms for inputs 1 to 5 only)"},
    {"Temperature T8 / degC",           nullptr,                   nullptr,               7, 2, "the channel's temperature input 8 (the format has terms for inputs 1 to 5 only)"},
    {"Operation Status / 1",            nullptr,                   &Row::operationStatus, -1, kWhole, "the channel's operation status register as the instrument reports it"},
    {"Alarm Status / 1",                nullptr,                   &Row::alarmStatus,     -1, kWhole, "the channel's alarm status register as the instrument reports it"},
    {"Gap / 1",                         nullptr,                   &Row::gap,             -1, kWhole, "1 on the first row after the host was away (a resumed run), else 0"},
};
// clang-format on

const std::string& bdfHeader() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference. The empty test puts a comma before each label but the first.
  static const std::string header = [] {
    std::string out;
    for (const BdfColumn& c : kBdfColumns) out += std::string(out.empty() ? "" : ",") + c.label;
    return out + "\n";
  }();
  return header;
}

// The labels tables of older versions were written with, and the column each is now: a step number under
// the name of a within-step counter, signed step totals under the names of unsigned ones, the resistance's
// unit in capitals and the temperatures' spelling the format no longer reads.
// clang-format off
const LegacyLabel kLegacyLabels[kLegacyLabelCount] = {
    {"Step Index / 1",                "Step ID"},
    {"Step Capacity / Ah",            "Step Net Capacity / Ah"},
    {"Step Energy / Wh",              "Step Net Energy / Wh"},
    {"Internal Resistance / Ohm",     "DC Internal Resistance / ohm"},
    {"Surface Temperature T1 / degC", "Temperature T1 / degC"},
    {"Surface Temperature T2 / degC", "Temperature T2 / degC"},
    {"Surface Temperature T3 / degC", "Temperature T3 / degC"},
    {"Surface Temperature T4 / degC", "Temperature T4 / degC"},
    {"Surface Temperature T5 / degC", "Temperature T5 / degC"},
    {"Surface Temperature T6 / degC", "Temperature T6 / degC"},
    {"Surface Temperature T7 / degC", "Temperature T7 / degC"},
    {"Surface Temperature T8 / degC", "Temperature T8 / degC"},
};
// clang-format on

const std::string& olderBdfHeader() {
  static const std::string header = [] {
    std::string out;
    for (const BdfColumn& c : kBdfColumns) {
      // A column without an entry in kLegacyLabels keeps today's label; "Step ID", for one,
      // becomes "Step Index / 1".
      const char* label = c.label;
      for (const LegacyLabel& l : kLegacyLabels)
        if (std::strcmp(l.now, c.label) == 0) label = l.old;
      out += std::string(out.empty() ? "" : ",") + label;
    }
    return out + "\n";
  }();
  return header;
}

// The match is exact, including case and unit. The pointer leads into the static table, so it
// stays valid and is not to be freed.
const BdfColumn* findColumn(const std::string& label) {
  for (const BdfColumn& c : kBdfColumns)
    if (label == c.label) return &c;
  return nullptr;
}

const BdfColumn* findColumnOrLegacy(const std::string& label) {
  if (const BdfColumn* c = findColumn(label)) return c;
  for (const LegacyLabel& l : kLegacyLabels)
    if (label == l.old) return findColumn(l.now);
  return nullptr;
}

void setColumn(Row& r, const BdfColumn& c, double v) {
  // The order of the tests matters: sensor is a usable index only where both member pointers are
  // null, and it is -1 in the other entries.
  if (c.real != nullptr)
    r.*c.real = v;
  else if (c.whole != nullptr)
    r.*c.whole = std::lround(v);
  else
    r.temperature[c.sensor] = v;
}

namespace {

// Half of the last written digit's unit, by decimals: a table, not pow(), which would cost more than the
// number's formatting.
constexpr double kHalfUnit[] = {0.5, 0.05, 0.005, 5e-4, 5e-5, 5e-6, 5e-7, 5e-8, 5e-9, 5e-10};

// Appends a number in the C locale's form whatever locale the host program has set.
char* put(char* at, char* end, double value, int decimals) {
  // NaN and infinity are written as zero, so the field still holds a plain number. With 3 decimals
  // the next test compares with 0.0005: -0.0004 becomes 0.000, while -0.0006 stays and is written
  // as -0.001.
  if (!std::isfinite(value)) value = 0;
  // -0.000 reads as a sign change to some readers: print zero plainly.
  if (std::fabs(value) < kHalfUnit[decimals]) value = 0;
  auto r = std::to_chars(at, end, value, std::chars_format::fixed, decimals);
  return r.ptr;
}

char* put(char* at, char* end, const Row& row, const BdfColumn& c) {
  // Whole columns have to leave here: their decimals is kWhole (-1), which is no valid index into
  // kHalfUnit.
  if (c.whole != nullptr) return std::to_chars(at, end, row.*c.whole).ptr;
  return put(at, end, c.real != nullptr ? row.*c.real : row.temperature[c.sensor], c.decimals);
}

}  // namespace

// Matches fields to kBdfColumns by position, without looking at a header, so reordering that table
// would misread files already written. On false the row may be partly filled.
bool parseRow(const std::string& line, Row& row) {
  // Starting from defaults gives gap the value 0 when an older line ends before that column.
  row = Row{};
  size_t column = 0, start = 0;
  // The test is <= so that an empty field after a last comma is visited too; it holds no number
  // and fails the line, as does an empty line. For "1.5,2" (5 characters) start goes 0, 4, 6 and
  // the loop ends.
  while (start <= line.size()) {
    size_t end = line.find(',', start);
    if (end == std::string::npos) end = line.size();
    double v = 0;
    if (std::from_chars(line.data() + start, line.data() + end, v).ec != std::errc()) return false;
    // Fields past the known columns must still be numbers, but their values are dropped.
    if (column < kBdfColumnCount) setColumn(row, kBdfColumns[column], v);
    ++column;
    start = end + 1;
  }
  return column >= kBdfColumnCount - 1;
}

size_t formatRow(const Row& row, char* out) {
  // Holds back one byte, so that a number ending right at the limit still has room for its
  // separator.
  char* end = out + kRowCapacity - 1;
  char* at = out;
  for (const BdfColumn& c : kBdfColumns) {
    at = put(at, end, row, c);
    *at++ = ',';
  }
  // The comma after the last column becomes the line feed. No terminating zero is written, so
  // callers need the returned length.
  at[-1] = '\n';
  return static_cast<size_t>(at - out);
}

bool BdfWriter::open(const std::string& path) {
  rows_ = 0;
  // The header is written only once the file is created, and it is not counted in rows().
  return file_.create(path) && file_.write(bdfHeader().data(), bdfHeader().size());
}

bool BdfWriter::openAt(const std::string& path, long size, long rows) {
  // The count is taken from the caller, and no header is written: size has to cover the one
  // already in the file.
  rows_ = rows;
  return file_.openAt(path, size);
}

// The line must bring its own line feed. Counting after the write keeps rows() at the rows that
// went through whole.
bool BdfWriter::writeLine(const char* line, size_t n) {
  if (!file_.write(line, n)) return false;
  ++rows_;
  return true;
}

bool BdfWriter::write(const Row& row) {
  char line[kRowCapacity];
  return writeLine(line, formatRow(row, line));
}

std::vector<std::string> splitFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and "a,,b" gives three. Quotes
  // have no special meaning, and a line feed would stay in the last field.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else if (c != '\r')
      out.back() += c;
  }
  return out;
}

std::string isoTime(double unixSeconds) {
  // floor, not a plain cast, keeps the fraction positive before 1970: -0.25 gives second -1 and
  // 750 ms, so 1969-12-31T23:59:59.750Z.
  std::time_t whole = static_cast<std::time_t>(std::floor(unixSeconds));
  int millis = static_cast<int>((unixSeconds - std::floor(unixSeconds)) * 1000);
  std::tm tm{};
  // UTC, as the Z at the end of the text promises; the _r form fills the local tm and not a shared
  // one.
  gmtime_r(&whole, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, millis);
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so that bytes of 0x80 and up, as in UTF-8 text, do not turn negative and
  // fall under the 0x20 test; they are copied unchanged.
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
