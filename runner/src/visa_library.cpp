#include "visa_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

namespace kt5810run {

namespace {

constexpr const char* kVisaEntry = "viOpenDefaultRM";

// Called for each loaded object: keeps the first whose own symbol table defines the entry point (dlsym on a
// handle also looks through the object's dependencies, so the address is mapped back to its file).
int visitObject(struct dl_phdr_info* info, size_t, void* data) {
  const char* name = info->dlpi_name;
  if (name == nullptr || name[0] == '\0') return 0;
  void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  void* entry = dlsym(handle, kVisaEntry);
  Dl_info where{};
  bool own = entry != nullptr && dladdr(entry, &where) != 0 && where.dli_fname != nullptr &&
             std::strcmp(where.dli_fname, name) == 0;
  dlclose(handle);
  if (!own) return 0;
  *static_cast<std::string*>(data) = name;
  return 1;
}

}  // namespace

std::string loadedVisaLibrary() {
  std::string path;
  dl_iterate_phdr(visitObject, &path);
  if (!path.empty()) return path;
  const char* env = std::getenv("VISA_LIBRARY");
  return env != nullptr ? env : "";
}

}  // namespace kt5810run
