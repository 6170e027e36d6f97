// The trampolines of platform/, called directly: the failure codes for a missing library and for a library
// without every entry point, the zero answers of boolean and handle queries, the retry on the next call, and
// a first binding raced from several threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "ivi.h"
#include "visa.h"
#include "test_paths.h"

namespace {

constexpr ViStatus kEngineMissing = static_cast<ViStatus>(0xBFFA0000);
constexpr ViStatus kEngineEntryMissing = static_cast<ViStatus>(0xBFFA0009);
constexpr ViStatus kVisaMissing = static_cast<ViStatus>(0xBFFF009E);
constexpr ViStatus kVisaEntryMissing = static_cast<ViStatus>(0xBFFF0000);
constexpr ViSession kUnknownSession = 0x7FFFFFF0;
constexpr const char* kMissingFile = "/nonexistent/kt5810-no-such-library.so";

// Every thread's result of the first successful binding, which the threads race for.
template <typename Call>
std::vector<ViStatus> raceFirstBinding(Call call) {
  constexpr int kThreads = 4;
  std::vector<ViStatus> results(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&results, &call, i] { results[i] = call(); });
  for (std::thread& t : threads) t.join();
  return results;
}

// The engine: one test, since a binding once made is kept for the life of the process.
TEST(Binding, EngineCodesThenRetryWithAGoodLibrary) {
  ASSERT_EQ(setenv("IVI_ENGINE_LIBRARY", kMissingFile, 1), 0);
  EXPECT_EQ(Ivi_Dispose(kUnknownSession), kEngineMissing);
  EXPECT_EQ(Ivi_SetNeedToCheckStatus(kUnknownSession, VI_TRUE), kEngineMissing);
  EXPECT_EQ(Ivi_Simulating(kUnknownSession), VI_FALSE);
  EXPECT_EQ(Ivi_QueryInstrStatus(kUnknownSession), VI_FALSE);
  EXPECT_EQ(Ivi_IOSession(kUnknownSession), 0u);

  // Ivi_Dispose is there, the next name is not: the library is given back and nothing is half bound.
  ASSERT_EQ(setenv("IVI_ENGINE_LIBRARY", KT_PARTIAL_LIBRARY, 1), 0);
  EXPECT_EQ(Ivi_Dispose(kUnknownSession), kEngineEntryMissing);
  EXPECT_EQ(Ivi_NeedToCheckStatus(kUnknownSession), VI_FALSE);

  ASSERT_EQ(setenv("IVI_ENGINE_LIBRARY", kt::test::iviLibrary(), 1), 0);
  for (ViStatus s : raceFirstBinding([] { return Ivi_Dispose(kUnknownSession); })) {
    EXPECT_EQ(s, IVI_ERROR_INVALID_SESSION_HANDLE);
  }
  // Bound for good: the variable is no longer read.
  ASSERT_EQ(setenv("IVI_ENGINE_LIBRARY", kMissingFile, 1), 0);
  EXPECT_EQ(Ivi_Dispose(kUnknownSession), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(Ivi_ParamPositionError(3), static_cast<ViStatus>(0xBFFC0003));
}

TEST(Binding, VisaCodesThenRetryWithAGoodLibrary) {
  ASSERT_EQ(setenv("VISA_LIBRARY", kMissingFile, 1), 0);
  EXPECT_EQ(viClose(kUnknownSession), kVisaMissing);
  EXPECT_EQ(viPrintf(kUnknownSession, "*OPC\n"), kVisaMissing);

  ASSERT_EQ(setenv("VISA_LIBRARY", KT_PARTIAL_LIBRARY, 1), 0);
  EXPECT_EQ(viClose(kUnknownSession), kVisaEntryMissing);
  ViUInt16 statusByte = 0;
  EXPECT_EQ(viReadSTB(kUnknownSession, &statusByte), kVisaEntryMissing);

  ASSERT_EQ(setenv("VISA_LIBRARY", kt::test::visaLibrary(), 1), 0);
  for (ViStatus s : raceFirstBinding([] { return viClose(kUnknownSession); }))
    EXPECT_EQ(s, VI_ERROR_INV_OBJECT);
  // The variadic forms reach the library through viVPrintf and viVScanf.
  EXPECT_EQ(viPrintf(kUnknownSession, "%s\n", "*OPC"), VI_ERROR_INV_OBJECT);
  ViInt32 value = 0;
  EXPECT_EQ(viScanf(kUnknownSession, "%d", &value), VI_ERROR_INV_OBJECT);
}

}  // namespace
