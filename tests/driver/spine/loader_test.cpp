// The driver's own lookup of the engine, seen through its exported functions: the engine's two failure
// codes from session opening, and then the default search, which finds the engine beside the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mrvKT5810.h"

namespace {

constexpr const char* kResource = "TCPIP0::127.0.0.1::1::SOCKET";

TEST(DriverLoader, EngineCodesThenTheEngineBesideTheDriver) {
  ViSession vi = 1;
  ASSERT_EQ(setenv("IVI_ENGINE_LIBRARY", "/nonexistent/kt5810-no-such-engine.so", 1), 0);
  EXPECT_EQ(mrvKT5810_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            static_cast<ViStatus>(0xBFFA0000));
  EXPECT_EQ(vi, 0u);

  vi = 1;
  ASSERT_EQ(setenv("IVI_ENGINE_LIBRARY", KT_PARTIAL_LIBRARY, 1), 0);
  EXPECT_EQ(mrvKT5810_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            static_cast<ViStatus>(0xBFFA0009));
  EXPECT_EQ(vi, 0u);

  // No variable: libniivi.so or libivi.so through the loader, else from the driver's own folder, where
  // this tree keeps its engine.
  ASSERT_EQ(unsetenv("IVI_ENGINE_LIBRARY"), 0);
  ASSERT_EQ(unsetenv("VISA_LIBRARY"), 0);
  ASSERT_EQ(mrvKT5810_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=1", &vi), 0);
  EXPECT_NE(vi, 0u);
  ViChar model[256] = {};
  EXPECT_EQ(mrvKT5810_GetAttributeViString(vi, "", 1050512 /* IVI_ATTR_INSTRUMENT_MODEL */, 256, model), 0);
  EXPECT_STREQ(model, "KT5810");
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

}  // namespace
