// Opening, utility functions, attribute access, locking, pass-through I/O and the error reports through
// the driver against the emulator, and the instrument error path: a value the instrument refuses sets an
// error bit of its event status register, the driver returns MRVKT5810_ERROR_INSTRUMENT_STATUS, and
// mrvKT5810_error_query reads the instrument's own error.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "emulator_session.h"
#include "ivi.h"
#include "visa.h"

namespace kt::test {
namespace {

constexpr ViAttr kIoSessionAttribute = 1050322;  // IVI_ATTR_IO_SESSION

class Session : public EmulatorSession {};

TEST_F(Session, InitIdentifiesTheInstrumentAndRevisionQueryReadsIt) {
  ASSERT_EQ(mrvKT5810_init(emulator_->resource().c_str(), VI_TRUE, VI_TRUE, &vi_), 0) << errorText(0);
  ViChar idn[256] = "", driverRev[256] = "", instrRev[256] = "";
  ASSERT_EQ(mrvKT5810_GetAttributeViString(vi_, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof idn, idn), 0);
  EXPECT_STREQ(idn, kIdn);
  ASSERT_EQ(mrvKT5810_revision_query(vi_, driverRev, instrRev), 0) << errorText(vi_);
  EXPECT_STREQ(instrRev, "2.17");
  EXPECT_NE(std::strlen(driverRev), 0u);
  // mrvKT5810_init opens in the charge/discharge output mode.
  EXPECT_EQ(control_->query("OUTP:MOD?"), "0");
}

TEST_F(Session, InitRefusesAnUnreachableInstrument) {
  // The port of an emulator that has stopped: nothing listens there any more.
  auto gone = std::make_unique<Emulator>();
  ASSERT_TRUE(gone->running());
  std::string resource = gone->resource();
  gone.reset();
  ViSession vi = 0;
  EXPECT_EQ(mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, "", &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, 0u);
  EXPECT_NE(errorText(0).find("0xBFFF0011"), std::string::npos) << errorText(0);
}

TEST_F(Session, ResetDisableAndSelfTest) {
  ViSession vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH3", 4.0), 0);
  ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH3", MRVKT5810_VAL_OUTPUT_STATE_ON), 0);
  EXPECT_EQ(channelQuery(3, "OUTP?"), "ON");
  // Disable switches off the output of the channel the instrument has selected.
  ASSERT_EQ(mrvKT5810_Disable(vi), 0) << errorText(vi);
  EXPECT_EQ(channelQuery(3, "OUTP?"), "OFF");
  ASSERT_EQ(mrvKT5810_reset(vi), 0) << errorText(vi);
  EXPECT_EQ(channelQuery(3, "SOUR:CURR?"), "0");
  EXPECT_EQ(control_->query("OUTP:MOD?"), "0");
  // Without a logical name there is no default setup: the same as reset.
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH3", 4.0), 0);
  ASSERT_EQ(mrvKT5810_ResetWithDefaults(vi), 0) << errorText(vi);
  EXPECT_EQ(channelQuery(3, "SOUR:CURR?"), "0");
  ViInt16 result = -1;
  ViChar message[256] = "";
  EXPECT_EQ(mrvKT5810_self_test(vi, &result, message), MRVKT5810_WARN_NSUP_SELF_TEST);
}

// The same utilities and accessors in the battery-simulator mode, which reset keeps.
TEST_F(Session, UtilitiesAndAccessorsInBatterySimulatorMode) {
  ViSession vi = open(kBatterySimulator);
  ASSERT_EQ(mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_BATT_TOTAL_CAPACITY, 3.5), 0)
      << errorText(vi);
  EXPECT_EQ(channelQuery(2, "BATT:CAP?"), "3.5");
  ASSERT_EQ(mrvKT5810_SetBatteryOutputState(vi, "CH2", MRVKT5810_VAL_BATT_OUTPUT_STATE_ON), 0)
      << errorText(vi);
  control_->command("CHAN 2;:BATT:CAP 4.25");
  ASSERT_EQ(mrvKT5810_InvalidateAllAttributes(vi), 0);
  ViReal64 capacity = 0;
  ASSERT_EQ(mrvKT5810_GetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_BATT_TOTAL_CAPACITY, &capacity), 0);
  EXPECT_EQ(capacity, 4.25);
  ViInt32 state = -1;
  ASSERT_EQ(mrvKT5810_GetAttributeViInt32(vi, "CH2", MRVKT5810_ATTR_BATT_OUTPUT_STATE, &state), 0)
      << errorText(vi);
  EXPECT_EQ(state, MRVKT5810_VAL_BATT_OUTPUT_STATE_ON);
  ASSERT_EQ(mrvKT5810_Disable(vi), 0) << errorText(vi);  // OUTP:STAT OFF switches the battery output off
  EXPECT_EQ(channelQuery(2, "BATT:OUTP?"), "0");
  ViChar driverRev[256] = "", instrRev[256] = "";
  ASSERT_EQ(mrvKT5810_revision_query(vi, driverRev, instrRev), 0);
  EXPECT_STREQ(instrRev, "2.17");
  ASSERT_EQ(mrvKT5810_reset(vi), 0) << errorText(vi);
  EXPECT_EQ(control_->query("OUTP:MOD?"), "1");
  EXPECT_EQ(channelQuery(2, "BATT:CAP?"), "0");
  ViInt32 code = -1;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "No error");
}

