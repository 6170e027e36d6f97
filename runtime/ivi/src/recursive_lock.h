// A recursive session lock that knows its owner, so that an unlock by a thread that does not hold it can be
// ignored and a disposal can release it whatever its depth.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ivi {

class RecursiveLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return;
    }
    released_.wait(guard, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
  }

  // Returns false (and does nothing) when the calling thread does not hold the lock.
  bool unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      released_.notify_one();
    }
    return true;
  }

  // Drops every level the calling thread holds; used when the session goes away.
  void releaseAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    depth_ = 0;
    owner_ = std::thread::id();
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace ivi
