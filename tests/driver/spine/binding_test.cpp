// The trampolines of platform/, called directly: the failure codes for a missing library and for a library
// without every entry point, the zero answers of boolean and handle queries, the retry on the next call, and
// a first binding raced from several threads; and the search rule's steps over a driver folder of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ivi.h"
#include "library_search.h"
#include "platform/binding.h"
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

// The rule's steps in order, for a driver whose folder is a fresh directory: the library in the private
// folder kt5810/ beside it is found by the last step; a copy beside the driver comes first; a name the
// loader resolves comes before both; a set variable is the only place looked at. The names are the test's
// own, so that nothing on the machine answers for them.
TEST(SearchRule, StepsInOrderOverTheDriversFolder) {
  using kt5810::search::SearchStep;
  namespace fs = std::filesystem;
  kt::test::TempDir driverFolder;
  ASSERT_FALSE(driverFolder.path().empty());
  const std::string privateCopy = driverFolder.file("kt5810/libkt5810-test-engine.so");
  ASSERT_TRUE(fs::create_directory(driverFolder.file("kt5810")));
  ASSERT_TRUE(fs::copy_file(KT_PARTIAL_LIBRARY, privateCopy));
  const char* loaderNames[] = {"libkt5810-test-none.so"};
  const char* folderNames[] = {"libkt5810-test-none.so", "libkt5810-test-engine.so"};
  kt5810::search::SearchRule rule{
      "KT5810_TEST_SEARCH_LIBRARY", loaderNames, 1, folderNames, 2, "kt5810", kEngineMissing,
      kEngineEntryMissing};
  ASSERT_EQ(unsetenv("KT5810_TEST_SEARCH_LIBRARY"), 0);

  struct Expected {
    SearchStep step;
    std::string opened;
    std::string file;  // the file the handle is of, "" for none
  };
  auto search = [&](const char* folder) {
    SearchStep step = SearchStep::kVariable;
    const char* opened = "unset";
    void* handle = kt5810::search::openByRule(rule, folder, &step, &opened);
    char file[4096] = "";
    if (handle != nullptr) {
      void* entry = dlsym(handle, "viClose");
      EXPECT_NE(entry, nullptr);
      char libraryFolder[4096] = "";
      Dl_info info{};
      if (entry != nullptr && dladdr(entry, &info) != 0)
        std::snprintf(file, sizeof file, "%s", info.dli_fname);
      EXPECT_TRUE(kt5810::search::folderOfObject(entry, libraryFolder, sizeof libraryFolder));
      EXPECT_EQ(std::string(libraryFolder) + "/" + fs::path(file).filename().string(), std::string(file));
    }
    return Expected{step, opened != nullptr ? opened : "", file};
  };
  auto expect = [](const Expected& got, const Expected& want, const char* what) {
    EXPECT_EQ(got.step, want.step) << what;
    EXPECT_EQ(got.opened, want.opened) << what;
    EXPECT_EQ(got.file, want.file) << what;
  };

  expect(search(driverFolder.path().c_str()),
         {SearchStep::kPrivateFolder, "libkt5810-test-engine.so", privateCopy}, "private folder only");
  expect(search(nullptr), {SearchStep::kNone, "", ""}, "no driver folder: the folder steps are skipped");

  const std::string besideCopy = driverFolder.file("libkt5810-test-engine.so");
  ASSERT_TRUE(fs::copy_file(KT_PARTIAL_LIBRARY, besideCopy));
  expect(search(driverFolder.path().c_str()),
         {SearchStep::kOwnFolder, "libkt5810-test-engine.so", besideCopy},
         "beside the driver before the private folder");

  loaderNames[0] = KT_PARTIAL_LIBRARY;  // a path the loader opens as it is
  expect(search(driverFolder.path().c_str()), {SearchStep::kLoader, KT_PARTIAL_LIBRARY, KT_PARTIAL_LIBRARY},
         "the loader before the folders");

  ASSERT_EQ(setenv("KT5810_TEST_SEARCH_LIBRARY", kMissingFile, 1), 0);
  expect(search(driverFolder.path().c_str()), {SearchStep::kNone, kMissingFile, ""},
         "a set variable is the only place");
  ASSERT_EQ(setenv("KT5810_TEST_SEARCH_LIBRARY", privateCopy.c_str(), 1), 0);
  expect(search(driverFolder.path().c_str()), {SearchStep::kVariable, privateCopy, privateCopy},
         "the variable");
  ASSERT_EQ(unsetenv("KT5810_TEST_SEARCH_LIBRARY"), 0);
}

// A driver copied into a folder of its own, with this tree's engine and VISA in kt5810/ beside it and no
// variable set: its first session loads the engine from there, the last step of the rule.
TEST(SearchRule, ADriverFindsTheEngineInItsPrivateFolder) {
  namespace fs = std::filesystem;
  for (const char* name : {"libniivi.so", "libivi.so"}) {
    if (void* system = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
      dlclose(system);
      GTEST_SKIP() << "the loader finds an engine " << name << " of its own on this machine";
    }
  }
  kt::test::TempDir folder;
  ASSERT_FALSE(folder.path().empty());
  ASSERT_TRUE(fs::create_directory(folder.file("kt5810")));
  const std::string driver = folder.file("libmrvKT5810.so.1");
  const std::string engine = folder.file("kt5810/libivi.so");
  ASSERT_TRUE(fs::copy_file(kt::test::driverLibrary(), driver));
  ASSERT_TRUE(fs::copy_file(kt::test::iviLibrary(), engine));
  ASSERT_TRUE(fs::copy_file(kt::test::visaLibrary(), folder.file("kt5810/libvisa.so.0")));
  ASSERT_EQ(unsetenv("IVI_ENGINE_LIBRARY"), 0);
  ASSERT_EQ(unsetenv("VISA_LIBRARY"), 0);

  void* handle = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Init = ViStatus (*)(ViRsrc, ViBoolean, ViBoolean, ViConstString, ViSession*);
  using Close = ViStatus (*)(ViSession);
  auto init = reinterpret_cast<Init>(dlsym(handle, "mrvKT5810_InitWithOptions"));
  auto close = reinterpret_cast<Close>(dlsym(handle, "mrvKT5810_close"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(close, nullptr);
  ViSession vi = 0;
  ASSERT_EQ(init(const_cast<ViRsrc>("TCPIP0::127.0.0.1::1::SOCKET"), VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            0);
  EXPECT_NE(vi, 0u);

  std::vector<std::string> engines;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libivi.so") != std::string::npos)
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &engines);
  // (Run with the other tests in one process, the engine those bound is loaded too.)
  EXPECT_NE(std::find(engines.begin(), engines.end(), engine), engines.end()) << engines.size();
  EXPECT_EQ(close(vi), 0);
}

}  // namespace
