// Shared pieces of the fault tests: the VISA codes they expect and a live session against the scripted
// instrument with status checking on, closed (and so freed) at the end of every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_session.h"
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

// A live session on the scripted instrument with the identity query and status checking on. Start-up
// failures are recorded for session 0 of the thread: none of an earlier test's stays there.
class LiveFault : public kt::test::LiveSession {
 protected:
  void SetUp() override { Ivi_ClearErrorInfo(VI_NULL); }

  // Opens with the identity query and status checking on; the start-up lines are dropped.
  void open() { LiveSession::open("QueryInstrStatus=1", VI_TRUE); }

  // A start-up that must fail: no handle, and the instrument sees the connection closed.
  ViStatus openFails() {
    ViSession failed = 0;
    ViStatus status = mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_TRUE, VI_FALSE,
                                                "QueryInstrStatus=1", &failed);
    EXPECT_EQ(failed, 0u);
    EXPECT_TRUE(instrument.waitForDisconnect());
    return status;
  }

  ViReal64 voltage(const char* channel) {
    ViReal64 value = -1.0;
    EXPECT_EQ(mrvKT5810_FetchMeasurement(vi, channel, MRVKT5810_VAL_MEASURE_VOLTAGE, &value), 0);
    return value;
  }
};

}  // namespace kt5810::fault_test
