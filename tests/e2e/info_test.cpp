// kt5810-info as a user runs it: the engine and VISA this tree's test main points at, the store named by
// IVI_CONFIG_STORE with its logical name resolved by the engine, *IDN? of every VISA_RESOURCES entry, and
// --find's search.
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator_session.h"
#include "test_paths.h"

namespace kt::test {
namespace {

// Resolves symbolic links, so the expected text holds the real file's path. When realpath fails,
// for example because the file does not exist, the path comes back as given and the comparison
// still has something to show.
std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

// Adds nothing to EmulatorSession. It gives the tests that need emulator_ a suite name of their
// own; the InfoStore and InfoFind tests below are plain TESTs without that fixture.
class Info : public EmulatorSession {};

TEST_F(Info, ReportsLibrariesStoreAndResources) {
  TempDir store;
  // The emulator's address is known only at run time, so the store is written afresh with it.
  // Bench leads to KT5810-Info, and that section supplies both the address and the DriverSetup
  // text checked at the end.
  store.write("config.toml",
              "[LogicalNames]\n"
              "Bench = \"KT5810-Info\"\n"
              "[DriverSessions.KT5810-Info]\n"
              "SoftwareModule = \"mrvKT5810\"\n"
              "IOResourceDescriptor = \"" +
                  emulator_->resource() +
                  "\"\n"
                  "DriverSetup = \"OutputMode:BATTERY_SIMULATOR\"\n");
  // Nothing is expected to listen on port 1 of the loopback address, so this entry yields the "no
  // answer" line. The exit code must still be 0: one silent resource is a finding, not a failure
  // of the tool.
  std::string dead = "TCPIP0::127.0.0.1::1::SOCKET";
  ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "1000"},
                               {"IVI_CONFIG_STORE=" + store.file("config.toml"),
                                "VISA_RESOURCES=" + emulator_->resource() + ", " + dead});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Uses EXPECT rather than ASSERT, so one run reports every missing text. It searches the whole
  // output and therefore does not check the order of the sections.
  auto has = [&](const std::string& text) {
    EXPECT_NE(r.output.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << r.output;
  };
  has("driver          " + realPath(kt::test::driverLibrary()) + "\n");
  // Labels are padded to 16 columns and continuation lines start with 16 blanks, so a change to
  // the tool's layout breaks these strings. The name in parentheses is the variable that chose the
  // library.
  has("IVI engine      " + realPath(kt::test::iviLibrary()) +
      "  ($IVI_ENGINE_LIBRARY)\n                version 1.0\n");
  has("VISA            " + realPath(kt::test::visaLibrary()) + "  ($VISA_LIBRARY)\n");
  has("\n                opens TCPIP::SOCKET, TCPIP::INSTR (VXI-11), TCPIP::hislip (HiSLIP), ASRL; not GPIB, "
      "USB\n");
  has("  " + emulator_->resource() + "\n    " + kIdn + "\n");
  // Stops after the status code, so whatever text follows it is not checked.
  has("  " + dead + "\n    no answer: 0xBFFF0011");
  has("config store    " + store.file("config.toml") + "  ($IVI_CONFIG_STORE)\n");
  has("  Bench                -> KT5810-Info\n");
  has(emulator_->resource() + "  DriverSetup=OutputMode:BATTERY_SIMULATOR\n");
}

TEST_F(Info, NamesAnEngineThatDoesNotLoad) {
  // An engine that cannot be loaded ends the tool with 1, unlike a resource that does not answer.
  ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-info"},
                               {"IVI_ENGINE_LIBRARY=/nonexistent/libivi.so"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(
      r.output.find("IVI engine      $IVI_ENGINE_LIBRARY names /nonexistent/libivi.so, which does not load"),
      std::string::npos)
      << r.output;
  // A timeout that is not a number is a usage error and has its own exit code, 2.
  EXPECT_EQ(runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "x"}).exitCode, 2);
}

