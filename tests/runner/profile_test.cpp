// Profile texts and what they parse to: each step as the run will drive it, or the exact refusal (file,
// line, what was expected), and the warnings.
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "kt5810run.h"
#include "test_paths.h"

namespace {

// A Hold step's current limit is [limits] current_max. The limits are the instrument's ratings, so that
// each step text meets only the grammar's own ranges.
constexpr const char* kHead =
    "test = { name = \"t\" }\n[cell]\ncapacity = 10.0\nseries = 14\n[limits]\nvoltage_max = "
    "1700.0\nvoltage_min = "
    "0.5\ncurrent_max = 400.0\n";  // 8 lines

// A plain copy of what the parser reports. parse() frees the profile's handle before it returns,
// so the tests compare these strings and need no handle of their own.
struct Parsed {
  int status = -1;
  std::string error;
  // One description per step, in the order of the file. A refused profile is expected to leave
  // steps empty, which the step test checks, while warnings are compared as a whole list, so an
  // extra warning fails a test as much as a missing one.
  std::vector<std::string> steps, warnings;
  std::string estimate;
};

// Takes text through the C interface in the order it needs: parse, read the results off the
// handle, free it. The text comes from memory, so "p.toml" is just the name that refusals and
// warnings are prefixed with; no such file has to exist.
Parsed parse(const std::string& text) {
  Parsed out;
  kt5810run_profile* p = nullptr;
  out.status = kt5810run_profile_parse(text.c_str(), "p.toml", &p);
  // Without a handle there is nothing to read or free. The caller then gets the status beside
  // empty strings and lists.
  if (p == nullptr) return out;
  // A refused profile comes back with a handle too, since that is where its error text is read
  // from. The code below therefore runs for valid and refused profiles alike, and the error of a
  // valid one is expected to be empty.
  out.error = kt5810run_profile_error(p);
  // The index has to stay below the count: past the last step kt5810run_profile_step gives a null
  // pointer, which must not be made into a std::string. With a count of 0 the loop adds nothing.
  for (int i = 0; i < kt5810run_profile_step_count(p); ++i) out.steps.push_back(kt5810run_profile_step(p, i));
  for (int i = 0; i < kt5810run_profile_warning_count(p); ++i)
    out.warnings.push_back(kt5810run_profile_warning(p, i));
  // Read for refused profiles as well, so this call has to return a string, if only an empty one,
  // whatever the status: assigning a null pointer to a std::string is undefined.
  out.estimate = kt5810run_profile_estimate(p);
  // Comes after the last read from p. Out holds its own copies by now, so it stays valid once the
  // handle is gone.
  kt5810run_profile_free(p);
  return out;
}

// Gives part n times over with nothing between: repeated("ab", 3) is "ababab". An n of 0 or less
// gives an empty string. The tests build deep nesting with it, openings and closings apart, and
// long runs of equal steps.
std::string repeated(const std::string& part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// "a.a. ... .a" with n parts.
std::string dotted(int n) {
  // The first n - 1 parts bring their dot and the last comes without one, since a TOML key may not
  // end in a dot: dotted(3) is "a." twice and then "a", so "a.a.a". dotted(1) is "a".
  return repeated("a.", n - 1) + "a";
}

std::string step(const std::string& doText) {
  return std::string(kHead) + "[[step]]\ndo = \"" + doText + "\"\n";
}

// One step text and its single expected outcome. There is no field to say which kind of outcome it
// is: the test tells a refusal by the "p.toml:" that parsed then starts with.
struct StepCase {
  const char* text;
  const char* parsed;  // the step's description, or the refusal
};

// One step after kHead: line 10 holds its text.
const StepCase kStepCases[] = {
    {"Charge at 0.5 C until 58.8 V", "CCC 5 A, until 58.8 V; record every 1 s"},
    {"Charge at 5 A for 2 hours or until 58.8 V", "CCC 5 A, until 58.8 V; time 7200 s; record every 1 s"},
    {"Charge at 500 mA until 4.2V", "CCC 0.5 A, until 4.2 V; record every 1 s"},
    {"Charge at C/20 until 58.8 V", "CCC 0.5 A, until 58.8 V; record every 1 s"},
    {"Charge at 100 W until 58800 mV", "CPC 100 W, until 58.8 V; record every 1 s"},
    {"Discharge at 1 C until 42 V", "CCD 10 A, until 42 V; record every 1 s"},
    {"Discharge at 250 mW until 3 V", "CPD 0.25 W, until 3 V; record every 1 s"},
    {"Discharge at 2 A until 1 A", "CCD 2 A, until 1 A; record every 1 s"},
    {"Hold at 58.8 V until C/20", "CVC 58.8 V, until 0.5 A; record every 1 s"},
    {"Hold at 4200 mV until 500 mA", "CVC 4.2 V, until 0.5 A; record every 1 s"},
    {"Hold at 4.2 V until 0.05 C", "CVC 4.2 V, until 0.5 A; record every 1 s"},
    {"Rest for 10 minutes", "REST; time 600 s; record every 1 s"},
    {"Rest for 1 h or until 50 V", "REST, until 50 V; time 3600 s; record every 1 s"},
    {"rest for 30 s", "REST; time 30 s; record every 1 s"},
    {"Rest for 2 seconds", "REST; time 2 s; record every 1 s"},
    {"Charge at 1 C for 90 min", "CCC 10 A; time 5400 s; record every 1 s"},
    {"Pause for 1 h",
     "p.toml:10: expected 'Charge', 'Discharge', 'Hold', 'Rest', 'Run' or 'Simulate', found 'Pause'"},
    {"Charge 1 A until 4 V", "p.toml:10: expected 'at', found '1'"},
    {"Charge at 1 K until 4 V", "p.toml:10: expected a unit (A, mA, C, W, mW), found 'K'"},
    {"Charge at A until 4 V", "p.toml:10: expected a current or power (<x> A|mA|C|W|mW, C/<n>), found 'A'"},
    {"Charge at 0 A until 4 V", "p.toml:10: expected a current above 0 and up to 400 A, found 0 A"},
    {"Charge at 1 A",
     "p.toml:10: expected 'for <duration>' or 'until <condition>', found the end of the text"},
    {"Charge at 1 A until 4 X", "p.toml:10: expected a unit (V, mV, A, mA, C, Ah, mAh, %), found 'X'"},
    {"Charge at 1 A for 2 fortnights",
     "p.toml:10: expected a unit of time (s, min, h, d, seconds, minutes, hours, days), "
     "found 'fortnights'"},
    // The ends the host checks, the record interval after the step and durations in days.
    {"Discharge at 1 C until 0.3 Ah", "CCD 10 A, until 0.3 Ah; record every 1 s"},
    {"Charge at 2 A until 300 mAh", "CCC 2 A, until 0.3 Ah; record every 1 s"},
    {"Charge at 1 C until 20 %",
     "p.toml:10: expected [cell] soc or a full charge (a Hold after a Charge) "
     "before a state of charge end"},
    {"Charge at 1 C until T1 > 45 degC", "CCC 10 A, until T1 > 45 degC; record every 1 s"},
    {"Rest until T8 <= -10 degC", "REST, until T8 <= -10 degC; record every 1 s"},
    {"Rest until dV/dt < 1.2 mV/min", "REST, until dV/dt < 2e-05 V/s; record every 1 s"},
    {"Rest for 2 h or until dV/dt < 3.6 V/h", "REST, until dV/dt < 0.001 V/s; time 7200 s; record every 1 s"},
    {"Discharge at 1 C for 1 hour (2 minute period)", "CCD 10 A; time 3600 s; record every 120 s"},
    {"Rest for 1 day", "REST; time 86400 s; record every 1 s"},
    {"Rest for 2 d (1 h period)", "REST; time 172800 s; record every 3600 s"},
    {"Rest for 1 h (period)", "p.toml:10: expected a duration, found 'period'"},
    {"Rest for 1 h (2 min)", "p.toml:10: expected 'period', found the end of the text"},
    {"Rest for 1 h 2 min period)", "p.toml:10: expected '(' before ')'"},
    {"Rest until 0.3 Ah",
     "p.toml:10: expected a voltage, a temperature or a voltage slope to end a rest (until <x> V|mV, T<n> > "
     "<x> "
     "degC, dV/dt < <x> mV/min)"},
    {"Charge at 1 A until T9 > 45 degC",
     "p.toml:10: expected an end (<x> V|mV|A|mA|C|Ah|mAh|%, C/<n>, T<n> > <x> degC, dV/dt < <x> mV/min), "
     "found 'T9'"},
    {"Charge at 1 A until T1 45 degC", "p.toml:10: expected an operator (<, <=, >, >=), found '45'"},
    {"Charge at 1 A until T1 > 45 K", "p.toml:10: expected a unit (degC), found 'K'"},
    {"Charge at 1 A until T1 > 250 degC",
     "p.toml:10: expected an end temperature from -50 to 200 degC, found 250 degC"},
    {"Rest until dV/dt < 1 mV",
     "p.toml:10: expected a unit (V/s, mV/s, V/min, mV/min, V/h, mV/h), found 'mV'"},
    {"Rest until dV/dt < 0 mV/min",
     "p.toml:10: expected a voltage slope above 0 and up to 1700 V/s, found 0 V/s"},
    {"Discharge at 1 C until 10000 Ah",
     "p.toml:10: expected an end capacity from 0 to 9999.99 Ah, found 10000 Ah"},
    {"Hold at 4.2 V until 0.3 Ah", "p.toml:10: expected a current to end a hold (until <x> A|mA|C, C/<n>)"},
    {"Charge at 1 A for 2 h until 4 V",
     "p.toml:10: expected 'or until' or the end of the step, found 'until'"},
    {"Charge at 1 A until 4 V now", "p.toml:10: expected the end of the step, found 'now'"},
    {"Hold at 4.2 V until 4 V", "p.toml:10: expected a current to end a hold (until <x> A|mA|C, C/<n>)"},
    {"Hold at 2 A until 1 A", "p.toml:10: expected a unit (V, mV), found 'A'"},
    {"Rest for 1 h or until 1 A",
     "p.toml:10: expected a voltage, a temperature or a voltage slope to end a rest (until <x> V|mV, T<n> > "
     "<x> "
     "degC, dV/dt < <x> mV/min)"},
    {"Rest for 0 s", "p.toml:10: expected a duration above 0 and up to 31536000 s, found 0 s"},
    {"Simulate for 1 h", "p.toml:10: expected a [simulator] table for a Simulate step"},
    // The instrument's ratings bound every set point and end, and a number too large for them is refused.
    {"Charge at 400 A until 1700 V", "CCC 400 A, until 1700 V; record every 1 s"},
    {"Charge at 400.5 A until 4 V", "p.toml:10: expected a current above 0 and up to 400 A, found 400.5 A"},
    {"Discharge at 220001 W until 4 V",
     "p.toml:10: expected a power above 0 and up to 220000 W, found 220001 W"},
    {"Charge at 1 A until 1700.01 V", "p.toml:10: expected an end voltage from 0 to 1700 V, found 1700.01 V"},
    {"Hold at 4.2 V until 1e308 C", "p.toml:10: expected an end current from 0 to 400 A, found inf A"},
    {"Rest for 8761 h", "p.toml:10: expected a duration above 0 and up to 31536000 s, found 31539600 s"},
};

TEST(ProfileSteps, EachTextParsesToItsStepOrItsRefusal) {
  for (const StepCase& c : kStepCases) {
    Parsed p = parse(step(c.text));
    // rfind with position 0 can match at the start alone, so this asks whether parsed begins with
    // the file's name. The row for 0 A goes to the refusal branch, while the one for C/20, "CCC
    // 0.5 A, ...", goes to the other.
    if (std::string(c.parsed).rfind("p.toml:", 0) == 0) {
      EXPECT_EQ(p.status, KT5810RUN_PROFILE_INVALID) << c.text;
      EXPECT_EQ(p.error, c.parsed) << c.text;
      // A refusal must not leave a part of the profile behind as steps that a caller could take
      // for the whole test.
      EXPECT_TRUE(p.steps.empty()) << c.text;
    } else {
      EXPECT_EQ(p.status, KT5810RUN_OK) << c.text << ": " << p.error;
      // An ASSERT, as the next line reads steps[0], which is undefined on an empty vector. It
      // leaves the whole test on failure, so the rows after that one are not tried; the EXPECTs
      // let the loop go on.
      ASSERT_EQ(p.steps.size(), 1u) << c.text;
      EXPECT_EQ(p.steps[0], c.parsed) << c.text;
    }
  }
}

// A whole profile, for what a single step text cannot show: tables, tags, gotos, repeats and how
// steps bear on each other. The name goes into the failure messages, because a text may be very
// long: one row holds over 100000 brackets and another more than 1 MiB.
struct ProfileCase {
  const char* name;
  std::string text;
  const char* error;  // "" when valid
  // Compared for valid rows only. A refused row gives {} here and is judged by its status and its
  // error.
  std::vector<std::string> steps;
};

TEST(ProfileFile, WholeProfilesParseOrAreRefusedWithFileLineAndWhatWasExpected) {
  const std::string base = kHead;
  const ProfileCase cases[] = {
      {"hold follows a discharge, then and repeat",
       base + "[record]\nevery = \"10 s\"\nvoltage_change = 0.005\n"
              "[[step]]\ntag = \"cycle\"\ndo = \"Discharge at 1 C until 42 V\"\n"
              "then = [{ if = \"step capacity < 8 Ah\", goto = \"end\" }, "
              "{ if = \"cycle count >= 3\", goto = \"cycle\" }]\n"
              "[[step]]\ndo = \"Hold at 42 V until 100 mA\"\nrecord = { every = 2 }\n"
              "[[step]]\nrepeat = \"cycle\"\ntimes = 2\n",
       "",
       {"CCD 10 A, until 42 V; then step capacity < 8 Ah -> end; then cycle count >= 3 -> cycle; record "
        "every "
        "10 s, "
        "dV 0.005 V",
        "CVD 42 V, until 0.1 A; record every 2 s, dV 0.005 V", "REPEAT 'cycle' x2"}},
      {"then conditions in every unit",
       base + "[[step]]\ntag = \"a\"\ndo = \"Discharge at 1 A for 1 s\"\nthen = [{ if = \"voltage > 4200 "
              "mV\", goto = "
              "\"a\" }, "
              "{ if = \"current <= 500 mA\", goto = \"a\" }, { if = \"temperature > 45 degC\", goto = "
              "\"end\" }, "
              "{ if = \"step time >= 2 min\", goto = \"end\" }, { if = \"step energy < 500 mWh\", goto = "
              "\"end\" }]\n",
       "",
       {"CCD 1 A; time 1 s; then voltage > 4.2 V -> a; then current <= 0.5 A -> a; then temperature > 45 "
        "degC -> end; then step time >= 120 s -> end; then step energy < 0.5 Wh -> end; record every 1 s"}},
      // A state of charge end counts from a full charge before it, or from [cell] soc; a discharge's does
      // not make a full charge.
      {"state of charge after a full charge",
       base + "[[step]]\ndo = \"Charge at 1 C until 58 V\"\n[[step]]\ndo = \"Hold at 58 V until C/20\"\n"
              "[[step]]\ndo = \"Discharge at 1 C until 20 %\"\n",
       "",
       {"CCC 10 A, until 58 V; record every 1 s; the output stays on into the hold",
        "CVC 58 V, until 0.5 A; record every 1 s", "CCD 10 A, until 20 %; record every 1 s"}},
      {"state of charge after a hold that discharges",
       base + "[[step]]\ndo = \"Discharge at 1 C until 42 V\"\n[[step]]\ndo = \"Hold at 42 V until C/20\"\n"
              "[[step]]\ndo = \"Charge at 1 C until 80 %\"\n",
       "p.toml:14: expected [cell] soc or a full charge (a Hold after a Charge) before a state of charge end",
       {}},
      {"state of charge from [cell] soc",
       "test = { name = \"t\" }\n[cell]\ncapacity = 2\nsoc = 30\n[[step]]\ndo = \"Charge at 1 C until 80 "
       "%\"\n",
       "",
       {"CCC 2 A, until 80 %; record every 1 s"}},
      {"TOML syntax",
       base + "[[step]\n",
       "p.toml:9: expected a TOML line: a [table] or [[table]] header, key = value or a # comment, found "
       "'[[step]'",
       {}},
      {"no test table",
       "[cell]\ncapacity = 1\n",
       "p.toml:1: expected a [test] table with the test's name",
       {}},
      {"unknown table",
       base + "[limit]\n",
       "p.toml:9: expected a key of the profile (test, cell, limits, record, "
       "simulator, step), found 'limit'",
       {}},
      {"unknown limit",
       base + "power_max = 3\n",
       "p.toml:9: expected a key of [limits] (voltage_max, voltage_min, "
       "current_max, capacity_max, temperature_max), found 'power_max'",
       {}},
      {"limit as text",
       "[test]\nname = \"t\"\n[limits]\ncurrent_max = \"12 A\"\n",
       "p.toml:4: expected a number for [limits] current_max",
       {}},
      {"a hold without a current limit",
       "[test]\nname = \"t\"\n[limits]\nvoltage_max = 4.3\n[[step]]\ndo = \"Charge at 1 A until 4.2 V\"\n"
       "[[step]]\ndo = \"Hold at 4.2 V until 50 mA\"\n",
       "p.toml:8: expected [limits] current_max, this step's current limit: add current_max (A) to [limits]",
       {}},
      {"limits crossed",
       "[test]\nname = \"t\"\n[limits]\nvoltage_max = 3\nvoltage_min = 4\n[[step]]\ndo = \"Rest for 1 s\"\n",
       "p.toml:5: expected [limits] voltage_min below voltage_max",
       {}},
      {"no steps", base, "p.toml:1: expected at least one [[step]]", {}},
      {"C-rate without capacity",
       "[test]\nname = \"t\"\n[[step]]\ndo = \"Charge at 1 C until 4 V\"\n",
       "p.toml:4: expected [cell] capacity for a C-rate",
       {}},
      {"decimal comma",
       base + "temperature_max = 45,5 # degC\n",
       "p.toml:9: expected a decimal point, found '45,5': write 45.5",
       {}},
      {"goto an unknown tag",
       base + "[[step]]\ndo = \"Rest for 1 s\"\nthen = [{ if = \"voltage < 3 V\", goto = \"x\" }]\n",
       "p.toml:11: expected 'end' for goto (no step has a tag), found 'x'",
       {}},
      {"bad condition",
       base + "[[step]]\ndo = \"Rest for 1 s\"\nthen = [{ if = \"power < 3 W\", goto = \"end\" }]\n",
       "p.toml:11: expected a quantity (voltage, current, temperature, step time, step capacity, step "
       "energy, cycle "
       "count), found 'power'",
       {}},
      {"bad operator",
       base + "[[step]]\ndo = \"Rest for 1 s\"\nthen = [{ if = \"voltage = 3 V\", goto = \"end\" }]\n",
       "p.toml:11: expected an operator (<, <=, >, >=), found '='",
       {}},
      {"condition unit",
       base + "[[step]]\ndo = \"Rest for 1 s\"\nthen = [{ if = \"step capacity < 3 A\", goto = \"end\" }]\n",
       "p.toml:11: expected a unit (Ah, mAh), found 'A'",
       {}},
      {"repeat of a later tag",
       base + "[[step]]\nrepeat = \"c\"\ntimes = 1\n[[step]]\ntag = \"c\"\ndo = \"Rest for 1 s\"\n",
       "p.toml:10: expected the tag of an earlier step, found 'c'",
       {}},
      {"repeat without times",
       base + "[[step]]\ntag = \"c\"\ndo = \"Rest for 1 s\"\n[[step]]\nrepeat = \"c\"\n",
       "p.toml:12: expected 'times' beside 'repeat'",
       {}},
      {"times zero",
       base + "[[step]]\ntag = \"c\"\ndo = \"Rest for 1 s\"\n[[step]]\nrepeat = \"c\"\ntimes = 0\n",
       "p.toml:14: expected 'times' to be a whole number from 1 to 1000000",
       {}},
      {"duplicate tag",
       base + "[[step]]\ntag = \"c\"\ndo = \"Rest for 1 s\"\n[[step]]\ntag = \"c\"\ndo = \"Rest for 1 s\"\n",
       "p.toml:13: expected a tag not used before, found 'c'",
       {}},
      {"step key",
       base + "[[step]]\ndo = \"Rest for 1 s\"\nuntil = 3\n",
       "p.toml:11: expected a key of [[step]] (do, tag, then, record, repeat, times, drive), found 'until'",
       {}},
      {"simulator curve missing",
       base + "[simulator]\ncapacity = 2\ncurve = \"missing.csv\"\n",
       "p.toml:11: expected a readable curve file, cannot open 'missing.csv'",
       {}},
      {"simulator without a curve",
       base + "[simulator]\ncapacity = 2\n",
       "p.toml:9: expected [simulator] curve, or full_voltage and empty_voltage",
       {}},
      {"simulator and a charge",
       base + "[simulator]\ncapacity = 2\nfull_voltage = 4.2\nempty_voltage = 3\n"
              "[[step]]\ndo = \"Charge at 1 A until 4 V\"\n",
       "p.toml:14: expected only Simulate steps beside a [simulator] table",
       {}},
      {"simulated state of charge",
       base + "[simulator]\ncapacity = 2\nfull_voltage = 4.2\nempty_voltage = 3\n"
              "load = 1\n[[step]]\ndo = \"Simulate for 1 h or until 10 %\"\n[[step]]\ndo = \"Simulate until "
              "90%\"\n",
       "",
       {"BATTERY, until 10 %; time 3600 s; record every 1 s", "BATTERY, until 90 %; record every 1 s"}},
      {"state of charge beyond 100",
       base + "[simulator]\ncapacity = 2\nfull_voltage = 4.2\nempty_voltage = 3\n"
              "[[step]]\ndo = \"Simulate until 101 %\"\n",
       "p.toml:14: expected a state of charge from 0 to 100 %, found 101 %",
       {}},
      // Nesting that would take toml++ deeper than the stack allows is refused before parsing.
      {"deep header",
       base + "[" + dotted(40000) + "]\n",
       "p.toml:9: expected tables, arrays and dotted keys nested at most 32 deep",
       {}},
      {"deep dotted key",
       base + "# a.b.c.d 'quoted\n" + dotted(32) + " = 1\n",
       "p.toml:10: expected tables, arrays and dotted keys nested at most 32 deep",
       {}},
      {"deep inline tables",
       base + "x = " + repeated("{a.b = ", 20) + "1" + repeated("}", 20) + "\n",
       "p.toml:9: expected tables, arrays and dotted keys nested at most 32 deep",
       {}},
      {"deep arrays",
       base + "x = " + repeated("[", 100000) + "\n",
       "p.toml:9: expected tables, arrays and dotted keys nested at most 32 deep",
       {}},
      {"nesting within the bound: [limits] and 31 levels of key",
       base + dotted(31) + " = \"a.b.c\"\n",
       "p.toml:9: expected a key of [limits] (voltage_max, voltage_min, current_max, capacity_max, "
       "temperature_max), found 'a'",
       {}},
      {"too large",
       base + "# " + std::string(1 << 20, 'x') + "\n",
       "p.toml: expected at most 1048576 bytes",
       {}},
      {"record interval",
       base + "[record]\nevery = \"fast\"\n",
       "p.toml:10: expected a duration, found 'fast'",
       {}},
  };
  for (const ProfileCase& c : cases) {
    Parsed p = parse(c.text);
    // The expected error decides the branch, so a row needs no separate flag: an empty one means
    // the profile has to parse.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(p.status, KT5810RUN_OK) << c.name << ": " << p.error;
      // Compares the whole list, so the number and the order of the steps are checked along with
      // their texts. A repeat is expected as an entry of its own and not unrolled into the steps
      // it runs again.
      EXPECT_EQ(p.steps, c.steps) << c.name;
    } else {
      EXPECT_EQ(p.status, KT5810RUN_PROFILE_INVALID) << c.name;
      // The whole message has to match, its line number included, so a change of wording in the
      // parser needs the same change in the rows above.
      EXPECT_EQ(p.error, c.error) << c.name;
    }
  }
}

// The limits are missing on purpose here, which is why the text is written out in full and does
// not start from kHead, whose [limits] would silence the warning.
TEST(ProfileFile, WarnsOfMissingVoltageLimitsButNotOfStepsThatEndOnTime) {
  Parsed p = parse(
      "[test]\nname = \"t\"\n[[step]]\ndo = \"Charge at 1 A for 1 h\"\n[[step]]\ndo = \"Rest for 1 s\"\n");
  EXPECT_EQ(p.status, KT5810RUN_OK) << p.error;
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{
                "p.toml:1: warning: no [limits] voltage_min and voltage_max: the test runs without "
                "voltage protection"}));
  // The same kind of charge under kHead's voltage_min and voltage_max, and ended by a voltage:
  // neither the protection warning nor one about the step's end may appear.
  Parsed quiet = parse(step("Charge at 1 A until 4 V"));
  EXPECT_TRUE(quiet.warnings.empty());
}

