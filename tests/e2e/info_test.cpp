// kt5810-info as a user runs it: the engine and VISA this tree's test main points at, the store named by
// IVI_CONFIG_STORE with its logical name resolved by the engine, and *IDN? of every VISA_RESOURCES entry.
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "emulator_session.h"
#include "test_paths.h"

namespace kt::test {
namespace {

std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

class Info : public EmulatorSession {};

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
  has("\n                opens TCPIP::SOCKET, TCPIP::INSTR (VXI-11), TCPIP::hislip (HiSLIP), ASRL; not GPIB, "
      "USB\n");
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

// A store the engine refuses, as a whole or for one name: the tool prints the engine's elaboration with the
// code, never waits on the file, and its simulated driver session does not depend on the store.
TEST_F(Info, PrintsTheEnginesElaborationForARefusedStoreOrName) {
  TempDir store;
  const std::string fifo = store.file("fifo.toml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string deep = "x = ";
  for (int i = 0; i < 10000; ++i) deep += "[";
  store.write("deep.toml", deep + "\n");
  store.write("broken.toml",
              "[LogicalNames]\n"
              "Bench = \"KT5810-Info\"\n"
              "Broken = \"Nowhere\"\n"
              "[DriverSessions.KT5810-Info]\n"
              "IOResourceDescriptor = \"" +
                  emulator_->resource() + "\"\n");
  const std::string indent = "  " + std::string(20, ' ') + "    ";
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {fifo, "config store    " + fifo +
                 "  ($IVI_CONFIG_STORE)\n                refused by the engine: 0xBFFA0003  " + fifo +
                 ": the configuration store is not a regular file\n"},
      {store.file("deep.toml"), "                refused by the engine: 0xBFFA005C  " +
                                    store.file("deep.toml") +
                                    ":1: tables and arrays nest deeper than 32 levels\n"},
      {store.file("broken.toml"),
       "  Bench                -> KT5810-Info\n" + indent + emulator_->resource() +
           "  \n  Broken               -> Nowhere\n" + indent + "refused by the engine: 0xBFFA005C  " +
           store.file("broken.toml") +
           ":3: logical name 'Broken' refers to an unknown driver session 'Nowhere'\n"},
  };
  for (const Case& c : cases) {
    ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "1000"},
                                 {"IVI_CONFIG_STORE=" + c.file}, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << "missing \"" << c.expected << "\" in:\n"
                                                            << r.output;
    EXPECT_EQ(r.output.find("cannot open a simulated session"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace kt::test