// A store the engine refuses, as a whole or for one name: the tool prints the engine's elaboration with the
// code, never waits on the file, and its simulated driver session does not depend on the store.
TEST_F(Info, PrintsTheEnginesElaborationForARefusedStoreOrName) {
  TempDir store;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // tool or engine that simply opened the store would hang.
  const std::string fifo = store.file("fifo.toml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string deep = "x = ";
  for (int i = 0; i < 10000; ++i) deep += "[";
  store.write("deep.toml", deep + "\n");
  // The file holds [\a]: the C++ escape writes a single backslash, which is where a key should
  // begin.
  store.write("header.toml", "[\\a]\n");
  store.write("broken.toml",
              "[LogicalNames]\n"
              "Bench = \"KT5810-Info\"\n"
              "Broken = \"Nowhere\"\n"
              "[DriverSessions.KT5810-Info]\n"
              "IOResourceDescriptor = \"" +
                  emulator_->resource() + "\"\n");
  // The column where a logical name's target starts: 2 blanks, a name padded to 20, then the 4
  // characters of " -> ", 26 in all. Details of a name line up below its target.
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
                                    ":1: expected tables, arrays and dotted keys nested at most 32 deep\n"},
      {store.file("header.toml"), "                refused by the engine: 0xBFFA005C  " +
                                      store.file("header.toml") +
                                      ":1: Error while parsing key: expected bare key starting character or "
                                      "string delimiter, saw '\\'\n"},
      {store.file("broken.toml"),
       "  Bench                -> KT5810-Info\n" + indent + emulator_->resource() +
           "  \n  Broken               -> Nowhere\n" + indent + "refused by the engine: 0xBFFA005C  " +
           store.file("broken.toml") +
           ":3: logical name 'Broken' refers to an unknown driver session 'Nowhere'\n"},
  };
  // The 20 second limit turns a hang on the FIFO into a failed case. A refused store still gives
  // exit code 0, because the refusal is part of the report.
  for (const Case& c : cases) {
    ProgramResult r = runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "1000"},
                                 {"IVI_CONFIG_STORE=" + c.file}, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << "missing \"" << c.expected << "\" in:\n"
                                                            << r.output;
    EXPECT_EQ(r.output.find("cannot open a simulated session"), std::string::npos) << r.output;
  }
}

