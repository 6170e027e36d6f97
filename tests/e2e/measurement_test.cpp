// Measurement, specification limits and a whole charge through the driver against the emulator. The
// emulator's clock stands still between EMUL:STEP commands, so the control connection's own "MEAS:ALL?"
// answers exactly the record the driver parsed, and every fetched value can be compared bit for bit.
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "emulator_session.h"

namespace kt::test {
namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  return fields;
}

// The record's numbers as the instrument means them: '.' decimals whatever locale the test program runs in.
double real(const std::string& field) {
  double value = 0.0;
  const char* begin = field.data();
  while (begin < field.data() + field.size() && (*begin == ' ' || *begin == '+')) ++begin;
  std::from_chars(begin, field.data() + field.size(), value);
  return value;
}

class Measurement : public EmulatorSession {
 protected:
  // Takes a snapshot of CH1 and checks every fetch against the instrument's own record of that moment.
  void expectSnapshotMatchesInstrument(ViSession vi) {
    ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << errorText(vi);
    std::vector<std::string> f = split(channelQuery(1, "MEAS:ALL?"));
    ASSERT_EQ(f.size(), 21u);
    ViInt32 status = -1, mode = -1, alarm = -1, errors[3] = {-1, -1, -1};
    ViReal64 time = -1, temperatures[8] = {}, value = 0;
    ASSERT_EQ(mrvKT5810_FetchOperationStatus(vi, "CH1", &status), 0);
    ASSERT_EQ(mrvKT5810_FetchOperationMode(vi, "CH1", &mode), 0);
    ASSERT_EQ(mrvKT5810_FetchTime(vi, "CH1", &time), 0);
    ASSERT_EQ(mrvKT5810_FetchTemeratureArray(vi, "CH1", temperatures), 0);
    ASSERT_EQ(mrvKT5810_FetchAlarmStatus(vi, "CH1", &alarm), 0);
    ASSERT_EQ(mrvKT5810_FetchErrorArray(vi, "CH1", errors), 0);
    EXPECT_EQ(status, std::atoi(f[0].c_str()));
    EXPECT_EQ(time, real(f[1]) * 10 / 1000);
    EXPECT_EQ(mode, f[2] == "RUN"     ? MRVKT5810_VAL_OPERATION_MODE_RUN
                    : f[2] == "PAUSE" ? MRVKT5810_VAL_OPERATION_MODE_PAUSE
                                      : MRVKT5810_VAL_OPERATION_MODE_STOP);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(temperatures[i], real(f[3 + i]) / 100) << i;
    const ViInt32 kinds[] = {MRVKT5810_VAL_MEASURE_VOLTAGE, MRVKT5810_VAL_MEASURE_CURRENT,
                             MRVKT5810_VAL_MEASURE_POWER,   MRVKT5810_VAL_MEASURE_CAPACITY,
                             MRVKT5810_VAL_MEASURE_WORK,    MRVKT5810_VAL_MEASURE_DCIR};
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(mrvKT5810_FetchMeasurement(vi, "CH1", kinds[i], &value), 0);
      EXPECT_EQ(value, real(f[11 + i])) << "field " << 12 + i;
    }
    EXPECT_EQ(alarm, std::atoi(f[17].c_str()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(errors[i], std::atoi(f[18 + i].c_str()));
  }
};

TEST_F(Measurement, ChargeDischargeSnapshotIsTheInstrumentsRecord) {
  ViSession vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 2.5), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2), 0);
  ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON), 0);
  control_->command("EMUL:STEP 12.5");
  expectSnapshotMatchesInstrument(vi);
  ViReal64 time = 0, current = 0;
  ViInt32 mode = 0;
  mrvKT5810_FetchTime(vi, "CH1", &time);
  mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_CURRENT, &current);
  mrvKT5810_FetchOperationMode(vi, "CH1", &mode);
  EXPECT_EQ(time, 12.5);
  EXPECT_EQ(current, 2.5);
  EXPECT_EQ(mode, MRVKT5810_VAL_OPERATION_MODE_RUN);
  // Pausing holds the step: mode PAUSE, time stands.
  ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_PAUSE), 0);
  control_->command("EMUL:STEP 5");
  expectSnapshotMatchesInstrument(vi);
  mrvKT5810_FetchTime(vi, "CH1", &time);
  mrvKT5810_FetchOperationMode(vi, "CH1", &mode);
  EXPECT_EQ(time, 12.5);
  EXPECT_EQ(mode, MRVKT5810_VAL_OPERATION_MODE_PAUSE);
}

