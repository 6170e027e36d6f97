// The run's event log (events.log): one line per event, "<time of day> T s [CHn ]text", written whole by
// whichever channel's thread logs it.
#pragma once

#include <mutex>
#include <string>

#include "writers.h"

namespace kt5810run {

class EventLog {
 public:
  bool several = false;  // more than one channel: each event names its own
  double startUnix = 0;

  bool create(const std::string& path);
  bool openAt(const std::string& path, long size);
  void close();
  std::string failureToOpen() const { return file_.failure(); }

  void write(const std::string& channel, double testTime, const std::string& text);
  // An event's line after its time of day: "T s [CHn ]text".
  std::string text(const std::string& channel, double testTime, const std::string& text) const;
  long size();
  // Why the log failed, or "".
  std::string failure();

 private:
  std::mutex mutex_;
  LineFile file_;
};

}  // namespace kt5810run
