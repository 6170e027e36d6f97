/*
 * Turns a Journal into lines of a key and a value and back, and decides whether one read back fits
 * the files of its run. One table, kJournalKeys, drives both directions: formatJournal() and
 * readJournal() walk it, and std::visit picks the text() or read() overload for the type of each
 * field. readJournal() looks at the form alone; checkJournal() then holds the values against their
 * ranges, the profile copy, the table and the event log. The readers and checks return "" or the
 * reason for refusing. checkJournal() may also move the journal's offset, so the offset is to be
 * used only after it.
 */
#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <system_error>
#include <variant>

#include "kt5810run.h"
#include "number_text.h"
#include "run_folder.h"
#include "writers.h"

namespace kt5810run {

namespace {

// The shortest form that reads back to the same double, NaN included.
std::string text(double v) {
  return exact(v);
}

std::string text(long v) {
  return std::to_string(v);
}

// Reads the whole of s as a number in the C locale's form; a number beyond T's range does not read
// (from_chars leaves v as it was then).
template <class T>
bool read(const std::string& s, T& v, int) {
  // The unnamed int parameter sets this form, which returns a bool, apart from the read()
  // overloads below that return a reason. The whole text must be used up: "12 " and "1,5" do not
  // read, nor does an empty value.
  const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// splitJournal() compares the first line with this text exactly, so a journal written under
// another heading is refused whole.
constexpr const char* kJournalHead = "kt5810 journal 1";

}  // namespace

namespace {

// Gives a reference to one field of a journal, so that the same table entry serves for writing and
// for reading.
template <class T>
using Field = T& (*)(Journal&);

// Whether a journal must hold a key (an older version wrote fewer), and whether an empty value is written.
enum class Presence {
  Required,
  Optional,  // a journal without it reads as a new Journal's value
  IfAny,     // optional, and left out when empty
};

// One key of the journal: its name, the field it holds and whether it must be there.
struct JournalKey {
  const char* key;
  // A field of a further type needs an alternative here and its own text() and read() overloads,
  // or the std::visit calls below do not compile.
  std::variant<Field<int>, Field<long>, Field<double>, Field<bool>, Field<std::string>,
               Field<std::vector<long>>>
      field;
  Presence presence;
};

// The lambda captures nothing, so it converts to a plain function pointer; auto& keeps the
// member's exact type, which selects the alternative of the variant.
#define KT_FIELD(member)     \
  [](Journal & j) -> auto& { \
    return j.member;         \
  }
// Short names for the table's last column. A key added to the table has to be kOptional or kIfAny
// if journals written before it are still to be read, since readJournal() refuses a journal that
// lacks a kRequired one.
constexpr Presence kRequired = Presence::Required, kOptional = Presence::Optional, kIfAny = Presence::IfAny;

// The journal's keys, in the order written.
// clang-format off
const JournalKey kJournalKeys[] = {
    {"channels",              KT_FIELD(channels),                        kRequired},
    {"target",                KT_FIELD(target),                          kRequired},
    {"resource",              KT_FIELD(resource),                        kOptional},
    {"profile",               KT_FIELD(profilePath),                     kOptional},
    {"emulator_pid",          KT_FIELD(emulatorPid),                     kRequired},
    {"start_unix",            KT_FIELD(startUnix),                       kRequired},
    {"ended",                 KT_FIELD(ended),                           kRequired},
    {"step_index",            KT_FIELD(state.stepIndex),                 kRequired},
    {"step_count",            KT_FIELD(state.stepCount),                 kRequired},
    {"cycle_count",           KT_FIELD(state.cycleCount),                kRequired},
    {"repeats",               KT_FIELD(state.repeats),                   kRequired},
    {"charge_base",           KT_FIELD(state.chargeBase),                kRequired},
    {"discharge_base",        KT_FIELD(state.dischargeBase),             kRequired},
    {"charge_energy_base",    KT_FIELD(state.chargeEnergyBase),          kRequired},
    {"discharge_energy_base", KT_FIELD(state.dischargeEnergyBase),       kRequired},
    {"step_capacity",         KT_FIELD(state.stepCapacity),              kRequired},
    {"step_energy",           KT_FIELD(state.stepEnergy),                kRequired},
    {"step_start",            KT_FIELD(state.step.stepStart),            kRequired},
    {"last_row_time",         KT_FIELD(state.step.lastRowTime),          kRequired},
    {"test_time",             KT_FIELD(state.testTime),                  kRequired},
    {"start_capacity",        KT_FIELD(state.step.startCapacity),        kRequired},
    {"until_start_voltage",   KT_FIELD(state.step.untilStartV),          kRequired},
    {"reason",                KT_FIELD(state.step.reason),               kOptional},
    {"instrument_ended",      KT_FIELD(state.step.instrumentEnded),      kRequired},
    {"simulator_configured",  KT_FIELD(state.simulatorConfigured),       kRequired},
    {"battery_on",            KT_FIELD(state.batteryOn),                 kRequired},
    {"limit_status",          KT_FIELD(state.step.limitStatus),          kRequired},
    {"limit_reason",          KT_FIELD(state.step.limitReason),          kOptional},
    {"offset",                KT_FIELD(offset),                          kRequired},
    {"rows",                  KT_FIELD(rows),                            kRequired},
    {"row",                   KT_FIELD(row),                             kRequired},
    {"events_offset",         KT_FIELD(eventsOffset),                    kOptional},
    {"capacity_offset",       KT_FIELD(state.step.capacityOffset),       kOptional},
    {"energy_offset",         KT_FIELD(state.step.energyOffset),         kOptional},
    {"profile_digest",        KT_FIELD(profileDigest),                   kIfAny},
    {"steps_offset",          KT_FIELD(stepsOffset),                     kOptional},
    {"soc_start",             KT_FIELD(state.socStart),                  kOptional},
    {"soc_start_net",         KT_FIELD(state.socStartNet),               kOptional},
    {"output_off",            KT_FIELD(state.step.outputOff),            kOptional},
    {"step_charged",          KT_FIELD(state.step.charged),              kOptional},
    {"step_discharged",       KT_FIELD(state.step.discharged),           kOptional},
    {"step_charged_energy",   KT_FIELD(state.step.chargedEnergy),        kOptional},
    {"step_discharged_energy", KT_FIELD(state.step.dischargedEnergy),    kOptional},
    {"drive_digest",          KT_FIELD(driveDigest),                     kIfAny},
};
// clang-format on
#undef KT_FIELD

std::string text(int v) {
  return std::to_string(v);
}
std::string text(bool v) {
  return v ? "1" : "0";
}
// Written as it is, so a value must hold no line feed: splitJournal() would take the rest for
// another key. Spaces do no harm, as only the first one in a line separates.
std::string text(const std::string& v) {
  return v;
}
// The counts 0, 0 and 2 become "0 0 2"; an empty list becomes "", which reads back as an empty
// list.
std::string text(const std::vector<long>& v) {
  std::string out;
  for (long r : v) out += (out.empty() ? "" : " ") + text(r);
  return out;
}

// Reads a value into out; "" or why it does not read (after the key and its value).
std::string read(const std::string& s, double& out) {
  return read(s, out, 0) ? "" : ": not a number";
}
std::string read(const std::string& s, long& out) {
  return read(s, out, 0) ? "" : ": not a number";
}
std::string read(const std::string& s, int& out) {
  // Values beyond an int, however many digits they have, are kept out of range rather than cut into it.
  long long n = 0;
  // 5000000000 fits n and is cut to 1000, and -7 becomes -1. Both ends lie outside what
  // checkFields() accepts for channels, target and limit_status, so such a value is refused there
  // with a message of its own.
  const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || r.ptr != s.data() + s.size()) return ": not a number";
  // For a number too long even for a long long, from_chars passes over its digits but leaves n at
  // 0, which is a valid target. The sign therefore decides which end of the range it gets.
  if (r.ec == std::errc::result_out_of_range) n = s[0] == '-' ? -1 : 1000;
  out = static_cast<int>(std::max<long long>(-1, std::min<long long>(n, 1000)));
  return "";
}
std::string read(const std::string& s, bool& out) {
  long n = 0;
  if (!read(s, n, 0)) return ": not a number";
  if (n != 0 && n != 1) return ": not 0 or 1";
  out = n == 1;
  return "";
}
std::string read(const std::string& s, std::string& out) {
  out = s;
  return "";
}
std::string read(const std::string& s, std::vector<long>& out) {
  // The caller's list may hold counts from before, which would otherwise stay in front of the new
  // ones.
  out.clear();
  for (size_t at = 0; at < s.size();) {
    // The last number has no space after it: find() gives npos and the minimum brings that back to
    // the end of the text. Two spaces in a row leave an empty piece, which read() refuses, while a
    // single space at the very end just ends the loop.
    size_t end = std::min(s.find(' ', at), s.size());
    long n = 0;
    if (!read(s.substr(at, end - at), n, 0)) return ": not numbers";
    out.push_back(n);
    at = end + 1;
  }
  return "";
}

// The journal's lines after its first: each key once, with its value.
std::string splitJournal(const std::string& in, std::map<std::string, std::string>& values) {
  size_t start = 0;
  bool headed = false;
  while (start < in.size()) {
    size_t lf = in.find('\n', start);
    if (lf == std::string::npos) return "its last line is not whole";  // a journal is always whole
    std::string line = in.substr(start, lf - start);
    start = lf + 1;
    if (!headed) {
      if (line != kJournalHead) return "it does not start with \"" + std::string(kJournalHead) + "\"";
      headed = true;
      continue;
    }
    // The first space divides the line, so a path or a reason keeps its own spaces. A key with an
    // empty value still has its space.
    size_t space = line.find(' ');
    if (space == std::string::npos) return "line \"" + line + "\" is not a key and a value";
    // A key that comes twice keeps the later value. One that kJournalKeys does not list is stored
    // but not looked up by readJournal(), so it does not stop the reading.
    values[line.substr(0, space)] = line.substr(space + 1);
  }
  // Only a text without a single line gets here unheaded, as a wrong first line has returned
  // already.
  return headed ? "" : "it is empty";
}

}  // namespace

std::string formatJournal(const Journal& journal) {
  Journal& j = const_cast<Journal&>(journal);  // the fields are only read
  std::string out = std::string(kJournalHead) + "\n";
  for (const JournalKey& k : kJournalKeys) {
    std::string value = std::visit([&](auto field) { return text(field(j)); }, k.field);
    if (k.presence == Presence::IfAny && value.empty()) continue;
    // The space is written before an empty value too, because splitJournal() refuses a line
    // without one.
    out += std::string(k.key) + " " + value + "\n";
  }
  return out;
}

// When a key is missing or its value does not read, j is left partly filled: the keys listed
// before it have been stored already. After a reason j is therefore not to be used.
std::string readJournal(const std::string& in, Journal& j) {
  std::map<std::string, std::string> values;
  if (std::string e = splitJournal(in, values); !e.empty()) return e;
  // Supplies the values for optional keys that are absent. They are assigned rather than left
  // alone, so that nothing from an earlier use of j survives.
  Journal blank;
  for (const JournalKey& k : kJournalKeys) {
    auto at = values.find(k.key);
    std::string error;
    if (at != values.end())
      error = std::visit([&](auto field) { return read(at->second, field(j)); }, k.field);
    else if (k.presence == Presence::Required)
      return std::string("no ") + k.key;
    else
      std::visit([&](auto field) { field(j) = field(blank); }, k.field);
    // error is set only where the key was found, so at points at an entry here. The parts join
    // into a message such as "rows 12x: not a number".
    if (!error.empty()) return std::string(k.key) + " " + at->second + error;
  }
  return "";
}

// A 64-bit FNV-1a hash, written as 16 hexadecimal digits with leading zeros so that digests
// compare as text. The bytes are taken as unsigned char, since a negative char would spread its
// sign over the upper bits of h. Journals hold these digests, so with another hash checkSteps()
// would report their unchanged files as changed.
std::string digestOf(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Hashes the numbers of the drive tables as they lie in memory, times and then values, step by
// step in the profile's order. An edit to a drive file that leaves its numbers equal therefore
// does not show. A profile without such tables gives "", which the journal leaves out and
// checkSteps() does not compare.
std::string drivesDigest(const Profile& profile) {
  std::string bytes;
  for (const Step& s : profile.steps) {
    if (s.drive == nullptr) continue;
    for (const std::vector<double>* column : {&s.drive->time, &s.drive->value})
      bytes.append(reinterpret_cast<const char*>(column->data()), column->size() * sizeof(double));
  }
  return bytes.empty() ? "" : digestOf(bytes);
}

namespace {

// The longest test a journal may hold: ten years of test time.
constexpr double kLongestTest = 10 * 365.25 * 86400;
// Start times from 1970 to the end of 9999, which the table's dates can show.
constexpr double kLastStart = 253402300799;

// Starts a message with the key and its value. There is a form for double and one for long; an int
// converts to either equally well, so the callers cast it to long.
std::string the(const char* key, double v) {
  return std::string(key) + " " + text(v);
}
std::string the(const char* key, long v) {
  return std::string(key) + " " + text(v);
}

// The run's fields and the running step's: each within its range.
std::string checkFields(const Journal& j) {
  if (j.channels < 1 || j.channels > 3)
    return the("channels", static_cast<long>(j.channels)) + ": not 1 to 3";
  if (j.target != KT5810RUN_TARGET_LIVE && j.target != KT5810RUN_TARGET_EMULATE &&
      j.target != KT5810RUN_TARGET_SIMULATE)
    return the("target", static_cast<long>(j.target)) + ": not 0 (live), 1 (emulated) or 2 (simulated)";
  if (j.target != KT5810RUN_TARGET_SIMULATE && j.resource.empty()) return "resource: empty";
  // An emulated run must have a real process, while the others may hold -1 for none. 0 and other
  // negative numbers are refused because kill() takes them for groups of processes.
  if (j.target == KT5810RUN_TARGET_EMULATE ? j.emulatorPid <= 0 : j.emulatorPid != -1 && j.emulatorPid <= 0)
    return the("emulator_pid", j.emulatorPid) + ": not a process";
  // Written as !(within range) because each comparison with NaN is false: a value of "nan", which
  // reads as a double, is refused along with the ones out of range.
  if (!(j.startUnix >= 0 && j.startUnix <= kLastStart))
    return the("start_unix", j.startUnix) + ": not a time from 1970 to 9999";
  if (!(j.state.testTime >= 0 && j.state.testTime <= kLongestTest))
    return the("test_time", j.state.testTime) + ": not a time from 0 to " + text(kLongestTest) + " s";
  // test_time has passed its own check by now, so it can serve as the upper limit here and for
  // last_row_time. The latter has no lower limit.
  if (!(j.state.step.stepStart >= 0 && j.state.step.stepStart <= j.state.testTime))
    return the("step_start", j.state.step.stepStart) + ": not a time from 0 to test_time " +
           text(j.state.testTime);
  if (!(j.state.step.lastRowTime <= j.state.testTime) || std::isnan(j.state.step.lastRowTime))
    return the("last_row_time", j.state.step.lastRowTime) + ": after test_time " + text(j.state.testTime);
  const std::pair<const char*, double> totals[] = {{"charge_base", j.state.chargeBase},
                                                   {"discharge_base", j.state.dischargeBase},
                                                   {"charge_energy_base", j.state.chargeEnergyBase},
                                                   {"discharge_energy_base", j.state.dischargeEnergyBase},
                                                   {"step_charged", j.state.step.charged},
                                                   {"step_discharged", j.state.step.discharged},
                                                   {"step_charged_energy", j.state.step.chargedEnergy},
                                                   {"step_discharged_energy", j.state.step.dischargedEnergy}};
  for (const auto& [key, value] : totals)
    if (!(value >= 0 && std::isfinite(value))) return the(key, value) + ": not a finite amount at or above 0";
  // These may be negative, unlike the totals above, so they need only be finite.
  const std::pair<const char*, double> amounts[] = {{"step_capacity", j.state.stepCapacity},
                                                    {"step_energy", j.state.stepEnergy},
                                                    {"capacity_offset", j.state.step.capacityOffset},
                                                    {"energy_offset", j.state.step.energyOffset}};
  for (const auto& [key, value] : amounts)
    if (!std::isfinite(value)) return the(key, value) + ": not a finite amount";
  // NaN until the step sets them.
  if (std::isinf(j.state.step.startCapacity))
    return the("start_capacity", j.state.step.startCapacity) + ": not finite";
  if (std::isinf(j.state.step.untilStartV))
    return the("until_start_voltage", j.state.step.untilStartV) + ": not finite";
  if (j.state.step.limitStatus != KT5810RUN_OK && j.state.step.limitStatus != KT5810RUN_LIMIT)
    return the("limit_status", static_cast<long>(j.state.step.limitStatus)) + ": not 0 (none) or 4 (a limit)";
  if (j.state.step.limitStatus == KT5810RUN_LIMIT && j.state.step.limitReason.empty())
    return "limit_reason: empty for limit_status 4";
  return "";
}

// The profile: the copy as the run wrote it, a step of it that runs, the repeats and counters; and the
// event log's offset. repeatSteps: the profile's repeat steps.
std::string checkSteps(const Journal& j, const Profile& p, const std::string& events, long& repeatSteps) {
  const long eventsSize = static_cast<long>(events.size());
  const long steps = static_cast<long>(p.steps.size());
  // The digests come before the tests that use p.steps, so that a changed copy is reported as
  // changed and not as a step or count that does not fit. An empty digest, as from a journal
  // without the key, is not compared.
  if (!j.profileDigest.empty() && j.profileDigest != digestOf(p.text))
    return "profile_digest " + j.profileDigest + ": the profile copy's is " + digestOf(p.text) +
           " (the copy was changed)";
  if (!j.driveDigest.empty() && j.driveDigest != drivesDigest(p))
    return "drive_digest " + j.driveDigest + ": the drive cycle tables read now give " + drivesDigest(p) +
           " (a drive cycle file was changed since the run began)";
  // Has to come before the lookup below, which indexes p.steps without a test of its own.
  if (j.state.stepIndex < 0 || j.state.stepIndex >= steps)
    return the("step_index", j.state.stepIndex) + ": not a step of the profile copy (0 to " +
           text(steps - 1) + ")";
  const Step& step = p.steps[static_cast<size_t>(j.state.stepIndex)];
  if (step.kind == StepKind::Repeat)
    return the("step_index", j.state.stepIndex) + ": step " + text(j.state.stepIndex + 1) +
           " of the profile copy repeats";
  // The loop below uses one index for both lists, so they must be equally long.
  if (static_cast<long>(j.state.repeats.size()) != steps)
    return "repeats: " + text(static_cast<long>(j.state.repeats.size())) + " counts for the profile copy's " +
           text(steps) + " steps";
  long repeated = 0;
  for (size_t i = 0; i < j.state.repeats.size(); ++i) {
    // A step that does not repeat may only have a count of 0. For a charge, a discharge and a
    // repeat of 3 times, "0 0 2" passes with repeated 2 and repeatSteps 1, while "0 1 2" and "0 0
    // 4" are refused.
    long most = p.steps[i].kind == StepKind::Repeat ? p.steps[i].times : 0;
    if (j.state.repeats[i] < 0 || j.state.repeats[i] > most)
      return "repeats: step " + text(static_cast<long>(i + 1)) + "'s count " + text(j.state.repeats[i]) +
             " is not 0 to " + text(most);
    repeated += j.state.repeats[i];
    repeatSteps += p.steps[i].kind == StepKind::Repeat;
  }
  // Each repeat taken counts a cycle: from a start cycle of 1 with two repeats taken, 2 is refused
  // and 3 or more passes.
  if (j.state.cycleCount < startCycle(p) + repeated)
    return the("cycle_count", j.state.cycleCount) + ": below " + text(startCycle(p)) +
           " and the repeats taken (" + text(repeated) + ")";
  if (j.state.stepCount < 0) return the("step_count", j.state.stepCount) + ": below 0";
  // -1 and 0 pass without a look at the log's text; a higher offset must stand right behind a line
  // feed, between two lines. The range is tested first because the next test indexes events with
  // it.
  if (j.eventsOffset < -1 || j.eventsOffset > eventsSize)
    return the("events_offset", j.eventsOffset) + ": not within events.log's " + text(eventsSize) + " bytes";
  if (j.eventsOffset > 0 && events[static_cast<size_t>(j.eventsOffset) - 1] != '\n')
    return the("events_offset", j.eventsOffset) + ": not the end of a line of events.log";
  return "";
}

// The table: its header, then whole lines; the journal's row follows the rows before the offset, written
// wholly, partly or not yet. rowless: a journal of no row yet, which holds.
std::string checkPlace(Journal& j, const std::string& table, bool& rowless) {
  // A table an older version began has the same columns under their older labels.
  const std::string& header =
      table.compare(0, bdfHeader().size(), bdfHeader()) == 0 ? bdfHeader() : olderBdfHeader();
  if (table.compare(0, header.size(), header) != 0) return "the table does not start with its header";
  if (j.rows < 0) return the("rows", j.rows) + ": below 0";
  if (j.rows == 0) {
    if (!j.row.empty()) return "row: a row for rows 0";
    // Before the first row the table is its header and nothing else. The length is that of the
    // header found above, as the older labels may differ in length.
    if (j.offset != static_cast<long>(header.size()) || table.size() != header.size())
      return the("offset", j.offset) + ": not the end of the table's header, for rows 0";
    // Tells checkJournal() that there is no row for checkRow() to look at.
    rowless = true;
    return "";
  }
  // The limits are tested before the index, so the byte read lies within the table. The header
  // ends in a line feed itself, so an offset right behind it holds: that is the place of the first
  // row.
  if (j.offset < static_cast<long>(header.size()) || j.offset > static_cast<long>(table.size()) ||
      table[static_cast<size_t>(j.offset) - 1] != '\n')
    return the("offset", j.offset) + ": not the end of a line of the table's " +
           text(static_cast<long>(table.size())) + " bytes after its header";
  // One line feed is the header's. With four rows before the offset there are five, lines is 4,
  // and rows must be 5: the fifth is the journal's own row, which belongs at the offset.
  long lines = static_cast<long>(std::count(table.begin(), table.begin() + j.offset, '\n')) - 1;
  std::string line = j.row + "\n";
  // An older version wrote the offset after the row when a run ended with the link down.
  if (lines == j.rows && static_cast<size_t>(j.offset) == table.size() &&
      table.compare(table.size() - std::min(table.size(), line.size()), line.size(), line) == 0) {
    // Puts the offset back in front of the row, where the other journals have it. With rows 5 and
    // five rows in the table, lines falls from 5 to 4 and the test below holds. The change stays
    // in the caller's journal, and checkRow() relies on it.
    j.offset -= static_cast<long>(line.size());
    --lines;
  }
  if (lines != j.rows - 1)
    return the("rows", j.rows) + ": the table holds " + text(lines) + " rows before offset " + text(j.offset);
  return "";
}

// The journal's row: one of the table's columns, finite, and as far on as the journal's counters.
std::string checkRow(const Journal& j, const std::string& table, long steps, long repeatSteps,
                     long firstCycle) {
  // The journal's counters may be ahead of its row, but only by a little: Step Count by one, Cycle
  // Count by one for each repeat step of the profile. With two repeat steps, a row of cycle 2 goes
  // with a cycle_count of 2 to 4.
  const std::string& header = bdfHeader();
  const std::string line = j.row + "\n";
  Row r;
  size_t commas = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
  if (static_cast<size_t>(std::count(j.row.begin(), j.row.end(), ',')) != commas || !parseRow(j.row, r))
    return "row " + j.row + ": not a row of the table's columns";
  // Looks only for inf and nan, which from_chars reads as numbers; a field it cannot read leaves v
  // at 0 and passes. The loop runs while at equals the size too, so that an empty last field gets
  // its turn.
  for (size_t at = 0; at <= j.row.size();) {
    size_t end = std::min(j.row.find(',', at), j.row.size());
    double v = 0;
    std::from_chars(j.row.data() + at, j.row.data() + end, v);
    if (!std::isfinite(v)) return "row " + j.row + ": a value that is not finite";
    at = end + 1;
  }
  // The part of the row that reached the table, from nothing to the whole line. If 30 bytes of an
  // 80-byte line are there, they must equal its first 30; anything longer than the line is
  // refused. checkPlace() has made sure that the offset is not beyond the table, so the
  // subtraction cannot wrap.
  size_t after = table.size() - static_cast<size_t>(j.offset);
  if (after > line.size() || table.compare(static_cast<size_t>(j.offset), after, line, 0, after) != 0)
    return the("offset", j.offset) + ": the table after it is not the journal's row";
  // Step ID counts from 1, while the journal's step_index counts from 0.
  if (r.stepIndex < 1 || r.stepIndex > steps)
    return "row: Step ID " + text(r.stepIndex) + " is not a step of the profile copy";
  // A row of cycle 0 is followed by the first cycle's start, which counts 1 without a repeat.
  if (r.cycleCount < firstCycle || r.cycleCount > j.state.cycleCount ||
      j.state.cycleCount > r.cycleCount + repeatSteps + (r.cycleCount == 0 ? 1 : 0))
    return the("cycle_count", j.state.cycleCount) + ": the row's Cycle Count is " + text(r.cycleCount);
  // A row of Step Count 7 goes with a step_count of 7, or of 8 when the next step has begun.
  if (r.stepCount < 1 || r.stepCount > j.state.stepCount || j.state.stepCount > r.stepCount + 1)
    return the("step_count", j.state.stepCount) + ": the row's Step Count is " + text(r.stepCount);
  // The row may lie up to 0.0005 s after test_time, as far as rounding to thousandths can carry
  // it: 12.3456 becomes 12.346.
  if (!(r.testTime >= 0 && r.testTime <= j.state.testTime + 0.0005))
    return the("test_time", j.state.testTime) + ": before the row's Test Time " + text(r.testTime);
  if (r.gap != 0 && r.gap != 1) return "row: Gap " + text(r.gap) + " is not 0 or 1";
  if (r.chargingCapacity < 0 || r.dischargingCapacity < 0 || r.chargingEnergy < 0 || r.dischargingEnergy < 0)
    return "row " + j.row + ": a total below 0";
  return "";
}

}  // namespace

// The order matters: checkSteps() counts the repeat steps that checkRow() needs, and checkPlace()
// settles the offset before checkRow() compares the bytes behind it.
std::string checkJournal(Journal& j, const Profile& p, const std::string& table, const std::string& events) {
  long repeatSteps = 0;
  bool rowless = false;
  if (std::string e = checkFields(j); !e.empty()) return e;
  if (std::string e = checkSteps(j, p, events, repeatSteps); !e.empty()) return e;
  // When rowless is set e is "", so a journal without a row is accepted here and checkRow() is
  // passed over.
  if (std::string e = checkPlace(j, table, rowless); !e.empty() || rowless) return e;
  return checkRow(j, table, static_cast<long>(p.steps.size()), repeatSteps, startCycle(p));
}

}  // namespace kt5810run
