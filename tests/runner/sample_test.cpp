// kt5810run_sample_channel: one snapshot through the library on the driver's simulation, the statuses it
// gives, and the session's error report it leaves for the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "kt5810run.h"
#include "mrvKT5810.h"

namespace {

class SampleChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::5025::SOCKET", VI_TRUE, VI_TRUE, "Simulate=1", &vi_),
        VI_SUCCESS);
  }
  void TearDown() override { mrvKT5810_close(vi_); }
  ViSession vi_ = 0;
};

TEST_F(SampleChannel, TakesTheWholeSnapshotAsTheFetchFunctionsGiveIt) {
  kt5810run_sample s;
  std::memset(&s, 0x7f, sizeof s);
  const char* function = "unset";
  ASSERT_EQ(kt5810run_sample_channel(vi_, "CH2", "CCD", &s, &function), 0);
  EXPECT_STREQ(function, "");
  ViReal64 voltage = -1, time = -1, temperatures[8] = {};
  ViInt32 mode = -1, errors[3] = {-1, -1, -1};
  ASSERT_EQ(mrvKT5810_FetchMeasurement(vi_, "CH2", MRVKT5810_VAL_MEASURE_VOLTAGE, &voltage), VI_SUCCESS);
  ASSERT_EQ(mrvKT5810_FetchTime(vi_, "CH2", &time), VI_SUCCESS);
  ASSERT_EQ(mrvKT5810_FetchTemperatureArray(vi_, "CH2", temperatures), VI_SUCCESS);
  ASSERT_EQ(mrvKT5810_FetchOperationMode(vi_, "CH2", &mode), VI_SUCCESS);
  ASSERT_EQ(mrvKT5810_FetchErrorArray(vi_, "CH2", errors), VI_SUCCESS);
  EXPECT_EQ(s.voltage, voltage);
  EXPECT_EQ(s.time, time);
  EXPECT_EQ(std::memcmp(s.temperature, temperatures, sizeof temperatures), 0);
  EXPECT_EQ(s.operationMode, mode);
  EXPECT_EQ(std::memcmp(s.errors, errors, sizeof errors), 0);
  // A null function pointer and an unknown source type are allowed: the instrument's own figures.
  EXPECT_EQ(kt5810run_sample_channel(vi_, "CH1", "", &s, nullptr), 0);
  EXPECT_EQ(kt5810run_sample_channel(vi_, "CH1", nullptr, &s, nullptr), 0);
}

TEST_F(SampleChannel, AFailedCallStopsTheSnapshotAndLeavesItsReport) {
  kt5810run_sample s;
  const char* function = nullptr;
  const int status = kt5810run_sample_channel(vi_, "CH9", "CCC", &s, &function);
  EXPECT_LT(status, 0);
  EXPECT_STREQ(function, "mrvKT5810_InitiateMeasurement");
  ViStatus code = 0;
  ViChar text[512] = "";
  ASSERT_GE(mrvKT5810_GetError(vi_, &code, sizeof text, text), 0);
  EXPECT_EQ(code, status);
  EXPECT_EQ(s.voltage, 0.0);  // zeroed, not left as it was
}

TEST(SampleChannelUsage, NullArgumentsAreUsage) {
  kt5810run_sample s;
  EXPECT_EQ(kt5810run_sample_channel(0, nullptr, "CCC", &s, nullptr), KT5810RUN_USAGE);
  EXPECT_EQ(kt5810run_sample_channel(0, "CH1", "CCC", nullptr, nullptr), KT5810RUN_USAGE);
}

}  // namespace
