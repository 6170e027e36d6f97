// The driver's exported calls allocate no memory once a session is open: every command and reply lives
// in a fixed area of the call. Checked on the live path (driver, engine and VISA together) against the
// scripted instrument, and on a simulated session.
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.h"
#include "mrvKT5810.h"
#include "scripted_instrument.h"

namespace {

using kt::test::ScriptedInstrument;

// One round of what a test program does in its measurement loop.
void configureMeasureFetch(ViSession vi) {
  EXPECT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 10.0), 0);
  EXPECT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH2", 12.5), 0);
  EXPECT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0);
  ViReal64 temperatures[8];
  EXPECT_EQ(mrvKT5810_FetchTemeratureArray(vi, "CH1", temperatures), 0);
  ViReal64 voltage = 0;
  EXPECT_EQ(mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_VOLTAGE, &voltage), 0);
  ViInt32 mode = 0;
  EXPECT_EQ(mrvKT5810_FetchOperationMode(vi, "CH1", &mode), 0);
  ViReal64 current = 0;
  EXPECT_EQ(mrvKT5810_GetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_CURRENT, &current), 0);
  EXPECT_EQ(current, 12.5);
}

TEST(DriverAllocations, LiveConfigureMeasureFetchAllocateNothing) {
  ScriptedInstrument instrument;
  std::string resource = instrument.resource();
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_InitWithOptions(const_cast<ViChar*>(resource.c_str()), VI_TRUE, VI_FALSE,
                                      "QueryInstrStatus=1", &vi),
            0);
  configureMeasureFetch(vi);  // the first round may fill caches the engine sized at registration

  kt::test::startCountingAllocations();
  configureMeasureFetch(vi);
  unsigned long allocations = kt::test::stopCountingAllocations();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

TEST(DriverAllocations, SimulatedConfigureMeasureFetchAllocateNothing) {
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_InitWithOptions(const_cast<ViChar*>("SIM"), VI_FALSE, VI_FALSE, "Simulate=1", &vi), 0);
  configureMeasureFetch(vi);

  kt::test::startCountingAllocations();
  configureMeasureFetch(vi);
  unsigned long allocations = kt::test::stopCountingAllocations();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

// A thread that works on two sessions in turn finds each through the engine's registry again: that, too,
// allocates nothing.
TEST(DriverAllocations, TwoSessionsInTurnAllocateNothing) {
  ViSession first = 0, second = 0;
  ASSERT_EQ(mrvKT5810_InitWithOptions(const_cast<ViChar*>("SIM"), VI_FALSE, VI_FALSE, "Simulate=1", &first),
            0);
  ASSERT_EQ(mrvKT5810_InitWithOptions(const_cast<ViChar*>("SIM"), VI_FALSE, VI_FALSE, "Simulate=1", &second),
            0);
  configureMeasureFetch(first);
  configureMeasureFetch(second);

  kt::test::startCountingAllocations();
  for (int i = 0; i < 3; ++i) {
    configureMeasureFetch(first);
    configureMeasureFetch(second);
  }
  unsigned long allocations = kt::test::stopCountingAllocations();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(mrvKT5810_close(first), 0);
  EXPECT_EQ(mrvKT5810_close(second), 0);
}

}  // namespace