// A 3 Ah NMC cell with its limits: 9 lines, so a step's "do" is on line 11.
constexpr const char* kCell =
    "[test]\nname = \"t\"\n[cell]\ncapacity = 3.0\nchemistry = \"NMC\"\n[limits]\nvoltage_max = 4.25\n"
    "voltage_min = 3.0\ncurrent_max = 3.3\n";

// A row for the checks that weigh steps against the cell and its limits. An error means that the
// profile is refused; warnings leave it valid, so a row with an empty error and a warning still
// expects KT5810RUN_OK.
struct CheckCase {
  std::string steps;  // after kCell
  std::string error;  // "" when valid
  // Compared for refused rows as well, so a refusal whose list is empty also states that no
  // warning came with it.
  std::vector<std::string> warnings;
};

std::string doStep(const std::string& text) {
  return "[[step]]\ndo = \"" + text + "\"\n";
}

// What would trip a limit, loop forever, end at once or never, or is written as another program would have
// it: refused with its line, or warned of, before anything runs.
TEST(ProfileCheck, StepsThatWouldFailOrMisleadAreRefusedOrWarnedOf) {
  // To be joined behind a step's two lines, in a profile that has an earlier step tagged "a". The
  // condition holds over the whole of the cell's range of 2.5 to 4.2 V, so the goto is taken each
  // time and the steps after it are out of reach.
  const std::string loopBack = "then = [{ if = \"voltage > 2 V\", goto = \"a\" }]\n";
  // kCell gives a chemistry but no series count, so the range in this message is that of a single
  // cell.
  const std::string atOnce =
      "p.toml:11: warning: the step ends at once: a discharge until 4.2 V starts at or below it (the cell's "
      "range is 2.5 to 4.2 V: NMC, 1 in series)";
  // Limits are checked on the reckoned values: 2 C of 3 Ah is 6 A, above current_max of 3.3 A, and
  // 15 W is above 3.3 A times 4.25 V, 14.025 W. A set point or an end beyond a limit is refused. A
  // step that would end at once, or may not end, is valid and warned of; adding "for 1 h" to the
  // discharge until 1 A takes its warning away. In the loop rows the refusal names the line of the
  // "then" and lists the lines where the steps of the loop begin.
  const CheckCase cases[] = {
      {doStep("Charge at 2 C until 4.2 V"),
       "p.toml:11: expected a current up to [limits] current_max 3.3 A, found 6 A: the over-current "
       "protection "
       "would end the test",
       {}},
      {doStep("Charge at 1 C until 4.3 V"),
       "p.toml:11: expected an end voltage up to [limits] voltage_max 4.25 V, found 4.3 V: the over-voltage "
       "protection would end the test first",
       {}},
      {doStep("Discharge at 1 C until 2.5 V"),
       "p.toml:11: expected an end voltage from [limits] voltage_min 3 V, found 2.5 V: the under-voltage "
       "protection would end the test first",
       {}},
      {doStep("Rest for 1 h or until 4.3 V"),
       "p.toml:11: expected an end voltage up to [limits] voltage_max 4.25 V, found 4.3 V: the over-voltage "
       "protection would end the test first",
       {}},
      {doStep("Discharge at 15 W until 3 V"),
       "p.toml:11: expected a power up to [limits] current_max times voltage_max, 14.025 W, found 15 W: the "
       "over-current protection would end the test",
       {}},
      {doStep("Charge at 1 C until 4.2 V") + doStep("Hold at 4.2 V until 3.3 A"),
       "",
       {"p.toml:13: warning: the step ends at once: its end current 3.3 A is at or above its current limit, "
        "[limits] current_max 3.3 A"}},
      {doStep("Hold at 4.3 V until 0.1 A"),
       "p.toml:11: expected a hold voltage up to [limits] voltage_max 4.25 V, found 4.3 V",
       {}},
      {doStep("Discharge at 1 C until 4.2 V"), "", {atOnce}},
      {doStep("Charge at 1 A until 2.5 V"),
       "",
       {"p.toml:11: warning: the step ends at once: a charge until 2.5 V starts at or above it (the cell's "
        "range is 2.5 to 4.2 V: NMC, 1 in series)"}},
      {doStep("Charge at 1 A until 2 A"),
       "",
       {"p.toml:11: warning: the step ends at once: its end current 2 A is at or above its set point 1 A"}},
      {doStep("Discharge at 2 A until 1 A"),
       "",
       {"p.toml:11: warning: the step may never end: a discharge at 2 A keeps its current above 1 A until a "
        "limit trips; give it 'for <duration>'"}},
      {doStep("Discharge at 2 A for 1 h or until 1 A"), "", {}},
      {doStep("Rest for 10 minutes"), "", {}},
      {doStep("Discharge at 1 A until 3.1 V or 10 minutes") + doStep("Rest until 3.5 V or for 1 h"), "", {}},
      {doStep("Charge at -1 A until 4.2 V"),
       "p.toml:11: expected a current or power above 0, found '-1 A': use 'Discharge at 1 A' for a current "
       "out "
       "of the pack",
       {}},
      {doStep("Discharge at -0.5C until 3 V"),
       "p.toml:11: expected a current or power above 0, found '-0.5C': use 'Charge at 0.5C' for a current "
       "into "
       "the pack",
       {}},
      {doStep("Charge at 0,5 C until 4.2 V"),
       "p.toml:11: expected a decimal point, found '0,5': write 0.5",
       {}},
      {doStep("Rest for 1,5 h"), "p.toml:11: expected a decimal point, found '1,5': write 1.5", {}},
      // A goto that always jumps back, with nothing to leave the loop by.
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\nthen = [{ if = \"voltage > 0 V\", goto = \"a\" }]\n",
       "p.toml:13: expected a way out of the loop of the step at line 10: its gotos always go back and no "
       "end "
       "can become true (give it a repeat with times, or a 'then' that can end it)",
       {}},
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\n" + doStep("Discharge at 1 A for 1 s") + loopBack +
           doStep("Rest for 1 s"),
       "p.toml:15: expected a way out of the loop of the steps at lines 10 and 13: its gotos always go back "
       "and "
       "no end can become true (give it a repeat with times, or a 'then' that can end it)",
       {}},
      // A goto does not count cycles: without a repeat the cycle count stays at 1.
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\nthen = [{ if = \"cycle count < 5\", goto = \"a\" }]\n",
       "p.toml:13: expected a way out of the loop of the step at line 10: its gotos always go back and no "
       "end "
       "can become true (give it a repeat with times, or a 'then' that can end it)",
       {}},
      // A condition that cannot hold on a rest does not close the loop; one that can end it opens it.
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\nthen = [{ if = \"current > 1 A\", goto = \"a\" }]\n",
       "",
       {}},
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\n" + doStep("Discharge at 1 A for 1 s") +
           "then = [{ if = \"step capacity > 1 mAh\", goto = \"end\" }, { if = \"voltage > 2 V\", goto = "
           "\"a\" }]\n",
       "",
       {}},
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\n" + doStep("Discharge at 1 A for 1 s") + loopBack +
           "[[step]]\nrepeat = \"a\"\ntimes = 2\n",
       "p.toml:15: expected a way out of the loop of the steps at lines 10 and 13: its gotos always go back "
       "and "
       "no end can become true (give it a repeat with times, or a 'then' that can end it)",
       {}},
      {"[[step]]\ntag = \"a\"\ndo = \"Rest for 1 s\"\n[[step]]\ntag = \"b\"\ndo = \"Rest for 1 s\"\n"
       "then = [{ if = \"voltage > 2 V\", goto = \"c\" }]\n",
       "p.toml:16: expected a step tag (a, b) or 'end' for goto, found 'c'",
       {}},
  };
  for (const CheckCase& c : cases) {
    Parsed p = parse(kCell + c.steps);
    EXPECT_EQ(p.error, c.error) << c.steps;
    // The expected status follows from the expected error, so the two cannot disagree within a
    // row.
    EXPECT_EQ(p.status, c.error.empty() ? KT5810RUN_OK : KT5810RUN_PROFILE_INVALID) << c.steps;
    EXPECT_EQ(p.warnings, c.warnings) << c.steps;
  }
}

