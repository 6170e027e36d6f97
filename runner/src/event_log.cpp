/*
 * Writes each event as one line with a single LineFile call under the mutex, the text being
 * formatted before the lock is taken. create() and openAt() take no lock, so they belong before
 * the channels' threads start.
 */
#include "event_log.h"

#include <cmath>

#include "run_ending.h"

namespace kt5810run {

bool EventLog::create(const std::string& path) {
  return file_.create(path);
}

bool EventLog::openAt(const std::string& path, long size) {
  return file_.openAt(path, size);
}

void EventLog::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.close();
}

void EventLog::write(const std::string& channel, double testTime, const std::string& event) {
  std::string line = isoTime(startUnix + testTime) + " " + text(channel, testTime, event) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  file_.write(line.data(), line.size());
}

std::string EventLog::text(const std::string& channel, double testTime, const std::string& event) const {
  // Rounded to milliseconds: 12.34567 is logged as 12.346 s.
  return number(std::round(testTime * 1000) / 1000) + " s " +
         (several && !channel.empty() ? channel + " " : "") + event;
}

long EventLog::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_.size();
}

std::string EventLog::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A log that is not open reports no failure.
  return file_.isOpen() && !file_.ok() ? file_.failure() : "";
}

}  // namespace kt5810run
