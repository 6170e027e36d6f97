/*
 * Finds a VISA library, looks up five entry points in it and hands out one shared table of them.
 * visaLibrary holds the mutex during the whole load, so threads arriving together wait for a
 * single attempt. The table is published only when complete and is not changed afterwards, so
 * callers can use the returned pointer without the mutex.
 */
#include "visa_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "text.h"

namespace ivi {

namespace {

std::mutex gVisaMutex;
VisaApi gVisa;
bool gVisaBound = false;

// The folder this library was loaded from, with a trailing slash; empty when unknown.
std::string ownFolder() {
  Dl_info info{};
  // The address of a function in this library lets dladdr report which file it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&visaLibrary), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* openLibrary(char* elaboration, size_t size) {
  const char* chosen = std::getenv("VISA_LIBRARY");
  // An empty variable counts as unset. A set one is final: if its library fails to load, no other
  // is tried.
  if (chosen != nullptr && chosen[0] != '\0') {
    void* handle = dlopen(chosen, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      formatInto(elaboration, size, "Cannot load VISA_LIBRARY '%s': %s", chosen, dlerror());
    return handle;
  }
  for (const char* name : {"libvisa.so.0", "libvisa.so"}) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  const std::string bundled = ownFolder() + "libvisa.so.0";
  void* handle = dlopen(bundled.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    formatInto(elaboration, size, "No VISA library found (libvisa.so.0, libvisa.so, %s): %s", bundled.c_str(),
               dlerror());
  }
  return handle;
}

template <typename T>
bool bind(void* library, const char* name, T* entry, char* elaboration, size_t size) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    formatInto(elaboration, size, "The VISA library lacks the function %s.", name);
    return false;
  }
  *entry = reinterpret_cast<T>(symbol);
  return true;
}

}  // namespace

const VisaApi* visaLibrary(char* elaboration, size_t size) {
  std::lock_guard<std::mutex> guard(gVisaMutex);
  if (gVisaBound) return &gVisa;
  void* library = openLibrary(elaboration, size);
  if (library == nullptr) return nullptr;
  // Filled locally, so a missing function leaves gVisa untouched. The || chain stops at the first
  // failure, whose name stays in the elaboration.
  VisaApi api{};
  if (!bind(library, "viOpenDefaultRM", &api.openDefaultRM, elaboration, size) ||
      !bind(library, "viClose", &api.close, elaboration, size) ||
      !bind(library, "viWrite", &api.write, elaboration, size) ||
      !bind(library, "viRead", &api.read, elaboration, size) ||
      !bind(library, "viStatusDesc", &api.statusDesc, elaboration, size)) {
    // Releases the handle, because the next call starts again with openLibrary.
    dlclose(library);
    return nullptr;
  }
  gVisa = api;
  gVisaBound = true;  // the library stays loaded for the life of the process
  return &gVisa;
}

}  // namespace ivi