// The test's length from the cell's capacity, the set points, the durations and the repeats.
TEST(ProfileCheck, EstimatesTheTestsDurationAndRows) {
  // A step is reckoned with a row at its start and one per interval: 60 s at 1 s give 61 rows. A
  // charge at 1 C lasts from 0 to 1 h, so 1 to 3601 rows, and with the rest's 601 that is 602 to
  // 4202. times = 2 means two passes after the first: 3 times 7 rows are 21. The nested repeats
  // stop at 10^15 for seconds and rows alike; 10^15 s are 11574074074 days and 6400 s, shown as 1
  // h. Without a capacity the charge adds just its first row to the rest's 7201.
  const std::pair<std::string, std::string> cases[] = {
      {kCell + doStep("Rest for 1 min"), "estimated duration 1 min, 61 rows"},
      {kCell + doStep("Charge at 1 C until 4.2 V") + doStep("Rest for 10 min"),
       "estimated duration 10 min to 1 h 10 min, 602 to 4202 rows (the ends depend on the pack)"},
      {std::string(kCell) + "[[step]]\ntag = \"c\"\ndo = \"Rest for 1 min\"\nrecord = { every = \"10 s\" }\n"
                            "[[step]]\nrepeat = \"c\"\ntimes = 2\n",
       "estimated duration 3 min, 21 rows"},
      // Repeats within repeats multiply, beyond what a figure can count.
      {std::string(kCell) + "[[step]]\ntag = \"a\"\ndo = \"Rest for 8760 h\"\n" +
           repeated("[[step]]\nrepeat = \"a\"\ntimes = 1000000\n", 3),
       "estimated duration 11574074074 d 1 h, 1000000000000000 rows"},
      // A hold's current falls from current_max: within 3 Ah / 3.3 A ln(3.3 / 0.3) = 2.18 h.
      {kCell + doStep("Hold at 4.2 V until 0.3 A"),
       "estimated duration 0 s to 2 h 11 min, 1 to 7848 rows (the ends depend on the pack)"},
      {"[test]\nname = \"t\"\n" + doStep("Rest for 2 h") + doStep("Charge at 1 A until 4 V"),
       "estimated duration at least 2 h, 7202 rows or more (a step's end depends on the pack, and on a "
       "[cell] "
       "capacity to reckon it from)"},
  };
  // Only the estimate is compared. The text is printed on failure because the rows have no names.
  for (const auto& [text, estimate] : cases) EXPECT_EQ(parse(text).estimate, estimate) << text;
}

