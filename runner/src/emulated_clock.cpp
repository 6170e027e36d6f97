/*
 * Keeps one time shared by the channels' threads. Each posts its target in wait(), and the call
 * that leaves no running channel at work moves the clock to the earliest target and wakes the
 * rest; begin() must size the slots first.
 */
#include "emulated_clock.h"

#include <chrono>
#include <cmath>

namespace kt5810run {

void EmulatedClock::begin(size_t channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  wanted_.assign(channels, std::nan(""));
  running_.assign(channels, true);
}

void EmulatedClock::setNow(double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now;
}

void EmulatedClock::move() {
  double next = INFINITY;
  for (size_t i = 0; i < wanted_.size(); ++i) {
    if (!running_[i]) continue;
    if (std::isnan(wanted_[i])) return;
    next = std::min(next, wanted_[i]);
  }
  if (!std::isfinite(next) || next <= now_ || ending_ != nullptr) return;
  try {
    std::string failed = link_.moveEmulator(next, now_);
    if (!failed.empty()) failure_ = failed;
  } catch (const Ending& e) {
    // Stored, not thrown on, so every waiting channel gets it from its own wait().
    ending_ = std::make_unique<Ending>(e);
  }
  now_ = next;
  moved_.notify_all();
}

double EmulatedClock::wait(size_t slot, double target, const std::string& stopped) {
  std::unique_lock<std::mutex> lock(mutex_);
  wanted_[slot] = target;
  move();
  while (!(now_ >= target - 1e-9 || !failure_.empty() || ending_ != nullptr)) {
    if (stopRequested()) {
      wanted_[slot] = std::nan("");
      throw Ending{KT5810RUN_INTERRUPTED, stopped};
    }
    // The timeout lets a stop request be noticed while the clock stands still.
    moved_.wait_for(lock, std::chrono::milliseconds(50));
  }
  wanted_[slot] = std::nan("");
  if (ending_ != nullptr) throw *ending_;
  if (!failure_.empty()) throw DriverFailure{failure_};
  return now_;
}

void EmulatedClock::leave(size_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_[slot] = false;
  // The others may have been waiting for this channel alone.
  move();
}

}  // namespace kt5810run
