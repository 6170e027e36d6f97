// A recursive session lock that knows its owner, so that an unlock by a thread that does not hold it can be
// ignored and a disposal can release it whatever its depth.
#pragma once

#include <atomic>
#include <mutex>

#include "fast_mutex.h"

namespace ivi {

// A byte of each thread's static TLS whose address names the thread while it runs: reading it is one
// addition to the thread pointer, where std::this_thread::get_id() is a call into the C library. As with
// thread ids, a thread that ends may hand its name to a later one.
inline thread_local char threadToken __attribute__((tls_model("initial-exec")));

inline const void* currentThread() {
  return &threadToken;
}

// Only the holder can see its own name in owner_, so a relaxed read of it tells the calling thread whether
// it holds the lock: taking it again, or letting go of an inner level, touches no shared state.
class RecursiveLock {
 public:
  void lock() {
    const void* self = currentThread();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  bool heldByCaller() const { return owner_.load(std::memory_order_relaxed) == currentThread(); }

  // Returns false (and does nothing) when the calling thread does not hold the lock.
  bool unlock() {
    if (owner_.load(std::memory_order_relaxed) != currentThread()) return false;
    if (--depth_ == 0) {
      owner_.store(nullptr, std::memory_order_relaxed);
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
  kt::runtime::FastMutex mutex_;
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // touched by the holder only
};

}  // namespace ivi
