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

#include "kt5810run.h"
#include "run_folder.h"
#include "writers.h"

namespace kt5810run {

namespace {

std::string text(double v) {
  char out[64];
  // The shortest form that reads back to the same double, NaN included.
  return std::string(out, std::to_chars(out, out + sizeof out, v).ptr);
}

std::string text(long v) {
  return std::to_string(v);
}

bool read(const std::string& s, double& v) {
  return !s.empty() && std::from_chars(s.data(), s.data() + s.size(), v).ptr == s.data() + s.size();
}

bool read(const std::string& s, long& v) {
  return !s.empty() && std::from_chars(s.data(), s.data() + s.size(), v).ptr == s.data() + s.size();
}

}  // namespace

std::string formatJournal(const Journal& j) {
  std::string repeats;
  for (long r : j.repeats) repeats += (repeats.empty() ? "" : " ") + text(r);
  std::string out = "kt5810 journal 1\n";
  auto add = [&](const char* key, const std::string& value) { out += std::string(key) + " " + value + "\n"; };
  add("channels", text(static_cast<long>(j.channels)));
  add("target", text(static_cast<long>(j.target)));
  add("resource", j.resource);
  add("profile", j.profilePath);
  add("emulator_pid", text(j.emulatorPid));
  add("start_unix", text(j.startUnix));
  add("ended", j.ended ? "1" : "0");
  add("step_index", text(j.stepIndex));
  add("step_count", text(j.stepCount));
  add("cycle_count", text(j.cycleCount));
  add("repeats", repeats);
  add("charge_base", text(j.chargeBase));
  add("discharge_base", text(j.dischargeBase));
  add("charge_energy_base", text(j.chargeEnergyBase));
  add("discharge_energy_base", text(j.dischargeEnergyBase));
  add("step_capacity", text(j.stepCapacity));
  add("step_energy", text(j.stepEnergy));
  add("step_start", text(j.stepStart));
  add("last_row_time", text(j.lastRowTime));
  add("test_time", text(j.testTime));
  add("start_capacity", text(j.startCapacity));
  add("until_start_voltage", text(j.untilStartV));
  add("reason", j.reason);
  add("instrument_ended", j.instrumentEnded ? "1" : "0");
  add("simulator_configured", j.simulatorConfigured ? "1" : "0");
  add("battery_on", j.batteryOn ? "1" : "0");
  add("limit_status", text(static_cast<long>(j.limitStatus)));
  add("limit_reason", j.limitReason);
  add("offset", text(j.offset));
  add("rows", text(j.rows));
  add("row", j.row);
  add("events_offset", text(j.eventsOffset));
  add("capacity_offset", text(j.capacityOffset));
  add("energy_offset", text(j.energyOffset));
  if (!j.profileDigest.empty()) add("profile_digest", j.profileDigest);
  return out;
}

std::string readJournal(const std::string& in, Journal& j) {
  std::map<std::string, std::string> v;
  size_t start = 0;
  bool headed = false;
  while (start < in.size()) {
    size_t lf = in.find('\n', start);
    if (lf == std::string::npos) return "its last line is not whole";  // a journal is always whole
    std::string line = in.substr(start, lf - start);
    start = lf + 1;
    if (!headed) {
      if (line != "kt5810 journal 1") return "it does not start with \"kt5810 journal 1\"";
      headed = true;
      continue;
    }
    size_t space = line.find(' ');
    if (space == std::string::npos) return "line \"" + line + "\" is not a key and a value";
    v[line.substr(0, space)] = line.substr(space + 1);
  }
  if (!headed) return "it is empty";
  std::string error;
  auto num = [&](const char* key, auto& out) {
    if (!error.empty()) return;
    auto at = v.find(key);
    if (at == v.end())
      error = std::string("no ") + key;
    else if (!read(at->second, out))
      error = std::string(key) + " " + at->second + ": not a number";
  };
  auto flagOf = [&](const char* key, bool& out) {
    long flag = 0;
    num(key, flag);
    if (error.empty() && flag != 0 && flag != 1) error = std::string(key) + " " + v[key] + ": not 0 or 1";
    out = flag == 1;
  };
  long channels = 0, target = 0, limit = 0;
  num("channels", channels);
  num("target", target);
  num("emulator_pid", j.emulatorPid);
  num("start_unix", j.startUnix);
  flagOf("ended", j.ended);
  num("step_index", j.stepIndex);
  num("step_count", j.stepCount);
  num("cycle_count", j.cycleCount);
  num("charge_base", j.chargeBase);
  num("discharge_base", j.dischargeBase);
  num("charge_energy_base", j.chargeEnergyBase);
  num("discharge_energy_base", j.dischargeEnergyBase);
  num("step_capacity", j.stepCapacity);
  num("step_energy", j.stepEnergy);
  num("step_start", j.stepStart);
  num("last_row_time", j.lastRowTime);
  num("test_time", j.testTime);
  num("start_capacity", j.startCapacity);
  num("until_start_voltage", j.untilStartV);
  flagOf("instrument_ended", j.instrumentEnded);
  flagOf("simulator_configured", j.simulatorConfigured);
  flagOf("battery_on", j.batteryOn);
  num("limit_status", limit);
  num("offset", j.offset);
  num("rows", j.rows);
  // Values beyond an int are kept out of range rather than cut into it.
  auto narrow = [](long n) { return static_cast<int>(std::max<long>(-1, std::min<long>(n, 1000))); };
  j.channels = narrow(channels);
  j.target = narrow(target);
  j.limitStatus = narrow(limit);
  j.resource = v["resource"];
  j.profilePath = v["profile"];
  j.reason = v["reason"];
  j.limitReason = v["limit_reason"];
  j.row = v["row"];
  j.eventsOffset = -1;
  if (v.count("events_offset") == 1) num("events_offset", j.eventsOffset);
  j.capacityOffset = j.energyOffset = 0;
  if (v.count("capacity_offset") == 1) num("capacity_offset", j.capacityOffset);
  if (v.count("energy_offset") == 1) num("energy_offset", j.energyOffset);
  j.profileDigest = v.count("profile_digest") == 1 ? v["profile_digest"] : "";
  j.repeats.clear();
  const std::string& r = v["repeats"];
  for (size_t at = 0; error.empty() && at < r.size();) {
    size_t end = r.find(' ', at);
    if (end == std::string::npos) end = r.size();
    long n = 0;
    if (!read(r.substr(at, end - at), n)) error = "repeats " + r + ": not numbers";
    j.repeats.push_back(n);
    at = end + 1;
  }
  for (const char* key : {"repeats", "row"})
    if (error.empty() && v.count(key) == 0) error = std::string("no ") + key;
  return error;
}

bool parseJournal(const std::string& in, Journal& j) {
  return readJournal(in, j).empty();
}

std::string digestOf(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

namespace {

// The longest test a journal may hold: ten years of test time.
constexpr double kLongestTest = 10 * 365.25 * 86400;
// Start times from 1970 to the end of 9999, which the table's dates can show.
constexpr double kLastStart = 253402300799;

std::string the(const char* key, double v) {
  return std::string(key) + " " + text(v);
}
std::string the(const char* key, long v) {
  return std::string(key) + " " + text(v);
}

}  // namespace

std::string checkJournal(Journal& j, const Profile& p, const std::string& table, const std::string& events) {
  const long eventsSize = static_cast<long>(events.size());
  const long steps = static_cast<long>(p.steps.size());
  if (j.channels < 1 || j.channels > 3)
    return the("channels", static_cast<long>(j.channels)) + ": not 1 to 3";
  if (j.target != KT5810RUN_TARGET_LIVE && j.target != KT5810RUN_TARGET_EMULATE &&
      j.target != KT5810RUN_TARGET_SIMULATE)
    return the("target", static_cast<long>(j.target)) + ": not 0 (live), 1 (emulated) or 2 (simulated)";
  if (j.target != KT5810RUN_TARGET_SIMULATE && j.resource.empty()) return "resource: empty";
  if (j.target == KT5810RUN_TARGET_EMULATE ? j.emulatorPid <= 0 : j.emulatorPid != -1 && j.emulatorPid <= 0)
    return the("emulator_pid", j.emulatorPid) + ": not a process";
  if (!(j.startUnix >= 0 && j.startUnix <= kLastStart))
    return the("start_unix", j.startUnix) + ": not a time from 1970 to 9999";
  if (!(j.testTime >= 0 && j.testTime <= kLongestTest))
    return the("test_time", j.testTime) + ": not a time from 0 to " + text(kLongestTest) + " s";
  if (!(j.stepStart >= 0 && j.stepStart <= j.testTime))
    return the("step_start", j.stepStart) + ": not a time from 0 to test_time " + text(j.testTime);
  if (!(j.lastRowTime <= j.testTime) || std::isnan(j.lastRowTime))
    return the("last_row_time", j.lastRowTime) + ": after test_time " + text(j.testTime);
  const std::pair<const char*, double> totals[] = {{"charge_base", j.chargeBase},
                                                   {"discharge_base", j.dischargeBase},
                                                   {"charge_energy_base", j.chargeEnergyBase},
                                                   {"discharge_energy_base", j.dischargeEnergyBase}};
  for (const auto& [key, value] : totals)
    if (!(value >= 0 && std::isfinite(value))) return the(key, value) + ": not a finite amount at or above 0";
  const std::pair<const char*, double> amounts[] = {{"step_capacity", j.stepCapacity},
                                                    {"step_energy", j.stepEnergy},
                                                    {"capacity_offset", j.capacityOffset},
                                                    {"energy_offset", j.energyOffset}};
  for (const auto& [key, value] : amounts)
    if (!std::isfinite(value)) return the(key, value) + ": not a finite amount";
  // NaN until the step sets them.
  if (std::isinf(j.startCapacity)) return the("start_capacity", j.startCapacity) + ": not finite";
  if (std::isinf(j.untilStartV)) return the("until_start_voltage", j.untilStartV) + ": not finite";
  if (j.limitStatus != KT5810RUN_OK && j.limitStatus != KT5810RUN_LIMIT)
    return the("limit_status", static_cast<long>(j.limitStatus)) + ": not 0 (none) or 4 (a limit)";
  if (j.limitStatus == KT5810RUN_LIMIT && j.limitReason.empty())
    return "limit_reason: empty for limit_status 4";
  // The profile: the copy as the run wrote it, and a step of it that runs.
  if (!j.profileDigest.empty() && j.profileDigest != digestOf(p.text))
    return "profile_digest " + j.profileDigest + ": the profile copy's is " + digestOf(p.text) +
           " (the copy was changed)";
  if (j.stepIndex < 0 || j.stepIndex >= steps)
    return the("step_index", j.stepIndex) + ": not a step of the profile copy (0 to " + text(steps - 1) + ")";
  const Step& step = p.steps[static_cast<size_t>(j.stepIndex)];
  if (step.kind == StepKind::Repeat)
    return the("step_index", j.stepIndex) + ": step " + text(j.stepIndex + 1) +
           " of the profile copy repeats";
  if (static_cast<long>(j.repeats.size()) != steps)
    return "repeats: " + text(static_cast<long>(j.repeats.size())) + " counts for the profile copy's " +
           text(steps) + " steps";
  long repeated = 0, repeatSteps = 0;
  for (size_t i = 0; i < j.repeats.size(); ++i) {
    long most = p.steps[i].kind == StepKind::Repeat ? p.steps[i].times : 0;
    if (j.repeats[i] < 0 || j.repeats[i] > most)
      return "repeats: step " + text(static_cast<long>(i + 1)) + "'s count " + text(j.repeats[i]) +
             " is not 0 to " + text(most);
    repeated += j.repeats[i];
    repeatSteps += p.steps[i].kind == StepKind::Repeat;
  }
  if (j.cycleCount < 1 + repeated)
    return the("cycle_count", j.cycleCount) + ": below 1 and the repeats taken (" + text(repeated) + ")";
  if (j.stepCount < 0) return the("step_count", j.stepCount) + ": below 0";
  if (j.eventsOffset < -1 || j.eventsOffset > eventsSize)
    return the("events_offset", j.eventsOffset) + ": not within events.log's " + text(eventsSize) + " bytes";
  if (j.eventsOffset > 0 && events[static_cast<size_t>(j.eventsOffset) - 1] != '\n')
    return the("events_offset", j.eventsOffset) + ": not the end of a line of events.log";
  // The table: its header, then whole lines; the journal's row follows the rows before the offset, written
  // wholly, partly or not yet.
  const std::string& header = bdfHeader();
  if (table.compare(0, header.size(), header) != 0) return "the table does not start with its header";
  if (j.rows < 0) return the("rows", j.rows) + ": below 0";
  if (j.rows == 0) {
    if (!j.row.empty()) return "row: a row for rows 0";
    if (j.offset != static_cast<long>(header.size()) || table.size() != header.size())
      return the("offset", j.offset) + ": not the end of the table's header, for rows 0";
    return "";
  }
  if (j.offset < static_cast<long>(header.size()) || j.offset > static_cast<long>(table.size()) ||
      table[static_cast<size_t>(j.offset) - 1] != '\n')
    return the("offset", j.offset) + ": not the end of a line of the table's " +
           text(static_cast<long>(table.size())) + " bytes after its header";
  long lines = static_cast<long>(std::count(table.begin(), table.begin() + j.offset, '\n')) - 1;
  std::string line = j.row + "\n";
  // An older version wrote the offset after the row when a run ended with the link down.
  if (lines == j.rows && static_cast<size_t>(j.offset) == table.size() &&
      table.compare(table.size() - std::min(table.size(), line.size()), line.size(), line) == 0) {
    j.offset -= static_cast<long>(line.size());
    --lines;
  }
  if (lines != j.rows - 1)
    return the("rows", j.rows) + ": the table holds " + text(lines) + " rows before offset " + text(j.offset);
  Row r;
  size_t commas = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
  if (static_cast<size_t>(std::count(j.row.begin(), j.row.end(), ',')) != commas || !parseRow(j.row, r))
    return "row " + j.row + ": not a row of the table's columns";
  for (size_t at = 0; at <= j.row.size();) {
    size_t end = std::min(j.row.find(',', at), j.row.size());
    double v = 0;
    std::from_chars(j.row.data() + at, j.row.data() + end, v);
    if (!std::isfinite(v)) return "row " + j.row + ": a value that is not finite";
    at = end + 1;
  }
  size_t after = table.size() - static_cast<size_t>(j.offset);
  if (after > line.size() || table.compare(static_cast<size_t>(j.offset), after, line, 0, after) != 0)
    return the("offset", j.offset) + ": the table after it is not the journal's row";
  if (r.stepIndex < 1 || r.stepIndex > steps)
    return "row: Step Index " + text(r.stepIndex) + " is not a step of the profile copy";
  if (r.cycleCount < 1 || r.cycleCount > j.cycleCount || j.cycleCount > r.cycleCount + repeatSteps)
    return the("cycle_count", j.cycleCount) + ": the row's Cycle Count is " + text(r.cycleCount);
  if (r.stepCount < 1 || r.stepCount > j.stepCount || j.stepCount > r.stepCount + 1)
    return the("step_count", j.stepCount) + ": the row's Step Count is " + text(r.stepCount);
  if (!(r.testTime >= 0 && r.testTime <= j.testTime + 0.0005))
    return the("test_time", j.testTime) + ": before the row's Test Time " + text(r.testTime);
  if (r.gap != 0 && r.gap != 1) return "row: Gap " + text(r.gap) + " is not 0 or 1";
  if (r.chargingCapacity < 0 || r.dischargingCapacity < 0 || r.chargingEnergy < 0 || r.dischargingEnergy < 0)
    return "row " + j.row + ": a total below 0";
  return "";
}

}  // namespace kt5810run
