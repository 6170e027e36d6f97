// The channel models under deterministic time: EMUL:STEP moves a frozen clock by exact amounts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "emulator_peer.h"

namespace emulator::test {
namespace {

// The fields of MEAS:ALL? that the tests use, with the time in seconds and t1 in degrees.
struct Reading {
  unsigned status;
  double time;
  std::string mode;
  double t1;
  double voltage, current, power, capacity, work, dcir;
  unsigned alarm;
};

// Reads the selected channel. ASSERT cannot be used in a function that returns a value, so a wrong
// field count is recorded and an empty Reading returned; its empty mode also ends the loops that
// run while the mode is RUN.
Reading measure(Client& c) {
  auto f = splitFields(c.query("MEAS:ALL?"));
  EXPECT_EQ(f.size(), 21u);
  if (f.size() != 21u) return {};
  auto d = [&](int i) { return realOf(f[i]); };
  // Time and temperature arrive in hundredths, so 6000 becomes 60.0 s; fields 4 to 10 and 18 to 20
  // are left out.
  return {static_cast<unsigned>(std::atol(f[0].c_str())),
          d(1) / 100.0,
          f[2],
          d(3) / 100.0,
          d(11),
          d(12),
          d(13),
          d(14),
          d(15),
          d(16),
          static_cast<unsigned>(std::atol(f[17].c_str()))};
}

// Each test gets a new instrument and client. The server is declared first because the client
// needs its port, and so the client is also closed first.
class PhysicsTest : public ::testing::Test {
 protected:
  ServedInstrument served_;
  Client c_{served_.port()};
};

TEST_F(PhysicsTest, ConstantCurrentChargeRaisesVoltageAndCapacityAndStopsAtCutoffVoltage) {
  // The voltage setting lies above the cutoff, so the run should end at 4.000 V while the current
  // is still held.
  c_.command("SOUR:MOD CCC;SOUR:CURR:CUTOFF 0.000;SOUR:CURR 2.500;SOUR:VOLT:CUTOFF 4.000;SOUR:VOLT 4.200");
  Reading before = measure(c_);
  c_.command("OUTP:STAT ON");
  c_.command("EMUL:STEP 60");
  Reading r = measure(c_);
  EXPECT_EQ(r.mode, "RUN");
  EXPECT_EQ(r.status, 1u);
  EXPECT_NEAR(r.current, 2.5, 1e-9);
  EXPECT_GT(r.voltage, before.voltage);
  // 2.5 A for 60 s is 2.5 * 60 / 3600 = 0.0417 Ah.
  EXPECT_NEAR(r.capacity, 2.5 * 60 / 3600, 1e-4);
  EXPECT_NEAR(r.power, r.voltage * r.current, 0.01);
  EXPECT_DOUBLE_EQ(r.time, 60.0);
  double last = r.voltage;
  // The count only keeps a model that never stops from looping forever. Since last changes only
  // while running, it ends as the last voltage before the stop, at most one 10 s step earlier.
  for (int i = 0; i < 400 && r.mode == "RUN"; ++i) {
    c_.command("EMUL:STEP 10");
    r = measure(c_);
    if (r.mode == "RUN") {
      EXPECT_GE(r.voltage, last);
      EXPECT_LE(r.voltage, 4.0);
      last = r.voltage;
    }
  }
  EXPECT_EQ(r.mode, "STOP");
  EXPECT_EQ(r.status, 3u);  // cutoff voltage
  EXPECT_GT(last, 3.99);
  EXPECT_GT(r.capacity, 1.0);
  EXPECT_EQ(c_.query("OUTP:STAT?"), "OFF");
  // Stopped, the capacity and the timer hold their last values.
  Reading later = (c_.command("EMUL:STEP 600"), measure(c_));
  EXPECT_DOUBLE_EQ(later.capacity, r.capacity);
  EXPECT_DOUBLE_EQ(later.time, r.time);
}

TEST_F(PhysicsTest, ConstantVoltageCurrentDecaysToCutoffCurrentAndStops) {
  // Starts nearly full, so that the voltage limit and not the 5 A limit already holds after one
  // second.
  c_.command("EMUL:PACK:SOC 90");
  c_.command("SOUR:MOD CVC;SOUR:VOLT:CUTOFF 0.000;SOUR:VOLT 4.100;SOUR:CURR:CUTOFF 0.100;SOUR:CURR 5.000");
  c_.command("OUTP:STAT ON");
  c_.command("EMUL:STEP 1");
  Reading r = measure(c_);
  EXPECT_EQ(r.mode, "RUN");
  EXPECT_NEAR(r.voltage, 4.1, 0.0005);
  double last = r.current;
  EXPECT_GT(last, 0.1);
  for (int i = 0; i < 500 && r.mode == "RUN"; ++i) {
    c_.command("EMUL:STEP 30");
    r = measure(c_);
    if (r.mode == "RUN") {
      EXPECT_NEAR(r.voltage, 4.1, 0.0005);
      // The small margin allows for rounding when two steps read the same current.
      EXPECT_LE(r.current, last + 1e-9);
      last = r.current;
    }
  }
  EXPECT_EQ(r.mode, "STOP");
  EXPECT_EQ(r.status, 4u);  // cutoff current
  // The last running value lies up to 30 s before the stop, so it may still be somewhat above the
  // 0.1 A cutoff.
  EXPECT_LT(last, 0.2);
}

// Discharge power and current read negative, so the signs are turned for the comparison of sizes.
TEST_F(PhysicsTest, ConstantPowerDischargeHoldsPower) {
  c_.command(
      "SOUR:MOD CPD;SOUR:POW 10.000;SOUR:VOLT:CUTOFF 3.300;SOUR:VOLT 3.300;SOUR:CURR:CUTOFF 0;SOUR:CURR 20");
  c_.command("OUTP:STAT ON");
  double lastCurrent = 0;
  for (int i = 0; i < 5; ++i) {
    c_.command("EMUL:STEP 120");
    Reading r = measure(c_);
    ASSERT_EQ(r.mode, "RUN") << i;
    EXPECT_NEAR(r.power, -10.0, 0.005);
    EXPECT_LT(r.current, 0.0);
    EXPECT_GE(-r.current, lastCurrent);  // falling voltage, rising current
    lastCurrent = -r.current;
  }
  // 10 W for 20000 s would take out about 55.6 Wh, which is meant to carry the pack past its 3.3 V
  // cutoff within one step.
  c_.command("EMUL:STEP 20000");
  Reading r = measure(c_);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.mode, "STOP");
}

TEST_F(PhysicsTest, RestRelaxesVoltageAndEndsAtCutoffTime) {
  // Loads the pack first, so that there is a voltage drop to recover from at rest.
  c_.command("SOUR:MOD CCD;SOUR:CURR 5.000;SOUR:VOLT:CUTOFF 0;SOUR:VOLT 0;OUTP:STAT ON");
  c_.command("EMUL:STEP 300");
  Reading loaded = measure(c_);
  c_.command("OUTP:STAT OFF;:SOUR:MOD REST;SOUR:TIME:CUTOFF 600;:OUTP:STAT ON");
  c_.command("EMUL:STEP 1");
  Reading r = measure(c_);
  EXPECT_GT(r.voltage, loaded.voltage);
  EXPECT_DOUBLE_EQ(r.current, 0.0);
  double last = r.voltage;
  for (int i = 0; i < 4; ++i) {
    c_.command("EMUL:STEP 5");
    r = measure(c_);
    EXPECT_EQ(r.mode, "RUN");
    EXPECT_GT(r.voltage, last);
    last = r.voltage;
  }
  c_.command("EMUL:STEP 600");
  r = measure(c_);
  EXPECT_EQ(r.mode, "STOP");
  EXPECT_EQ(r.status, 5u);  // cutoff time
  // 21 s had passed before the 600 s step, so the timer would read 621 if the run ended with the
  // step; it must stop at the cutoff inside it.
  EXPECT_NEAR(r.time, 600.0, 0.11);
}

// Follows an alarm from trip to clear: output off, switching on refused, still set a minute later,
// then gone.
TEST_F(PhysicsTest, TrippedOverVoltageProtectionSwitchesOffUntilCleared) {
  c_.command("SOUR:MOD CCC;SOUR:CURR 5.000;SOUR:VOLT:CUTOFF 0;SOUR:VOLT 0");
  c_.command("SOUR:VOLT:PROT:STAT 1;SOUR:VOLT:PROT:LEV 3.900");
  c_.command("OUTP:STAT ON");
  c_.command("EMUL:STEP 3600");
  Reading r = measure(c_);
  EXPECT_EQ(r.mode, "STOP");
  EXPECT_EQ(r.status, 6u);
  EXPECT_EQ(r.alarm, 1u);  // OVP
  EXPECT_EQ(c_.query("OUTP:STAT?"), "OFF");
  EXPECT_EQ(c_.errorAfter("OUTP:STAT ON"), "-221,\"Settings conflict\"");
  c_.command("EMUL:STEP 60");
  EXPECT_EQ(measure(c_).alarm, 1u);  // latched
  // Switches the protection off before clearing, so the same level cannot trip again when the
  // output goes back on.
  c_.command("SOUR:VOLT:PROT:STAT 0;:PROT:CLE");
  r = measure(c_);
  EXPECT_EQ(r.alarm, 0u);
  EXPECT_EQ(r.status, 0u);
  c_.command("OUTP:STAT ON");
  EXPECT_EQ(c_.query("OUTP:STAT?"), "ON");
}

// Compares the whole alarm word, so a case also fails if a second protection trips with its own.
TEST_F(PhysicsTest, OtherProtectionsTripWithTheirOwnBits) {
  struct Case {
    const char* setup;
    unsigned bit;
  };
  const Case cases[] = {
      {"SOUR:MOD CCD;SOUR:CURR 5;SOUR:VOLT:PROT:UND:STAT 1;SOUR:VOLT:PROT:UND:LEV 3.600", 2},
      {"SOUR:MOD CCC;SOUR:CURR 5;SOUR:CURR:PROT:LEV 4.000", 16},
      {"SOUR:MOD CCC;SOUR:CURR 5;AH:PROT 0.100", 128},
      {"SOUR:MOD CCC;SOUR:CURR 5;SOUR:VOLT:PROT:DELT:LEV 0.001", 4},
      {"SOUR:MOD CCD;SOUR:CURR 5;SOUR:VOLT:PROT:DELT:UND:LEV 0.001", 8},
      {"SOUR:MOD CPD;SOUR:POW 10;SOUR:CURR:PROT:DELT:LEV 0.0001", 32},  // current rises as V falls
      {"SOUR:MOD CCC;SOUR:CURR 5;SOUR:VOLT 3.9;SOUR:CURR:PROT:DELT:UND:LEV 0.001", 64},  // held at 3.9 V
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setup);
    // Charge moved by one case would shift the voltages of the next, so each starts from reset
    // settings and half charge.
    c_.command("*RST;EMUL:PACK:SOC 50");
    c_.command(k.setup);
    c_.command("OUTP:STAT ON");
    // Long enough for the limits to be reached: at 5 A, 0.100 Ah is passed after 72 s.
    c_.command("EMUL:STEP 1800");
    Reading r = measure(c_);
    EXPECT_EQ(r.status, 6u);
    EXPECT_EQ(r.alarm, k.bit);
    c_.command("PROT:CLE");
    EXPECT_EQ(measure(c_).alarm, 0u);
  }
}

