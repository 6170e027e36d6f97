// The files of a run: the Battery Data Format table (one row per logged sample, written and flushed one by
// one, so that a crash loses at most the row being written), the event log and the metadata.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kt5810run {

// One logged row, in the table's units; current positive into the pack.
struct Row {
  double testTime = 0, unixTime = 0, voltage = 0, current = 0;
  long cycleCount = 0, stepCount = 0;
  long stepIndex = 0;  // the profile's step number, which recurs in every cycle (Step ID)
  // stepCapacity and stepEnergy are signed, counted from the step's start (Step Net ...)
  double stepTime = 0, chargingCapacity = 0, dischargingCapacity = 0, stepCapacity = 0, netCapacity = 0;
  double chargingEnergy = 0, dischargingEnergy = 0, stepEnergy = 0, power = 0, resistance = 0;
  double temperature[8] = {};
  long operationStatus = 0, alarmStatus = 0;
  long gap = 0;  // 1 on the first row after the host was away (a resumed run)
};

// A file written line by line, each line with one write: a line that does not go through whole (a full
// disk, the file size limit) is cut off again, so the file ends with its last whole line, and nothing is
// written after it. Never opened through a symbolic link, nor on a FIFO or device.
class LineFile {
 public:
  LineFile() = default;
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  bool create(const std::string& path);  // a new file: fails when the name is there
  bool open(const std::string& path);    // a new file in place of the one there, if any
  // Cuts the file to size bytes (what was there before a row that may be half written) and appends.
  bool openAt(const std::string& path, long size);
  long size() const { return size_; }  // bytes written so far
  bool write(const char* data, size_t size);
  bool ok() const { return fd_ >= 0 && ok_; }
  bool isOpen() const { return fd_ >= 0; }
  // Why the file failed: "cannot write PATH: what the system said".
  std::string failure() const;
  void close();

 private:
  bool fail();
  int fd_ = -1;
  bool ok_ = true;
  int error_ = 0;
  long size_ = 0;
  std::string path_;
};

class BdfWriter {
 public:
  bool open(const std::string& path);  // a new file (fails when the name is there), and its header line
  bool write(const Row& row);          // formats into a fixed buffer: no allocation per row
  // Continues a table: cut to size bytes, rows already counted.
  bool openAt(const std::string& path, long size, long rows);
  bool writeLine(const char* line, size_t n);  // a row formatted before
  long size() const { return file_.size(); }
  void close() { file_.close(); }
  long rows() const { return rows_; }
  std::string failure() const { return file_.failure(); }

 private:
  LineFile file_;
  long rows_ = 0;
};

// One column of the table: its label, the row's field it holds (a real, a whole number or a temperature
// sensor) and the decimals it is written with. The format's reader takes its labels and units as they are;
// a column it has no term for is one of ours, written after them under a label of ours and described in
// the metadata.
struct BdfColumn {
  const char* label;
  double Row::*real;
  long Row::*whole;
  int sensor;    // 0 to 7 for a temperature column, else -1
  int decimals;  // for a real or a temperature
  // What a column the format has no term for holds, for the metadata (nullptr: the format's own term).
  const char* vendorNote;
};
constexpr size_t kBdfColumnCount = 28;
// The table's columns, in their order: the header, the rows written and the rows read back follow it.
extern const BdfColumn kBdfColumns[kBdfColumnCount];
// The header line: the labels, comma-separated, LF included.
const std::string& bdfHeader();
// The column of a label, or nullptr.
const BdfColumn* findColumn(const std::string& label);
// A label of an older table and the label of its column now.
struct LegacyLabel {
  const char* old;
  const char* now;
};
constexpr size_t kLegacyLabelCount = 12;
extern const LegacyLabel kLegacyLabels[kLegacyLabelCount];
// The header an older version wrote for the same columns in the same order, LF included: a run it began
// is resumed under it.
const std::string& olderBdfHeader();
// The column of a label, today's or an older table's, or nullptr.
const BdfColumn* findColumnOrLegacy(const std::string& label);
// Sets the field a column holds (a whole number rounded).
void setColumn(Row& row, const BdfColumn& column, double value);

// Formats a row into out (at least kRowCapacity bytes); returns the length, LF included.
constexpr size_t kRowCapacity = 1024;
size_t formatRow(const Row& row, char* out);
// Reads a line of the table (the columns in their order; an older table without the last one reads too)
// back into a row.
bool parseRow(const std::string& line, Row& row);

// The comma-separated fields of a line (a CR left out).
std::vector<std::string> splitFields(const std::string& line);

// "2026-01-02T03:04:05.678Z" for seconds since the epoch.
std::string isoTime(double unixSeconds);

// A JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace kt5810run
