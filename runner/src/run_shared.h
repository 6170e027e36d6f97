// What the channels of one run share: the options, the event log, the instrument session and its
// reconnecting, the emulated clock, the progress output, the emulator and the run's folder.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "emulated_clock.h"
#include "emulator_process.h"
#include "event_log.h"
#include "kt5810run.h"
#include "session_link.h"
#include "progress.h"
#include "run_ending.h"
#include "run_folder.h"

namespace kt5810run {

struct Row;

// A run's own stop and pause, for an owner that runs several tests on one instrument and ends each by
// itself (the process-wide kt5810run_request_stop still ends them all). The owner pauses the channel on
// the instrument with the session's io held and then sets paused; the run takes no sample while it is set.
struct RunControl {
  std::atomic<int> stop{0};  // 1: end the test resumably (output off, journal open); 2: end it for good
  std::atomic<bool> paused{false};
};

// What a run tells its owner as it goes: each row written, each line of its event log.
struct RunObserver {
  std::function<void(const Row&)> row;
  std::function<void(double testTime, const std::string& text)> event;
};

struct Shared {
  explicit Shared(const kt5810run_options& o)
      : options(o), ownLink(o, events), link(ownLink), clock(link), progress(o.progress) {}
  // A run on a session its owner keeps open across tests (one instrument, a test per channel).
  Shared(const kt5810run_options& o, Link& session)
      : options(o), ownLink(o, events), link(session), clock(link), progress(o.progress) {}

  // The run's channels and its start: the events name each channel when there are several.
  void begin(int channelCount, double start) {
    channels = channelCount;
    several = events.several = channelCount > 1;
    startUnix = events.startUnix = start;
  }

  bool stopAsked() const { return stopRequested() || (control != nullptr && control->stop != 0); }
  bool stopIsForGood() const { return control != nullptr ? control->stop == 2 : stopForGood(); }
  bool paused() const { return control != nullptr && control->paused; }
  // A live instrument's time since the test's start: the wall clock's, times the clock's scale.
  double liveTime() const {
    return timeScale * std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
  }
  // The emulator's packs are set by each test (its [cell]'s charge, its simulator's load).
  bool emulatedPacks() const { return options.target == KT5810RUN_TARGET_EMULATE || clockedEmulator; }

  const kt5810run_options& options;
  bool several = false;  // more than one channel: events and progress lines name theirs
  int channels = 1;
  double startUnix = 0;
  EventLog events;
  Link ownLink;
  Link& link;
  EmulatedClock clock;
  Progress progress;
  EmulatorProcess emulator;
  std::string configFile, identity, firmware, driverRevision, engineRevision, outDir;
  std::chrono::steady_clock::time_point steadyStart = std::chrono::steady_clock::now();
  RunFolderLock folderLock;      // held while the run works in its folder
  RunFolderLock instrumentLock;  // held while the run has the instrument (live runs)
  bool madeFolder = false;       // the run made its folder (rather than finding it there, empty of runs)
  // Resuming an emulated run on a new emulator, its own being gone: the packs' charge is restored from the
  // journals, and each step that was running starts again.
  bool newEmulator = false;
  // For an owner that keeps the instrument (all null or as below for kt5810 itself).
  RunControl* control = nullptr;
  const RunObserver* observer = nullptr;
  // A live target whose clock runs this many times the wall clock's (an emulator started with its clock
  // running): samples are timed on it.
  double timeScale = 1;
  bool clockedEmulator = false;  // the live target is an emulator the owner started
};

}  // namespace kt5810run
