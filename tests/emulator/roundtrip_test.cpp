// Every command the driver sends, in the driver's own format, read back by its query; and the exact
// shapes of the records the driver parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "commands.h"
#include "emulator_peer.h"
#include "pack.h"
#include "scpi.h"

namespace emulator::test {
namespace {

// Talks to a freshly served emulator through a client connection and compares the text of its
// replies with fixed strings. The table-driven tests send a command, then a query, and expect an
// exact reply; the refusal tests read the error that a line leaves and then check that the stored
// state did not move. Every test creates its own instrument and client, so state is shared only
// inside one test. There the order of steps matters: many rows rely on the mode, output state or
// pack left by the rows before them.
struct RoundTrip {
  const char* set;
  const char* query;
  // Compared as text, not as a number, so the reply format is tested too: 12.340 is sent and 12.34
  // must come back, 10.000 comes back as 10.
  const char* reply;
};

// Rows run in order on one connection and nothing is reset between them, so a row may expect what
// an earlier one left. Moving or inserting a row can change the replies of those after it.
void runTable(Client& c, const RoundTrip* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // All rows share the one EXPECT below, so its line number cannot tell which row failed; the
    // trace adds the command to the message.
    SCOPED_TRACE(rows[i].set);
    c.command(rows[i].set);
    // An EXPECT rather than an ASSERT: one wrong reply does not hide the results of the rows after
    // it.
    EXPECT_EQ(c.query(rows[i].query), rows[i].reply);
  }
}

TEST(RoundTrip, ChargeDischargeCommands) {
  ServedInstrument served;
  Client c(served.port());
  // Several rows depend on their place. CONTINUE answers ON because PAUSE came after ON;
  // PROC:TIME:STAT CLEAR leaves the ON of the row before; PROT:CLE finds the output OFF from the
  // earlier OUTP:STAT OFF.
  const RoundTrip rows[] = {
      {"*RST", "CHAN?", "1"},
      {"*CLS", "SYST:ERR?", "0,\"No error\""},
      {"*ESE 61", "*ESE?", "61"},
      {"OUTP:MOD 0", "OUTP:MOD?", "0"},
      {"CHAN 2", "CHAN?", "2"},
      {"SOUR:MOD CCD", "SOUR:MOD?", "CCD"},
      {"SOUR:MOD REST", "SOUR:MOD?", "REST"},
      {"SOUR:VOLT 12.340", "SOUR:VOLT?", "12.34"},
      {"SOUR:CURR 10.000", "SOUR:CURR?", "10"},
      {"SOUR:POW 1500.500", "SOUR:POW?", "1500.5"},
      {"SOUR:TIME:CUTOFF 3600", "SOUR:TIME:CUTOFF?", "3600"},
      {"SOUR:VOLT:CUTOFF 4.200", "SOUR:VOLT:CUTOFF?", "4.2"},
      {"SOUR:CURR:CUTOFF 0.050", "SOUR:CURR:CUTOFF?", "0.05"},
      {"SOUR:CURR:SLEW 5.000", "SOUR:CURR:SLEW?", "5"},
      {"SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:STAT?", "1"},
      {"SOUR:VOLT:PROT:LEV 4.300", "SOUR:VOLT:PROT:LEV?", "4.3"},
      {"SOUR:VOLT:PROT:UND:STAT 1", "SOUR:VOLT:PROT:UND:STAT?", "1"},
      {"SOUR:VOLT:PROT:UND:LEV 2.500", "SOUR:VOLT:PROT:UND:LEV?", "2.5"},
      {"SOUR:VOLT:PROT:DELT:LEV 0.500", "SOUR:VOLT:PROT:DELT:LEV?", "0.5"},
      {"SOUR:VOLT:PROT:DELT:UND:LEV 0.400", "SOUR:VOLT:PROT:DELT:UND:LEV?", "0.4"},
      {"SOUR:CURR:PROT:LEV 20.000", "SOUR:CURR:PROT:LEV?", "20"},
      {"SOUR:CURR:PROT:DELT:LEV 3.000", "SOUR:CURR:PROT:DELT:LEV?", "3"},
      {"SOUR:CURR:PROT:DELT:UND:LEV 2.000", "SOUR:CURR:PROT:DELT:UND:LEV?", "2"},
      {"AH:PROT 10.000", "AH:PROT?", "10"},
      {"SOUR:VOLT:PROT:STAT 0", "SOUR:VOLT:PROT:STAT?", "0"},
      {"OUTP:STAT ON", "OUTP:STAT?", "ON"},
      {"OUTP:STAT PAUSE", "OUTP:STAT?", "PAUSE"},
      {"OUTP:STAT CONTINUE", "OUTP:STAT?", "ON"},
      {"OUTP:STAT OFF", "OUTP:STAT?", "OFF"},
      {"PROC:TIME:STAT OFF", "PROC:TIME:STAT?", "OFF"},
      {"PROC:TIME:STAT ON", "PROC:TIME:STAT?", "ON"},
      {"PROC:TIME:STAT CLEAR", "PROC:TIME:STAT?", "ON"},
      {"PROT:CLE", "OUTP:STAT?", "OFF"},
      {"*OPC", "*ESR?", "1"},
  };
  // Reading the event status register also clears it, so the table starts without old event bits.
  // Its last row expects exactly 1, the operation-complete bit alone.
  c.query("*ESR?");
  runTable(c, rows, sizeof rows / sizeof rows[0]);
  // The long forms reach the same settings.
  c.command(":SOURCE:VOLTAGE:LEVEL 7.5");
  // The table left 12.34 here, so 7.5 can only come from the long form. The query also shows that
  // lower case is accepted and that the LEVEL node may be left out.
  EXPECT_EQ(c.query("sour:volt?"), "7.5");
  c.command("OUTPUT:STATE ON");
  // The table ended with the output OFF, so ON proves that OUTPUT:STATE acted. Here the STATE node
  // is omitted and the case is mixed.
  EXPECT_EQ(c.query(":OUTPut?"), "ON");
  // An empty error queue confirms that none of the spellings above was quietly refused.
  EXPECT_EQ(c.query("SYSTEM:ERROR:NEXT?"), "0,\"No error\"");
}

TEST(RoundTrip, BatterySimulatorCommands) {
  ServedInstrument served;
  Client c(served.port());
  // OUTP:MOD 1 comes first because the BATT settings are exercised in simulator mode. Each
  // BATT:CURV row stores one kind of curve and the reply lists the point counts of all four, so
  // the counts build up: 3,0,0,0, then 3,3,0,0, then 3,3,1,0. The last row starts from BATT:OUTP 1
  // and shows that OUTP:STAT OFF ends the simulator's output as well.
  const RoundTrip rows[] = {
      {"OUTP:MOD 1", "OUTP:MOD?", "1"},
      {"CHAN 3", "CHAN?", "3"},
      {"BATT:INIT 1", "BATT:INIT?", "1"},
      {"BATT:INIT:VOLT 3.700", "BATT:INIT:VOLT?", "3.7"},
      {"BATT:INIT 0", "BATT:INIT?", "0"},
      {"BATT:PARA 1", "BATT:PARA?", "1"},
      {"BATT:INIT:CAP 50.000", "BATT:INIT:CAP?", "50"},
      {"BATT:CAP 100.000", "BATT:CAP?", "100"},
      {"BATT:OCP 50.000", "BATT:OCP?", "50"},
      {"BATT:ESR 0.050", "BATT:ESR?", "0.05"},
      {"BATT:BCH 90.000", "BATT:BCH?", "90"},
      {"BATT:BCL 10.000", "BATT:BCL?", "10"},
      {"BATT:BVH 4.150", "BATT:BVH?", "4.15"},
      {"BATT:BVL 3.000", "BATT:BVL?", "3"},
      {"BATT:VH 4.200", "BATT:VH?", "4.2"},
      {"BATT:VL 2.800", "BATT:VL?", "2.8"},
      {"BATT:EFFCHG 98.000", "BATT:EFFCHG?", "98"},
      {"BATT:EFFDSG 97.500", "BATT:EFFDSG?", "97.5"},
      {"BATT:BOH 95.000", "BATT:BOH?", "95"},
      {"BATT:BOL 5.000", "BATT:BOL?", "5"},
      {"BATT:VOH 4.250", "BATT:VOH?", "4.25"},
      {"BATT:VOLP 2.700", "BATT:VOLP?", "2.7"},
      {"BATT:VOLT:SLEW 10.000", "BATT:VOLT:SLEW?", "10"},
      {"BATT:CURV 0,3,3.000,3.600,4.200", "BATT:CURV:COUN?", "3,0,0,0"},
      {"BATT:CURV 1,3,0.000,50.000,100.000", "BATT:CURV:COUN?", "3,3,0,0"},
      {"BATT:CURV 2,1,1.500", "BATT:CURV:COUN?", "3,3,1,0"},
      {"BATT:CURV 3,2,0.010,0.020", "BATT:CURV:COUN?", "3,3,1,2"},
      {"BATT:OUTP 1", "BATT:OUTP?", "1"},
      {"BATT:OUTP 2", "BATT:OUTP?", "2"},
      {"BATT:OUTP 0", "BATT:OUTP?", "0"},
      {"BATT:OUTP 1", "BATT:OUTP?", "1"},
      {"OUTP:STAT OFF", "BATT:OUTP?", "0"},
  };
  runTable(c, rows, sizeof rows / sizeof rows[0]);
  // Charge/discharge commands belong to the other mode.
  for (const char* other : {"SOUR:VOLT 1.000", "OUTP:STAT ON", "AH:PROT 1"}) {
    // The text goes out as given, so the line feed that ends the command is added here.
    c.send(std::string(other) + "\n");
    // Reading an error takes it off the queue, so each pass sees only the error of its own
    // command.
    EXPECT_EQ(c.query("SYST:ERR?"), "-221,\"Settings conflict\"") << other;
  }
  // The table stored 1.500 for kind 2, so the upper limit for that kind lies at or above 1.5 and
  // below 1.6.
  EXPECT_EQ(c.errorAfter("BATT:CURV 2,1,1.600"), "-222,\"Data out of range\"");
  // The second number announces how many points follow, and the line must carry exactly that many:
  // two announced and one given is a missing parameter, one announced and two given is one too
  // many.
  EXPECT_EQ(c.errorAfter("BATT:CURV 2,2,0.010"), "-109,\"Missing parameter\"");
  EXPECT_EQ(c.errorAfter("BATT:CURV 2,1,0.010,0.020"), "-108,\"Parameter not allowed\"");
  // The three refused lines changed no count; the reply is still the one the table ended with.
  EXPECT_EQ(c.query("BATT:CURV:COUN?"), "3,3,1,2");
}

// Whole-number parameters are range-checked as read, so a value past 32 bits is out of range rather than
// wrapped into one that fits (4294967297 is 1 after a 32-bit cast).
TEST(RoundTrip, WholeNumbersBeyondThirtyTwoBitsAreOutOfRange) {
  ServedInstrument served;
  Client c(served.port());
  c.command("OUTP:MOD 1");
  for (const char* line :
       {"BATT:CURV 0,4294967297,5", "BATT:CURV 4294967296,1,5", "BATT:CURV 0,-4294967295,5",
        "BATT:CURV 4294967297,1,50", "BATT:CURV 1e300,1,50", "BATT:CURV 1,1e300,50", "BATT:CURV -1,1,50",
        "BATT:CURV 4,1,50", "BATT:CURV 0,0", "BATT:CURV 0,151,5"}) {
    // The first three lines would pass if cut to 32 bits: 4294967297 and -4294967295 both become
    // 1, and 4294967296 becomes 0. The others lie just outside kinds 0 to 3 or have a count of 0
    // or 151. The last line carries a single point for 151 announced, yet must give the range
    // error, so the count is checked before the points are counted.
    EXPECT_EQ(c.errorAfter(line), "-222,\"Data out of range\"") << line;
    // Asked after each line, so a refused line that still stored something is caught at once and
    // named.
    EXPECT_EQ(c.query("BATT:CURV:COUN?"), "0,0,0,0") << line;
  }
  // Kind and count round to the nearest whole number, as every whole-number parameter does.
  EXPECT_EQ(c.errorAfter("BATT:CURV 0.4,1.4,5"), "0,\"No error\"");
  // 0.4 becomes kind 0 and 1.4 becomes a count of 1, which matches the single point sent.
  EXPECT_EQ(c.query("BATT:CURV:COUN?"), "1,0,0,0");

  // Every other whole-number parameter of the command table, in the mode its command needs.
  int walked = 0;
  // Walking the emulator's own command table means that a whole-number command added later is
  // tested here without a new row.
  for (int i = 0; i < kCommandCount; ++i) {
    const Command& row = kCommands[i];
    // Only the setting form takes a value, so query patterns are passed over along with the other
    // parameter kinds.
    if (row.kind != ParamKind::kInt || scpi::isQueryPattern(row.pattern)) continue;
    const std::string header = scpi::spelled(row.pattern, false, false);
    SCOPED_TRACE(header);
    // Rows that do not ask for simulator mode, including those that work in either mode, run in
    // mode 0. In the wrong mode a settings conflict could come back in place of the range error.
    c.command(row.mode == ModeReq::kSimulator ? "OUTP:MOD 1" : "OUTP:MOD 0");
    // Both 32-bit values wrap to 1, which each of the walked commands would accept, so a cast
    // before the range check would show up as a missing error.
    for (const char* value : {"4294967297", "-4294967295", "1e300"})
      EXPECT_EQ(c.errorAfter(header + " " + value), "-222,\"Data out of range\"") << value;
    ++walked;
  }
  // Guards against a walk that matches too little and passes without testing anything. Adding or
  // removing a command with a whole-number parameter means changing this number and the list
  // beside it.
  EXPECT_EQ(walked,
            9);  // *ESE, *SRE, CHAN, OUTP:MOD, BATT:INIT, BATT:PARA, BATT:OUTP, EMUL:FAUL:DEL, EMUL:ESR
  // Nothing was stored by the refused values: the settings asked for here still have their
  // starting values, channel 1 among them.
  EXPECT_EQ(c.query("*ESE?;*SRE?;CHAN?;OUTP:MOD?;BATT:INIT?;BATT:PARA?;BATT:OUTP?;EMUL:FAUL?"),
            "0;0;1;0;0;0;0;NONE");
}

TEST(RoundTrip, SpecificationQueriesAnswerTheConfiguredLimits) {
  Config config;
  config.spec.voltageHigh = 1500.0;
  // Only one battery limit is changed, to a value no other field has, so its place in the long
  // reply below can be checked.
  config.spec.battery[kBattVohHigh] = 1600.25;
  ServedInstrument served(config);
  Client c(served.port());
  EXPECT_EQ(c.query("SPEC:VOLT:HIGH?"), "1500");
  EXPECT_EQ(c.query("SPEC:VOLT:LOW?"), "0");
  EXPECT_EQ(c.query("SPEC:CURR?"), "400");
  EXPECT_EQ(c.query("SPEC:POW?"), "220000");
  EXPECT_EQ(c.query("SPEC:CURR:SLEW?"), "400");
  // 1600.25 must appear as the sixteenth of 21 fields. The first field stays 1700 although
  // voltageHigh is 1500: the battery limits are held apart from the general ones.
  EXPECT_EQ(c.query("BATT:SPEC:ALL?"),
            "1700,0,400,220000,400,1.5,0.005,1700,0,1700,0,1700,0,1700,0,1600.25,0,1785,0,170,0.001");
  // Settings are held to the limits the instrument reports.
  c.command("SOUR:VOLT 1500.000");
  // The upper end itself, 1500.000, was just accepted; a hundredth of a volt more is refused.
  EXPECT_EQ(c.errorAfter("SOUR:VOLT 1500.010"), "-222,\"Data out of range\"");
}

TEST(RoundTrip, EmulatorOnlyNumbers) {
  ServedInstrument served;
  Client c(served.port());
  // EMUL:STEP is read back through EMUL:TIME?, so 2.5 holds only while no earlier row has moved
  // the time. Keep the time scale rows after it.
  const RoundTrip rows[] = {
      {"EMUL:PACK:SOC 42.5", "EMUL:PACK:SOC?", "42.5"}, {"EMUL:LOAD -12.5", "EMUL:LOAD?", "-12.5"},
      {"EMUL:AMB 31.5", "EMUL:AMB?", "31.5"},           {"EMUL:STEP 2.5", "EMUL:TIME?", "2.5"},
      {"EMUL:TIME:SCAL 0.5", "EMUL:TIME:SCAL?", "0.5"}, {"EMUL:TIME:SCAL 0", "EMUL:TIME:SCAL?", "0"},
  };
  runTable(c, rows, sizeof rows / sizeof rows[0]);
}

// EMUL:PACK:DEF builds the selected channel's pack from the keys of a [pack] section; EMUL:PACK:DEF? answers
// what defines it. A refused definition leaves the pack as it was.
TEST(RoundTrip, PackDefinitionRebuildsTheSelectedChannelsPack) {
  ServedInstrument served;
  Client c(served.port());
  struct Row {
    const char* line;
    const char* error;
    const char* pack;  // EMUL:PACK:DEF? after the line
  };
  // The first row sets a definition and the refused rows after it must all answer that same text.
  // Its soc does not appear in the answer. The lfp row gives no cell count and answers cells=1,
  // not 14, so a definition starts from the defaults and not from the pack before it.
  const Row rows[] = {
      {"EMUL:PACK:DEF \"cells=14,capacity_ah=10,chemistry=NMC,format=21700,soc=50\"", "0,\"No error\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"cells=0\"", "-222,\"Data out of range\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"cells=2.5\"", "-222,\"Data out of range\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"capacity_ah=100001\"", "-222,\"Data out of range\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"cells=abc\"", "-104,\"Data type error\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"chemistry=NiMH\"", "-224,\"Illegal parameter value\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"chemistry=NMC,format=9V\"", "-224,\"Illegal parameter value\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"colour=red\"", "-224,\"Illegal parameter value\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"cells\"", "-224,\"Illegal parameter value\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      // A network peer never makes the emulator read or write a file.
      {"EMUL:PACK:DEF \"ageing=1000,ageing_state=/etc/passwd\"", "-224,\"Illegal parameter value\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF cells=1", "-104,\"Data type error\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF", "-109,\"Missing parameter\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      {"EMUL:PACK:DEF \"cells=1\",\"cells=2\"", "-108,\"Parameter not allowed\"",
       "\"cells=14,capacity_ah=10,chemistry=NMC,format=21700\""},
      // Without a format one follows from the chemistry and the capacity; names in any case, blanks around.
      {"EMULATOR:PACK:DEFINE \" chemistry = lfp , capacity_ah = 2.3 \"", "0,\"No error\"",
       "\"cells=1,capacity_ah=2.3,chemistry=LFP,format=26650\""},
      {"EMUL:PACK:DEF \"\"", "0,\"No error\"", "\"cells=1,capacity_ah=5\""},
  };
  // Chemistry and format were never given for this pack, so the answer leaves them out.
  EXPECT_EQ(c.query("EMUL:PACK:DEF?"), "\"cells=1,capacity_ah=5\"");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // The error is read first and the definition second, so a row that reports the right error but
    // still alters the pack fails as well.
    EXPECT_EQ(c.errorAfter(r.line), r.error);
    EXPECT_EQ(c.query("EMUL:PACK:DEF?"), r.pack);
  }

  // CH1's settings and a latched protection stay as they were; its pack is the one a [channel1] section of
  // the same keys gives, at rest; CH2 keeps its own pack.
  c.command("CHAN 1;:SOUR:MOD CCD;SOUR:CURR 1.000;SOUR:VOLT:PROT:UND:LEV 45.000;SOUR:VOLT:PROT:UND:STAT 1");
  // The limit acts only once the output is on and time has passed, so one second is stepped.
  c.command("OUTP:STAT ON;:EMUL:STEP 1");
  EXPECT_EQ(splitFields(c.query("MEAS:ALL?"))[17], "2");  // UVP tripped: 3.7 V is under 45 V
  // No OUTP:STAT OFF is sent first. A definition is refused while the output is on, so this one
  // also relies on the trip having ended the output.
  c.command("EMUL:PACK:DEF \"cells=14,capacity_ah=10,chemistry=NMC,soc=50\"");
  auto f = splitFields(c.query("MEAS:ALL?"));
  // The expected voltage is computed by Pack itself and not written as a number, so a change to
  // the cell model does not break this test. The state of charge is not set here: the default has
  // to agree with the soc=50 sent above.
  PackConfig fourteen;
  fourteen.cells = 14;
  fourteen.capacityAh = 10;
  fourteen.chemistry = Chemistry::kNmc;
  EXPECT_EQ(f[11], scpi::formatFixed(Pack(fourteen, 25.0).restingVoltage(), 3));
  // Replacing the pack must not clear a latched protection; only PROT:CLE below does.
  EXPECT_EQ(f[17], "2");
  EXPECT_EQ(c.query("SOUR:MOD?;SOUR:CURR?;SOUR:VOLT:PROT:UND:LEV?;SOUR:VOLT:PROT:UND:STAT?;:EMUL:PACK:SOC?"),
            "CCD;1;45;1;50");
  EXPECT_EQ(c.query("CHAN 2;:EMUL:PACK:DEF?"), "\"cells=1,capacity_ah=5\"");
  // Fourteen cells at roughly 3.7 V make about 52 V, which is above the same 45 V limit, so after
  // clearing the output can run without tripping again.
  c.command("CHAN 1;:PROT:CLE;OUTP:STAT ON;:EMUL:STEP 1");
  EXPECT_EQ(splitFields(c.query("MEAS:ALL?"))[17], "0");

  // Only with the channel's output off, and in charge/discharge mode.
  for (const char* state : {"ON", "PAUSE"}) {
    // PAUSE is tried as well as ON, because a paused output is not an output that is off.
    c.command(std::string("OUTP:STAT ") + state);
    EXPECT_EQ(c.errorAfter("EMUL:PACK:DEF \"cells=1\""), "-221,\"Settings conflict\"") << state;
  }
  // The output is switched off before the mode changes, so the refusal that follows can only be
  // due to the mode.
  c.command("OUTP:STAT OFF;:OUTP:MOD 1");
  EXPECT_EQ(c.errorAfter("EMUL:PACK:DEF \"cells=1\""), "-221,\"Settings conflict\"");
  // The query is answered in simulator mode too, and shows the pack untouched by the refusals. The
  // format was never sent: pouch was derived for 10 Ah of NMC.
  EXPECT_EQ(c.query("EMUL:PACK:DEF?"), "\"cells=14,capacity_ah=10,chemistry=NMC,format=pouch\"");
}

// Every ranged parameter holds both ends of its range and refuses a value just past either, with the
// battery limits all distinct so that no range can borrow another's ends; after *RST every setting
// answers its default again.
TEST(RoundTrip, EveryRangeHoldsItsEndsAndResetRestoresEveryDefault) {
  Config config;
  config.spec.voltageHigh = 1000.0;
  config.spec.voltageLow = 0.5;
  config.spec.current = 300.0;
  config.spec.power = 150000.0;
  config.spec.currentSlew = 250.0;
  // Mostly pairs of high end and low end, in the order the instrument reports them: 900 and 7
  // bound BATT:INIT:VOLT, 800 and 1 bound BATT:BVH, 150 and 0.002 bound BATT:VOLT:SLEW. The single
  // 200 is the upper end for BATT:OCP.
  const double battery[kBatterySpecCount] = {900, 7, 200, 100000, 180, 1.25, 0.004, 800, 1,   700,  2,
                                             600, 3, 500, 4,      950, 5,    960,   6,   150, 0.002};
  std::copy(battery, battery + kBatterySpecCount, config.spec.battery);
  ServedInstrument served(config);
  Client c(served.port());
  // The ends come in pairs: lo and hi are null together, and so are below and above, because the
  // loops test only lo and below. BATT:OUTP has values to refuse but no ends to accept.
  struct Row {
    const char* header;
    bool simulator;
    const char* initial;  // the reply after *RST; null for what *RST leaves alone
    const char* lo;
    const char* hi;
    const char* below;
    const char* above;
  };
  // A default need not lie inside its range. SOUR:VOLT answers 0 after a reset although its range
  // starts at 0.5, and BATT:VOLT:SLEW answers 170 although it ends at 150, so a reset must restore
  // defaults without the range check.
  const Row rows[] = {
      {"SOUR:MOD", false, "CCC", nullptr, nullptr, nullptr, nullptr},
      {"SOUR:VOLT", false, "0", "0.5", "1000", "0.49", "1000.01"},
      {"SOUR:CURR", false, "0", "0", "300", "-0.01", "300.01"},
      {"SOUR:POW", false, "0", "0", "150000", "-0.01", "150000.1"},
      {"SOUR:TIME:CUTOFF", false, "0", "0", "65535", "-0.01", "65535.01"},
      {"SOUR:VOLT:CUTOFF", false, "0", "0.5", "1000", "0.49", "1000.01"},
      {"SOUR:CURR:CUTOFF", false, "0", "0", "300", "-0.01", "300.01"},
      {"SOUR:CURR:SLEW", false, "10", "0.001", "250", "0.0009", "250.01"},
      {"SOUR:VOLT:PROT:STAT", false, "0", nullptr, nullptr, nullptr, nullptr},
      {"SOUR:VOLT:PROT", false, "0", "0.5", "1000", "0.49", "1000.01"},
      {"SOUR:VOLT:PROT:UND:STAT", false, "0", nullptr, nullptr, nullptr, nullptr},
      {"SOUR:VOLT:PROT:UND", false, "0", "0.5", "1000", "0.49", "1000.01"},
      {"SOUR:VOLT:PROT:DELT", false, "0", "0.5", "1000", "0.49", "1000.01"},
      {"SOUR:VOLT:PROT:DELT:UND", false, "0", "0.5", "1000", "0.49", "1000.01"},
      {"SOUR:CURR:PROT", false, "0", "0", "300", "-0.01", "300.01"},
      {"SOUR:CURR:PROT:DELT", false, "0", "0", "300", "-0.01", "300.01"},
      {"SOUR:CURR:PROT:DELT:UND", false, "0", "0", "300", "-0.01", "300.01"},
      {"AH:PROT", false, "0", "0", "1e9", "-0.01", "1.00001e9"},
      {"BATT:INIT", true, "0", "0", "1", "-1", "2"},
      {"BATT:INIT:CAP", true, "0", "0", "100", "-0.01", "100.01"},
      {"BATT:INIT:VOLT", true, "0", "7", "900", "6.99", "900.01"},
      {"BATT:CAP", true, "0", "0", "9999.99", "-0.01", "10000"},
      {"BATT:OCP", true, "0", "0", "200", "-0.01", "200.01"},
      {"BATT:ESR", true, "1", "0.004", "1.25", "0.0039", "1.26"},
      {"BATT:BCH", true, "100", "0", "100", "-0.01", "100.01"},
      {"BATT:BCL", true, "0", "0", "100", "-0.01", "100.01"},
      {"BATT:BVH", true, "0", "1", "800", "0.99", "800.01"},
      {"BATT:BVL", true, "0", "2", "700", "1.99", "700.01"},
      {"BATT:VH", true, "0", "3", "600", "2.99", "600.01"},
      {"BATT:VL", true, "0", "4", "500", "3.99", "500.01"},
      {"BATT:EFFCHG", true, "100", "0", "100", "-0.01", "100.01"},
      {"BATT:EFFDSG", true, "100", "0", "100", "-0.01", "100.01"},
      {"BATT:BOH", true, "100", "0", "100", "-0.01", "100.01"},
      {"BATT:BOL", true, "0", "0", "100", "-0.01", "100.01"},
      {"BATT:VOH", true, "0", "5", "950", "4.99", "950.01"},
      {"BATT:VOLP", true, "0", "6", "960", "5.99", "960.01"},
      {"BATT:VOLT:SLEW", true, "170", "0.002", "150", "0.0019", "150.01"},
      {"BATT:PARA", true, "0", "0", "1", "-1", "2"},
      {"*ESE", false, nullptr, "0", "255", "-1", "256"},
      {"*SRE", false, nullptr, "0", "255", "-1", "256"},
      {"EMUL:ESR", false, nullptr, "0", "255", "-1", "256"},
      {"CHAN", false, nullptr, "1", "3", "0", "4"},
      {"OUTP:MOD", false, nullptr, "0", "1", "-1", "2"},
      {"BATT:OUTP", true, nullptr, nullptr, nullptr, "-1", "3"},
      {"EMUL:STEP", false, nullptr, "0", "1e7", "-0.01", "1.00001e7"},
      {"EMUL:LOAD", false, nullptr, "-300", "300", "-300.01", "300.01"},
      {"EMUL:AMB", false, nullptr, "-40", "125", "-40.01", "125.01"},
      {"EMUL:PACK:SOC", false, nullptr, "0", "100", "-0.01", "100.01"},
      // An armed delay would hold up the error query's reply: the same line disarms it.
      {"EMUL:FAUL:DEL", false, nullptr, "0;:EMUL:FAUL:CLE", "60000;:EMUL:FAUL:CLE", "-1", "60001"},
      {"EMUL:TIME:SCAL", false, nullptr, "0", "1e6", "-0.01", "1.00001e6"},
  };
  // Each row ends at its low end, so EMUL:TIME:SCAL leaves the clock frozen.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.header);
    const std::string h = r.header;
    c.command(r.simulator ? "OUTP:MOD 1" : "OUTP:MOD 0");
    if (r.below != nullptr) {
      // below is the low end less a small step, such as 0.49 for 0.5, so a limit that is even
      // slightly too wide is noticed.
      EXPECT_EQ(c.errorAfter(h + " " + r.below), "-222,\"Data out of range\"");
      EXPECT_EQ(c.errorAfter(h + " " + r.above), "-222,\"Data out of range\"");
    }
    if (r.lo != nullptr) {
      EXPECT_EQ(c.errorAfter(h + " " + r.hi), "0,\"No error\"");
      EXPECT_EQ(c.errorAfter(h + " " + r.lo), "0,\"No error\"");
    }
  }
  // Every setting away from its default, then *RST.
  for (const Row& r : rows) {
    if (r.initial == nullptr) continue;
    c.command(r.simulator ? "OUTP:MOD 1" : "OUTP:MOD 0");
    const std::string initial = r.initial;
    // Picks an accepted value that differs from the default. SOUR:MOD gets REST and the on/off
    // states get 1; BATT:BCH has default 100, equal to its high end, and gets 0; SOUR:VOLT has
    // default 0 and gets 1000. The comparison is of text, so initial and hi must be spelled alike
    // when they are the same number.
    const std::string value = r.lo == nullptr   ? (initial == "CCC" ? "REST" : "1")
                              : initial == r.hi ? r.lo
                                                : r.hi;
    c.command(std::string(r.header) + " " + value);
  }
  c.command("*RST");
  for (const Row& r : rows) {
    if (r.initial == nullptr) continue;
    // No mode is chosen before these queries although the headers belong to both modes, so a query
    // has to be answered whichever mode is active.
    EXPECT_EQ(c.query(std::string(r.header) + "?"), r.initial) << r.header;
  }
}

