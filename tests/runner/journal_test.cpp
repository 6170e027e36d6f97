// The journal of a channel's run: every key written and read back to the same state, the exact lines it
// is written as, and what a journal that does not read is refused with.
#include "journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using kt5810run::Journal;

// A journal whose every field differs from a new one's.
Journal sample() {
  Journal j;
  j.channels = 2;
  j.target = 1;
  j.resource = "TCPIP0::127.0.0.1::5025::SOCKET";
  j.profilePath = "profiles/a b.toml";
  j.emulatorPid = 4242;
  j.startUnix = 1767225600.125;
  j.ended = true;
  kt5810run::RunState& s = j.state;
  s.stepIndex = 3;
  s.stepCount = 17;
  s.cycleCount = 4;
  s.repeats = {0, 2, 0, 3};
  s.chargeBase = 1.5;
  s.dischargeBase = 2.25;
  s.chargeEnergyBase = 6.125;
  s.dischargeEnergyBase = 8.5;
  s.stepCapacity = -0.1;
  s.stepEnergy = -0.375;
  s.testTime = 3600.5;
  s.simulatorConfigured = true;
  s.batteryOn = true;
  s.step.stepStart = 3000;
  s.step.lastRowTime = 3599.5;
  s.step.startCapacity = 4.75;
  s.step.untilStartV = 3.7;
  s.socStart = 100;
  s.socStartNet = 1.25;
  s.step.capacityOffset = 0.01;
  s.step.energyOffset = 0.02;
  s.step.charged = 0.5;
  s.step.discharged = 0.75;
  s.step.chargedEnergy = 2;
  s.step.dischargedEnergy = 2.875;
  s.step.reason = "cutoff voltage";
  s.step.instrumentEnded = true;
  s.step.limitStatus = 4;
  s.step.limitReason = "limit: voltage 4.3 V above voltage_max 4.2 V";
  j.offset = 1234;
  j.rows = 56;
  j.row = "3600.500,1767229200.625,3.7000";
  j.eventsOffset = 789;
  j.stepsOffset = 321;
  j.profileDigest = "0123456789abcdef";
  return j;
}

const char* const kSampleText =
    "kt5810 journal 1\n"
    "channels 2\n"
    "target 1\n"
    "resource TCPIP0::127.0.0.1::5025::SOCKET\n"
    "profile profiles/a b.toml\n"
    "emulator_pid 4242\n"
    "start_unix 1767225600.125\n"
    "ended 1\n"
    "step_index 3\n"
    "step_count 17\n"
    "cycle_count 4\n"
    "repeats 0 2 0 3\n"
    "charge_base 1.5\n"
    "discharge_base 2.25\n"
    "charge_energy_base 6.125\n"
    "discharge_energy_base 8.5\n"
    "step_capacity -0.1\n"
    "step_energy -0.375\n"
    "step_start 3000\n"
    "last_row_time 3599.5\n"
    "test_time 3600.5\n"
    "start_capacity 4.75\n"
    "until_start_voltage 3.7\n"
    "reason cutoff voltage\n"
    "instrument_ended 1\n"
    "simulator_configured 1\n"
    "battery_on 1\n"
    "limit_status 4\n"
    "limit_reason limit: voltage 4.3 V above voltage_max 4.2 V\n"
    "offset 1234\n"
    "rows 56\n"
    "row 3600.500,1767229200.625,3.7000\n"
    "events_offset 789\n"
    "capacity_offset 0.01\n"
    "energy_offset 0.02\n"
    "profile_digest 0123456789abcdef\n"
    "steps_offset 321\n"
    "soc_start 100\n"
    "soc_start_net 1.25\n"
    "output_off 0\n"
    "step_charged 0.5\n"
    "step_discharged 0.75\n"
    "step_charged_energy 2\n"
    "step_discharged_energy 2.875\n";

TEST(Journal, IsWrittenAsItsKeysInOrder) {
  EXPECT_EQ(kt5810run::formatJournal(sample()), kSampleText);
}

