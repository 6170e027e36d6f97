// Run-time binding of one shared library: found by a search rule on first use, every entry point looked up
// by name, published only when complete, and never released afterwards. Failed attempts leave nothing
// behind, so the next call searches again.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "visatype.h"

namespace kt5810::platform {

// Where a library is looked for, in this order: the file the environment variable names (only that file,
// when the variable is set and not empty), then each of loaderNames through the dynamic loader (the system's
// libraries first), then each of ownFolderNames in the folder this driver was loaded from (a build tree, a
// prefix of `cmake --install`), then each of them in the private folder beside the driver (a system install:
// <libdir>/kt5810/, where our engine and VISA never shadow another maker's).
struct SearchRule {
  const char* environmentVariable;
  const char* const* loaderNames;
  size_t loaderNameCount;
  const char* const* ownFolderNames;
  size_t ownFolderNameCount;
  const char* privateFolder;   // a folder name, relative to the driver's folder
  ViStatus libraryMissing;     // no candidate loads
  ViStatus entryPointMissing;  // a candidate loads but lacks an entry point
};

// The step of a search rule that found a library.
enum class SearchStep { kNone, kVariable, kLoader, kOwnFolder, kPrivateFolder };

// Opens the library by `rule`, taking `folder` as the driver's folder (nullptr: skip the folder steps), and
// says which step found it (kNone when no candidate loads) and the name or path it opened. The handle is the
// loader's, or nullptr.
void* openByRule(const SearchRule& rule, const char* folder, SearchStep* step, const char** opened);

// The folder of the loaded object holding `address`, written into `folder` without its final slash; false
// when the loader does not know the object or the path does not fit.
bool folderOfObject(const void* address, char* folder, size_t size);

class Binding {
 public:
  constexpr Binding(const SearchRule& rule, const char* const* names, void** slots, size_t count)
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

  const SearchRule& rule_;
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
