// A mutex for locks held for the length of one call: taking it free and letting it go without waiters are
// one atomic instruction each, inline, where std::mutex is two calls into the C library. A thread that
// finds it held sleeps in the kernel (futex) rather than spinning. Not recursive; meets BasicLockable, so
// std::lock_guard works with it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace kt::runtime {

class FastMutex {
 public:
  void lock() {
    int expected = kFree;
    if (state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    lockContended();
  }

  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) wakeOne();
  }

 private:
  enum : int { kFree = 0, kHeld = 1, kHeldWithWaiters = 2 };

  // Marks the mutex as waited for and sleeps until it is let go; whoever takes it after a wait keeps the
  // mark, so that its unlock wakes the next waiter (an extra wake-up at worst, never a lost one).
  __attribute__((noinline)) void lockContended() {
    while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
      syscall(SYS_futex, address(), FUTEX_WAIT_PRIVATE, kHeldWithWaiters, nullptr, nullptr, 0);
    }
  }
  __attribute__((noinline)) void wakeOne() {
    syscall(SYS_futex, address(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  int* address() { return reinterpret_cast<int*>(&state_); }

  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  std::atomic<int> state_{kFree};
};

}  // namespace kt::runtime
