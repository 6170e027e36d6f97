// Packs of a chemistry against the published behaviour of real cells, driven over the wire like any
// client: capacity at each rate, rest after the cut-off, resistance by size, state of charge and
// temperature, self-heating, spread and ageing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "emulator_peer.h"

namespace emulator::test {
namespace {

Config configOf(const std::string& text) {
  Config config;
  std::string error;
  EXPECT_TRUE(parseConfigText(text, config, error)) << error;
  return config;
}

struct Cells {
  double voltage, current, capacity, dcir;
  double t[8];
  std::string mode;
  unsigned status;
};

Cells read(Client& c) {
  auto f = splitFields(c.query("MEAS:ALL?"));
  Cells r{};
  EXPECT_EQ(f.size(), 21u);
  if (f.size() != 21u) return r;
  for (int k = 0; k < 8; ++k) r.t[k] = realOf(f[3 + k]) / 100.0;
  r.voltage = realOf(f[11]);
  r.current = realOf(f[12]);
  r.capacity = realOf(f[14]);
  r.dcir = realOf(f[16]);
  r.mode = f[2];
  r.status = static_cast<unsigned>(std::atol(f[0].c_str()));
  return r;
}

std::string number(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

// Runs the step just started until it stops, `every` seconds at a time; the reading as it stopped, with
// the highest first temperature seen on the way.
Cells runToEnd(Client& c, double every, double& hottest) {
  Cells r = read(c);
  hottest = r.t[0];
  for (int i = 0; i < 20000 && r.mode == "RUN"; ++i) {
    c.command("EMUL:STEP " + number(every));
    r = read(c);
    hottest = std::max(hottest, r.t[0]);
  }
  EXPECT_EQ(r.mode, "STOP");
  return r;
}

// Discharges at `amps` from full to `cutoff` volts.
Cells dischargeFromFull(Client& c, double amps, double cutoff, double& hottest) {
  c.command("EMUL:PACK:SOC 100");
  c.command("SOUR:MOD CCD;SOUR:CURR " + number(amps) + ";SOUR:VOLT:CUTOFF " + number(cutoff) +
            ";SOUR:VOLT 0;OUTP:STAT ON");
  return runToEnd(c, 10, hottest);
}

struct RateCase {
  const char* cell;          // the [pack] keys
  double nominal;            // Ah
  double cutoff;             // V
  double rate;               // C
  double low, high;          // delivered capacity, fraction of nominal
  double warmLow, warmHigh;  // K at the end of the discharge, in free air
  double restLow, restHigh;  // V 30 min after the cut-off
};

TEST(CellModelTest, DischargeFromFullDeliversPublishedCapacityWarmthAndRestVoltage) {
  const RateCase cases[] = {
      // A 5 Ah NMC 21700: C/5 97.5-101 %, 1C published 96.7 %, +9.2 K and 3.07 V after 30 min; 2C +33 K.
      {"chemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5", 5, 2.5, 0.2, 0.975, 1.01, 1, 4, 2.6, 3.05},
      {"chemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5", 5, 2.5, 1, 0.93, 0.975, 4, 15, 2.95, 3.25},
      {"chemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5", 5, 2.5, 2, 0.9, 0.99, 20, 45, 2.95, 3.3},
      // A 3 Ah NMC 18650 at 1C: about +8 K by the lumped estimate.
      {"chemistry = \"NMC\"\nformat = \"18650\"\ncapacity_ah = 3", 3, 2.5, 1, 0.93, 0.975, 4, 15, 2.95, 3.25},
      // A 2.3 Ah LFP 26650 to 2.0 V rests back on the steep end of its curve, below the plateau.
      {"chemistry = \"LFP\"\nformat = \"26650\"\ncapacity_ah = 2.3", 2.3, 2.0, 1, 0.93, 0.99, 3, 12, 2.4,
       2.8},
      // LCO to 3.0 V and NCA to 2.7 V, 1C, in 18650 cans.
      {"chemistry = \"LCO\"\ncapacity_ah = 2.5", 2.5, 3.0, 1, 0.9, 0.99, 4, 18, 3.3, 3.6},
      {"chemistry = \"NCA\"\ncapacity_ah = 3", 3, 2.7, 1, 0.9, 0.99, 3, 15, 3.0, 3.3},
  };
  for (const RateCase& k : cases) {
    SCOPED_TRACE(std::string(k.cell) + " at " + number(k.rate) + "C");
    ServedInstrument served(configOf("[pack]\n" + std::string(k.cell) + "\n"));
    Client c(served.port());
    double hottest = 0;
    Cells end = dischargeFromFull(c, k.rate * k.nominal, k.cutoff, hottest);
    EXPECT_EQ(end.status, 3u);  // cutoff voltage
    EXPECT_GE(end.capacity / k.nominal, k.low);
    EXPECT_LE(end.capacity / k.nominal, k.high);
    EXPECT_GE(hottest - 25.0, k.warmLow);
    EXPECT_LE(hottest - 25.0, k.warmHigh);
    c.command("EMUL:STEP 1800");
    Cells rested = read(c);
    EXPECT_GE(rested.voltage, k.restLow);
    EXPECT_LE(rested.voltage, k.restHigh);
  }
}

// The fields of MEAS:ALL? at rest: voltage (field 12) and DCIR (field 17) as the instrument formats them.
TEST(CellModelTest, RestingVoltageAndResistanceFollowChemistrySizeStateOfChargeAndTemperature) {
  struct Case {
    const char* keys;
    double ambient, soc;
    const char* voltage;
    const char* dcir;
  };
  const Case cases[] = {
      // Open-circuit voltage at 50 % from each chemistry's table; R0 = (ohm*Ah of the format) / capacity.
      {"chemistry = \"NMC\"\nformat = \"18650\"\ncapacity_ah = 3", 25, 50, "3.751", "0.0487"},
      {"chemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5", 25, 50, "3.751", "0.0292"},
      {"chemistry = \"LFP\"\nformat = \"26650\"\ncapacity_ah = 2.3", 25, 50, "3.266", "0.0635"},
      {"chemistry = \"LCO\"\ncapacity_ah = 2.5", 25, 50, "3.793", "0.0584"},
      {"chemistry = \"nca\"\ncapacity_ah = 3", 25, 50, "3.685", "0.0487"},
      // 14 pouch cells of 10 Ah in series; a 100 Ah prismatic cell.
      {"chemistry = \"NMC\"\ncapacity_ah = 10\ncells = 14", 25, 50, "52.514", "0.0728"},
      {"chemistry = \"LFP\"\nformat = \"prismatic\"\ncapacity_ah = 100", 25, 50, "3.266", "0.0004"},
      // R0 rises towards empty (x1.163 at 10 %) and in the cold (x1.457 at 0 degC).
      {"chemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5", 25, 10, "3.296", "0.0340"},
      {"chemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5", 0, 50, "3.751", "0.0426"},
      // A value the file gives wins over the derived one.
      {"chemistry = \"NMC\"\ncapacity_ah = 5\nr0 = 0.01", 25, 50, "3.751", "0.0100"},
      // Without a chemistry: the generic pack, 20 mOhm a cell whatever its size.
      {"capacity_ah = 100\ncells = 2", 25, 50, "7.480", "0.0400"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys);
    Config config = configOf("[ambient]\ntemperature = " + number(k.ambient) + "\n[pack]\n" + k.keys + "\n");
    ServedInstrument served(config);
    Client c(served.port());
    c.command("EMUL:PACK:SOC " + number(k.soc));
    auto f = splitFields(c.query("MEAS:ALL?"));
    ASSERT_EQ(f.size(), 21u);
    EXPECT_EQ(f[11], k.voltage);
    EXPECT_EQ(f[16], k.dcir);
  }
}

TEST(CellModelTest, FourteenCellPouchPackChargedAtHalfCWarmsByAFewKelvin) {
  ServedInstrument served(
      configOf("[pack]\nchemistry = \"NMC\"\nformat = \"pouch\"\ncapacity_ah = 10\n"
               "cells = 14\nsoc = 20\n"));
  Client c(served.port());
  c.command("SOUR:MOD CCC;SOUR:CURR 5;SOUR:VOLT:CUTOFF 58.8;SOUR:VOLT 0;OUTP:STAT ON");
  double hottest = 0;
  Cells end = runToEnd(c, 10, hottest);
  EXPECT_EQ(end.status, 3u);
  EXPECT_GT(end.capacity, 6.5);
  EXPECT_GT(hottest - 25.0, 0.5);
  EXPECT_LT(hottest - 25.0, 5.0);
  // One cell at the charge cut-off of 4.2 V on average; the sensors read the cells and then the room.
  EXPECT_EQ(end.t[7], 25.0);
  EXPECT_EQ(end.t[0], end.t[1]);  // identical cells
}

TEST(CellModelTest, CooledHarderACellWarmsLess) {
  double rise[3] = {};
  const char* cooling[] = {"\"natural\"", "\"forced\"", "100"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cooling[i]);
    ServedInstrument served(configOf(std::string("[pack]\nchemistry = \"NMC\"\nformat = \"21700\"\n"
                                                 "capacity_ah = 5\ncooling = ") +
                                     cooling[i] + "\n"));
    Client c(served.port());
    dischargeFromFull(c, 5, 2.5, rise[i]);
    rise[i] -= 25.0;
  }
  EXPECT_LT(rise[1], rise[0] * 0.6);
  EXPECT_LT(rise[2], rise[1]);
}

TEST(CellModelTest, SpreadCellsDifferByTheirSeedAndTheWeakestEndsTheDischarge) {
  const std::string pack =
      "[pack]\nchemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5\ncells = 14\ncapacity_spread = 3\n";
  auto run = [&](const std::string& extra, std::string& record) {
    ServedInstrument served(configOf(pack + extra));
    Client c(served.port());
    double hottest = 0;
    Cells end = dischargeFromFull(c, 1, 14 * 2.5, hottest);
    record = c.query("MEAS:ALL?");
    return end;
  };
  std::string uniform, first, again, other;
  Cells same = run("", uniform);
  Cells a = run("spread = true\nseed = 7\n", first);
  Cells b = run("spread = true\nseed = 7\n", again);
  Cells d = run("spread = true\nseed = 8\n", other);
  EXPECT_EQ(first, again);  // the same seed, the same pack to the last digit
  EXPECT_NE(first, other);
  EXPECT_NE(a.capacity, d.capacity);
  // At C/5 the weakest of 14 cells drawn with 3 % spread empties first: the pack stops early.
  EXPECT_LT(a.capacity, same.capacity);
  EXPECT_LT(d.capacity, same.capacity);
  EXPECT_GT(a.t[0], a.t[1]);  // hottest and coolest cells differ
  EXPECT_EQ(same.t[0], same.t[1]);
}

TEST(CellModelTest, AgeingFadesCapacityAndRaisesResistanceAndKeepsTheAgeInItsStateFile) {
  char dir[] = "/tmp/kt5810-age-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string state = std::string(dir) + "/age";
  // A year in 31.536 s at a speed of 1000: the 5 Ah NMC cell keeps 95.9 % of its capacity and its
  // resistance grows by 5 %.
  const std::string text =
      "[pack]\nchemistry = \"NMC\"\nformat = \"21700\"\ncapacity_ah = 5\n"
      "ageing_state = \"" +
      state + "\"\nageing = ";
  std::string fresh;
  {
    ServedInstrument served(configOf(text + "1000\n"));
    Client c(served.port());
    fresh = splitFields(c.query("MEAS:ALL?"))[16];
    c.command("EMUL:STEP 31536");
    EXPECT_EQ(splitFields(c.query("MEAS:ALL?"))[16], "0.0307");
  }
  EXPECT_EQ(fresh, "0.0292");
  std::ifstream in(state + ".ch1");
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(
      saved.str(),
      "# The age of an emulated pack: simulated days and equivalent full cycles.\ndays = 365\ncycles = 0\n");
  // The next run, at the real speed, starts as old as the last one left it (channel 1's file: the three
  // channels each keep their own) and delivers the capacity that is left.
  ServedInstrument served(configOf(text + "true\n"));
  Client c(served.port());
  EXPECT_EQ(splitFields(c.query("MEAS:ALL?"))[16], "0.0307");
  double hottest = 0;
  Cells old = dischargeFromFull(c, 1, 2.5, hottest);
  EXPECT_GT(old.capacity, 0.959 * 5 * 0.975);
  EXPECT_LT(old.capacity, 0.959 * 5 * 1.0);
  for (const char* ch : {".ch1", ".ch2", ".ch3"}) std::remove((state + ch).c_str());
  ::rmdir(dir);
}

TEST(CellModelTest, ConfigurationRefusesBadCellKeysWithTheirLineAndWhatTheyAllow) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"chemistry = \"NiMH\"", "line 2: chemistry must be NMC, LFP, LCO or NCA"},
      {"format = \"AA\"", "line 2: format must be 18650, 21700, 26650, pouch or prismatic"},
      {"cooling = \"wind\"",
       "line 2: cooling must be natural, forced or a heat-transfer coefficient from 0.1 to 10000 W/(m2 K)"},
      {"spread = 1", "line 2: spread must be true or false"},
      {"seed = 1.5", "line 2: seed must be a whole number from 0 to 4294967295"},
      {"ageing = -1", "line 2: ageing must be true, false or a speed factor from 0 to 1000000"},
      {"tau2 = 0", "line 2: tau2 must be a number from 0.001 to 1000000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Config config;
    std::string error;
    EXPECT_FALSE(parseConfigText(std::string("[pack]\n") + k.line + "\n", config, error));
    EXPECT_EQ(error, k.error);
  }
  // The INI form takes the same keys unquoted.
  Config config;
  std::string error;
  ASSERT_TRUE(parseIniConfigText(
      "[channel2]\nchemistry = LFP\nformat = 26650\ncooling = forced\nspread = true\n", config, error))
      << error;
  EXPECT_EQ(config.packs[1].chemistry, Chemistry::kLfp);
  EXPECT_EQ(config.packs[1].format, CellFormat::k26650);
  EXPECT_EQ(config.packs[1].cooling, kForcedCooling);
  EXPECT_TRUE(config.packs[1].spread);
  EXPECT_EQ(config.packs[0].chemistry, Chemistry::kDefault);
}

}  // namespace
}  // namespace emulator::test
