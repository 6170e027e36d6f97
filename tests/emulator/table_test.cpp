// The command table walked row by row, the header and number rules, and a session fed in-process.
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "errors.h"
#include "handlers.h"
#include "scpi.h"
#include "session.h"

namespace emulator {
namespace {

// Every header the driver sends, spelled as it sends it, with the forms it uses.
enum Form { kSet = 1, kQuery = 2, kBoth = 3 };
struct DriverHeader {
  const char* header;
  // A mask of Form bits, tested with & below.
  int forms;
};
const DriverHeader kDriverHeaders[] = {
    {"*RST", kSet},
    {"*CLS", kSet},
    {"*ESE", kSet},
    {"*OPC", kSet},
    {"*IDN", kQuery},
    {"*ESR", kQuery},
    {"SYST:ERR", kQuery},
    {"MEAS:ALL", kQuery},
    {"SPEC:VOLT:HIGH", kQuery},
    {"SPEC:VOLT:LOW", kQuery},
    {"SPEC:CURR", kQuery},
    {"SPEC:POW", kQuery},
    {"SPEC:CURR:SLEW", kQuery},
    {"BATT:SPEC:ALL", kQuery},
    {"OUTP:MOD", kSet},
    {"CHAN", kSet},
    {"OUTP:STAT", kBoth},
    {"SOUR:MOD", kBoth},
    {"SOUR:VOLT", kBoth},
    {"SOUR:CURR", kBoth},
    {"SOUR:POW", kBoth},
    {"SOUR:TIME:CUTOFF", kBoth},
    {"SOUR:VOLT:CUTOFF", kBoth},
    {"SOUR:CURR:CUTOFF", kBoth},
    {"SOUR:CURR:SLEW", kBoth},
    {"SOUR:VOLT:PROT:STAT", kSet},
    {"SOUR:VOLT:PROT:LEV", kSet},
    {"SOUR:VOLT:PROT:UND:STAT", kSet},
    {"SOUR:VOLT:PROT:UND:LEV", kSet},
    {"SOUR:VOLT:PROT:DELT:LEV", kSet},
    {"SOUR:VOLT:PROT:DELT:UND:LEV", kSet},
    {"SOUR:CURR:PROT:LEV", kSet},
    {"SOUR:CURR:PROT:DELT:LEV", kSet},
    {"SOUR:CURR:PROT:DELT:UND:LEV", kSet},
    {"AH:PROT", kSet},
    {"BATT:INIT", kBoth},
    {"BATT:INIT:CAP", kBoth},
    {"BATT:INIT:VOLT", kBoth},
    {"BATT:CAP", kBoth},
    {"BATT:OCP", kBoth},
    {"BATT:ESR", kBoth},
    {"BATT:BCH", kBoth},
    {"BATT:BCL", kBoth},
    {"BATT:BVH", kBoth},
    {"BATT:BVL", kBoth},
    {"BATT:VH", kBoth},
    {"BATT:VL", kBoth},
    {"BATT:EFFCHG", kBoth},
    {"BATT:EFFDSG", kBoth},
    {"BATT:BOH", kBoth},
    {"BATT:BOL", kBoth},
    {"BATT:VOH", kBoth},
    {"BATT:VOLP", kBoth},
    {"BATT:VOLT:SLEW", kBoth},
    {"BATT:PARA", kBoth},
    {"BATT:OUTP", kBoth},
    {"BATT:CURV", kSet},
    {"PROC:TIME:STAT", kSet},
    {"PROT:CLE", kSet},
};

TEST(CommandTable, EveryRowIsWellFormedAndSetFormsCarryNoQuestionMark) {
  for (int i = 0; i < kCommandCount; ++i) {
    const Command& c = kCommands[i];
    SCOPED_TRACE(c.pattern);
    EXPECT_TRUE(scpi::wellFormed(c.pattern));
    EXPECT_NE(c.handler, nullptr);
    bool query = scpi::isQueryPattern(c.pattern);
    if (query) {
      // A query row must leave its range unlimited, because there is no value to check against it.
      EXPECT_TRUE(c.range.any()) << "queries take no parameter";
    } else {
      EXPECT_EQ(std::string(c.pattern).find('?'), std::string::npos);
    }
    // A set row that takes a word needs its list of accepted words; a query row of the same kind
    // may go without.
    if (!query && c.kind == ParamKind::kToken) {
      EXPECT_NE(c.tokens, nullptr);
    }
  }
}

// *RST takes each setting's default from the one row that sets it.
TEST(CommandTable, TheSetRowOfEverySettingCarriesItsDefault) {
  // Counts the set rows found for each setting slot, so that both a missing row and a doubled one
  // show up at the end.
  int rows[kSlotCount] = {};
  for (int i = 0; i < kCommandCount; ++i) {
    const Command& c = kCommands[i];
    SCOPED_TRACE(c.pattern);
    // The flag and the handler must agree in both directions: a row resets a setting exactly when
    // setSetting handles it.
    EXPECT_EQ(c.resets, c.handler == handlers::setSetting);
    if (!c.resets) continue;
    // Here arg is used as a slot index, which is why rows that reset nothing are skipped first.
    ++rows[c.arg];
    EXPECT_EQ(kSettingDefaults[c.arg], c.initial);
  }
  // A 0 means that no row supplies the slot's default, a 2 that two rows compete for it.
  for (int n : rows) EXPECT_EQ(n, 1);
}

TEST(CommandTable, ShortAndLongFormsFindTheirOwnRowOnly) {
  std::set<std::string> seen;
  for (int i = 0; i < kCommandCount; ++i) {
    const Command& c = kCommands[i];
    bool query = scpi::isQueryPattern(c.pattern);
    // Four spellings per row: short or long words, with and without the optional part. For
    // SOURce:VOLTage[:LEVel] the short ones are SOUR:VOLT and SOUR:VOLT:LEV.
    for (bool longForm : {false, true}) {
      for (bool optional : {false, true}) {
        std::string h = scpi::spelled(c.pattern, longForm, optional);
        SCOPED_TRACE(std::string(c.pattern) + " as " + h);
        // Compares addresses, so the lookup must return this very row and not another with equal
        // contents.
        EXPECT_EQ(findCommand(h, query), &c);
        // The lookup returns a single row and cannot reveal a second one that matches too, so the
        // matches are counted over the whole table. Set and query rows are counted apart, since
        // they share headers.
        int owners = 0;
        for (int j = 0; j < kCommandCount; ++j) {
          if (scpi::isQueryPattern(kCommands[j].pattern) == query && scpi::matches(kCommands[j].pattern, h))
            ++owners;
        }
        EXPECT_EQ(owners, 1);
      }
    }
    // The set and query rows of one header differ by the question mark in the pattern, so they do
    // not count as duplicates.
    EXPECT_TRUE(seen.insert(std::string(c.pattern)).second) << "duplicate row " << c.pattern;
  }
}

TEST(CommandTable, EveryDriverHeaderIsPresent) {
  for (const DriverHeader& d : kDriverHeaders) {
    // Checked both ways: a header listed as query only, such as MEAS:ALL, must have no set row.
    // The query check below is one-sided, so CHAN may be listed as kSet and still have a CHAN?
    // row.
    EXPECT_EQ(findCommand(d.header, false) != nullptr, (d.forms & kSet) != 0) << d.header;
    if (d.forms & kQuery) {
      EXPECT_NE(findCommand(d.header, true), nullptr) << d.header << "?";
    }
  }
}

TEST(CommandTable, ErrorTableHasUniqueCodesAndTheirEventBits) {
  std::set<int> codes;
  // insert reports false in second when the code is already in the set.
  for (int i = 0; i < kErrorTableSize; ++i)
    EXPECT_TRUE(codes.insert(static_cast<int>(kErrorTable[i].code)).second);
  struct Case {
    ErrorCode code;
    std::uint8_t bit;
  };
  // Samples from the four error classes: 0x20 for command errors, 0x10 for execution errors, 0x08
  // for device errors and 0x04 for query errors. kNone must raise no bit.
  const Case cases[] = {{ErrorCode::kSyntaxError, 0x20},
                        {ErrorCode::kUndefinedHeader, 0x20},
                        {ErrorCode::kSettingsConflict, 0x10},
                        {ErrorCode::kDataOutOfRange, 0x10},
                        {ErrorCode::kInputBufferOverrun, 0x08},
                        {ErrorCode::kQueueOverflow, 0x08},
                        {ErrorCode::kQueryInterrupted, 0x04},
                        {ErrorCode::kQueryUnterminated, 0x04},
                        {ErrorCode::kNone, 0}};
  for (const Case& c : cases) EXPECT_EQ(esrBitFor(c.code), c.bit) << static_cast<int>(c.code);
}

TEST(ScpiRules, HeaderMatching) {
  struct Case {
    const char* pattern;
    const char* header;
    bool match;
  };
  // A word matches in its short form or its full form, in either letter case, and nothing in
  // between: SOUR and source pass, SOURC does not. The SYSTem row shows that matching ignores the
  // pattern's question mark, so the caller must tell queries from commands itself.
  const Case cases[] = {
      {"SOURce:VOLTage[:LEVel]", "SOUR:VOLT", true},
      {"SOURce:VOLTage[:LEVel]", "source:voltage:level", true},
      {"SOURce:VOLTage[:LEVel]", "Sour:Volt:Lev", true},
      {"SOURce:VOLTage[:LEVel]", "SOURC:VOLT", false},
      {"SOURce:VOLTage[:LEVel]", "SOUR:VOLTA", false},
      {"SOURce:VOLTage[:LEVel]", "SOUR:VOLT:LEV:LEV", false},
      {"SYSTem:ERRor[:NEXT]?", "SYST:ERR:NEXT", true},
      {"*IDN?", "*idn", true},
      {"*IDN?", "IDN", false},
      {"CHANnel", "CHAN", true},
      {"CHANnel", "CHANNEL", true},
      {"CHANnel", "CHANN", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scpi::matches(c.pattern, c.header), c.match) << c.pattern << " " << c.header;
}

TEST(ScpiRules, NumbersAndBooleans) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A sign, a bare leading point and an exponent are accepted. Trailing text, hexadecimal, inf,
  // nan and a value beyond the range of double are refused, and so are a lone point and an
  // exponent without digits.
  const Case numbers[] = {
      {"12", true, 12},    {"12.5", true, 12.5},  {"1.25E1", true, 12.5}, {"-3", true, -3},
      {"+.5", true, 0.5},  {"1e-3", true, 0.001}, {"", false, 0},         {"abc", false, 0},
      {"1.2.3", false, 0}, {"1e", false, 0},      {"inf", false, 0},      {"nan", false, 0},
      {"12 V", false, 0},  {"0x10", false, 0},    {"1e999", false, 0},    {".", false, 0}};
  for (const Case& c : numbers) {
    // No accepted case expects -1, so a parser that reports success without storing a value is
    // caught.
    double v = -1;
    EXPECT_EQ(scpi::parseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  // The expected results alternate from here, true, false, true, false, so each successful call
  // has to overwrite what the one before it left.
  bool b = false;
  EXPECT_TRUE(scpi::parseBoolean("on", b) && b);
  EXPECT_TRUE(scpi::parseBoolean("OFF", b) && !b);
  EXPECT_TRUE(scpi::parseBoolean("1", b) && b);
  EXPECT_TRUE(scpi::parseBoolean("0", b) && !b);
  EXPECT_FALSE(scpi::parseBoolean("maybe", b));
  EXPECT_EQ(scpi::formatReal(12.5), "12.5");
  EXPECT_EQ(scpi::formatReal(1700), "1700");
  EXPECT_EQ(scpi::formatReal(0.005), "0.005");
  // Rounds to zero at six decimals and must then lose its minus sign as well.
  EXPECT_EQ(scpi::formatReal(-0.0000001), "0");
}

// Sets a comma-decimal locale for the program, as a lab's test program may, and puts "C" back after.
class CommaLocale : public ::testing::Test {
 protected:
  // The assertion is fatal, so without this locale on the machine the test body does not run and
  // the test fails.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr); }
  // setlocale acts on the whole process, so a comma locale left in place would reach the tests
  // that run later.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// What printf writes in the C locale, whatever the program's locale is.
std::string cPrintf(const char* format, int decimals, double v) {
  locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // Switches the calling thread alone; the program's comma locale stays in force for the code
  // under test.
  locale_t previous = uselocale(c);
  // The longest output for a double at six decimals is a sign, 309 digits, a point and 6 digits,
  // 317 characters in all.
  char buf[400];
  std::snprintf(buf, sizeof buf, format, decimals, v);
  // Has to come before freelocale, because a locale still in use must not be freed.
  uselocale(previous);
  freelocale(c);
  return buf;
}

TEST_F(CommaLocale, NumbersAreReadAndWrittenWithAPoint) {
  struct Read {
    const char* text;
    double value;
  };
  // 1e-999 underflows to 0 and is accepted, while the overflowing 1e999 in the test above is
  // refused.
  const Read reads[] = {{"2.5", 2.5},    {"3.7000000000000002", 3.7000000000000002},
                        {"+.5", 0.5},    {"-1.5E+2", -150.0},
                        {"1e-999", 0.0}, {"12", 12.0}};
  for (const Read& r : reads) {
    double v = -1;
    EXPECT_TRUE(scpi::parseNumber(r.text, v)) << r.text;
    // Exact equality, where EXPECT_DOUBLE_EQ would let a result pass that is off in the last few
    // bits.
    EXPECT_EQ(v, r.value) << r.text;
  }
  double v = -1;
  // The comma is refused even though it is the decimal sign of the current locale.
  EXPECT_FALSE(scpi::parseNumber("2,5", v));
  EXPECT_EQ(scpi::formatReal(2.5), "2.5");
  EXPECT_EQ(scpi::formatReal(-12.3456789), "-12.345679");
  // Very large values switch to exponent form, here and in formatFixed below, while 1e22 among the
  // values further down is still written out in full.
  EXPECT_EQ(scpi::formatReal(1e60), "1e+60");
  EXPECT_EQ(scpi::formatFixed(3.7, 3), "3.700");
  EXPECT_EQ(scpi::formatFixed(-0.0004, 3), "0.000");
  EXPECT_EQ(scpi::formatFixed(1e70, 3), "1e+70");

  // The same bytes as printf in the C locale, its rounding of exact halves included.
  const double values[] = {0.0,    0.125,        0.375,         2.5,       3.5,
                           1.0005, 2.675,        -2.675,        0.0625,    1234.56785,
                           1e-7,   4.9999995,    123456789.125, 58.8,      -0.00051,
                           1e22,   9.9999999e15, 0.1 + 0.2,     1.0 / 3.0, 3.7000000000000002};
  for (double x : values) {
    for (int d = 0; d <= 6; ++d) {
      // Values that round to zero are replaced by 0.0, because printf would keep their sign. With
      // -0.00051 and d = 2 the limit is 0.005, so 0.00 is expected; with d = 3 it is 0.0005, so
      // the value stays and gives -0.001.
      const double shown = std::fabs(x) < 0.5 * std::pow(10.0, -d) ? 0.0 : x;
      EXPECT_EQ(scpi::formatFixed(x, d), cPrintf("%.*f", d, shown)) << x << " " << d;
    }
    // 5e-7 is half of the sixth decimal, the same zero rule as above for d = 6.
    std::string real = cPrintf("%.*f", 6, std::fabs(x) < 5e-7 ? 0.0 : x);
    while (real.back() == '0') real.pop_back();
    // The zero stripping stops at the point, so a whole number keeps its own zeros: 12.000000
    // becomes "12." and then "12".
    if (real.back() == '.') real.pop_back();
    EXPECT_EQ(scpi::formatReal(x), real) << x;
  }

  // A configuration file and a session, as the host program's locale leaves them.
  Config config;
  std::string error;
  ASSERT_TRUE(parseConfigText("[pack]\ncapacity_ah = 2.5\n[ambient]\ntemperature = 21.5\n", config, error))
      << error;
  // Index 1 shows that a [pack] value reaches more than the first pack.
  EXPECT_EQ(config.packs[1].capacityAh, 2.5);
  EXPECT_EQ(config.ambient, 21.5);
  // Built without the configuration parsed above, which is why the ambient query below answers 25
  // and not 21.5.
  Instrument inst;
  std::string out;
  Session session(inst, [&](const Reply& r) { out.append(r.data, r.size); });
  // The leading colon restarts the header at the root. The set command answers nothing, so the
  // first line yields two replies joined by a semicolon.
  const std::string input = "SOUR:VOLT 12.5;:SOUR:VOLT?;:EMUL:AMB?\nMEAS:ALL?\n";
  session.feed(input.data(), input.size());
  // A decimal comma would be especially harmful in the record, where commas separate the fields.
  EXPECT_EQ(
      out,
      "12.5;25\n0,0,STOP,2500,2500,2500,2500,2500,2500,2500,2500,3.740,0.000,0.000,0.0000,0.0000,0.0200,"
      "0,0,0,0\n");
}

// A session driven in-process, byte pieces of every size, collecting what it writes.
TEST(SessionFeed, LineSplitAtEveryChunkSizeGivesTheSameReplies) {
  // Covers a line ended by CR LF as well as by LF alone, and CURR? taking its SOUR: path from the
  // query before it.
  const std::string input = "*IDN?\r\nSOUR:VOLT 12.5;:SOUR:VOLT?;CURR?\nSYST:ERR?\n";
  const std::string expected = "Morvale,KT5810,EMU00001,1.00\n12.5;0\n0,\"No error\"\n";
  // Runs from single bytes up to the whole input at once, so each line is cut at many different
  // places, between CR and LF included.
  for (size_t chunk = 1; chunk <= input.size(); ++chunk) {
    // A new instrument for each size, or the voltage set in one round would still be there in the
    // next.
    Instrument inst;
    std::string out;
    Session s(inst, [&](const Reply& r) { out.append(r.data, r.size); });
    for (size_t i = 0; i < input.size(); i += chunk)
      s.feed(input.data() + i, std::min(chunk, input.size() - i));
    EXPECT_EQ(out, expected) << "chunk " << chunk;
  }
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// The configuration shown in the manual is the default configuration, and it parses.
TEST(ConfigFile, ManualExampleParsesToTheDefaults) {
  std::ifstream in(KT_EMULATOR_README);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  size_t start = text.find("```toml\n");
  // Also stops the test when the manual cannot be opened, since the text is then empty.
  ASSERT_NE(start, std::string::npos);
  // The opening fence is 8 characters long: three backticks, "toml" and the line feed.
  start += 8;
  std::string toml = text.substr(start, text.find("```", start) - start);
  Config parsed;
  // Three fields are spoiled first. A fresh Config already holds the defaults, so without this a
  // parser that stored nothing would pass the comparisons.
  parsed.ambient = -1;
  parsed.spec.battery[kBattVoltageSlewLow] = -1;
  parsed.packs[2].cells = 7;
  std::string error;
  ASSERT_TRUE(parseConfigText(toml, parsed, error)) << error;
  const Config defaults;
  EXPECT_EQ(parsed.identity.serial, defaults.identity.serial);
  EXPECT_EQ(parsed.identity.firmware, defaults.identity.firmware);
  EXPECT_EQ(parsed.ambient, defaults.ambient);
  for (int i = 0; i < kBatterySpecCount; ++i)
    EXPECT_EQ(parsed.spec.battery[i], defaults.spec.battery[i]) << i;
  EXPECT_EQ(parsed.spec.voltageHigh, defaults.spec.voltageHigh);
  // Each pack is compared with the first default pack, so the 7 cells planted in packs[2] must
  // have been overwritten.
  for (const PackConfig& p : parsed.packs) {
    EXPECT_EQ(p.cells, defaults.packs[0].cells);
    EXPECT_EQ(p.capacityAh, defaults.packs[0].capacityAh);
    EXPECT_EQ(p.r0, defaults.packs[0].r0);
    EXPECT_EQ(p.c1, defaults.packs[0].c1);
    EXPECT_EQ(p.thermalResistance, defaults.packs[0].thermalResistance);
  }
}

struct BadFile {
  const char* text;
  const char* error;
};

// Takes the parser as a pointer so that the TOML and INI tests share one check. The count is
// passed along because the array arrives as a bare pointer.
void expectRefused(bool (*parse)(const std::string&, Config&, std::string&), const BadFile* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // A fresh configuration for each case, so that nothing stored before a refusal carries over.
    Config config;
    std::string error;
    EXPECT_FALSE(parse(cases[i].text, config, error)) << cases[i].text;
    EXPECT_EQ(error, cases[i].error) << cases[i].text;
  }
}

TEST(ConfigFile, BadLinesAreRefusedWithTheirNumber) {
  // nan, inf and 0x10 are legal TOML values and are refused all the same. The serial 42 shows that
  // a wrong type gets the same message as bad text, and the messages starting with "Error while
  // parsing" report faults in the syntax itself.
  const BadFile cases[] = {
      {"[spec]\nvoltage_high = \"lots\"\n", "line 2: unknown key or bad value: voltage_high"},
      {"voltage_high = 1\n", "line 1: key outside a section"},
      {"[nowhere]\n", "line 1: unknown section [nowhere]"},
      {"[pack]\ncells = 2.5\n", "line 2: cells must be a whole number from 1 to 1000"},
      {"[channel4]\ncells = 2\n", "line 1: unknown section [channel4]"},
      {"[identity]\nserial = \"a,b\"\n", "line 2: identity fields are 1 to 64 characters without commas"},
      {"[identity]\nserial = 42\n", "line 2: identity fields are 1 to 64 characters without commas"},
      {"[pack]\nsoc = 101\n", "line 2: soc must be a number from 0 to 100"},
      {"[ambient]\ntemperature = nan\n", "line 2: unknown key or bad value: temperature"},
      {"[battery_spec]\nvoh_high = inf\n", "line 2: unknown key or bad value: voh_high"},
      {"[channel2]\nwatts = 1\n", "line 2: unknown key watts"},
      {"[pack]\ncells = 0x10\n", "line 2: cells must be a whole number from 1 to 1000"},
      // The first fault in the file, whatever order the tables are read in.
      {"[pack]\nsoc = 50\n[identity]\nmodel = \"\"\n[pack.extra]\n",
       "line 4: identity fields are 1 to 64 characters without commas"},
      {"[spec\n", "line 1: Error while parsing table header: expected ']', saw '\\n'"},
      {"[ambient]\ntemperature\n", "line 2: Error while parsing key-value pair: expected '=', saw '\\n'"},
      {"[pack]\nr0 = 0\n", "line 2: r0 must be a number from 0.000001 to 100"},
  };
  expectRefused(parseConfigText, cases, sizeof cases / sizeof cases[0]);
}

// The older INI form, still read for files named *.ini.
TEST(ConfigFile, BadIniLinesAreRefusedWithTheirNumber) {
  // Text is unquoted in this form, so a,b arrives as a plain value. Faults in the content give the
  // same messages as in TOML, while faults in the syntax have their own wording.
  const BadFile cases[] = {
      {"[spec]\nvoltage_high = lots\n", "line 2: unknown key or bad value: voltage_high"},
      {"voltage_high = 1\n", "line 1: key outside a section"},
      {"[nowhere]\n", "line 1: unknown section [nowhere]"},
      {"[pack]\ncells = 2.5\n", "line 2: cells must be a whole number from 1 to 1000"},
      {"[channel4]\ncells = 2\n", "line 1: unknown section [channel4]"},
      {"[identity]\nserial = a,b\n", "line 2: identity fields are 1 to 64 characters without commas"},
      {"[spec\n", "line 1: unterminated section header"},
      {"[ambient]\ntemperature\n", "line 2: expected key = value"},
  };
  expectRefused(parseIniConfigText, cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
}  // namespace emulator
