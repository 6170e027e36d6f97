/*
 * Serves a growing CSV file in pages: a caller passes the last row number it has and gets the rows
 * after it as JSON numbers, with the column labels. Each read opens the file afresh, brings the
 * header and the index up to the file's present size, and only then scans, because the scan ends
 * at the last whole line indexed. Header and index are kept between reads under one mutex, held
 * during the file reading too, so reads through one reader run one after another.
 */
#include "table_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

namespace kt5810station {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool readAt(int fd, char* buf, size_t size, long at, size_t& got) {
  ssize_t n;
  do n = ::pread(fd, buf, size, at);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  got = static_cast<size_t>(n);
  return true;
}

// A row's fields as numbers (a field that is not one reads as null).
Json numbers(const std::string& line) {
  // The line "1.5,,x" gives [1.5,null,null], and an empty line gives a single null. from_chars
  // also accepts inf and nan, which JSON cannot carry, hence the isfinite test.
  Json out = Json::array();
  size_t at = 0;
  for (;;) {
    size_t comma = line.find(',', at);
    size_t end = comma == std::string::npos ? line.size() : comma;
    double v = 0;
    const char* first = line.data() + at;
    auto r = std::from_chars(first, line.data() + end, v);
    if (r.ec == std::errc() && r.ptr == line.data() + end && std::isfinite(v))
      out.push_back(v);
    else
      out.push_back(nullptr);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

bool TableReader::extend(int fd, long size) {
  if (header_.empty()) {
    char buf[4096];
    size_t got = 0;
    if (!readAt(fd, buf, sizeof buf, 0, got)) return false;
    std::string head(buf, got);
    size_t lf = head.find('\n');
    if (lf == std::string::npos) return true;  // no whole header yet
    header_ = head.substr(0, lf);
    if (!header_.empty() && header_.back() == '\r') header_.pop_back();
    dataStart_ = indexedEnd_ = static_cast<long>(lf + 1);
  }
  char buf[65536];
  long at = indexedEnd_;
  while (at < size) {
    size_t got = 0;
    if (!readAt(fd, buf, sizeof buf, at, got)) return false;
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != '\n') continue;
      // indexedEnd_ is still the start of the row that ends at this line feed, so the mark must be
      // taken before it moves on: marks_[0] is row 1, marks_[1] row 1025.
      if (indexedRows_ % kStride == 0) marks_.push_back(indexedEnd_);
      ++indexedRows_;
      indexedEnd_ = at + static_cast<long>(i) + 1;
    }
    at += static_cast<long>(got);
  }
  return true;
}

std::string TableReader::read(std::int64_t since, std::int64_t limit, Json& columns, Json& rows,
                              std::int64_t& next) {
  std::lock_guard<std::mutex> lock(mutex_);
  columns = Json::array();
  rows = Json::array();
  next = since;
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, which the S_ISREG check then
  // refuses.
  Fd f{::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return "the test has no table yet";
  struct stat info {};
  if (::fstat(f.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "the table is not a regular file";
  // A resumed run cuts the table back to before its journal's row: what was indexed past that is read again.
  if (info.st_size < indexedEnd_) {
    header_.clear();
    marks_.clear();
    indexedEnd_ = dataStart_ = 0;
    indexedRows_ = 0;
  }
  if (!extend(f.fd, static_cast<long>(info.st_size))) return "cannot read the table";
  for (size_t at = 0;;) {
    size_t comma = header_.find(',', at);
    columns.push_back(header_.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (header_.empty()) columns = Json::array();
  if (since < 0) since = 0;
  if (since >= indexedRows_ || limit <= 0) return "";
  // For since = 2500 the mark is 2 and row starts at 2048; rows 2049 to 2500 are scanned but not
  // given, and 2501 is the first returned. The check above ensures the mark exists.
  size_t mark = static_cast<size_t>(since / kStride);
  std::int64_t row = static_cast<std::int64_t>(mark) * kStride;  // rows before the mark's
  long at = marks_[mark];
  std::string line;
  char buf[65536];
  while (at < indexedEnd_ && static_cast<std::int64_t>(rows.size()) < limit) {
    size_t got = 0;
    // Stopping at indexedEnd_ keeps a half-written last line out of the answer.
    size_t want = static_cast<size_t>(std::min<long>(sizeof buf, indexedEnd_ - at));
    if (!readAt(f.fd, buf, want, at, got) || got == 0) return "cannot read the table";
    for (size_t i = 0; i < got && static_cast<std::int64_t>(rows.size()) < limit; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      ++row;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (row > since) {
        rows.push_back(numbers(line));
        next = row;
      }
      line.clear();
    }
    at += static_cast<long>(got);
  }
  return "";
}

}  // namespace kt5810station