// A drive cycle's table, from a file beside the profile or from the step's drive key: the step as check
// prints it (its sign said), its estimate, or the refusal with the profile's line and the table's file and
// line. DIR stands for the profile's folder.
TEST(ProfileDrive, ATableParsesToItsStepOrIsRefusedWithItsFileAndLine) {
  // One drive cycle, what its step parses to, and what it is warned of and estimated at. The last
  // two fields have defaults, so a refused row can stop after parsed; the test does not look at
  // them for such a row.
  struct Case {
    std::string file;    // d.csv's text ("": none)
    std::string steps;   // after kCell
    std::string parsed;  // the step, or the refusal
    std::vector<std::string> warnings = {};
    std::string estimate = "";
  };
  const std::string table = "# a short drive cycle\ntime,current\n0,1.5\n10,-3.0\n20,0\n30,2\n";
  const std::string keyed =
      "[[step]]\ndo = \"Run\"\ndrive = [\n  [\"time\", \"power\"],\n  [0, 5],\n  [1, -20],\n]\n";
  // The end of a description whose step has no end of its own. A voltage or a duration is printed
  // between the signs and the recording, so the rows with one spell the text out.
  const std::string signs = " (positive charges, negative discharges); record every 1 s";
  // Times count from the table's first row: 100 to 110.5 s is a cycle of 10.5 s, estimated as 11 s
  // and 11 rows, at 0 to 10 s. Two bounds apply to the values. -500 A is over the instrument's 400
  // A, so the table itself is refused, at its own file and line. -3.5 A is a good table entry but
  // over the profile's 3.3 A, so the step is refused and the message points to d.csv:3. The
  // magnitude is what counts, as both messages give it without a sign.
  const Case cases[] = {
      {table,
       doStep("Run d.csv"),
       "DRIVE d.csv, 4 rows over 30 s, current -3 to 2 A" + signs,
       {},
       "estimated duration 30 s, 31 rows"},
      // The format's and PyBaMM's headers, quoted, with CR LF; PyBaMM counts a discharge positive.
      {"\"Test Time / s\",\"Power / W\"\r\n100,5\r\n110.5,-5\r\n",
       doStep("Run 'd.csv' until 3.1 V"),
       "DRIVE d.csv, 2 rows over 10.5 s, power -5 to 5 W" +
           std::string(" (positive charges, negative "
                       "discharges), until 3.1 V; record every 1 s"),
       {},
       "estimated duration 0 s to 11 s, 1 to 11 rows (the ends depend on the pack)"},
      {"Time [s], Current [A]\n0,-1\n5,-1\n",
       doStep("Run d.csv"),
       "DRIVE d.csv, 2 rows over 5 s, current -1 to -1 A" + signs,
       {"DIR/p.toml:11: warning: d.csv: its current is taken as positive charging the pack; PyBaMM's tables "
        "count a discharge positive"},
       "estimated duration 5 s, 6 rows"},
      // A voltage end on the side the table goes away from: reached at once.
      {table,
       doStep("Run d.csv until 4.2 V"),
       "DRIVE d.csv, 4 rows over 30 s, current -3 to 2 A (positive charges, negative discharges), until 4.2 "
       "V; "
       "record every 1 s",
       {"DIR/p.toml:11: warning: the step ends at once: a drive cycle that discharges on the whole, until "
        "4.2 V, "
        "starts at or below it (the cell's range is 2.5 to 4.2 V: NMC, 1 in series)"},
       "estimated duration 0 s to 30 s, 1 to 31 rows (the ends depend on the pack)"},
      {"",
       "[[step]]\ndo = \"Run for 30 s\"\ndrive = [[\"time\", \"current\"], [0, 1], [60, -1]]\n",
       "DRIVE the step's drive table, 2 rows over 60 s, current -1 to 1 A (positive charges, negative "
       "discharges); time 30 s; record every 1 s",
       {},
       "estimated duration 30 s, 31 rows"},
      // Refused: a value beyond the limits, a table that does not read, a file that is not one.
      {"time,current\n0,1\n10,-3.5\n20,0\n", doStep("Run d.csv"),
       "DIR/p.toml:11: expected currents up to [limits] current_max 3.3 A, found 3.5 A at d.csv:3: the "
       "over-current protection would end the test"},
      {"", keyed,
       "DIR/p.toml:11: expected powers up to [limits] current_max times voltage_max, 14.025 W, found 20 W at "
       "the drive table's row on line 15: the over-current protection would end the test"},
      {table, doStep("Run d.csv until 2.9 V"),
       "DIR/p.toml:11: expected an end voltage from [limits] voltage_min 3 V, found 2.9 V: the under-voltage "
       "protection would end the test first"},
      {"time,current\n0,1\n10,1\n10,2\n", doStep("Run d.csv"),
       "DIR/p.toml:11: DIR/d.csv:4: expected times strictly rising, found 10 s after 10 s"},
      {"0,1\n10,2\n", doStep("Run d.csv"),
       "DIR/p.toml:11: DIR/d.csv:1: expected a header naming the columns time,current or time,power (or as "
       "PyBaMM's Time [s],Current [A] or the Battery Data Format's Test Time / s,Current / A), found '0,1'"},
      {"time,current,voltage\n0,1,3\n", doStep("Run d.csv"),
       "DIR/p.toml:11: DIR/d.csv:1: expected a header naming the columns time,current or time,power (or as "
       "PyBaMM's Time [s],Current [A] or the Battery Data Format's Test Time / s,Current / A), found "
       "'time,current,voltage'"},
      {"time,current\n0,1\n10;2\n", doStep("Run d.csv"),
       "DIR/p.toml:11: DIR/d.csv:3: expected two numbers, the time (s) and the current (A), found '10;2'"},
      {"time,current\n0,1\n1,-500\n", doStep("Run d.csv"),
       "DIR/p.toml:11: DIR/d.csv:3: expected the magnitude of a current from 0 to 400 A, found 500 A"},
      {"time,current\n0,1\n", doStep("Run d.csv"),
       "DIR/p.toml:11: DIR/d.csv:2: expected at least two rows of time and current: the step ends at the "
       "last row's time"},
      {"", doStep("Run none.csv"),
       "DIR/p.toml:11: expected a readable drive cycle file, cannot open 'DIR/none.csv'"},
      {"", doStep("Run sub"),
       "DIR/p.toml:11: expected a regular file for the drive cycle, found a directory 'DIR/sub'"},
      {"", doStep("Run big.csv"),
       "DIR/p.toml:11: expected a drive cycle file of at most 16777216 bytes, 'DIR/big.csv'"},
      {"", doStep("Run"),
       "DIR/p.toml:11: expected a file after 'Run' (Run drive.csv) or the step's drive key (drive = "
       "[[\"time\", \"current\"], [0, 1.5], ...])"},
      {table, "[[step]]\ndo = \"Run d.csv\"\ndrive = [[\"time\", \"current\"], [0, 1], [60, -1]]\n",
       "DIR/p.toml:12: expected either a file after 'Run' or a drive key, not both"},
      {"", "[[step]]\ndo = \"Rest for 1 s\"\ndrive = [[\"time\", \"current\"], [0, 1], [60, -1]]\n",
       "DIR/p.toml:12: expected 'drive' only beside do = \"Run\""},
      {"", "[[step]]\ndo = \"Run\"\ndrive = [[0, 1], [60, -1]]\n",
       "DIR/p.toml:12: expected the drive key's first row to name the columns: [\"time\", \"current\"] or "
       "[\"time\", \"power\"]"},
      {table, doStep("Run d.csv until 0.1 A"),
       "DIR/p.toml:11: expected a voltage, a capacity, a state of charge, a temperature or a voltage slope "
       "to "
       "end a drive cycle (until <x> V|mV|Ah|mAh|%, T<n> > <x> degC, dV/dt < <x> mV/min)"},
      {table, doStep("Run d.csv at 1 A"),
       "DIR/p.toml:11: expected 'for <duration>', 'until <condition>' or the end of the step, found 'at'"},
  };
  for (const Case& c : cases) {
    // A folder for each row, so that a d.csv written for one row cannot be found by a later one
    // that expects none. The mkdir below would also fail if "sub" were still there.
    kt::test::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    dir.write("big.csv", "");
    // One byte more than the 16777216 allowed. truncate needs a file that exists, hence the empty
    // one written first, and lengthens it with zero bytes, so nothing of that size has to be built
    // in memory.
    ASSERT_EQ(truncate(dir.file("big.csv").c_str(), (16 << 20) + 1), 0);
    if (!c.file.empty()) dir.write("d.csv", c.file);
    // Puts the folder's path in place of each DIR in an expected text, which is taken by value so
    // that the row keeps its own. The search starts from the beginning after each replacement, so
    // the path must not contain "DIR" itself, or the loop would not end.
    auto inDir = [&](std::string text) {
      for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.path());
      return text;
    };
    kt5810run_profile* p = nullptr;
    const std::string text = kCell + c.steps;
    // Calls the parser itself, as parse() gives the bare name "p.toml". Here the name carries the
    // folder, which is where "Run d.csv" is looked for. The profile is not written to disk; its
    // path serves to find the table and to name the profile in messages.
    const int status = kt5810run_profile_parse(text.c_str(), dir.file("p.toml").c_str(), &p);
    // Both branches read from the handle, and a refused profile must have one as well.
    ASSERT_NE(p, nullptr);
    // Refusals start with the profile's path and so with "DIR/", while a parsed drive step starts
    // with "DRIVE". The slash is compared too, though the third letter already tells them apart.
    if (c.parsed.rfind("DIR/", 0) == 0) {
      EXPECT_EQ(status, KT5810RUN_PROFILE_INVALID) << c.steps;
      EXPECT_EQ(kt5810run_profile_error(p), inDir(c.parsed)) << c.steps;
    } else {
      EXPECT_EQ(status, KT5810RUN_OK) << c.steps << kt5810run_profile_error(p);
      // Has to hold before step 0 is read: a profile without steps gives a null pointer there,
      // which cannot be compared with a std::string.
      ASSERT_EQ(kt5810run_profile_step_count(p), 1) << c.steps;
      EXPECT_EQ(kt5810run_profile_step(p, 0), c.parsed);
      std::vector<std::string> warnings;
      for (int i = 0; i < kt5810run_profile_warning_count(p); ++i)
        warnings.push_back(kt5810run_profile_warning(p, i));
      // The warnings name the profile by its full path, so the expected ones get the folder put in
      // before the lists are compared. The description and the estimate contain no path and are
      // compared as they stand.
      std::vector<std::string> expected;
      for (const std::string& w : c.warnings) expected.push_back(inDir(w));
      EXPECT_EQ(warnings, expected);
      EXPECT_EQ(kt5810run_profile_estimate(p), c.estimate);
    }
    kt5810run_profile_free(p);
  }
}

