// The example programs and the demo, built in this tree, run as a user runs them: a child process against
// the emulator, judged by exit status, their report and (for the demo) the files they write.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "emulator_session.h"
#include "test_paths.h"

namespace kt::test {
namespace {

std::string bin(const char* name) {
  return std::string(kt::test::binDir()) + "/" + name;
}

void expectContains(const ProgramResult& r, const std::string& text) {
  EXPECT_NE(r.output.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << r.output;
}

// The charge and discharge examples poll in real time; the emulator runs 10000 times faster, so each
// 20 ms wait is 200 s of battery time.
class Examples : public EmulatorSession {
 protected:
  static void SetUpTestSuite() { start({"--time-scale", "10000"}); }
  void SetUp() override {
    EmulatorSession::SetUp();
    control_->command("*RST;*CLS;:OUTP:MOD 0;:CHAN 1;:EMUL:PACK:SOC 50");
  }
};

TEST_F(Examples, CcCvChargeRunsToTheEndCurrent) {
  ProgramResult r = runProgram({bin("example_cc_cv_charge"), emulator_->resource(), "0.02"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "constant current 2.50 A to 4.20 V\n");
  expectContains(r, "constant voltage 4.20 V until 0.25 A\n");
  expectContains(r, "charge complete (operation status 4)\n");
}

TEST_F(Examples, CcDischargeStopsAtTheCutoffVoltage) {
  ProgramResult r = runProgram({bin("example_cc_discharge"), emulator_->resource(), "0.02"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "discharging at 5.0 A to 3.00 V\n");
  expectContains(r, "stopped with status 3 after");
}

// The battery simulator example reads an idle battery twice, 200 ms apart: it needs no simulated time, and
// at 10000 times real speed each wait would cost the emulator 2000 s of battery with curves to integrate,
// which under a sanitizer on a loaded machine outlasts the driver's timeout. Its clock runs at real speed.
class BatteryExample : public Examples {
 protected:
  static void SetUpTestSuite() { start({"--time-scale", "1"}); }
};

TEST_F(BatteryExample, BatterySimulatorFollowsItsCurves) {
  ProgramResult r = runProgram({bin("example_battery_simulator"), emulator_->resource(), "2"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "battery voltage 1.0 to 900.0 V\n");  // this emulator's configured limits
  // Half full on the uploaded voltage curve, no load: the open-circuit voltage of the 50 % point.
  expectContains(r, "battery 3.740 V 0.000 A 2.5000 Ah alarm 0x0\n");
  EXPECT_EQ(control_->query("OUTP:MOD?"), "1");
}

TEST_F(Examples, ErrorHandlingShowsEveryKindOfError) {
  ProgramResult r = runProgram({bin("example_error_handling"), emulator_->resource()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "Elaboration: Channel Name");
  expectContains(r, "status 0xBFFA0010");
  expectContains(r, "Elaboration: Current Level");
  expectContains(r, "status 0xBFFA0001");
  expectContains(r, "instrument error -221: Settings conflict\n");
}

TEST_F(Examples, ErrorHandlingReportsAFailedOpen) {
  ProgramResult r = runProgram({bin("example_error_handling"), "TCPIP0::127.0.0.1::1::SOCKET"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  expectContains(r, "open failed:");
  expectContains(r, "0xBFFF0011");
}

TEST_F(Examples, PythonCtypes) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "python3 is a 64-bit program; it cannot load the 32-bit driver";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "python3 lacks the sanitizer runtime this tree's driver is built with";
#endif
  ProgramResult r = runProgram(
      {"/usr/bin/env", "python3", std::string(kt::test::sourceDir()) + "/examples/python/kt5810_ctypes.py",
       emulator_->resource()},
      {std::string("KT5810_DRIVER=") + kt::test::driverLibrary()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "firmware 2.17\n");
  expectContains(r, "refused as expected: Primary Error: (Hex 0xBFFA0010)");
}

// kt5810-demo against the emulator: frozen clock, stepped by the demo, the pack of examples/demo_pack.toml.
class Demo : public EmulatorSession {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    emulator_ = std::make_unique<Emulator>(std::vector<std::string>{
        "--time-scale", "0", "--config", std::string(kt::test::sourceDir()) + "/examples/demo_pack.toml"});
  }
};

TEST_F(Demo, ChargesToTheEndCurrentAndWritesLogAndChart) {
  std::string csv = dir_->file("run.csv");
  ProgramResult r = runProgram({bin("kt5810-demo"), emulator_->resource(), "--emulator-step", "--csv", csv});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "CC-CV charge on CH1: 5.000 A to 58.800 V, then 58.800 V until 0.500 A\n");
  expectContains(r, "  end          end current reached\n");
  expectContains(r, "  capacity     ");
  expectContains(r, "  energy       ");
  expectContains(r, "  final        58.");
  std::string log = readFile(csv);
  EXPECT_EQ(
      log.substr(0, log.find('\n')),
      "Test Time / s,Step Index,Step Time / s,Voltage / V,Current / A,Power / W,Capacity / Ah,Energy / Wh,"
      "Step Capacity / Ah,Step Energy / Wh,DCIR / Ohm,Temperature 1 / degC,Temperature 2 / degC,"
      "Temperature 3 / degC,Temperature 4 / degC,Temperature 5 / degC,Temperature 6 / degC,"
      "Temperature 7 / degC,Temperature 8 / degC,Operation Status,Alarm Status");
  // One row a second from 1 s on, both steps, the last one at the cutoff current (status 4).
  EXPECT_EQ(log.compare(log.find('\n') + 1, 4, "1,1,"), 0);
  EXPECT_NE(log.find("\n3600,1,"), std::string::npos);
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_EQ(last.substr(last.size() - 5), ",4,0\n") << last;
  std::string svg = readFile(dir_->file("run.svg"));
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("Voltage / V"), std::string::npos);
  EXPECT_NE(svg.find("Current / A"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(Demo, SimulatedSessionNeedsNoInstrument) {
  std::string csv = dir_->file("sim.csv");
  ProgramResult r = runProgram({bin("kt5810-demo"), "--simulate", "--csv", csv});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  expectContains(r, "kt5810-demo: simulated session");
  std::string log = readFile(csv);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 5);  // the header, then five seconds of test time
}

// The demo takes the user's locale: its terminal messages write a comma where the locale does, while the
// log and the chart, read by other programs, have the same bytes as in the C locale. Numbers on the command
// line are read with either decimal point there.
TEST_F(Demo, LogAndChartKeepTheirDecimalPointInAnyLocale) {
  ProgramResult c =
      runProgram({bin("kt5810-demo"), "--simulate", "--csv", dir_->file("c.csv")}, {"LC_ALL=C"});
  ASSERT_EQ(c.exitCode, 0) << c.output;
  expectContains(c, "CC-CV charge on CH1: 5.000 A to 58.800 V, then 58.800 V until 0.500 A\n");
  ProgramResult de = runProgram({bin("kt5810-demo"), "--simulate", "--csv", dir_->file("de.csv"),
                                 "--charge-current", "5,0", "--end-current", "0.5"},
                                {"LC_ALL=de_DE.UTF-8"});
  ASSERT_EQ(de.exitCode, 0) << de.output;
  expectContains(de, "CC-CV charge on CH1: 5,000 A to 58,800 V, then 58,800 V until 0,500 A\n");
  expectContains(de, "  duration     5 s (0:00:05)\n");

  const std::string log = readFile(dir_->file("de.csv"));
  EXPECT_EQ(log, readFile(dir_->file("c.csv")));
  const std::regex row(
      "[0-9]+,[12],-?[0-9]+\\.[0-9]{2}(,-?[0-9]+\\.[0-9]{3}){3}(,-?[0-9]+\\.[0-9]{4}){5}(,-?[0-9]+\\.[0-9]{2}"
      "){8},"
      "-?[0-9]+,-?[0-9]+");
  size_t rows = 0;
  for (size_t at = log.find('\n') + 1; at < log.size(); at = log.find('\n', at) + 1, ++rows) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(std::regex_match(line, row)) << line;
  }
  EXPECT_EQ(rows, 5u);
  const std::string svg = readFile(dir_->file("de.svg"));
  EXPECT_EQ(svg, readFile(dir_->file("c.svg")));
  EXPECT_TRUE(std::regex_search(svg, std::regex("points=\"([0-9]+\\.[0-9],[0-9]+\\.[0-9] ){5}\"")));
}

TEST_F(Demo, PrintsItsVersionAndHelp) {
  ProgramResult version = runProgram({bin("kt5810-demo"), "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "kt5810-demo " KT_VERSION "\n");
  ProgramResult help = runProgram({bin("kt5810-demo"), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output.rfind("usage: kt5810-demo [options] RESOURCE | --simulate\n", 0), 0u) << help.output;
  expectContains(help,
                 "\n  --version              print the program name and version, then exit\n"
                 "  -h, --help             this text, then exit\n");
}

TEST_F(Demo, RefusesBadArguments) {
  EXPECT_EQ(runProgram({bin("kt5810-demo")}).exitCode, 2);
  EXPECT_EQ(runProgram({bin("kt5810-demo"), "--simulate", "--charge-current", "abc"}).exitCode, 2);
  ProgramResult r = runProgram({bin("kt5810-demo"), "--simulate", "--end-current", "9"});
  EXPECT_EQ(r.exitCode, 2);
  expectContains(r, "end current at most the charge current");
}

}  // namespace
}  // namespace kt::test
