// The emulated clock of a run on the emulator: it moves when every running channel waits for it, to the
// earliest time one of them waits for, so each channel's samples keep their period however many channels
// there are.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session_link.h"
#include "run_ending.h"

namespace kt5810run {

class EmulatedClock {
 public:
  explicit EmulatedClock(Link& link) : link_(link) {}
  void begin(size_t channels);
  void setNow(double now);
  // Waits for the clock to reach target; returns the time it reached. A stop request ends the wait as
  // interrupted, with the reason given; a link that stayed down while the clock moved ends it too.
  double wait(size_t slot, double target, const std::string& stopped);
  // The channel's test ended: the clock no longer waits for it.
  void leave(size_t slot);

 private:
  // Moves the clock if every running channel waits; call with mutex_ held and the link's io free.
  void move();
  Link& link_;
  std::mutex mutex_;
  std::condition_variable moved_;
  double now_ = 0;
  std::vector<double> wanted_;  // per channel: the time it waits for, NaN while it works
  std::vector<bool> running_;
  std::string failure_;
  std::unique_ptr<Ending> ending_;  // the link stayed down while the clock moved
};

}  // namespace kt5810run