// Tells two kinds of failure apart. A null argument is the caller's mistake and gives
// KT5810RUN_USAGE; a file that cannot be read is a refused profile, with a handle that holds the
// message. The second kind is then carried on into kt5810run_run.
TEST(ProfileFile, NullArgumentsAndUnreadableFilesAreStatuses) {
  kt5810run_profile* p = nullptr;
  EXPECT_EQ(kt5810run_profile_parse(nullptr, "x", &p), KT5810RUN_USAGE);
  EXPECT_EQ(kt5810run_profile_load(nullptr, &p), KT5810RUN_USAGE);
  EXPECT_EQ(kt5810run_profile_load("/nonexistent/p.toml", &p), KT5810RUN_PROFILE_INVALID);
  // The earlier calls say nothing about p, so it is checked here, after the load whose message is
  // read next.
  ASSERT_NE(p, nullptr);
  // No line number follows the path, because no line was read.
  EXPECT_STREQ(kt5810run_profile_error(p), "/nonexistent/p.toml: cannot read the file");
  // The profile has no steps, so index 0 is already past the end, and the answer is a null
  // pointer.
  EXPECT_EQ(kt5810run_profile_step(p, 0), nullptr);
  char message[64];
  // Null options are refused as wrong use even though the profile is a refused one as well: of the
  // two faults, the usage is the one reported.
  EXPECT_EQ(kt5810run_run(p, nullptr, message, sizeof message), KT5810RUN_USAGE);
  // The braces value-initialise the struct, so no field is left with an indeterminate value.
  kt5810run_options options{};
  // With options given, the refused profile decides the outcome: the run hands back the profile's
  // status and copies its message into the caller's buffer. The text is 41 characters, so with its
  // ending NUL it fits in the 64 bytes without being cut.
  EXPECT_EQ(kt5810run_run(p, &options, message, sizeof message), KT5810RUN_PROFILE_INVALID);
  EXPECT_STREQ(message, "/nonexistent/p.toml: cannot read the file");
  kt5810run_profile_free(p);
}

