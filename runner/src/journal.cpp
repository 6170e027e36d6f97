#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>

#include "run_folder.h"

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
  return out;
}

bool parseJournal(const std::string& in, Journal& j) {
  std::map<std::string, std::string> v;
  size_t start = 0;
  bool headed = false;
  while (start < in.size()) {
    size_t lf = in.find('\n', start);
    if (lf == std::string::npos) return false;  // a journal is always whole
    std::string line = in.substr(start, lf - start);
    start = lf + 1;
    if (!headed) {
      if (line != "kt5810 journal 1") return false;
      headed = true;
      continue;
    }
    size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    v[line.substr(0, space)] = line.substr(space + 1);
  }
  long channels = 0, target = 0, limit = 0, flag = 0;
  bool ok = headed;
  auto num = [&](const char* key, auto& out) { ok = ok && read(v[key], out); };
  auto flagOf = [&](const char* key, bool& out) {
    num(key, flag);
    out = flag != 0;
  };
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
  j.channels = static_cast<int>(channels);
  j.target = static_cast<int>(target);
  j.limitStatus = static_cast<int>(limit);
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
  j.repeats.clear();
  const std::string& r = v["repeats"];
  for (size_t at = 0; ok && at < r.size();) {
    size_t end = r.find(' ', at);
    if (end == std::string::npos) end = r.size();
    long n = 0;
    ok = read(r.substr(at, end - at), n);
    j.repeats.push_back(n);
    at = end + 1;
  }
  return ok && v.count("row") == 1;
}

bool replaceFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  // A new file every time, never opened through a link (or on a FIFO) planted under its name.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text.data(), text.size(), 0) && ::fsync(fd) == 0;
  int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (ok) error = errno;
  // A file that failed halfway gives its space back (the disk may be full); errno says why it failed.
  ::unlink(temporary.c_str());
  errno = error;
  return false;
}

}  // namespace kt5810run
