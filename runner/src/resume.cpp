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

namespace {

// A resume refused before the run goes on: the status and why.
struct Refused {
  int status;
  std::string reason;
};

// The journals of the channels that have not ended, with their channel numbers.
void readJournals(const std::string& dir, std::vector<Journal>& journals, std::vector<int>& numbers) {
  long emulator = -1;  // of a run whose every channel has ended
  for (int n = 1; n <= 3; ++n) {
    std::string text, path = dir + "/CH" + std::to_string(n) + ".journal";
    Journal j;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) continue;
    if (std::string e = readRunFile(path, text); !e.empty()) throw Refused{KT5810RUN_ERROR, e};
    if (std::string e = readJournal(text, j); !e.empty())
      throw Refused{KT5810RUN_ERROR, "cannot read " + path + ": " + e};
    if (j.ended) {
      if (j.target == KT5810RUN_TARGET_EMULATE) emulator = j.emulatorPid;
      continue;
    }
    journals.push_back(j);
    numbers.push_back(n);
  }
  if (journals.empty()) {
    // A run killed once its test had ended, before it stopped its emulator, leaves that running: stopped
    // here.
    EmulatorProcess left;
    const bool stopped = left.adopt(emulator);
    throw Refused{
        KT5810RUN_ERROR,
        "nothing to resume in " + dir + ": no journal of a channel that has not ended" +
            (stopped ? "; its emulator (process " + std::to_string(emulator) + "), left running, is stopped"
                     : "")};
  }
  if (journals.front().target == KT5810RUN_TARGET_SIMULATE)
    throw Refused{KT5810RUN_ERROR, "a run on the driver's simulation cannot be resumed: it kept nothing"};
}

// Each channel's profile, from the copy the run wrote beside its table.
std::vector<Profile> readProfiles(const std::string& dir, const std::vector<Journal>& journals,
                                  const std::vector<int>& numbers) {
  std::vector<Profile> profiles;
  profiles.reserve(journals.size());
  for (size_t i = 0; i < journals.size(); ++i) {
    std::string copy = dir + "/CH" + std::to_string(numbers[i]) + ".profile.toml", text;
    if (std::string e = readRunFile(copy, text); !e.empty()) throw Refused{KT5810RUN_ERROR, e};
    profiles.push_back(parseProfile(text, journals[i].profilePath));
    if (!profiles.back().error.empty()) throw Refused{KT5810RUN_PROFILE_INVALID, profiles.back().error};
  }
  return profiles;
}

// An emulated run goes on on its own emulator, which holds the packs' charge, their temperatures and the
// steps running. When it is gone, packs built from [cell] go on on a new one from the charge the journals
// hold; a battery simulator's state or an emulator file's pack cannot be rebuilt, and the folder is left as
// it is.
void takeEmulator(Shared& shared, const Journal& first, const std::vector<Profile>& profiles) {
  if (first.target != KT5810RUN_TARGET_EMULATE || shared.emulator.adopt(first.emulatorPid)) return;
  for (const Profile& p : profiles) {
    if (p.simulator.present || !p.cell.pack.empty())
      throw Refused{KT5810RUN_ERROR, "the emulator of this run (process " +
                                         std::to_string(first.emulatorPid) + " at " + first.resource +
                                         ") is gone, and the emulated " +
                                         (p.simulator.present ? "battery simulator's" : "pack file's") +
                                         " state with it: such a run resumes only on its own emulator"};
  }
  shared.newEmulator = true;
}

// The event log, appended to.
void openEvents(Shared& shared, const std::string& dir, const Journal& first) {
  struct stat info {};
  std::string events = dir + "/events.log";
  if (::lstat(events.c_str(), &info) != 0)
    throw Refused{KT5810RUN_ERROR, "cannot write " + events + ": " + errorText(errno)};
  if (!shared.events.openAt(events, static_cast<long>(info.st_size)))
    throw Refused{KT5810RUN_ERROR, shared.events.failureToOpen()};
  if (shared.newEmulator)
    shared.events.write(
        "", first.state.testTime,
        "the emulator of this run (process " + std::to_string(first.emulatorPid) +
            ") is gone: a new one goes on with the packs' charge of the journal, at rest and at "
            "the ambient temperature");
}

// Resumes the run whose folder is locked already.
int resumeLocked(const std::string& dir, const kt5810run_options& base, std::string& reason) {
  std::vector<Journal> journals;
  std::vector<int> numbers;
  readJournals(dir, journals, numbers);
  const Journal& first = journals.front();
  std::vector<Profile> profiles = readProfiles(dir, journals, numbers);
  if (std::string e = checkJournals(dir, journals, numbers, profiles); !e.empty())
    throw Refused{KT5810RUN_ERROR, e};
  kt5810run_options options = base;
  Shared shared(options);
  // Until the run goes on, a failure leaves the run's emulator running for another resume.
  struct KeepEmulator {
    Shared& shared;
    bool keep = true;
    ~KeepEmulator() {
      if (keep) shared.emulator.disown();
    }
  } keepEmulator{shared};
  takeEmulator(shared, first, profiles);
  options.target = first.target;
  options.resource = first.resource.c_str();
  options.outDir = dir.c_str();
  shared.begin(first.channels, first.startUnix);
  shared.outDir = dir;
  openEvents(shared, dir, first);
  std::vector<std::unique_ptr<Run>> owned;
  std::vector<Run*> runs;
  for (size_t i = 0; i < journals.size(); ++i) {
    owned.push_back(std::make_unique<Run>(profiles[i], numbers[i], i, shared));
    runs.push_back(owned.back().get());
    if (std::string e = runs.back()->resumeFrom(journals[i]); !e.empty()) throw Refused{KT5810RUN_ERROR, e};
  }
  keepEmulator.keep = false;
  return runChannels(shared, runs, true, reason);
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
  try {
    return resumeLocked(dir, base, reason);
  } catch (const Refused& r) {
    reason = r.reason;
    return r.status;
  }
}

}  // namespace kt5810run
