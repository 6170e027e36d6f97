// Logical names: the engine's TOML configuration store and the resolution of a name through it. The
// input's first line is the name to resolve, the rest the store's file.
#include <unistd.h>

#include <cstdio>

#include "fuzz_support.h"
#include "ivi.h"

namespace {

// One store file per process, rewritten for every input.
const std::string& storePath() {
  static const std::string path = [] {
    kt::fuzz::useTreeLibraries();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kt5810-fuzz-store-XXXXXX";
    int fd = mkstemp(&pattern[0]);
    if (fd >= 0) close(fd);
    setenv("IVI_CONFIG_STORE", pattern.c_str(), 1);
    return pattern;
  }();
  return path;
}

struct RemoveAtExit {
  ~RemoveAtExit() { std::remove(storePath().c_str()); }
} removeAtExit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = storePath();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t lf = input.find('\n');
  std::string name = input.substr(0, lf).c_str();
  std::string file = lf == std::string::npos ? std::string() : input.substr(lf + 1);

  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);

  ViChar resource[256] = "", options[256] = "";
  ViBoolean isLogical = VI_FALSE;
  ViChar callerOptions[] = "RangeCheck=0, DriverSetup=OutputMode:CHARGE_DISCHARGE";
  ViStatus status = Ivi_GetInfoFromResourceName(&name[0], callerOptions, resource, options, &isLogical);
  ViChar elaboration[256] = "";
  if (status < 0) Ivi_GetErrorInfo(VI_NULL, &status, VI_NULL, elaboration);
  return 0;
}
