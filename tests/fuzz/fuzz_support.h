// Shared by the fuzz targets: the libFuzzer entry point's declaration, and pointing the driver and the
// engine at this tree's libraries when no test main did (the libFuzzer programs have none of their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kt::fuzz {

inline void useTreeLibraries() {
#ifdef KT_FUZZ_IVI_LIBRARY
  setenv("IVI_ENGINE_LIBRARY", KT_FUZZ_IVI_LIBRARY, 0);
#endif
#ifdef KT_FUZZ_VISA_LIBRARY
  setenv("VISA_LIBRARY", KT_FUZZ_VISA_LIBRARY, 0);
#endif
  setenv("IVI_CONFIG_STORE", "/nonexistent/kt5810-fuzz-config.toml", 0);
}

// The input as NUL-terminated text (cut at its first NUL, as a C caller would pass it).
inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size).c_str();
}

}  // namespace kt::fuzz
