// Holding the session lock across calls: two threads on one session, each holding the lock across a
// configure and a measurement on its own channel, never interleave on the wire; and the accessors' own
// lock around a channel selection and the write it is for.
#include <chrono>
#include <string>
#include <thread>

#include "driver_session.h"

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
    // A pause between the two calls gives the other thread every chance to come in between them; only the
    // lock held across both keeps it out.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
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

// Without a caller lock: every accessor set on a channel-selected ID is still immediately preceded by its own
// channel selection, because the accessor holds the lock from the selection to the engine's write.
constexpr int kAccessorRounds = 200;

void AccessorWorker(ViSession vi, int channel) {
  const std::string name = "CH" + std::to_string(channel);
  for (int round = 0; round < kAccessorRounds; ++round) {
    // channel × 100 + round / 100: a new value every round, whose first digit names the channel.
    EXPECT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, name.c_str(), MRVKT5810_ATTR_VOLTAGE,
                                                channel * 100.0 + round * 0.01));
  }
}

TEST_F(Locking, AccessorKeepsItsSetBehindItsOwnChannelSelection) {
  std::thread first(AccessorWorker, vi, 1);
  std::thread second(AccessorWorker, vi, 2);
  first.join();
  second.join();

  const Lines lines = sent();
  ASSERT_EQ(2u * 2 * kAccessorRounds, lines.size());
  for (size_t i = 0; i < lines.size(); i += 2) {
    ASSERT_EQ(0u, lines[i + 1].rfind("SOUR:VOLT ", 0)) << "line " << i + 1 << ": " << lines[i + 1];
    EXPECT_EQ(std::string("CHAN ") + lines[i + 1][10], lines[i]) << "line " << i;
  }
}

}  // namespace
}  // namespace kt::test