TEST_F(Measurement, BatterySimulatorSnapshotIsTheInstrumentsRecord) {
  ViSession vi = open(kBatterySimulator);
  ASSERT_EQ(mrvKT5810_ConfigureBatteryTotalCapacity(vi, "CH1", 5.0), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.2, 3.0), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, "CH1", 50.0), 0) << errorText(vi);
  ASSERT_EQ(mrvKT5810_SetBatteryOutputState(vi, "CH1", MRVKT5810_VAL_BATT_OUTPUT_STATE_ON), 0)
      << errorText(vi);
  control_->command("CHAN 1;:EMUL:LOAD 2.5;:EMUL:STEP 36");
  expectSnapshotMatchesInstrument(vi);
  ViReal64 capacity = 0, current = 0;
  mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_CAPACITY, &capacity);
  mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_CURRENT, &current);
  // Half of 5 Ah, less 2.5 A for 36 s; the load draws current out of the battery.
  EXPECT_NEAR(capacity, 2.5 - 2.5 * 36 / 3600, 1e-4);
  EXPECT_EQ(current, -2.5);
}

// The limits the driver hands out are the instrument's (the emulator's configuration differs from every
// default), loaded for CH1 in the session's output mode.
TEST_F(Measurement, SpecificationLimitsComeFromTheInstrument) {
  struct Row {
    using Query = ViStatus (*)(ViSession, ViConstString, ViReal64*, ViReal64*);
    explicit Row(Query limitQuery) : query(limitQuery) {}
    Row& gives(double maximum, double minimum) {
      max = maximum;
      min = minimum;
      return *this;
    }
    Query query;
    double max = 0, min = 0;
  };
  const Row chargeDischarge[] = {
      Row(mrvKT5810_QueryVoltageSpecification).gives(1000, 0),
      Row(mrvKT5810_QueryCurrentSpecification).gives(300, 0),
      Row(mrvKT5810_QueryPowerSpecification).gives(150000, 0),
      Row(mrvKT5810_QueryCurrentSlewRateSpecification).gives(250, 0.001),
  };
  const Row battery[] = {
      Row(mrvKT5810_QueryBatteryVoltageSpecification).gives(900, 1),
      Row(mrvKT5810_QueryBatteryCurrentSpecification).gives(200, 0),
      Row(mrvKT5810_QueryBatteryResistanceSpecification).gives(1.25, 0.004),
      Row(mrvKT5810_QueryBatteryVoltageProtectionSpecification).gives(950, 0.5),
      Row(mrvKT5810_QueryBatteryVoltageSlewRateSpecification).gives(150, 0.002),
  };
  for (const char* mode : {kChargeDischarge, kBatterySimulator}) {
    SCOPED_TRACE(mode);
    ViSession vi = open(mode);
    bool cd = std::string(mode) == kChargeDischarge;
    const Row* rows = cd ? chargeDischarge : battery;
    size_t count = cd ? std::size(chargeDischarge) : std::size(battery);
    for (size_t i = 0; i < count; ++i) {
      ViReal64 max = -1, min = -1;
      ASSERT_EQ(rows[i].query(vi, "CH1", &max, &min), 0) << errorText(vi);
      EXPECT_EQ(max, rows[i].max) << i;
      EXPECT_EQ(min, rows[i].min) << i;
    }
    // The range checks use them too: 300 A is the limit, 300.5 A is refused before anything is sent.
    if (cd) {
      EXPECT_EQ(mrvKT5810_CheckAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, 300.0), 0);
      EXPECT_EQ(mrvKT5810_CheckAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, 300.5),
                MRVKT5810_ERROR_INVALID_VALUE);
      mrvKT5810_ClearError(vi);
    }
    EXPECT_EQ(mrvKT5810_close(vi), 0);
    vi_ = 0;
  }
}