TEST_F(Session, RefusedValueGivesInstrumentStatusAndErrorQueryReadsIt) {
  ViSession vi = open(kChargeDischarge);
  // The driver bounds the over-capacity limit only below; the instrument takes at most 1e9 Ah (-222).
  ViStatus s = mrvKT5810_ConfigureOverCapacityProtection(vi, "CH1", 2e9);
  ASSERT_EQ(s, MRVKT5810_ERROR_INSTRUMENT_STATUS);
  std::string text = errorText(vi);
  EXPECT_NE(text.find("0xBFFA0001"), std::string::npos) << text;
  ViInt32 code = 0;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, -222);
  EXPECT_STREQ(message, "Data out of range");
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "No error");
  // The instrument kept its old value and the session goes on.
  EXPECT_EQ(channelQuery(1, "AH:PROT?"), "0");
  EXPECT_EQ(mrvKT5810_ConfigureOverCapacityProtection(vi, "CH1", 1e9), 0) << errorText(vi);
  EXPECT_EQ(channelQuery(1, "AH:PROT?"), "1000000000");
  // An error bit set on the instrument for any other reason is found by the next call's status check.
  control_->command("EMUL:ESR 8");
  EXPECT_EQ(mrvKT5810_ClearProtection(vi, "CH1"), MRVKT5810_ERROR_INSTRUMENT_STATUS);
  ViChar described[256] = "";
  ASSERT_EQ(mrvKT5810_error_message(vi, MRVKT5810_ERROR_INSTRUMENT_STATUS, described), 0);
  EXPECT_NE(std::strlen(described), 0u);
}

TEST_F(Session, AttributeAccessReadsAndWritesTheInstrument) {
  ViSession vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_SetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_CURRENT, 4.5), 0) << errorText(vi);
  EXPECT_EQ(channelQuery(3, "SOUR:CURR?"), "4.5");
  ASSERT_EQ(
      mrvKT5810_SetAttributeViInt32(vi, "CH3", MRVKT5810_ATTR_SOURCE_TYPE, MRVKT5810_VAL_SOURCE_TYPE_REST),
      0);
  EXPECT_EQ(channelQuery(3, "SOUR:MOD?"), "REST");
  ASSERT_EQ(
      mrvKT5810_SetAttributeViBoolean(vi, "CH3", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, VI_TRUE), 0);
  EXPECT_EQ(channelQuery(3, "SOUR:VOLT:PROT:STAT?"), "1");
  // Changed behind the driver's back: after invalidation the gets read the instrument again.
  control_->command("CHAN 3;:SOUR:CURR 7.25;:SOUR:MOD CVD");
  ASSERT_EQ(mrvKT5810_InvalidateAllAttributes(vi), 0);
  ViReal64 current = 0;
  ViInt32 type = -1;
  ASSERT_EQ(mrvKT5810_GetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_CURRENT, &current), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_GetAttributeViInt32(vi, "CH3", MRVKT5810_ATTR_SOURCE_TYPE, &type), 0) << errorText(vi);
  EXPECT_EQ(current, 7.25);
  EXPECT_EQ(type, MRVKT5810_VAL_SOURCE_TYPE_CVD);
  ViSession io = 0;
  ASSERT_EQ(mrvKT5810_GetAttributeViSession(vi, "", kIoSessionAttribute, &io), 0);
  EXPECT_NE(io, 0u);
  // Checks use the instrument's limits and send nothing.
  EXPECT_EQ(mrvKT5810_CheckAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 1000.0), 0);
  EXPECT_EQ(mrvKT5810_CheckAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 1000.5),
            MRVKT5810_ERROR_INVALID_VALUE);
  EXPECT_EQ(mrvKT5810_CheckAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_SOURCE_TYPE, 8),
            MRVKT5810_ERROR_INVALID_VALUE);
  EXPECT_EQ(
      mrvKT5810_CheckAttributeViBoolean(vi, "CH1", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, VI_TRUE),
      0);
  // The I/O session belongs to the driver: readable, never writable.
  EXPECT_EQ(mrvKT5810_CheckAttributeViSession(vi, "", kIoSessionAttribute, io),
            IVI_ERROR_IVI_ATTR_NOT_WRITABLE);
  // The identity is read-only: setting or checking it is refused, nothing reaches the instrument.
  EXPECT_LT(mrvKT5810_SetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, "x"), 0);
  EXPECT_LT(mrvKT5810_CheckAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, "x"), 0);
  EXPECT_EQ(mrvKT5810_SetAttributeViSession(vi, "", kIoSessionAttribute, io),
            IVI_ERROR_IVI_ATTR_NOT_WRITABLE);
  mrvKT5810_ClearError(vi);
  EXPECT_EQ(channelQuery(3, "SOUR:CURR?"), "7.25");
}

