// The station's event stream: each event takes the next id of a counter the database keeps across
// restarts, and the last ones are held in a ring bounded in count and bytes, however long the tests run.
// A reader waits on a condition variable for events after the last id it has.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control.h"

namespace kt5810station {

class EventRing {
 public:
  // reserve(count) gives the first of count ids that are the ring's from then on.
  EventRing(std::function<std::uint64_t(std::uint64_t)> reserve, size_t capacity, size_t maxBytes)
      : reserve_(std::move(reserve)), capacity_(capacity), maxBytes_(maxBytes) {}

  // Takes up the events a station that ended cleanly kept (newest first), when the ids go on right after
  // them: a reader that comes back across a service stop then misses nothing. After a kill the ids jump
  // past the lost block, nothing is taken up, and a reader that comes back is told of a gap.
  void seed(std::vector<Event> newestFirst);
  // Adds an event; its id.
  std::uint64_t push(const std::string& type, std::string data);
  Events after(std::uint64_t after, size_t max, std::chrono::milliseconds wait);
  // Wakes every reader (the station is ending).
  void wake();
  // The last id given, 0 for none.
  std::uint64_t lastId();

 private:
  std::function<std::uint64_t(std::uint64_t)> reserve_;
  const size_t capacity_, maxBytes_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<Event> held_;
  size_t bytes_ = 0;
  std::uint64_t next_ = 0, reservedEnd_ = 0;  // ids next_ .. reservedEnd_-1 are the ring's to give
  std::uint64_t firstHeld_ = 0;               // 0 until the first event
  bool woken_ = false;
};

}  // namespace kt5810station