// A whole CC-CV charge of the emulator's 5 Ah cell from half full: the instrument ends the CC step at
// 4.2 V and the CV step at 0.25 A; the driver only starts the steps and reads snapshots once a minute.
TEST_F(Measurement, FullChargeProfileEndsAtTheCutoffs) {
  ViSession vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_ConfigureOverVoltageProtection(vi, "CH1", VI_TRUE, 4.3), 0);
  ASSERT_EQ(mrvKT5810_ConfigureOverCurrentProtection(vi, "CH1", 3.0), 0);
  ASSERT_EQ(mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 2.5), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2), 0);
  double capacity = 0, lastVoltage = 0;
  int minutes = 0;
  auto run = [&](ViInt32 expectedEnd) {
    ViInt32 status = 1;
    ViReal64 stepCapacity = 0, voltage = 0;
    ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON), 0);
    while (status == 1 && minutes < 600) {
      control_->command("EMUL:STEP 60");
      ++minutes;
      ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0) << errorText(vi);
      mrvKT5810_FetchOperationStatus(vi, "CH1", &status);
      mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_VOLTAGE, &voltage);
      mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_CAPACITY, &stepCapacity);
      EXPECT_LE(voltage, 4.2 + 1e-9);
      EXPECT_GE(voltage, lastVoltage - 0.2);
      lastVoltage = voltage;
    }
    EXPECT_EQ(status, expectedEnd);
    capacity += stepCapacity;
  };
  run(3);  // stopped at the cutoff voltage
  ASSERT_EQ(mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CVC), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCVChargeVoltageLevel(vi, "CH1", 4.2), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCVChargeCurrentCondition(vi, "CH1", 2.5, 0.25), 0);
  run(4);  // stopped at the cutoff current
  ViInt32 alarm = -1;
  mrvKT5810_FetchAlarmStatus(vi, "CH1", &alarm);
  EXPECT_EQ(alarm, 0);
  // From 50 % of 5 Ah to nearly full, with 99 % coulombic efficiency.
  EXPECT_GT(capacity, 2.2);
  EXPECT_LT(capacity, 2.6);
  EXPECT_LT(minutes, 120);
  EXPECT_EQ(control_->query("OUTP?"), "OFF");
}

// A protection trips on the instrument: the output goes off with operation status 6 and the alarm bit of
// that protection; clearing it lets the channel run again.
TEST_F(Measurement, ProtectionTripsAndClears) {
  ViSession vi = open(kChargeDischarge);
  ASSERT_EQ(mrvKT5810_ConfigureOverCapacityProtection(vi, "CH1", 0.01), 0);
  ASSERT_EQ(mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 2.5), 0);
  ASSERT_EQ(mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2), 0);
  ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON), 0);
  control_->command("EMUL:STEP 60");
  ASSERT_EQ(mrvKT5810_InitiateMeasurement(vi, "CH1"), 0);
  ViInt32 status = 0, alarm = 0;
  mrvKT5810_FetchOperationStatus(vi, "CH1", &status);
  mrvKT5810_FetchAlarmStatus(vi, "CH1", &alarm);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(alarm, 128);  // OQP
  // Latched: the output cannot start again until the protection is cleared.
  EXPECT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON),
            MRVKT5810_ERROR_INSTRUMENT_STATUS);
  mrvKT5810_ClearError(vi);
  ViInt32 code = 0;
  ViChar message[256] = "";
  ASSERT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
  EXPECT_EQ(code, -221);
  ASSERT_EQ(mrvKT5810_ClearProtection(vi, "CH1"), 0);
  ASSERT_EQ(mrvKT5810_ConfigureOverCapacityProtection(vi, "CH1", 0.0), 0);
  ASSERT_EQ(mrvKT5810_SetOutputState(vi, "CH1", MRVKT5810_VAL_OUTPUT_STATE_ON), 0) << errorText(vi);
  EXPECT_EQ(channelQuery(1, "OUTP?"), "ON");
}

}  // namespace
}  // namespace kt::test
