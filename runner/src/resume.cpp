// Resuming a killed run from its folder: the journals checked against the files and each other, the
// emulator of the run taken up again (or a new one started), then each channel from its journal's row.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>

#include "channel_run.h"
#include "engine.h"
#include "journal.h"
#include "run_folder.h"
#include "run_shared.h"

namespace kt5810run {

namespace {

// Why the journals of a run cannot be taken up ("" when they can): each against its profile copy, its
// table and the event log, and all of them against each other. Nothing is written, so a refused resume
// leaves the folder as it was.
std::string checkJournals(const std::string& dir, std::vector<Journal>& journals,
                          const std::vector<int>& numbers, const std::vector<Profile>& profiles) {
  std::string events;
  if (std::string e = readRunRecord(dir + "/events.log", events); !e.empty()) return e;
  for (size_t i = 0; i < journals.size(); ++i) {
    std::string channel = "CH" + std::to_string(numbers[i]), table, path = dir + "/" + channel + ".bdf.csv";
    if (std::string e = readRunRecord(path, table); !e.empty()) return e;
    if (std::string e = checkJournal(journals[i], profiles[i], table, events); !e.empty())
      return "cannot resume from " + dir + "/" + channel + ".journal: " + e;
    // Test times and dates follow from the start: one after the time now would make them run backwards.
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (journals[i].startUnix > now)
      return "cannot resume from " + dir + "/" + channel + ".journal: start_unix " +
             exact(journals[i].startUnix) + ": after the time now (" + exact(std::floor(now)) + ")";
    const Journal& a = journals.front();
    const Journal& b = journals[i];
    if (b.channels != a.channels || b.target != a.target || b.resource != a.resource ||
        b.startUnix != a.startUnix || b.emulatorPid != a.emulatorPid)
      return "cannot resume from " + dir + "/" + channel + ".journal: its run (channels, target, resource, " +
             "start_unix, emulator_pid) is not that of CH" + std::to_string(numbers.front()) + ".journal";
  }
  if (static_cast<int>(journals.size()) > journals.front().channels)
    return "cannot resume from " + dir + ": " + std::to_string(journals.size()) +
           " journals of channels that have not ended for a run of " +
           std::to_string(journals.front().channels) + " channels";
  return "";
}

}  // namespace

int resumeRun(const std::string& dir, const kt5810run_options& base, std::string& reason) {
  // One process at a time in a run folder: a second resume, or a resume of a run still running, is refused
  // before it reads anything. (A folder that is not there has nothing to resume, below.)
  RunFolderLock folderLock;
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
    if (std::string e = folderLock.take(dir); !e.empty()) {
      reason = e;
      return KT5810RUN_ERROR;
    }
  }
  std::vector<Journal> journals;
  std::vector<int> numbers;
  for (int n = 1; n <= 3; ++n) {
    std::string text, path = dir + "/CH" + std::to_string(n) + ".journal";
    Journal j;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) continue;
    if (std::string e = readRunFile(path, text); !e.empty()) {
      reason = e;
      return KT5810RUN_ERROR;
    }
    if (std::string e = readJournal(text, j); !e.empty()) {
      reason = "cannot read " + path + ": " + e;
      return KT5810RUN_ERROR;
    }
    if (j.ended) continue;
    journals.push_back(j);
    numbers.push_back(n);
  }
  if (journals.empty()) {
    reason = "nothing to resume in " + dir + ": no journal of a channel that has not ended";
    return KT5810RUN_ERROR;
  }
  const Journal& first = journals.front();
  if (first.target == KT5810RUN_TARGET_SIMULATE) {
    reason = "a run on the driver's simulation cannot be resumed: it kept nothing";
    return KT5810RUN_ERROR;
  }
  std::vector<Profile> profiles;
  profiles.reserve(journals.size());
  for (size_t i = 0; i < journals.size(); ++i) {
    std::string copy = dir + "/CH" + std::to_string(numbers[i]) + ".profile.toml", text;
    if (std::string e = readRunFile(copy, text); !e.empty()) {
      reason = e;
      return KT5810RUN_ERROR;
    }
    profiles.push_back(parseProfile(text, journals[i].profilePath));
    if (!profiles.back().error.empty()) {
      reason = profiles.back().error;
      return KT5810RUN_PROFILE_INVALID;
    }
  }
  if (std::string e = checkJournals(dir, journals, numbers, profiles); !e.empty()) {
    reason = e;
    return KT5810RUN_ERROR;
  }
  kt5810run_options options = base;
  Shared shared(options);
  // An emulated run goes on on its own emulator, which holds the packs' charge, their temperatures and the
  // steps running. When it is gone, packs built from [cell] go on on a new one from the charge the journals
  // hold; a battery simulator's state or an emulator file's pack cannot be rebuilt, and the folder is left
  // as it is.
  // Until the run goes on, a failure leaves the run's emulator running for another resume.
  struct KeepEmulator {
    Shared& shared;
    bool keep = true;
    ~KeepEmulator() {
      if (keep) shared.emulator.disown();
    }
  } keepEmulator{shared};
  if (first.target == KT5810RUN_TARGET_EMULATE && !shared.emulator.adopt(first.emulatorPid)) {
    for (const Profile& p : profiles) {
      if (p.simulator.present || !p.cell.pack.empty()) {
        reason = "the emulator of this run (process " + std::to_string(first.emulatorPid) + " at " +
                 first.resource + ") is gone, and the emulated " +
                 (p.simulator.present ? "battery simulator's" : "pack file's") +
                 " state with it: such a run resumes only on its own emulator";
        return KT5810RUN_ERROR;
      }
    }
    shared.newEmulator = true;
  }
  options.target = first.target;
  options.resource = first.resource.c_str();
  options.outDir = dir.c_str();
  shared.begin(first.channels, first.startUnix);
  shared.outDir = dir;
  struct stat info {};
  std::string events = dir + "/events.log";
  if (::lstat(events.c_str(), &info) != 0) {
    reason = "cannot write " + events + ": " + errorText(errno);
    return KT5810RUN_ERROR;
  }
  if (!shared.events.openAt(events, static_cast<long>(info.st_size))) {
    reason = shared.events.failureToOpen();
    return KT5810RUN_ERROR;
  }
  if (shared.newEmulator)
    shared.events.write(
        "", first.state.testTime,
        "the emulator of this run (process " + std::to_string(first.emulatorPid) +
            ") is gone: a new one goes on with the packs' charge of the journal, at rest and at the "
            "ambient temperature");
  std::vector<std::unique_ptr<Run>> owned;
  std::vector<Run*> runs;
  for (size_t i = 0; i < journals.size(); ++i) {
    owned.push_back(std::make_unique<Run>(profiles[i], numbers[i], i, shared));
    runs.push_back(owned.back().get());
    if (std::string e = runs.back()->resumeFrom(journals[i]); !e.empty()) {
      reason = e;
      return KT5810RUN_ERROR;
    }
  }
  keepEmulator.keep = false;
  return runChannels(shared, runs, true, reason);
}

}  // namespace kt5810run
