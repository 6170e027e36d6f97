// Holding the session lock across calls: two threads on one session, each holding the lock across a
// configure and a measurement on its own channel, never interleave on the wire.
#include <string>
#include <thread>

#include "service_session.h"

namespace kt::test {
namespace {

constexpr int kRounds = 40;

// The current each round sets names its channel and round: channel × 100 + round amperes.
std::string CurrentLine(int channel, int round) {
  return "SOUR:CURR " + std::to_string(channel * 100 + round) + ".000";
}

void Worker(ViSession vi, int channel) {
  const std::string name = "CH" + std::to_string(channel);
  for (int round = 0; round < kRounds; ++round) {
    ViBoolean hasLock = VI_FALSE;
    ASSERT_EQ(0, mrvKT5810_LockSession(vi, &hasLock));
    EXPECT_EQ(0, mrvKT5810_ConfigureCCChargeCurrentLevel(vi, name.c_str(), channel * 100.0 + round));
    EXPECT_EQ(0, mrvKT5810_InitiateMeasurement(vi, name.c_str()));
    ASSERT_EQ(0, mrvKT5810_UnlockSession(vi, &hasLock));
  }
}

using Locking = LiveSession;

TEST_F(Locking, CallerHeldLockKeepsEveryCommandBehindItsOwnChannelSelection) {
  std::thread first(Worker, vi, 1);
  std::thread second(Worker, vi, 2);
  first.join();
  second.join();

  // Each round is one uninterrupted block: its channel selection, the cutoff current (only the first time on
  // a channel, cached afterwards), the current, the selection again and the measurement query.
  const Lines lines = sent();
  int rounds[3] = {0, 0, 0};
  size_t i = 0;
  auto next = [&]() -> std::string { return i < lines.size() ? lines[i++] : std::string("<end>"); };
  while (i < lines.size()) {
    const size_t start = i;
    const std::string select = next();
    ASSERT_TRUE(select == "CHAN 1" || select == "CHAN 2") << "line " << start << ": " << select;
    const int channel = select[5] - '0';
    std::string line = next();
    if (rounds[channel] == 0) {
      EXPECT_EQ("SOUR:CURR:CUTOFF 0.000", line) << "line " << i - 1;
      line = next();
    }
    EXPECT_EQ(CurrentLine(channel, rounds[channel]), line) << "line " << i - 1;
    EXPECT_EQ(select, next()) << "line " << i - 1;
    ASSERT_EQ("MEAS:ALL?", next()) << "line " << i - 1;
    ++rounds[channel];
  }
  EXPECT_EQ(kRounds, rounds[1]);
  EXPECT_EQ(kRounds, rounds[2]);
}

}  // namespace
}  // namespace kt::test
