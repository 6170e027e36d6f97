// Monotonic deadlines for VISA timeouts (milliseconds, VI_TMO_INFINITE for none).
#pragma once

#include <chrono>

#include "visa.h"

namespace visa {

// The count starts when the time left is first asked for, that is, at the operation's first wait, not
// when the deadline is made: an operation that never waits (a send the socket takes at once, a reply
// already buffered) reads no clock, and the first wait of one that does is given the whole timeout
// without a second reading. Only computation lies between making a deadline and its first wait.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline after(ViUInt32 timeoutMs) {
    Deadline d;
    d.infinite_ = timeoutMs == VI_TMO_INFINITE;
    d.timeoutMs_ = timeoutMs;
    return d;
  }
  // For an operation whose first wait comes after other I/O: the count starts now.
  static Deadline startingNow(ViUInt32 timeoutMs) {
    Deadline d = after(timeoutMs);
    if (!d.infinite_) d.start(Clock::now());
    return d;
  }
  static Deadline never() { return after(VI_TMO_INFINITE); }

  // The deadline ms after this one, for a wait that may run past the operation's own timeout by a fixed
  // margin (the network's share of a remote call). This one starts counting now if it has not yet, so that
  // every wait derived from it during one operation ends at the same moment.
  Deadline plus(ViUInt32 ms) const {
    if (infinite_) return never();
    if (!started_) start(Clock::now());
    Deadline d;
    const unsigned long long total = 0ull + timeoutMs_ + ms;
    d.timeoutMs_ = total >= VI_TMO_INFINITE ? VI_TMO_INFINITE - 1 : static_cast<ViUInt32>(total);
    d.at_ = at_ + std::chrono::milliseconds(ms);
    d.started_ = true;
    return d;
  }

  bool infinite() const { return infinite_; }
  bool expired() const {
    if (infinite_) return false;
    if (timeoutMs_ == 0) return true;  // an immediate deadline reads no clock
    const Clock::time_point now = Clock::now();
    if (!started_) start(now);
    return now >= at_;
  }

  // Milliseconds left, rounded up so that a wait never ends early; -1 for no deadline.
  int remainingMs() const {
    if (infinite_) return -1;
    if (timeoutMs_ == 0) return 0;
    const Clock::time_point now = Clock::now();
    if (!started_) {
      start(now);
      return clampMs(timeoutMs_);
    }
    auto left = at_ - now;
    if (left <= Clock::duration::zero()) return 0;
    return clampMs(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

 private:
  void start(Clock::time_point now) const {
    at_ = now + std::chrono::milliseconds(timeoutMs_);
    started_ = true;
  }
  static int clampMs(long long ms) { return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms); }

  bool infinite_ = false;
  ViUInt32 timeoutMs_ = 0;
  mutable bool started_ = false;
  mutable Clock::time_point at_{};
};

}  // namespace visa