// Every field reads back as it was written: the journal held twice is the same text, and the fields that
// a second writing could hide (NaN, the step's reason, the repeats) are compared themselves.
TEST(Journal, ReadsBackEveryFieldItWrote) {
  for (bool fresh : {false, true}) {
    Journal in = fresh ? Journal{} : sample();
    Journal out;
    out.state.repeats = {9};
    ASSERT_EQ(kt5810run::readJournal(kt5810run::formatJournal(in), out), "");
    EXPECT_EQ(kt5810run::formatJournal(out), kt5810run::formatJournal(in));
    EXPECT_EQ(out.state.repeats, in.state.repeats);
    EXPECT_EQ(out.state.step.reason, in.state.step.reason);
    EXPECT_EQ(out.profileDigest, in.profileDigest);
    EXPECT_EQ(std::isnan(out.state.step.startCapacity), fresh);
    EXPECT_EQ(std::isnan(out.state.step.untilStartV), fresh);
    EXPECT_EQ(out.state.step.lastRowTime, in.state.step.lastRowTime);
  }
}

// The text with the line of key replaced by line ("" leaves it out).
std::string withLine(const std::string& key, const std::string& line, std::string text = kSampleText) {
  size_t at = text.find("\n" + key + " ") + 1, end = text.find('\n', at) + 1;
  return text.substr(0, at) + line + text.substr(end);
}

TEST(Journal, RefusesWhatDoesNotRead) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", "it is empty"},
      {"kt5810 journal 2\n", "it does not start with \"kt5810 journal 1\""},
      {std::string(kSampleText) + "rows 5", "its last line is not whole"},
      {withLine("rows", "rows\n"), "line \"rows\" is not a key and a value"},
      {withLine("step_index", ""), "no step_index"},
      {withLine("row", ""), "no row"},
      {withLine("repeats", ""), "no repeats"},
      {withLine("start_unix", "start_unix 1,5\n"), "start_unix 1,5: not a number"},
      {withLine("offset", "offset 12x\n"), "offset 12x: not a number"},
      {withLine("battery_on", "battery_on 2\n"), "battery_on 2: not 0 or 1"},
      {withLine("output_off", "output_off 2\n"), "output_off 2: not 0 or 1"},
      {withLine("repeats", "repeats 0 x\n"), "repeats 0 x: not numbers"},
      // Beyond the field's type: from_chars leaves the value as it was, which must not pass as read.
      {withLine("offset", "offset 99999999999999999999\n"), "offset 99999999999999999999: not a number"},
      {withLine("test_time", "test_time 1e999\n"), "test_time 1e999: not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Journal j;
    EXPECT_EQ(kt5810run::readJournal(c.text, j), c.expected);
  }
}

// A journal of an older version, without the keys added since, reads them as a new journal's values; an
// int field out of its range stays out of it rather than being cut into it.
TEST(Journal, ReadsAnOlderJournalAndKeepsOutOfRangeValuesOut) {
  std::string older = kSampleText;
  for (const char* key : {"events_offset", "capacity_offset", "energy_offset", "profile_digest", "reason",
                          "step_charged", "step_discharged", "step_charged_energy", "step_discharged_energy"})
    older = withLine(key, "", older);
  Journal j = sample();
  ASSERT_EQ(kt5810run::readJournal(older, j), "");
  EXPECT_EQ(j.eventsOffset, -1);
  EXPECT_EQ(j.state.step.capacityOffset, 0);
  EXPECT_EQ(j.state.step.energyOffset, 0);
  EXPECT_EQ(j.state.step.charged + j.state.step.discharged, 0);
  EXPECT_EQ(j.state.step.chargedEnergy + j.state.step.dischargedEnergy, 0);
  EXPECT_EQ(j.profileDigest, "");
  EXPECT_EQ(j.state.step.reason, "");
  ASSERT_EQ(kt5810run::readJournal(withLine("channels", "channels 99999999999\n"), j), "");
  EXPECT_EQ(j.channels, 1000);
  ASSERT_EQ(kt5810run::readJournal(withLine("channels", "channels -99999999999999999999\n"), j), "");
  EXPECT_EQ(j.channels, -1);
}

}  // namespace
