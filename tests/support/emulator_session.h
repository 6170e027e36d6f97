// A driver session against the emulator program over 127.0.0.1: one emulator per test suite, started with
// a configuration whose limits and identity differ from every default (so a test can tell that a value came
// from the instrument), a control connection beside the driver's, and the session opened in either output
// mode.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "error_record.h"
#include "mrvKT5810.h"

namespace kt::test {

inline constexpr const char* kEmulatorConfig =
    "[identity]\n"
    "serial = \"E2E00042\"\n"
    "firmware = \"2.17\"\n"
    "[spec]\n"
    "voltage_high = 1000\n"
    "voltage_low = 0\n"
    "current = 300\n"
    "power = 150000\n"
    "current_slew = 250\n"
    "[battery_spec]\n"
    "voltage_high = 900\n"
    "voltage_low = 1\n"
    "current = 200\n"
    "esr_high = 1.25\n"
    "esr_low = 0.004\n"
    "voh_high = 950\n"
    "voh_low = 0.5\n"
    "voltage_slew_high = 150\n"
    "voltage_slew_low = 0.002\n";
inline constexpr const char* kIdn = "Morvale,KT5810,E2E00042,2.17";

inline constexpr const char* kChargeDischarge = "CHARGE_DISCHARGE";
inline constexpr const char* kBatterySimulator = "BATTERY_SIMULATOR";

// An emulator with kEmulatorConfig (frozen clock unless options say otherwise) and a control connection.
class EmulatorSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start({"--time-scale", "0"}); }
  static void TearDownTestSuite() {
    control_.reset();
    emulator_.reset();
    dir_.reset();
  }
  static void start(std::vector<std::string> options) {
    dir_ = std::make_unique<TempDir>();
    dir_->write("emulator.toml", kEmulatorConfig);
    options.push_back("--config");
    options.push_back(dir_->file("emulator.toml"));
    emulator_ = std::make_unique<Emulator>(options);
    if (emulator_->running()) control_ = std::make_unique<Control>(emulator_->port());
  }

  void SetUp() override {
    ASSERT_TRUE(emulator_ && emulator_->running()) << (emulator_ ? emulator_->error() : "");
  }
  void TearDown() override {
    if (vi_ != 0) {
      EXPECT_EQ(mrvKT5810_close(vi_), 0);
    }
    vi_ = 0;
  }

  // A live session with status checking on; the instrument reset first, so every test starts alike.
  ViSession open(const char* outputMode, const std::string& extraOptions = "") {
    // The packs keep their charge over *RST: put every one back at half full, so tests run in any order.
    control_->command(
        "*RST;*CLS;:OUTP:MOD 0;:CHAN 1;:EMUL:PACK:SOC 50;:CHAN 2;:EMUL:PACK:SOC 50;:CHAN 3;"
        ":EMUL:PACK:SOC 50;:EMUL:AMB 25");
    std::string options = "QueryInstrStatus=1" + extraOptions + ", DriverSetup=OutputMode:" + outputMode;
    ViStatus s =
        mrvKT5810_InitWithOptions(emulator_->resource().c_str(), VI_TRUE, VI_TRUE, options.c_str(), &vi_);
    EXPECT_EQ(s, 0) << errorText(0);
    return vi_;
  }

  // The reply of a query on a channel, through the control connection. Selection and query go in one line,
  // which the instrument executes whole: a channel selection the driver wrote without waiting for a reply
  // may still arrive on its own connection, but never between the two.
  std::string channelQuery(int channel, const std::string& query) {
    return control_->query("CHAN " + std::to_string(channel) + ";:" + query);
  }

  // Waits until the instrument has executed everything the driver wrote: a round trip on the driver's own
  // connection. Needed after calls that end with a write (no status query to wait for).
  static void syncDriver(ViSession vi) {
    ViChar reply[16] = "";
    ViInt32 got = 0;
    ASSERT_EQ(mrvKT5810_WriteInstrData(vi, "*OPC?\n"), 0);
    ASSERT_GE(mrvKT5810_ReadInstrData(vi, sizeof reply - 1, reply, &got), 0);
    ASSERT_EQ(std::string(reply, got), "1\n");
  }

  inline static std::unique_ptr<TempDir> dir_;
  inline static std::unique_ptr<Emulator> emulator_;
  inline static std::unique_ptr<Control> control_;
  ViSession vi_ = 0;
};

}  // namespace kt::test
