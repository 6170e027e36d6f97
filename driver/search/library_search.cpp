/*
 * Tries candidate shared libraries in a fixed order and hands back the first handle that dlopen
 * gives. A caller can get the driver's folder from folderOfObject and pass it to openByRule, which
 * builds paths below it through openIn. No state is kept between calls, and a handle is never
 * closed here, so closing it is left to the caller.
 */
#include "library_search.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kt5810::search {
namespace {

constexpr size_t kPathSize = 4096;

void* openFile(const char* path) {
  // RTLD_NOW makes a library with unresolved symbols fail here, so the search can move on instead
  // of breaking at a later call.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// The file `name` in `folder` (and `subfolder` of it, when given), or nullptr when the path does not fit or
// the file does not load.
void* openIn(const char* folder, const char* subfolder, const char* name) {
  char path[kPathSize];
  const int n = subfolder != nullptr ? std::snprintf(path, sizeof path, "%s/%s/%s", folder, subfolder, name)
                                     : std::snprintf(path, sizeof path, "%s/%s", folder, name);
  // snprintf returns the length it wanted: 4095 fits with the terminating 0, 4096 means a cut
  // path.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  return openFile(path);
}

}  // namespace

bool folderOfObject(const void* address, char* folder, size_t size) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return false;
  // For "/usr/lib/libx.so" the slash is at offset 8, so "%.8s" yields "/usr/lib".
  const int n = std::snprintf(folder, size, "%.*s", static_cast<int>(slash - info.dli_fname), info.dli_fname);
  return n >= 0 && static_cast<size_t>(n) < size;
}

void* openByRule(const SearchRule& rule, const char* folder, SearchStep* step, const char** opened) {
  *step = SearchStep::kNone;
  *opened = nullptr;
  const char* named = std::getenv(rule.environmentVariable);
  if (named != nullptr && named[0] != '\0') {
    *opened = named;
    // On failure *opened still names this file while *step stays kNone, so a caller can report
    // what was tried.
    void* handle = openFile(named);
    if (handle != nullptr) *step = SearchStep::kVariable;
    return handle;
  }
  for (size_t i = 0; i < rule.loaderNameCount; ++i) {
    if (void* handle = openFile(rule.loaderNames[i])) {
      *step = SearchStep::kLoader;
      *opened = rule.loaderNames[i];
      return handle;
    }
  }
  if (folder == nullptr) return nullptr;
  const struct {
    const char* subfolder;
    SearchStep step;
  } kFolders[] = {{nullptr, SearchStep::kOwnFolder}, {rule.privateFolder, SearchStep::kPrivateFolder}};
  // Both names are tried beside the driver before either is tried in the private folder.
  for (const auto& where : kFolders) {
    for (size_t i = 0; i < rule.ownFolderNameCount; ++i) {
      if (void* handle = openIn(folder, where.subfolder, rule.ownFolderNames[i])) {
        *step = where.step;
        *opened = rule.ownFolderNames[i];
        return handle;
      }
    }
  }
  return nullptr;
}

}  // namespace kt5810::search
