// Run-time binding of one shared library: found by its search rule (library_search.h) on first use, every
// entry point looked up by name, published only when complete, and never released afterwards. Failed attempts
// leave nothing behind, so the next call searches again.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "library_search.h"
#include "visatype.h"

namespace kt5810::platform {

class Binding {
 public:
  constexpr Binding(const search::SearchRule& rule, const char* const* names, void** slots, size_t count)
      : rule_(rule), names_(names), slots_(slots), count_(count) {}
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  bool bound() const { return bound_.load(std::memory_order_acquire); }
  // 0 once every entry point is bound, else the rule's failure code.
  ViStatus ensure() {
    if (bound_.load(std::memory_order_acquire)) return VI_SUCCESS;
    return bindSlow();
  }
  void* slot(size_t index) const { return slots_[index]; }

 private:
  ViStatus bindSlow();

  const search::SearchRule& rule_;
  const char* const* names_;
  void** slots_;
  size_t count_;
  std::mutex mutex_;
  std::atomic<bool> bound_{false};
};

// Failure value of a trampoline whose library cannot be bound: the status itself for functions returning
// a status, 0 for boolean and handle queries.
template <typename R>
constexpr R failValue(ViStatus status) {
  if constexpr (std::is_same_v<R, ViStatus>) {
    return static_cast<R>(status);
  } else {
    return R{};
  }
}

}  // namespace kt5810::platform