TEST_F(Session, PassThroughIoTalksToTheInstrument) {
  ViSession vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_WriteInstrData(vi, "*IDN?\n"), 0);
  ViChar reply[256] = "";
  ViInt32 got = 0;
  ASSERT_GE(mrvKT5810_ReadInstrData(vi, sizeof reply - 1, reply, &got), 0);
  EXPECT_EQ(std::string(reply, got), std::string(kIdn) + "\n");
  ViByte query[] = "SYST:VERS?\n";
  ViInt64 written = 0, read = 0;
  ASSERT_EQ(mrvKT5810_viWrite(vi, query, sizeof query - 1, &written), 0);
  EXPECT_EQ(written, static_cast<ViInt64>(sizeof query - 1));
  ViByte buffer[64] = {};
  ASSERT_GE(mrvKT5810_viRead(vi, sizeof buffer, buffer, &read), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), "1999.0\n");
}

TEST_F(Session, LocksChannelNamesNumbersAndReports) {
  ViSession vi = open(kChargeDischarge, ", RecordCoercions=1");
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(mrvKT5810_LockSession(vi, &has), 0);
  EXPECT_EQ(has, VI_TRUE);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 1.0), 0);  // the lock is recursive
  ASSERT_EQ(mrvKT5810_UnlockSession(vi, &has), 0);
  EXPECT_EQ(has, VI_FALSE);
  ViChar name[16] = "";
  ASSERT_EQ(mrvKT5810_GetChannelName(vi, 3, sizeof name, name), 0);
  EXPECT_STREQ(name, "CH3");
  ViBoolean nan = VI_FALSE;
  ASSERT_EQ(mrvKT5810_IsNotANumber(vi, std::nan(""), &nan), 0);
  EXPECT_EQ(nan, VI_TRUE);
  // 1.23456 A is coerced to the instrument's resolution of 1 mA and recorded.
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 1.23456), 0);
  EXPECT_EQ(channelQuery(1, "SOUR:CURR?"), "1.235");
  ViChar record[256] = "";
  ASSERT_EQ(mrvKT5810_GetNextCoercionRecord(vi, sizeof record, record), 0);
  EXPECT_NE(std::strlen(record), 0u);
  ViChar warning[256] = "x";
  ASSERT_EQ(mrvKT5810_GetNextInterchangeWarning(vi, sizeof warning, warning), 0);
  EXPECT_STREQ(warning, "");
  EXPECT_EQ(mrvKT5810_ResetInterchangeCheck(vi), 0);
  EXPECT_EQ(mrvKT5810_ClearInterchangeWarnings(vi), 0);
  // A refusal is described once; ClearError forgets it.
  EXPECT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH4", 1.0),
            mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH4", 1.0));
  ASSERT_EQ(mrvKT5810_ClearError(vi), 0);
  ViStatus code = -1;
  ViChar text[512] = "";
  ASSERT_GE(mrvKT5810_GetError(vi, &code, sizeof text, text), 0);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kt::test