TEST_F(PhysicsTest, BatterySimulatorDischargesAlongItsCurvesUntilProtectionSwitchesItOff) {
  c_.command("OUTP:MOD 1;:CHAN 2");
  c_.command("BATT:CAP 10.000;BATT:ESR 0.010;BATT:VOLP 3.300");
  // Curve 0 holds voltages and curve 1 the charge in percent for the same points, so 50 % gives
  // 3.6 V and values between points are interpolated.
  c_.command("BATT:CURV 0,3,3.000,3.600,4.200");
  c_.command("BATT:CURV 1,3,0.000,50.000,100.000");
  c_.command("BATT:INIT 0;BATT:INIT:CAP 50.000");
  c_.command("BATT:OUTP 1");
  Reading r = measure(c_);
  EXPECT_EQ(r.mode, "RUN");
  EXPECT_NEAR(r.voltage, 3.6, 1e-9);
  EXPECT_NEAR(r.capacity, 5.0, 1e-9);
  // A positive load draws from the battery, which the channel reports as a negative current.
  c_.command("EMUL:LOAD 10");
  EXPECT_EQ(c_.query("EMUL:LOAD?"), "10");
  c_.command("EMUL:STEP 300");  // 0.8333 Ah out: 41.67 % and 3.5 V open circuit
  r = measure(c_);
  EXPECT_NEAR(r.current, -10.0, 1e-9);
  EXPECT_NEAR(r.capacity, 5.0 - 10.0 * 300 / 3600, 1e-3);
  // The 0.010 ohm resistance takes 10 * 0.01 = 0.1 V off the 3.5 V, leaving 3.4 V.
  EXPECT_NEAR(r.voltage, 3.5 - 10 * 0.01, 1e-3);
  EXPECT_EQ(r.alarm, 0u);
  c_.command("EMUL:STEP 600");  // the loaded voltage falls below 3.3 V after 600 s in all
  r = measure(c_);
  EXPECT_EQ(c_.query("BATT:OUTP?"), "0");
  EXPECT_EQ(r.mode, "STOP");
  EXPECT_EQ(r.status, 6u);
  EXPECT_EQ(r.alarm, 1u << 16);  // VOLP
  // After 600 s, 1.667 Ah are gone and 3.333 Ah remain: 33.3 %, 3.4 V open circuit, 3.3 V loaded.
  // The step runs on to 900 s, so this also checks that discharging ended at the trip.
  EXPECT_NEAR(r.capacity, 10.0 / 3.0, 0.01);
  EXPECT_EQ(c_.errorAfter("BATT:OUTP 1"), "-221,\"Settings conflict\"");
  c_.command("PROT:CLE;BATT:VOLP 0;BATT:BCL 40;BATT:OUTP 1");
  r = measure(c_);
  EXPECT_EQ(r.alarm, 1u << 10);  // under-SOC warning, live while the SOC is under 40 %
  // Charging at 10 A for 360 s puts back 1 Ah, from 33.3 % to 43.3 %, above the 40 % limit; the
  // warning goes without PROT:CLE.
  c_.command("EMUL:LOAD -10;EMUL:STEP 360");
  EXPECT_EQ(measure(c_).alarm, 0u);
}

