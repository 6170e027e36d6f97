// The driver over every LAN protocol the emulator serves: one emulator with the raw socket, VXI-11 (its
// portmapper on a free port, which our VISA is pointed at) and HiSLIP, and the same session run over each
// resource kind with the same expected values. Independent clients and servers of those protocols run
// against it where the machine has them.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulator_session.h"

namespace kt::test {
namespace {

enum class Lan { kSocket, kVxi11, kHislip };

// The emulator serving all three protocols, and a control connection on its raw socket.
class LanEmulator : public ::testing::TestWithParam<Lan> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    dir_->write("emulator.toml", kEmulatorConfig);
    child_ = std::make_unique<ChildEmulator>(
        std::vector<std::string>{"--port", "0", "--vxi11", "--portmapper", "0", "--hislip", "0",
                                 "--time-scale", "0", "--config", dir_->file("emulator.toml")});
    // "listening on 127.0.0.1:P", "vxi11 listening on 127.0.0.1:P, portmapper P", "hislip listening on ...".
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (std::string line;
         (raw_ == 0 || portmapper_ == 0 || hislip_ == 0) && child_->nextLine(line, deadline);) {
      seen_ += line + "\n";
      const auto port = [&line](size_t at) { return std::atoi(line.c_str() + at); };
      if (line.rfind("listening on 127.0.0.1:", 0) == 0) raw_ = port(line.rfind(':') + 1);
      if (line.rfind("vxi11 listening on 127.0.0.1:", 0) == 0) portmapper_ = port(line.rfind(' ') + 1);
      if (line.rfind("hislip listening on 127.0.0.1:", 0) == 0) hislip_ = port(line.rfind(':') + 1);
    }
    if (raw_ != 0) control_ = std::make_unique<Control>(raw_);
    setenv("VISA_PORTMAPPER_PORT", std::to_string(portmapper_).c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("VISA_PORTMAPPER_PORT");
    control_.reset();
    child_.reset();
    dir_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(raw_ != 0 && portmapper_ != 0 && hislip_ != 0) << "the emulator wrote: " << seen_;
  }

  static std::string resource(Lan kind) {
    switch (kind) {
      case Lan::kSocket:
        return "TCPIP0::127.0.0.1::" + std::to_string(raw_) + "::SOCKET";
      case Lan::kVxi11:
        return "TCPIP0::127.0.0.1::inst0::INSTR";
      case Lan::kHislip:
        break;
    }
    return "TCPIP0::127.0.0.1::hislip0," + std::to_string(hislip_) + "::INSTR";
  }

  inline static std::unique_ptr<TempDir> dir_;
  inline static std::unique_ptr<ChildEmulator> child_;
  inline static std::unique_ptr<Control> control_;
  inline static std::string seen_;
  inline static int raw_ = 0, portmapper_ = 0, hislip_ = 0;
};

// Init with reset, a charge configured and started, a measurement taken, an instrument error read back and
// the session closed: every value is the one the raw socket gives.
TEST_P(LanEmulator, DriverSessionGivesTheSameValuesOverEveryResourceKind) {
  control_->command("*RST;*CLS;:OUTP:MOD 0;:CHAN 1;:EMUL:PACK:SOC 50;:EMUL:AMB 25");
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_InitWithOptions(resource(GetParam()).c_str(), VI_TRUE, VI_TRUE,
                                      "QueryInstrStatus=1, DriverSetup=OutputMode:CHARGE_DISCHARGE", &vi),
            0)
      << errorText(0);
  ViChar text[256] = "";
  ASSERT_EQ(mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof text, text), 0);
  EXPECT_STREQ(text, kIdn);
  ASSERT_EQ(mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 2.5), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON), 0) << errorText(vi);
  EXPECT_EQ(control_->query("CHAN 1;:SOUR:CURR?"), "2.5");
  control_->command("EMUL:STEP 12.5");
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << errorText(vi);
  ViReal64 time = 0, current = 0;
  ViInt32 mode = 0;
  ASSERT_EQ(mrvKT5810_FetchTime(vi, "CH1", &time), 0);
  ASSERT_EQ(mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_CURRENT, &current), 0);
  ASSERT_EQ(mrvKT5810_FetchOperationMode(vi, "CH1", &mode), 0);
  EXPECT_EQ(time, 12.5);
  EXPECT_EQ(current, 2.5);
  EXPECT_EQ(mode, MRVKT5810_VAL_OPERATION_MODE_RUN);
  // Battery settings while charging conflict: the instrument's own error comes back the same way.
  EXPECT_EQ(mrvKT5810_ConfigureBatteryTotalCapacity(vi, "CH1", 5.0), MRVKT5810_ERROR_INSTRUMENT_STATUS);
  ViInt32 code = 0;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, -221);
  EXPECT_STREQ(message, "Settings conflict");
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  EXPECT_EQ(control_->query("CHAN 1;:OUTP?"), "ON");  // closing leaves the instrument as it is
}

