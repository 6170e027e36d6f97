// A drive cycle's table, read from a file (a header row naming the columns, then time and current or power
// per line) or from a step's drive key (the same rows as TOML arrays): the header's names, the numbers'
// ranges and times strictly rising are checked row by row, each refusal naming its line.
#pragma once

#include <string>

#include "step.h"

namespace kt5810run {

// The largest drive cycle file read, in bytes: a day at 10 rows a second.
constexpr size_t kLargestDriveFile = 16 << 20;

// Reads the table row by row. Each call returns "" or what was expected; line is the row's line, kept for
// a refusal of the table's largest value (DriveTable::peakLine).
class DriveReader {
 public:
  explicit DriveReader(DriveTable& table) : table_(table) {}
  // The header: the time column's name, then the current's or the power's.
  std::string header(const std::string& time, const std::string& value);
  std::string row(double time, double value, int line);
  // The table read whole: at least two rows, times counted from the first.
  std::string finish();

 private:
  DriveTable& table_;
};

// A drive cycle file's text: '#' starts a comment line, blank lines are skipped, fields are separated by a
// comma. "" or "LINE: what was expected there".
std::string readDriveText(const std::string& text, DriveTable& table);

}  // namespace kt5810run
