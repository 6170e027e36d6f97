// Shared pieces of the fault tests: the VISA codes they expect and a live session against the scripted
// instrument with status checking on, closed (and so freed) at the end of every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spine_session.h"

namespace kt5810::fault_test {

using kt::test::Reply;
using kt::test::ScriptedInstrument;
using spine_test::ErrorRecord;
using spine_test::takeError;

constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
constexpr ViStatus kInstrumentStatus = spine_test::kInstrumentStatus;
constexpr ViStatus kUnexpectedResponse = spine_test::kUnexpectedResponse;

constexpr const char* kMeasAllFormat =
    "%lu,%lf,%128[^,],%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lu,%lu,%lu,%lu";

class LiveFault : public ::testing::Test {
 protected:
  // Start-up failures are recorded for session 0 of the thread: none of an earlier test's stays there.
  void SetUp() override { Ivi_ClearErrorInfo(VI_NULL); }
  void TearDown() override {
    if (vi_ != 0) {
      EXPECT_EQ(mrvKT5810_close(vi_), 0);
    }
  }

  // Opens with the identity query and status checking on; the start-up lines are dropped.
  void open() {
    ASSERT_EQ(
        mrvKT5810_InitWithOptions(inst_.resource().c_str(), VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi_),
        0);
    inst_.clearLines();
  }

  // A start-up that must fail: no handle, and the instrument sees the connection closed.
  ViStatus openFails() {
    ViSession vi = 0;
    ViStatus status =
        mrvKT5810_InitWithOptions(inst_.resource().c_str(), VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi);
    EXPECT_EQ(vi, 0u);
    EXPECT_TRUE(inst_.waitForDisconnect());
    return status;
  }

  ViReal64 voltage(const char* channel) {
    ViReal64 value = -1.0;
    EXPECT_EQ(mrvKT5810_FetchMeasurement(vi_, channel, MRVKT5810_VAL_MEASURE_VOLTAGE, &value), 0);
    return value;
  }

  ScriptedInstrument inst_;
  ViSession vi_ = 0;
};

}  // namespace kt5810::fault_test