INSTANTIATE_TEST_SUITE_P(Lan, LanEmulator, ::testing::Values(Lan::kSocket, Lan::kVxi11, Lan::kHislip),
                         [](const ::testing::TestParamInfo<Lan>& info) {
                           return std::string(info.param == Lan::kSocket  ? "Socket"
                                              : info.param == Lan::kVxi11 ? "Vxi11"
                                                                          : "Hislip");
                         });

// True when the shell finds every one of the programs (names separated by spaces).
bool havePrograms(const std::string& names) {
  return runProgram({"/bin/sh", "-c", "for p in " + names + "; do command -v $p || exit 1; done"}).exitCode ==
         0;
}

// Debian's lxi (a VXI-11 client on the system RPC library) asks the portmapper on port 111 only. It runs in
// a network namespace of its own, where the emulator's portmapper can take port 111 of a private loopback.
TEST(LanClients, LxiScpiReadsIdentityAndRecordOverVxi11) {
  if (!havePrograms("lxi unshare ip")) GTEST_SKIP() << "lxi, unshare or ip is not installed";
  if (runProgram({"/bin/sh", "-c", "unshare -rn true"}).exitCode != 0) {
    GTEST_SKIP() << "no unprivileged network namespace here; lxi could only reach a portmapper on port 111";
  }
  TempDir dir;
  dir.write("emulator.toml", kEmulatorConfig);
  const char* script =
      "ip link set lo up || exit 3\n"
      "\"$0\" --port 0 --vxi11 --portmapper 111 --time-scale 0 --config \"$1\" >\"$2\" 2>&1 &\n"
      // The output file may not exist yet when the first grep looks: -s keeps grep quiet about that.
      "i=0; until grep -qs portmapper \"$2\"; do i=$((i+1)); [ $i -gt 100 ] && exit 4; sleep 0.05; done\n"
      "lxi scpi -a 127.0.0.1 -t 3 '*IDN?' && lxi scpi -a 127.0.0.1 -t 3 'MEAS:ALL?'; s=$?; kill $!; exit "
      "$s\n";
  ProgramResult r =
      runProgram({"/bin/sh", "-c", std::string("exec unshare -rn /bin/sh -c \"$0\" \"$@\""), script,
                  emulatorProgram(), dir.file("emulator.toml"), dir.file("emulator.out")},
                 {}, std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 0) << r.output << readFile(dir.file("emulator.out"));
  // A fresh instrument with its clock frozen: output off, packs at 3.74 V, 25 degrees everywhere.
  EXPECT_EQ(r.output,
            std::string(kIdn) +
                "\n0,0,STOP,2500,2500,2500,2500,2500,2500,2500,2500,3.740,0.000,0.000,0.0000,0.0000,"
                "0.0200,0,0,0,0\n");
}

}  // namespace
}  // namespace kt::test