TEST(RoundTrip, MeasurementRecordHasTheDriversTwentyOneFields) {
  ServedInstrument served;
  Client c(served.port());
  // The parts add up to 21 fields: two counters, the state, eight whole numbers, three values with
  // three decimals, three with four decimals and four more whole numbers.
  const std::regex shape(
      "[0-9]+,[0-9]+,(STOP|RUN|PAUSE)(,-?[0-9]+){8}(,-?[0-9]+\\.[0-9]{3}){3}(,-?[0-9]+\\.[0-9]{4}){3}(,[0-9]+"
      "){4}");
  std::string idle = c.query("MEAS:ALL?");
  EXPECT_TRUE(std::regex_match(idle, shape)) << idle;
  EXPECT_EQ(
      idle,
      "0,0,STOP,2500,2500,2500,2500,2500,2500,2500,2500,3.740,0.000,0.000,0.0000,0.0000,0.0200,0,0,0,0");
  c.command("SOUR:MOD CCC;SOUR:CURR 2.000;OUTP:STAT ON");
  c.command("EMUL:STEP 12.34");
  std::string running = c.query("MEAS:ALL?");
  EXPECT_TRUE(std::regex_match(running, shape)) << running;
  auto f = splitFields(running);
  // An ASSERT, because the lines below index into the fields and a shorter record would be read
  // past its end.
  ASSERT_EQ(f.size(), 21u);
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[1], "1234");  // 12.34 s in units of 10 ms
  EXPECT_EQ(f[2], "RUN");
  EXPECT_EQ(f[12], "2.000");
  c.command("OUTP:STAT PAUSE");
  f = splitFields(c.query("MEAS:ALL?"));
  // The first field follows the state word: 0 with STOP, 1 with RUN, 2 with PAUSE.
  EXPECT_EQ(f[0], "2");
  EXPECT_EQ(f[2], "PAUSE");
  // The set current of 2.000 is still stored, but a paused output carries none, and the record
  // gives the measured value.
  EXPECT_EQ(f[12], "0.000");
  // Battery simulator mode answers the same shape.
  c.command("OUTP:STAT OFF;:OUTP:MOD 1");
  std::string sim = c.query("MEAS:ALL?");
  EXPECT_TRUE(std::regex_match(sim, shape)) << sim;
  // Every channel answers for itself: a channel never started is idle.
  c.command("CHAN 2");
  // CH1 has run for 12.34 s by now, so a time shared between channels would show here.
  EXPECT_EQ(splitFields(c.query("MEAS:ALL?"))[1], "0");
}

}  // namespace
}  // namespace emulator::test
