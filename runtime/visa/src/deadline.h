// Monotonic deadlines for VISA timeouts (milliseconds, VI_TMO_INFINITE for none).
#pragma once

#include <chrono>

#include "visa.h"

namespace visa {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline after(ViUInt32 timeoutMs) {
    Deadline d;
    d.infinite_ = timeoutMs == VI_TMO_INFINITE;
    if (!d.infinite_) d.at_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return d;
  }
  static Deadline never() { return after(VI_TMO_INFINITE); }

  bool infinite() const { return infinite_; }
  bool expired() const { return !infinite_ && Clock::now() >= at_; }

  // Milliseconds left, rounded up so that a wait never ends early; -1 for no deadline.
  int remainingMs() const {
    if (infinite_) return -1;
    auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
  }

 private:
  bool infinite_ = false;
  Clock::time_point at_{};
};

}  // namespace visa
