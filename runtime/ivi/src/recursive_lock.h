// A recursive session lock that knows its owner, so that an unlock by a thread that does not hold it can be
// ignored and a disposal can release it whatever its depth.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace ivi {

// Only the holder can see its own id in owner_, so a relaxed read of it tells the calling thread whether it
// holds the lock: taking it again, or letting go of an inner level, touches no shared state.
class RecursiveLock {
 public:
  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  // Returns false (and does nothing) when the calling thread does not hold the lock.
  bool unlock() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_relaxed);
      mutex_.unlock();
    }
    return true;
  }

  // Drops every level the calling thread holds; used when the session goes away.
  void releaseAll() {
    while (unlock()) {
    }
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched by the holder only
};

}  // namespace ivi
