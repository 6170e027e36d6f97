// kt5810-info as a user runs it: the engine and VISA this tree's test main points at, the store named by
// IVI_CONFIG_STORE with its logical name resolved by the engine, and *IDN? of every VISA_RESOURCES entry.
#include <climits>
#include <cstdlib>
#include <string>

#include "e2e_support.h"
#include "test_paths.h"

namespace kt::e2e {
namespace {

std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

class Info : public EmulatorSuite {};

TEST_F(Info, ReportsLibrariesStoreAndResources) {
  TempDir store;
  store.write("config.toml",
              "[LogicalNames]\n"
              "Bench = \"KT5810-Info\"\n"
              "[DriverSessions.KT5810-Info]\n"
              "SoftwareModule = \"mrvKT5810\"\n"
              "IOResourceDescriptor = \"" +
                  emulator_->resource() +
                  "\"\n"
                  "DriverSetup = \"OutputMode:BATTERY_SIMULATOR\"\n");
  std::string dead = "TCPIP0::127.0.0.1::1::SOCKET";
  ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "1000"},
                               {"IVI_CONFIG_STORE=" + store.file("config.toml"),
                                "VISA_RESOURCES=" + emulator_->resource() + ", " + dead});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto has = [&](const std::string& text) {
    EXPECT_NE(r.output.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << r.output;
  };
  has("driver          " + realPath(kt::test::driverLibrary()) + "\n");
  has("IVI engine      " + realPath(kt::test::iviLibrary()) +
      "  ($IVI_ENGINE_LIBRARY)\n                version 1.0\n");
  has("VISA            " + realPath(kt::test::visaLibrary()) + "  ($VISA_LIBRARY)\n");
  has("  " + emulator_->resource() + "\n    " + kIdn + "\n");
  has("  " + dead + "\n    no answer: 0xBFFF0011");
  has("config store    " + store.file("config.toml") + "  ($IVI_CONFIG_STORE)\n");
  has("  Bench                -> KT5810-Info\n");
  has(emulator_->resource() + "  DriverSetup=OutputMode:BATTERY_SIMULATOR\n");
}

TEST_F(Info, NamesAnEngineThatDoesNotLoad) {
  ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-info"},
                               {"IVI_ENGINE_LIBRARY=/nonexistent/libivi.so"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(
      r.output.find("IVI engine      $IVI_ENGINE_LIBRARY names /nonexistent/libivi.so, which does not load"),
      std::string::npos)
      << r.output;
  EXPECT_EQ(runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "x"}).exitCode, 2);
}

}  // namespace
}  // namespace kt::e2e
