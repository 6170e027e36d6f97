#include "platform/binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kt5810::platform {
namespace {

constexpr size_t kPathSize = 4096;

// Any function of this library serves as the address dladdr maps back to the library's own file.
void ownFolderAnchor() {}

void* openFile(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// The library file beside this driver, or nullptr when the path does not fit or the file does not load.
void* openInOwnFolder(const char* name) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownFolderAnchor), &info) == 0 || info.dli_fname == nullptr)
    return nullptr;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return nullptr;
  char path[kPathSize];
  const int folderLength = static_cast<int>(slash - info.dli_fname);
  const int n = std::snprintf(path, sizeof path, "%.*s/%s", folderLength, info.dli_fname, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  return openFile(path);
}

void* openByRule(const SearchRule& rule) {
  const char* named = std::getenv(rule.environmentVariable);
  if (named != nullptr && named[0] != '\0') return openFile(named);
  for (size_t i = 0; i < rule.loaderNameCount; ++i) {
    if (void* handle = openFile(rule.loaderNames[i])) return handle;
  }
  for (size_t i = 0; i < rule.ownFolderNameCount; ++i) {
    if (void* handle = openInOwnFolder(rule.ownFolderNames[i])) return handle;
  }
  return nullptr;
}

}  // namespace

ViStatus Binding::bindSlow() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (bound_.load(std::memory_order_relaxed)) return VI_SUCCESS;
  void* handle = openByRule(rule_);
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
