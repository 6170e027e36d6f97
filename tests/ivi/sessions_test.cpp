// Session handles, disposal and the session lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace kt::ivi_test {
namespace {

// Exercises the handle lifecycle and the per-session lock through the C interface, on simulated
// sessions so that no instrument is needed. Tests that dispose of a session themselves open it
// with Ivi_SpecificDriverNew; the others take their handle from an EngineSession. The lock tests
// set the main thread against helper threads and join them before checking what they wrote. A lock
// call takes either a ViBoolean that remembers whether its caller has the lock, or VI_NULL for a
// plain nested acquisition.
TEST(Sessions, StaleHandlesAreRefusedAndNeverReused) {
  ViSession first = 0, second = 0;
  ASSERT_EQ(Ivi_SpecificDriverNew("kttest", "Simulate=1", &first), VI_SUCCESS);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(Ivi_Dispose(first), VI_SUCCESS);
  ASSERT_EQ(Ivi_SpecificDriverNew("kttest", "Simulate=1", &second), VI_SUCCESS);
  // The first session is gone before the second opens, so a recycled value would let an old handle
  // reach the new session.
  EXPECT_NE(second, first);

  ViInt32 number = 0;
  ViBoolean flag = VI_FALSE;
  char text[32];
  const ViStatus kInvalid = IVI_ERROR_INVALID_SESSION_HANDLE;
  // Three kinds of bad handle: one already disposed, zero, and a large value that neither open
  // returned.
  for (ViSession stale : {first, ViSession{0}, ViSession{0xFFFFFFF0u}}) {
    EXPECT_EQ(Ivi_Dispose(stale), kInvalid);
    EXPECT_EQ(Ivi_LockSession(stale, VI_NULL), kInvalid);
    EXPECT_EQ(Ivi_UnlockSession(stale, VI_NULL), kInvalid);
    EXPECT_EQ(Ivi_SetAttributeViBoolean(stale, "", IVI_ATTR_CACHE, 0, VI_TRUE), kInvalid);
    EXPECT_EQ(Ivi_GetAttributeViBoolean(stale, "", IVI_ATTR_CACHE, 0, &flag), kInvalid);
    EXPECT_EQ(Ivi_GetAttributeViInt32(stale, "", IVI_ATTR_ENGINE_MAJOR_VERSION, 0, &number), kInvalid);
    EXPECT_EQ(Ivi_BuildRepCapTable(stale, "Channel", "CH1"), kInvalid);
    EXPECT_EQ(Ivi_AddAttributeViInt32(stale, kPlain, "X", 0, 0, VI_NULL, VI_NULL, VI_NULL), kInvalid);
    EXPECT_EQ(Ivi_InvalidateAllAttributes(stale), kInvalid);
    EXPECT_EQ(Ivi_SetNeedToCheckStatus(stale, VI_TRUE), kInvalid);
    EXPECT_EQ(Ivi_GetNextCoercionString(stale, sizeof text, text), kInvalid);
    EXPECT_EQ(Ivi_WriteInstrData(stale, "*IDN?\n"), kInvalid);
    // These five return a value instead of a status, so a bad handle shows only as 0 or VI_FALSE.
    EXPECT_EQ(Ivi_IOSession(stale), 0u);
    EXPECT_EQ(Ivi_Simulating(stale), VI_FALSE);
    EXPECT_EQ(Ivi_RangeChecking(stale), VI_FALSE);
    EXPECT_EQ(Ivi_QueryInstrStatus(stale), VI_FALSE);
    EXPECT_EQ(Ivi_NeedToCheckStatus(stale), VI_FALSE);
  }
  // The refused calls left the live session untouched, and simulation really is on here, so the
  // VI_FALSE above came from the handle.
  EXPECT_EQ(Ivi_Simulating(second), VI_TRUE);
  ASSERT_EQ(Ivi_Dispose(second), VI_SUCCESS);
}

// In a fresh process (VISA not loaded yet): a VISA library that cannot be loaded refuses a live session
// with VI_ERROR_LIBRARY_NFOUND and an elaboration naming it; a simulating session does not need VISA.
TEST(SessionsDeathTest, UnloadableVisaRefusesOnlyLiveSessions) {
  // The threadsafe style runs the test binary again for the child, so a VISA library loaded by an
  // earlier test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The simulated open stores a handle in vi and the refused live open must set it back to 0,
  // which is what exit code 0 reports. The last argument is a regular expression matched against
  // the child's stderr.
  EXPECT_EXIT(
      {
        setenv("VISA_LIBRARY", "/nonexistent/libvisa.so.0", 1);
        ViSession vi = 0;
        const ViStatus simulated = Ivi_SpecificDriverNew("kttest", "Simulate=1", &vi);
        const ViStatus live = Ivi_SpecificDriverNew("kttest", "", &vi);
        char elaboration[256] = "";
        Ivi_GetErrorInfo(0, VI_NULL, VI_NULL, elaboration);
        std::fprintf(stderr, "%08X %08X %s\n", static_cast<unsigned>(simulated), static_cast<unsigned>(live),
                     elaboration);
        std::exit(vi == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "00000000 BFFF009E Cannot load VISA_LIBRARY '/nonexistent/libvisa.so.0'");
}

TEST(Sessions, NeedToCheckStatusFlag) {
  EngineSession session("Simulate=1");
  EXPECT_EQ(Ivi_NeedToCheckStatus(session.vi()), VI_FALSE);
  ASSERT_EQ(Ivi_SetNeedToCheckStatus(session.vi(), VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(Ivi_NeedToCheckStatus(session.vi()), VI_TRUE);
  ASSERT_EQ(Ivi_SetNeedToCheckStatus(session.vi(), VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(Ivi_NeedToCheckStatus(session.vi()), VI_FALSE);
}

// Without a session the error is kept under handle 0. Clearing that first keeps an older error
// from satisfying the last check.
TEST(Sessions, NullHandleAreaIsRefusedForSessionZero) {
  ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
  EXPECT_EQ(Ivi_SpecificDriverNew("kttest", "Simulate=1", VI_NULL), IVI_ERROR_NULL_POINTER);
  ViStatus primary = 0;
  ASSERT_EQ(Ivi_GetErrorInfo(0, &primary, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(primary, IVI_ERROR_NULL_POINTER);
}

// The nesting depth runs 1, 1, 2, 1, 0: the second call with a true flag adds nothing, so two
// unlocks release everything.
TEST(Locks, RecursionAndCallerHasLock) {
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(Ivi_LockSession(vi, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_TRUE);
  ASSERT_EQ(Ivi_LockSession(vi, &has), VI_SUCCESS);     // already held through this flag: not taken again
  ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);  // recursion
  ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Ivi_UnlockSession(vi, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_FALSE);
  ASSERT_EQ(Ivi_UnlockSession(vi, &has), VI_SUCCESS);  // flag false: nothing to release
  EXPECT_EQ(has, VI_FALSE);
  ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);  // not held: does nothing and succeeds

  // Released completely: another thread takes it and gives it back.
  std::thread other([&] {
    // Each caller needs its own flag starting at VI_FALSE; a true one would make the lock call
    // return without acquiring.
    ViBoolean otherHas = VI_FALSE;
    EXPECT_EQ(Ivi_LockSession(vi, &otherHas), VI_SUCCESS);
    EXPECT_EQ(otherHas, VI_TRUE);
    EXPECT_EQ(Ivi_UnlockSession(vi, &otherHas), VI_SUCCESS);
  });
  // A level left over from the main thread would show as a hang here, not as a failed check.
  other.join();
}

TEST(Locks, UnlockByAThreadThatDoesNotHoldTheLockLeavesIt) {
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
  std::atomic<int> order{0};
  // A plain int is enough, because it is read only after join().
  int otherSaw = -1;
  std::thread other([&] {
    EXPECT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);  // not this thread's lock: nothing happens
    // Set after the unlock has returned, so the main thread knows that the foreign unlock was
    // tried while it still held the lock.
    order = 1;
    EXPECT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);  // waits for the main thread
    // Reads 2 when the lock was kept; 1 would mean that the unlock above had released it.
    otherSaw = order.load();
    EXPECT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
  });
  while (order.load() != 1) std::this_thread::yield();
  order = 2;  // still the owner: the other thread cannot have the lock before this
  ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
  other.join();
  EXPECT_EQ(otherSaw, 2);
}

TEST(Locks, TwoThreadsContendingSerialiseTheirSections) {
  EngineSession session("Simulate=1");
  const ViSession vi = session.vi();
  long counter = 0;  // not atomic: only the session lock protects it
  constexpr int kRounds = 2000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      ViBoolean has = VI_FALSE;
      ASSERT_EQ(Ivi_LockSession(vi, &has), VI_SUCCESS);
      const long seen = counter;
      // Yielding between the read and the write invites a lost update: without the lock both
      // threads could read 7 and both write 8, and the total would fall short of 4000.
      std::this_thread::yield();
      counter = seen + 1;
      ASSERT_EQ(Ivi_UnlockSession(vi, &has), VI_SUCCESS);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2L * kRounds);
}

TEST(Locks, DisposeWaitsForTheHolderAndLaterCallsAreRefused) {
  ViSession vi = 0;
  ASSERT_EQ(Ivi_SpecificDriverNew("kttest", "Simulate=1", &vi), VI_SUCCESS);
  ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
  std::atomic<bool> disposed{false};
  std::thread other([&] {
    EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    disposed = true;
  });
  // Holds whether the other thread has not started yet or is already waiting inside Ivi_Dispose.
  EXPECT_FALSE(disposed.load());
  ASSERT_EQ(Ivi_SetNeedToCheckStatus(vi, VI_TRUE), VI_SUCCESS);  // the holder still works on it
  ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
  other.join();
  EXPECT_TRUE(disposed.load());
  EXPECT_EQ(Ivi_LockSession(vi, VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// The lock is held two levels deep, and disposal by its owner neither blocks nor needs matching
// unlocks. Afterwards the handle is dead, so an unlock is refused like any other call.
TEST(Locks, DisposeByTheHolderReleasesTheLock) {
  ViSession vi = 0;
  ASSERT_EQ(Ivi_SpecificDriverNew("kttest", "Simulate=1", &vi), VI_SUCCESS);
  ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
  EXPECT_EQ(Ivi_UnlockSession(vi, VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
}  // namespace kt::ivi_test