// kt5810 check on files that must not get past it: what it says (the file, the line, what was expected,
// what was found) and its exit status. A refused file is never read beyond 1 MiB, nor waited on.
TEST(CheckProgram, RefusesNumbersOutOfRangeBytesThatAreNoTextAndFilesThatAreNoProfiles) {
  kt::test::TempDir dir;
  // A valid step to complete a profile whose fault lies elsewhere, so that a missing [[step]]
  // cannot be what it is refused for. It is two lines long, which the line numbers below count on.
  const std::string rest = "[[step]]\ndo = \"Rest for 1 s\"\n";
  // Eight steps with a NUL byte on line 15, after the third: refused, not run as three.
  std::string eight = std::string(kHead) + repeated(rest, 3) + std::string(1, '\0') + repeated(rest, 5);
  const std::string simulator = "[simulator]\ncapacity = 2\nfull_voltage = 4.2\nempty_voltage = 3\n";
  dir.write("nan.csv", "soc %, voltage V\n0, 3\nnan, 4\n");
  ASSERT_EQ(mkdir(dir.file("folder.toml").c_str(), 0700), 0);
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait for good. The
  // program has to look at what kind of file it is before it opens it that way.
  ASSERT_EQ(mkfifo(dir.file("fifo.toml").c_str(), 0600), 0);
  struct Case {
    std::string file;  // written with text unless it exists
    std::string text;
    int line;              // of the refusal in file; 0: none
    std::string expected;  // after "file:line: "
  };
  // The nan rows matter because a comparison with NaN is false: a check for "below the least or
  // above the greatest" would let it pass. The inf and 1e308 rows cover both an infinite value in
  // the file and one that arises later: 1e308 C times 10 Ah overflows to inf, while 1e308 V is
  // finite and merely out of range. In header.toml the brackets hold a backslash and a letter, in
  // bell.toml the single byte 7, which the message shows as \x07.
  const Case cases[] = {
      {"nul.toml", eight, 15, "expected text, found a NUL byte"},
      {"temperature.toml", std::string(kHead) + "temperature_max = nan\n" + rest, 9,
       "expected [limits] temperature_max from -50 to 200 degC, found nan degC"},
      {"voltage.toml", "[test]\nname = \"t\"\n[limits]\nvoltage_max = inf\n" + rest, 4,
       "expected [limits] voltage_max above 0 and up to 1700 V, found inf V"},
      {"current.toml", "[test]\nname = \"t\"\n[limits]\ncurrent_max = inf\n" + rest, 4,
       "expected [limits] current_max above 0 and up to 400 A, found inf A"},
      {"capacity_max.toml", std::string(kHead) + "capacity_max = -inf\n" + rest, 9,
       "expected [limits] capacity_max above 0 and up to 9999.99 Ah, found -inf Ah"},
      {"soc.toml", "[test]\nname = \"t\"\n[cell]\nsoc = nan\n" + rest, 4,
       "expected [cell] soc from 0 to 100 %, found nan %"},
      {"capacity.toml", "[test]\nname = \"t\"\n[cell]\ncapacity = inf\n" + rest, 4,
       "expected [cell] capacity above 0 and up to 9999.99 Ah, found inf Ah"},
      {"format.toml", "[test]\nname = \"t\"\n[cell]\nformat = \"AA\"\n" + rest, 4,
       "expected [cell] format 18650, 21700, 26650, pouch or prismatic, found AA"},
      {"charge.toml", step("Charge at 1e308 C until 50 V"), 10,
       "expected a current above 0 and up to 400 A, found inf A"},
      {"hold.toml", step("Hold at 1e308 V until 1 A"), 10,
       "expected a voltage above 0 and up to 1700 V, found 1e+308 V"},
      {"every.toml", std::string(kHead) + "[record]\nevery = inf\n" + rest, 10,
       "expected [record] every above 0 and up to 31536000 s, found inf s"},
      {"then.toml",
       std::string(kHead) + rest + "then = [{ if = \"temperature > 1e300 degC\", goto = \"end\" }]\n", 11,
       "expected a temperature from -50 to 200 degC, found 1e+300 degC"},
      {"resistance.toml",
       std::string(kHead) + simulator + "resistance = 0\n[[step]]\ndo = \"Simulate for 1 s\"\n", 13,
       "expected [simulator] resistance from 0.005 to 1.5 ohm, found 0 ohm"},
      {"load.toml", std::string(kHead) + simulator + "load = nan\n[[step]]\ndo = \"Simulate for 1 s\"\n", 13,
       "expected [simulator] load from -400 to 400 A, found nan A"},
      {"curve.toml", std::string(kHead) + "[simulator]\ncapacity = 2\ncurve = \"nan.csv\"\n" + rest, 11,
       dir.file("nan.csv") + ":3: expected a state of charge from 0 to 100 %, found nan %"},
      {"zero_curve.toml", std::string(kHead) + "[simulator]\ncapacity = 2\ncurve = \"/dev/zero\"\n" + rest,
       11, "expected a regular file for the curve, found a character device '/dev/zero'"},
      // toml++ would assert on these in a build with assertions: a syntax error instead.
      {"header.toml", "[\\a]\n", 1,
       "expected a TOML line: a [table] or [[table]] header, key = value or a # comment, found '[\\a]'"},
      {"bell.toml", "[\a]\n", 1,
       "expected a TOML line: a [table] or [[table]] header, key = value or a # comment, found '[\\x07]'"},
      {"brace.toml", std::string(kHead) + "x = [}]\n", 9,
       "expected a TOML line: a [table] or [[table]] header, key = value or a # comment, found 'x = [}]'"},
      {"large.toml", std::string(kHead) + "# " + std::string(1 << 20, 'x') + "\n", 0,
       "expected at most 1048576 bytes"},
      {"folder.toml", "", 0, "expected a regular file, found a directory"},
      {"fifo.toml", "", 0, "expected a regular file, found a FIFO"},
      {"/dev/zero", "", 0, "expected a regular file, found a character device"},
  };
  for (const Case& c : cases) {
    // A name with a leading slash is a path of the system, here a device, and is used as it is;
    // the others are in the test's folder.
    const std::string path = c.file[0] == '/' ? c.file : dir.file(c.file);
    // Rows without a text name something that exists already: the directory, the FIFO or the
    // device. Writing to them would fail, block or do nothing of use.
    if (!c.text.empty()) dir.write(c.file, c.text);
    // Runs the program itself and not the library, so its exit status and its printed text are
    // tested. The limit of 20 s is there for a program that waits on the FIFO or reads on without
    // end from the device.
    kt::test::ProgramResult r = kt::test::runProgram(
        {std::string(kt::test::binDir()) + "/kt5810", "check", path}, {}, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, KT5810RUN_PROFILE_INVALID) << c.file << ": " << r.output;
    const std::string where = path + (c.line > 0 ? ":" + std::to_string(c.line) : std::string()) + ": ";
    // A refusal at the curve's line names the curve itself; the profile's line is before it.
    EXPECT_EQ(r.output, where + c.expected + "\n") << c.file;
  }
}

