// The utility functions and services against the emulator, served in this process on a free loopback port:
// the instrument's own error queue, identity and status register behind the driver's calls.
#include <memory>
#include <string>

#include "config.h"
#include "driver_session.h"
#include "served_instrument.h"

namespace kt::test {
namespace {

class EmulatedInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::Config config;
    config.identity.firmware = "2.15";
    served_ = std::make_unique<ServedInstrument>(config);
    ASSERT_EQ(0, mrvKT5810_InitWithOptions(served_->resource().c_str(), VI_TRUE, VI_TRUE,
                                           "QueryInstrStatus=1", &vi));
  }
  void TearDown() override {
    if (vi != VI_NULL) mrvKT5810_close(vi);
    served_.reset();
  }

  ViSession vi = VI_NULL;

 private:
  std::unique_ptr<ServedInstrument> served_;
};

TEST_F(EmulatedInstrument, ErrorQueryReadsTheInstrumentsErrorQueue) {
  ASSERT_EQ(0, mrvKT5810_WriteInstrData(vi, "FOO:BAR 1\n"));
  ViInt32 code = 0;
  ViChar message[256] = {};
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(-113, code);
  EXPECT_STREQ("Undefined header", message);
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(0, code);
  // The error query leaves the event status register alone: the next status check still finds the command
  // error, and reading it clears it.
  EXPECT_EQ(MRVKT5810_ERROR_INSTRUMENT_STATUS, mrvKT5810_Disable(vi));
  EXPECT_EQ(0, mrvKT5810_Disable(vi));
}

TEST_F(EmulatedInstrument, IdentityAndRevisionComeFromTheInstrument) {
  ViChar driverRev[256] = {};
  ViChar instrRev[256] = {};
  ASSERT_EQ(0, mrvKT5810_revision_query(vi, driverRev, instrRev));
  EXPECT_STREQ("2.15", instrRev);
  ViChar text[256] = {};
  ASSERT_EQ(0, mrvKT5810_GetAttributeViString(vi, "", IVI_ATTR_INSTRUMENT_MODEL, sizeof text, text));
  EXPECT_STREQ("KT5810", text);
  ASSERT_EQ(0, mrvKT5810_GetAttributeViString(vi, "", IVI_ATTR_INSTRUMENT_MANUFACTURER, sizeof text, text));
  EXPECT_STREQ("Morvale", text);
}

TEST_F(EmulatedInstrument, AccessorsReachTheNamedChannel) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_CURRENT, 12.5));
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, 2.5));
  ASSERT_EQ(0, mrvKT5810_InvalidateAllAttributes(vi));
  ViReal64 amps = 0.0;
  ASSERT_EQ(0, mrvKT5810_GetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_CURRENT, &amps));
  EXPECT_DOUBLE_EQ(12.5, amps);
  ASSERT_EQ(0, mrvKT5810_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, &amps));
  EXPECT_DOUBLE_EQ(2.5, amps);
}

TEST_F(EmulatedInstrument, ResetWithDefaultsAndAnInstrumentErrorReport) {
  ASSERT_EQ(0, mrvKT5810_ResetWithDefaults(vi));
  // A command the instrument refuses sets its command-error bit; the next direct set checks status.
  ASSERT_EQ(0, mrvKT5810_WriteInstrData(vi, "FOO:BAR 1\n"));
  EXPECT_EQ(MRVKT5810_ERROR_INSTRUMENT_STATUS,
            mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_VOLTAGE, 4.0));
  ViChar description[1024] = {};
  ViStatus code = 0;
  ASSERT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof description, description));
  EXPECT_EQ(MRVKT5810_ERROR_INSTRUMENT_STATUS, code);
  EXPECT_EQ("Primary Error: (Hex 0xBFFA0001) " + statusText(MRVKT5810_ERROR_INSTRUMENT_STATUS) + "\n",
            std::string(description));
}

}  // namespace
}  // namespace kt::test
