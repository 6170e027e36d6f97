// A recursive session lock that knows its owner, so that an unlock by a thread that does not hold it can be
// ignored and a disposal can release it whatever its depth.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace ivi {

class RecursiveLock {
 public:
  void lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  // Returns false (and does nothing) when the calling thread does not hold the lock. Only the holder can
  // see its own id in owner_, so the relaxed read decides that safely.
  bool unlock() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
    return true;
  }

  // Drops every level the calling thread holds; used when the session goes away.
  void releaseAll() {
    while (unlock()) {
    }
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by mutex_
};

}  // namespace ivi