// A [cell] pack file is read by the emulator the run starts (its --config): nested too deep, it is refused
// with its file and line, and the run ends before the emulator listens.
TEST(CheckProgram, APackFileNestedTooDeepEndsTheEmulatedRunWithItsFileAndLine) {
  kt::test::TempDir dir;
  // The key alone is 999999 characters and the file 1000011 bytes, just under 1 MiB, on its second
  // line. It nests far beyond the 32 levels allowed, and the message expected below is about the
  // depth and not the size.
  dir.write("deep.toml", "[pack]\n" + dotted(500000) + " = 1\n");
  // This profile is valid by itself; its fault is in the file it names. "deep.toml" is given
  // without a folder and is expected to be found beside the profile, as the full path in the
  // emulator's message shows.
  dir.write("p.toml",
            "[test]\nname = \"t\"\n[cell]\ncapacity = 2.0\nseries = 1\npack = \"deep.toml\"\n[limits]\n"
            "voltage_max = 4.2\nvoltage_min = 2.5\n[[step]]\ndo = \"Rest for 1 s\"\n");
  // Needs a real run, as it is the emulator's own process that reads the pack file. --out names a
  // folder inside the test's own, which lets the last check see whether the run left anything.
  kt::test::ProgramResult r =
      kt::test::runProgram({std::string(kt::test::binDir()) + "/kt5810", "run", dir.file("p.toml"),
                            "--emulate", "--quiet", "--out", dir.file("run")},
                           {}, std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // Each line is looked for anywhere in the output, since the two come from different programs and
  // their order is not what is tested. Both elements have to be std::string: with a bare literal
  // as the second, the type of the braced list could not be deduced.
  for (const std::string& line :
       {"kt5810-emulator: " + dir.file("deep.toml") +
            ": line 2: expected tables, arrays and dotted keys nested at most 32 deep\n",
        std::string("kt5810: the emulator ended before listening\n")})
    EXPECT_NE(r.output.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << r.output;
  // Nothing ran: the run leaves no folder behind.
  EXPECT_NE(access(dir.file("run").c_str(), F_OK), 0);
}

// Keeps the profiles that users start from in step with the parser. The names are listed by hand,
// so a new example is checked only once it is added here.
TEST(ProfileFile, TheExampleProfilesAreValid) {
  for (const char* name :
       {"cc_cv_charge.toml", "capacity_check.toml", "battery_simulator.toml", "nmc_18650_rate_test.toml",
        "lfp_26650_cycle.toml", "pack_14s_pouch.toml", "drive_cycle.toml"}) {
    // Loaded by path from the source tree, so that files which a profile names can be found from
    // where it lies.
    std::string path = std::string(kt::test::sourceDir()) + "/examples/profiles/" + name;
    kt5810run_profile* p = nullptr;
    EXPECT_EQ(kt5810run_profile_load(path.c_str(), &p), KT5810RUN_OK) << kt5810run_profile_error(p);
    // Each of these examples is expected to show more than a single step, so one that loads but
    // has lost its steps is caught as well.
    EXPECT_GT(kt5810run_profile_step_count(p), 1) << name;
    kt5810run_profile_free(p);
  }
}

}  // namespace
