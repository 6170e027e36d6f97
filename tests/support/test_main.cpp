// Test main shared by every test program: points the driver and the engine at this tree's engine and VISA
// (unless the caller already chose others), so that a vendor's VISA on the machine never changes a result.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "test_paths.h"

namespace kt::test {
const char* iviLibrary() {
  return KT_IVI_LIBRARY;
}
const char* visaLibrary() {
  return KT_VISA_LIBRARY;
}
const char* driverLibrary() {
  return KT_DRIVER_LIBRARY;
}
const char* binDir() {
  return KT_BIN_DIR;
}
const char* sourceDir() {
  return KT_SOURCE_DIR;
}
}  // namespace kt::test

int main(int argc, char** argv) {
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  // No configuration store of the developer's leaks into a test; tests that need one set it themselves.
  setenv("IVI_CONFIG_STORE", "/nonexistent/kt5810-test-config.toml", 0);
  // KT_TEST_LOCALE runs the whole program under a locale of the user's kind (a comma as decimal separator,
  // say), set the way a test program would set it; nothing on a wire or in a file may change with it.
  if (const char* locale = std::getenv("KT_TEST_LOCALE"); locale != nullptr && *locale != '\0') {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      std::fprintf(stderr, "KT_TEST_LOCALE=%s: this machine has no such locale (locale-gen it)\n", locale);
      return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
