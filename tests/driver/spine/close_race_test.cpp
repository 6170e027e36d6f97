// Closing a live session while another thread keeps calling on it: every call the other thread makes
// either completes or finds the session gone (the engine's invalid-session status), never a session that
// has lost its VISA session.
#include <atomic>
#include <map>
#include <thread>

#include "spine_session.h"

namespace kt5810::spine_test {
namespace {

using Call = ViStatus (*)(ViSession);

// A command, a query with its reply, pass-through I/O and a call that stays in the engine's cache.
const std::pair<const char*, Call> kCalls[] = {
    {"ConfigureSourceType",
     [](ViSession vi) { return mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC); }},
    {"InitiateMeasurement", [](ViSession vi) { return mrvKT5810_InitiateMeasurement(vi, "CH2"); }},
    {"WriteInstrData", [](ViSession vi) { return mrvKT5810_WriteInstrData(vi, "*CLS\n"); }},
    {"FetchTime",
     [](ViSession vi) {
       ViReal64 time = 0.0;
       return mrvKT5810_FetchTime(vi, "CH3", &time);
     }},
};

TEST(CloseRace, ACallOnAnotherThreadSucceedsOrFindsTheSessionGone) {
  ScriptedInstrument instrument;
  for (const auto& [name, call] : kCalls) {
    SCOPED_TRACE(name);
    std::map<ViStatus, int> statuses;
    for (int round = 0; round < 40; ++round) {
      ViSession vi = 0;
      ASSERT_EQ(mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_FALSE, VI_FALSE, "", &vi), 0);
      std::atomic<int> calls{0};
      std::thread caller([&, call = call] {
        for (;;) {
          const ViStatus status = call(vi);
          ++statuses[status];
          calls.fetch_add(1, std::memory_order_release);
          if (status != 0) return;
        }
      });
      while (calls.load(std::memory_order_acquire) < 1 + round % 4) std::this_thread::yield();
      EXPECT_EQ(mrvKT5810_close(vi), 0);
      caller.join();
    }
    EXPECT_EQ(statuses.size(), 2u);
    for (const auto& [status, count] : statuses) {
      EXPECT_TRUE(status == 0 || status == IVI_ERROR_INVALID_SESSION_HANDLE)
          << "status 0x" << std::hex << static_cast<unsigned>(status) << std::dec << " " << count << " times";
    }
    EXPECT_EQ(statuses[IVI_ERROR_INVALID_SESSION_HANDLE], 40);
  }
}

}  // namespace
}  // namespace kt5810::spine_test