TEST_F(PhysicsTest, BatteryProtectionsSwitchTheBatteryOutputOffWithTheirOwnBits) {
  struct Case {
    const char* setup;
    unsigned bit;
  };
  // A 10 Ah battery at 50 %, 3.0 V empty to 4.2 V full, loaded with 10 A either way.
  const Case cases[] = {
      {"BATT:OCP 5;:EMUL:LOAD 10", 1u << 8},
      {"BATT:BOH 60;:EMUL:LOAD -10", 1u << 13},
      {"BATT:BOL 40;:EMUL:LOAD 10", 1u << 14},
      {"BATT:VOH 3.700;:EMUL:LOAD -10", 1u << 15},
  };
  c_.command("OUTP:MOD 1");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setup);
    c_.command("*RST;BATT:CAP 10;BATT:VL 3;BATT:VH 4.2;BATT:INIT:CAP 50;BATT:ESR 0.005");
    c_.command(k.setup);
    c_.command("BATT:OUTP 1");
    // 10 A for 1800 s would move 5 Ah, the whole way from 50 % to full or empty; the 60 % and 40 %
    // limits are met after 1 Ah, at 360 s.
    c_.command("EMUL:STEP 1800");
    Reading r = measure(c_);
    EXPECT_EQ(c_.query("BATT:OUTP?"), "0");
    EXPECT_EQ(r.status, 6u);
    EXPECT_EQ(r.alarm, k.bit);
  }
}

TEST_F(PhysicsTest, ChannelsRunIndependently) {
  c_.command("CHAN 1;SOUR:MOD CCC;SOUR:CURR 1;OUTP ON");
  c_.command("CHAN 3;SOUR:MOD CCD;SOUR:CURR 4;OUTP ON");
  // One step moves all channels, whichever is selected; channel 2 was never started and must still
  // read STOP.
  c_.command("EMUL:STEP 100");
  c_.command("CHAN 1");
  EXPECT_NEAR(measure(c_).current, 1.0, 1e-9);
  c_.command("CHAN 2");
  EXPECT_EQ(measure(c_).mode, "STOP");
  c_.command("CHAN 3");
  Reading r = measure(c_);
  EXPECT_NEAR(r.current, -4.0, 1e-9);
  // Capacity counts up on discharge too, although the current is negative: 4 * 100 / 3600 = 0.111
  // Ah.
  EXPECT_NEAR(r.capacity, 4.0 * 100 / 3600, 1e-4);
  EXPECT_GT(r.t1, 25.0);  // warmed by its own current
}

}  // namespace
}  // namespace emulator::test
