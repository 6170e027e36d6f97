// A test's table (CH<n>.bdf.csv) read by row number while the run writes it: a sparse index of the byte
// offsets of every kStride-th row, extended as the file grows, so that a read seeks near its first row and
// the memory held stays small however long the test runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control.h"

namespace kt5810station {

class TableReader {
 public:
  explicit TableReader(std::string path) : path_(std::move(path)) {}
  // The labels, and the rows after row number since (1-based), at most limit, as numbers; next is the last
  // row number given (since when none). "" or why the table cannot be read.
  std::string read(std::int64_t since, std::int64_t limit, Json& columns, Json& rows, std::int64_t& next);

  static constexpr std::int64_t kStride = 1024;

 private:
  // Reads on from the end indexed so far to the last whole line of a file of size bytes.
  bool extend(int fd, long size);
  std::mutex mutex_;
  std::string path_;
  std::string header_;
  long dataStart_ = 0;            // the first row's offset, after the header
  long indexedEnd_ = 0;           // the offset after the last whole line indexed
  std::int64_t indexedRows_ = 0;  // rows up to indexedEnd_
  std::vector<long> marks_;       // marks_[i]: the offset of row i * kStride + 1
};

}  // namespace kt5810station
