#include "platform/binding.h"

#include <dlfcn.h>

namespace kt5810::platform {
namespace {

constexpr size_t kPathSize = 4096;

// Any function of this library serves as the address dladdr maps back to the library's own file.
void ownFolderAnchor() {}

}  // namespace

ViStatus Binding::bindSlow() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (bound_.load(std::memory_order_relaxed)) return VI_SUCCESS;
  char folder[kPathSize];
  search::SearchStep step = search::SearchStep::kNone;
  const char* opened = nullptr;
  const bool known =
      search::folderOfObject(reinterpret_cast<const void*>(&ownFolderAnchor), folder, sizeof folder);
  void* handle = search::openByRule(rule_, known ? folder : nullptr, &step, &opened);
  if (handle == nullptr) return rule_.libraryMissing;
  // The slots are filled only while nothing is published; readers look at them only after bound_ is set.
  for (size_t i = 0; i < count_; ++i) {
    void* entry = dlsym(handle, names_[i]);
    if (entry == nullptr) {
      for (size_t j = 0; j < i; ++j) slots_[j] = nullptr;
      dlclose(handle);
      return rule_.entryPointMissing;
    }
    slots_[i] = entry;
  }
  bound_.store(true, std::memory_order_release);
  return VI_SUCCESS;
}

}  // namespace kt5810::platform