// The store reported is the one the engine reads, by the same search: the user's file under HOME, and with
// an empty HOME (which names no folder) the system's.
TEST(InfoStore, ReportsTheStoreTheEngineSearchFinds) {
  TempDir home;
  // mkdir creates one level at a time, so .config has to exist before .config/ivi.
  ASSERT_EQ(mkdir(home.file(".config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(home.file(".config/ivi").c_str(), 0700), 0);
  home.write(".config/ivi/config.toml", "[LogicalNames]\nBench = \"Nowhere\"\n");
  struct stat st {};
  // The system store may or may not exist on the machine running the test, so the expected ending
  // of the second case is chosen from what stat finds.
  const bool systemStore = stat("/etc/ivi/config.toml", &st) == 0;
  struct Case {
    std::string home, expected;
  };
  const Case cases[] = {
      {home.path(), "config store    " + home.file(".config/ivi/config.toml") +
                        "  (user)\nlogical names\n  Bench                -> Nowhere\n"},
      {"", std::string("config store    /etc/ivi/config.toml  (system)") +
               (systemStore ? "\n" : "  missing: no logical names\n")},
  };
  for (const Case& c : cases) {
    // Sets every variable that could steer the search, so values inherited from the caller's
    // environment cannot decide it and only HOME differs between the cases.
    ProgramResult r =
        runProgram({std::string(kt::test::binDir()) + "/kt5810-info", "--timeout", "1000"},
                   {"IVI_CONFIG_STORE=", "XDG_CONFIG_HOME=", "HOME=" + c.home, "VISA_RESOURCES="},
                   std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << "missing \"" << c.expected << "\" in:\n"
                                                            << r.output;
  }
}

// --find lists what viFindRsrc finds, each with its *IDN?: the emulator's VXI-11 portmapper answers the
// discovery probe sent to 127.0.0.1; no match and a malformed expression are one line each, and exit 0.
TEST(InfoFind, ListsWhatVisaFindsWithItsIdn) {
  TempDir dir;
  dir.write("emulator.toml", kEmulatorConfig);
  // Port 0 lets the system pick free ports, so the numbers have to be read from the emulator's
  // startup lines.
  ChildEmulator child({"--port", "0", "--vxi11", "--portmapper", "0", "--time-scale", "0", "--config",
                       dir.file("emulator.toml")});
  std::string raw, portmapper, seen;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Ends at the portmapper line, at the deadline or when no more lines come. The raw socket's line
  // has to arrive before the portmapper's, since nothing is read after that.
  for (std::string line; portmapper.empty() && child.nextLine(line, deadline);) {
    seen += line + "\n";
    if (line.rfind("listening on 127.0.0.1:", 0) == 0) raw = line.substr(line.rfind(':') + 1);
    if (line.rfind("vxi11 listening on 127.0.0.1:", 0) == 0) portmapper = line.substr(line.rfind(' ') + 1);
  }
  ASSERT_FALSE(portmapper.empty()) << "the emulator wrote: " << seen;
  const std::string info = std::string(kt::test::binDir()) + "/kt5810-info";
  struct Case {
    std::vector<std::string> args;
    std::string discovery;
    std::string expected;
    std::string resources;
  };
  // 258 names of the emulator's raw socket (board numbers differ): 256 are asked, 2 counted.
  std::string many;
  // The parentheses around "TCPIP" and the number make the right operand a std::string; without
  // them two character pointers would be added, which does not compile.
  for (int board = 0; board < 258; ++board)
    many += (board != 0 ? "," : "") + ("TCPIP" + std::to_string(board)) + "::127.0.0.1::" + raw + "::SOCKET";
  // Only the first case probes the network. The others switch discovery off, so their matches can
  // come only from VISA_RESOURCES, which is empty except in the last case.
  const Case cases[] = {
      {{"--find", "TCPIP?*INSTR"},
       "VISA_DISCOVERY_ADDRESSES=127.0.0.1",
       std::string("found (viFindRsrc TCPIP?*INSTR, *IDN?)\n  TCPIP0::127.0.0.1::inst0::INSTR\n    ") + kIdn +
           "\n",
       ""},
      {{"--find", "TCPIP?*INSTR"}, "VISA_DISCOVERY=0", "\nfound           none for TCPIP?*INSTR\n", ""},
      {{"--find", "?*["},
       "VISA_DISCOVERY=0",
       "\nfound           viFindRsrc ?*[: 0xBFFF0010 Invalid search expression.\n",
       ""},
      {{"--find", "TCPIP?*SOCKET"}, "VISA_DISCOVERY=0", "\n  and 2 more, not asked\nconfig store    ", many},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{info, "--timeout", "2000"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = runProgram(
        argv, {c.discovery, "VISA_PORTMAPPER_PORT=" + portmapper, "VISA_RESOURCES=" + c.resources});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << "missing \"" << c.expected << "\" in:\n"
                                                            << r.output;
    // The search is reported after the VISA section, before the store.
    const size_t found = r.output.find("\nfound ");
    // If the output has no "found" line, found is npos, the largest size_t, and this check fails
    // as well.
    EXPECT_LT(found, r.output.find("\nconfig store    ")) << r.output;
    if (!c.resources.empty()) {
      size_t answers = 0;
      // Counting starts at the search section because the VISA section above it also prints *IDN?
      // answers. Of 258 matches, 256 must answer and the other 2 appear only in the "not asked"
      // line.
      for (size_t at = r.output.find(kIdn, found); at != std::string::npos; at = r.output.find(kIdn, at + 1))
        ++answers;
      EXPECT_EQ(answers, 256u) << r.output;
    }
  }
}

}  // namespace
}  // namespace kt::test
