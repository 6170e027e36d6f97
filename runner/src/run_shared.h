// What the channels of one run share: the options, the event log, the instrument session and its
// reconnecting, the emulated clock, the progress output, the emulator and the run's folder.
#pragma once

#include <chrono>
#include <string>

#include "emulated_clock.h"
#include "emulator_process.h"
#include "event_log.h"
#include "kt5810run.h"
#include "session_link.h"
#include "progress.h"
#include "run_folder.h"

namespace kt5810run {

struct Shared {
  explicit Shared(const kt5810run_options& o)
      : options(o), link(o, events), clock(link), progress(o.progress) {}

  // The run's channels and its start: the events name each channel when there are several.
  void begin(int channelCount, double start) {
    channels = channelCount;
    several = events.several = channelCount > 1;
    startUnix = events.startUnix = start;
  }

  const kt5810run_options& options;
  bool several = false;  // more than one channel: events and progress lines name theirs
  int channels = 1;
  double startUnix = 0;
  EventLog events;
  Link link;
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
};

}  // namespace kt5810run
