// A channel's test. Each step is handed to the instrument as its own source type with the cutoffs it has
// (voltage for CC and CP, current for CV, time for all), so that the instrument ends it on time; what the
// instrument cannot end (a current end of a CC step, a voltage end of a rest, a state of charge, the host
// limits) is checked here at every sample. Whatever ends the test, the output is switched off, the files are
// closed and the reason is written.
#include "channel_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <thread>

#include "bdf_sidecar.h"
#include "files.h"
#include "report.h"
#include "run_folder.h"
#include "step_calls.h"
#include "visa_library.h"

namespace kt5810run {

namespace {

// The window a voltage slope is measured over: long enough that the instrument's resolution does not make
// a slow drift read as none.
constexpr double kSlopeWindow = 60;  // s

// A constant-current step joined with its hold ends when the current falls below this part of its set
// point, and says so.
constexpr double kJoinedLeave = 0.99;
constexpr const char* kJoinedEnd = "constant voltage";

constexpr const char* kDriveEnd = "drive cycle end";

}  // namespace

Run::Run(const Profile& p, int channel, size_t slot, Shared& shared)
    : profile_(p), options_(shared.options), shared_(shared), slot_(slot), io_(channel) {
  simulator_ = p.simulator.present;
  outDir_ = shared.outDir;
  profileDigest_ = digestOf(p.text);
  driveDigest_ = drivesDigest(p);
}

double Run::packSoc() const {
  const Cell& c = profile_.cell;
  if (!shared_.newEmulator) return c.soc;
  double net = state_.chargeBase - state_.dischargeBase + state_.stepCapacity;
  return std::min(100.0, std::max(0.0, c.soc + 100 * net / (c.capacity > 0 ? c.capacity : 5)));
}

// ---- Files --------------------------------------------------------------------------------------------

Journal Run::journal(bool ended) const {
  Journal j;
  j.channels = shared_.channels;
  j.target = options_.target;
  j.resource = shared_.link.resource;
  j.profilePath = profile_.path;
  j.emulatorPid = shared_.emulator.pid();
  j.startUnix = shared_.startUnix;
  j.ended = ended;
  j.state = state_;
  j.offset = rowOffset_;
  j.rows = bdf_.rows();
  j.row = lastRowText_;
  j.eventsOffset = shared_.events.size();
  j.stepsOffset = steps_.size();
  j.profileDigest = profileDigest_;
  j.driveDigest = driveDigest_;
  return j;
}

std::string Run::openFiles() {
  journalPath_ = outDir_ + "/" + io_.name() + ".journal";
  LineFile copy;
  if (!copy.create(outDir_ + "/" + io_.name() + ".profile.toml") ||
      !copy.write(profile_.text.data(), profile_.text.size()))
    return copy.failure();
  if (!bdf_.open(outDir_ + "/" + io_.name() + ".bdf.csv")) return bdf_.failure();
  rowOffset_ = bdf_.size();
  if (!cycles_.open(outDir_ + "/" + io_.name() + ".cycles.csv")) return cycles_.failure();
  if (!steps_.open(outDir_ + "/" + io_.name() + ".steps.csv")) return steps_.failure();
  return "";
}

std::string Run::resumeFrom(const Journal& j) {
  journalPath_ = outDir_ + "/" + io_.name() + ".journal";
  std::string table = outDir_ + "/" + io_.name() + ".bdf.csv",
              cycles = outDir_ + "/" + io_.name() + ".cycles.csv",
              steps = outDir_ + "/" + io_.name() + ".steps.csv";
  // The step summaries as they were at the journal's row: one written after it is written again.
  if (!(j.stepsOffset > 0 ? steps_.openAt(steps, j.stepsOffset) : steps_.open(steps)))
    return steps_.failure();
  rowOffset_ = j.offset;
  // A channel whose link stayed down before its first row starts its test from the beginning.
  if (j.rows == 0) {
    if (!bdf_.openAt(table, j.offset, 0)) return "cannot write " + table;
    if (!cycles_.open(cycles)) return "cannot write " + cycles;
    return "";
  }
  if (!bdf_.openAt(table, j.offset, j.rows - 1) || !bdf_.writeLine((j.row + "\n").c_str(), j.row.size() + 1))
    return bdf_.failure();
  if (!cycles_.open(cycles)) return cycles_.failure();
  std::string error;
  if (!readTable(
          table,
          [&](const Row& r) {
            cycles_.add(r);
            steps_.add(r);
          },
          error))
    return error;
  parseRow(j.row, lastRow_);
  lastRowText_ = j.row;
  last_.voltage = lastRowSample_.voltage = lastRow_.voltage;
  last_.current = lastRowSample_.current = lastRow_.current;
  last_.temperature[0] = lastRow_.temperature[0];
  state_ = j.state;
  state_.repeats.resize(profile_.steps.size(), 0);
  first_ = false;
  gapPending_ = true;
  resuming_ = true;
  takeLoggedEvents(j.eventsOffset);
  return "";
}

// The events this channel logged after the journal's row: the run takes up from that row, so it logs them
// again, and each is written only when it is not among these.
void Run::takeLoggedEvents(long eventsOffset) {
  std::string log;
  if (eventsOffset < 0 || !readRunFile(outDir_ + "/events.log", log, eventsOffset).empty()) return;
  for (size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1) {
    size_t space = log.find(' ', at);
    if (space < lf) logged_.push_back(log.substr(space + 1, lf - space - 1));
  }
}

Ending Run::execute(const Ending* sessionFailure) {
  std::unique_lock<std::mutex> lock(shared_.link.io);
  lock_ = &lock;
  io_.use(shared_.link.vi);
  Ending ending = runTest(sessionFailure);
  if (ending.status != KT5810RUN_OK && ending.status != KT5810RUN_ERROR) event(ending.reason);
  if (ending.status == KT5810RUN_ERROR) event("error: " + ending.reason);
  bool reachable = io_.session() != 0;
  std::string offFailure = outputOff();
  if (!offFailure.empty()) {
    event("error: " + offFailure);
    if (ending.status == KT5810RUN_OK) ending = {KT5810RUN_ERROR, offFailure};
  }
  // A stop (SIGINT, SIGTERM) with the output off leaves the test resumable: the journal stays open and the
  // step that was running starts again on resume. A second stop within 2 s ends the test for good.
  if (ending.status == KT5810RUN_INTERRUPTED && !linkDown_ && reachable && offFailure.empty() &&
      shared_.stopAsked()) {
    stopped_ = !shared_.stopIsForGood();
    event(stopped_                     ? "the test can be resumed: kt5810 resume " + outDir_ + " continues it"
          : shared_.control != nullptr ? std::string("stopped for good: the test's stop was asked")
                                       : "stopped for good: a second stop came within 2 s");
    if (stopped_) {
      state_.step.outputOff = state_.step.reason.empty();
      state_.batteryOn = false;
      ending.reason += ": kt5810 resume continues the run";
    }
  }
  lock.unlock();
  lock_ = nullptr;
  if (options_.target == KT5810RUN_TARGET_EMULATE) shared_.clock.leave(slot_);
  event("test end: " + ending.reason);
  if (options_.progress == KT5810RUN_PROGRESS_TERMINAL)
    shared_.progress.status(slot_, io_.name(), "test end: " + ending.reason);
  return closeFiles(ending);
}

Ending Run::runTest(const Ending* sessionFailure) {
  try {
    if (sessionFailure != nullptr) throw *sessionFailure;
    if (resuming_) {
      event("resumed after a gap: the host was away since test time " + number(state_.testTime) + " s");
      if (shared_.newEmulator) setUp();
    } else {
      setUp();
    }
    return runSteps(resuming_);
  } catch (const DriverFailure& f) {
    return {KT5810RUN_ERROR, f.what};
  } catch (const Ending& e) {
    linkDown_ = e.linkDown;
    return e;
  }
}

// The table, the summaries, the plots, the metadata and the journal's last word.
Ending Run::closeFiles(Ending ending) {
  bdf_.close();
  cycles_.close();
  // A step the test's end cut short; one a lost link left running goes on when the run is resumed.
  if (!linkDown_) steps_.write(runningType_, ending.reason);
  std::string summaries = cycles_.ok() ? "" : cycles_.failure();
  if (summaries.empty() && !steps_.ok()) summaries = steps_.failure();
  steps_.finish();
  cycles_.finish();
  if (summaries.empty())
    summaries = writePlots(outDir_, io_.name(), io_.name() + ": " + profile_.name, cycles_.cycles());
  if (!summaries.empty()) {
    event("error: " + summaries);
    if (ending.status == KT5810RUN_OK) ending = {KT5810RUN_ERROR, summaries};
  }
  // The first failure is the reason: a test a full disk ended says so, not that its metadata failed too.
  if (std::string failed = writeMetadata(ending); !failed.empty() && ending.status == KT5810RUN_OK)
    ending = {KT5810RUN_ERROR, "cannot write " + failed};
  // A run whose link stayed down keeps its journal open for resume. On a full disk the new journal cannot
  // be made beside the old one: the old one's blocks take it, so that resume knows it ended.
  std::string last = formatJournal(journal(!linkDown_ && !stopped_));
  if (!replaceFile(journalPath_, last) && !overwriteInPlace(journalPath_, last))
    ending = {KT5810RUN_ERROR, "cannot write " + journalPath_};
  return ending;
}

void Run::event(const std::string& text) {
  if (!logged_.empty()) {
    auto seen =
        std::find(logged_.begin(), logged_.end(), shared_.events.text(io_.name(), state_.testTime, text));
    if (seen != logged_.end()) {
      logged_.erase(seen);
      return;
    }
  }
  shared_.events.write(io_.name(), state_.testTime, text);
  if (shared_.observer != nullptr && shared_.observer->event) shared_.observer->event(state_.testTime, text);
}

std::string Run::writeMetadata(const Ending& ending) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  const Cell& c = profile_.cell;
  const char* target[] = {"live", "emulate", "simulate"};
  o << "{\n  \"test\": " << jsonString(profile_.name) << ",\n"
    << "  \"profile\": {\"path\": " << jsonString(profile_.path)
    << ", \"text\": " << jsonString(profile_.text) << "},\n"
    << "  \"cell\": {\"id\": " << jsonString(c.id) << ", \"capacity_ah\": " << c.capacity
    << ", \"series\": " << c.series << ", \"chemistry\": " << jsonString(c.chemistry)
    << ", \"soc\": " << c.soc << "},\n"
    << "  \"channel\": " << jsonString(io_.name()) << ",\n"
    << "  \"target\": "
    << jsonString(target[options_.target >= 0 && options_.target <= 2 ? options_.target : 0]) << ",\n"
    << "  \"resource\": " << jsonString(shared_.link.resource) << ",\n"
    << "  \"instrument\": {\"identity\": " << jsonString(shared_.identity)
    << ", \"firmware\": " << jsonString(shared_.firmware) << "},\n"
    << "  \"versions\": {\"runner\": " << jsonString(KT5810RUN_VERSION_STRING)
    << ", \"driver\": " << jsonString(shared_.driverRevision)
    << ", \"engine\": " << jsonString(shared_.engineRevision)
    << ", \"visa_library\": " << jsonString(loadedVisaLibrary()) << "},\n"
    << "  \"start_time\": " << jsonString(isoTime(shared_.startUnix)) << ",\n"
    << "  \"end_time\": " << jsonString(isoTime(unixNow())) << ",\n"
    << "  \"rows\": " << bdf_.rows() << ",\n"
    << "  \"end_status\": " << ending.status << ",\n"
    << "  \"end_reason\": " << jsonString(ending.reason) << ",\n"
    << "  \"simulated\": " << (options_.target == KT5810RUN_TARGET_SIMULATE ? "true" : "false") << "\n}\n";
  // Our run record in a file of its own; beside the table, the format's metadata of the same run.
  SidecarFacts facts;
  facts.testName = profile_.name;
  facts.profileFile = profile_.path.substr(profile_.path.rfind('/') + 1);
  facts.cellId = c.id;
  facts.identity = shared_.identity;
  facts.channel = io_.number();
  facts.target = target[options_.target >= 0 && options_.target <= 2 ? options_.target : 0];
  facts.status = ending.status == KT5810RUN_OK ? "completed" : linkDown_ ? "running" : "aborted";
  facts.startUnix = shared_.startUnix;
  facts.endUnix = unixNow();
  std::string record = outDir_ + "/" + io_.name() + ".run.json";
  std::string sidecar = outDir_ + "/" + io_.name() + ".bdf.metadata.json";
  if (!replaceFile(record, o.str())) return record;
  return replaceFile(sidecar, bdfSidecar(facts)) ? "" : sidecar;
}

// ---- The instrument -----------------------------------------------------------------------------------

// Runs work, the calls of one setting of the channel, again from its start whenever the link is lost on
// the way: each call sets a value, so the ones that went through before are set once more to the same value.
template <class Work>
void Run::linked(Work&& work) {
  for (;;) {
    try {
      work();
      return;
    } catch (const DriverFailure& f) {
      if (!retried(f.status)) throw;
      relink(f.what, f.status);
    }
  }
}

// The link was lost during a call: the session is opened again (or the run ends as interrupted), the next
// row is marked as the first after a gap and a live run's time is the clock's again.
void Run::relink(const std::string& what, ViStatus cause) {
  // The channel's session is the shared one again, whether it opened again or not.
  struct Refresh {
    ChannelIo& io;
    Link& link;
    ~Refresh() { io.use(link.vi); }
  } refresh{io_, shared_.link};
  shared_.link.reconnect(io_.name(), state_.testTime, what, cause);
  gapPending_ = true;
  if (options_.target == KT5810RUN_TARGET_LIVE) state_.testTime = shared_.liveTime();
}

// The channel's part of the start: the emulated pack's charge, the protections, the timer.
void Run::setUp() {
  linked([&] {
    if (shared_.emulatedPacks() && !simulator_) io_.setPackSoc(packSoc());
    io_.armProtections(profile_.limits, simulator_);
    io_.startTimer();
  });
  event(simulator_ ? "armed the battery protections" : "armed the protections");
}

// Switches the channel's output off, once more after a lost link (off twice is off).
std::string Run::outputOff() {
  if (io_.session() == 0 && linkDown_)
    event(
        "the output stays as it is: the link is down, and the instrument runs on to its own cutoffs and "
        "protections");
  for (bool again = false; io_.session() != 0; again = true) {
    ViStatus s = io_.outputOff(simulator_);
    if (s >= 0) {
      event("output off");
      return "";
    }
    std::string what = failure(io_.session(), s, "switching the output off");
    if (!retried(s) || again || linkDown_)
      return "cannot switch the output off: " + (retried(s) ? explained(what, s) : what);
    try {
      relink(what, s);
    } catch (const Ending& e) {
      linkDown_ = linkDown_ || e.linkDown;
      return "cannot switch the output off: " + e.reason;
    }
  }
  return "";
}

// Hands a step to the channel: its settings, then the output on. A link lost on the way sets them again;
// the output is switched on again only when the instrument does not already run it (switching on starts a
// step anew).
void Run::start(const Step& step, const StepCall& how, double elapsed) {
  bool switched = false;
  linked([&] {
    if (switched && io_.measure().status == 1) {
      state_.batteryOn = state_.batteryOn || step.kind == StepKind::Simulate;
      return;
    }
    if (step.kind != StepKind::Simulate && joinHold_ >= 0) {
      // The hold's constant voltage with this step's current as its limit: the instrument stays at the
      // current until the voltage reaches the hold's, then holds it. The hold is timed here.
      Step hold = profile_.steps[static_cast<size_t>(joinHold_)];
      hold.duration = 0;
      Limits limits = profile_.limits;
      limits.currentMax = step.level;
      io_.configure(hold, stepCall(hold, how.direction < 0), limits, 0);
      switched = true;
      io_.outputOn();
      return;
    }
    if (step.kind != StepKind::Simulate) {
      io_.configure(step, how, profile_.limits, elapsed);
      switched = true;
      io_.outputOn();
      return;
    }
    if (!state_.simulatorConfigured) {
      io_.configureSimulator(profile_.simulator);
      state_.simulatorConfigured = true;
    }
    if (!state_.batteryOn) {
      switched = true;
      io_.batteryOn();
      state_.batteryOn = true;
    }
  });
  if (step.kind == StepKind::Simulate && shared_.emulatedPacks())
    linked([&] { io_.setLoad(profile_.simulator.load); });
}

void Run::switchOff() {
  linked([&] { io_.switchOff(); });
}

// Lets one sample period pass: real time on a live instrument, the emulator's clock when emulating. The
// other channels have the session meanwhile.
bool Run::advance(double period, const std::string& stopped) {
  lock_->unlock();
  struct Relock {
    std::unique_lock<std::mutex>* lock;
    ChannelIo& io;
    Link& link;
    // Another channel may have opened the session again meanwhile.
    ~Relock() { lock->lock(), io.use(link.vi); }
  } relock{lock_, io_, shared_.link};
  if (options_.target == KT5810RUN_TARGET_LIVE) {
    auto next = shared_.steadyStart +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>((state_.testTime + period) / shared_.timeScale));
    while (std::chrono::steady_clock::now() < next && !shared_.stopAsked())
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    state_.testTime = shared_.liveTime();
    return std::chrono::steady_clock::now() >= next;
  }
  if (options_.target == KT5810RUN_TARGET_EMULATE) {
    state_.testTime = shared_.clock.wait(slot_, state_.testTime + period, stopped);
    return true;
  }
  state_.testTime += period;
  return true;
}

// The owner paused the channel on the instrument: no sample is taken until it continues it or stops the
// test. The step's time stands still meanwhile, as the instrument's own does; the test's goes on.
void Run::waitPaused(int index) {
  const std::string head = "step " + std::to_string(index + 1);
  event(head + " paused");
  while (shared_.paused() && !shared_.stopAsked()) {
    lock_->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock_->lock();
    io_.use(shared_.link.vi);
  }
  const double now = options_.target == KT5810RUN_TARGET_LIVE ? shared_.liveTime() : state_.testTime;
  const double span = now - state_.testTime;
  state_.step.stepStart += span;
  state_.testTime = now;
  slopeWindow_.clear();
  if (!shared_.stopAsked()) event(head + " continued after " + number(std::round(span * 10) / 10) + " s");
}

// ---- The steps ----------------------------------------------------------------------------------------

Ending Run::runSteps(bool resuming) {
  if (!resuming) {
    state_.repeats.assign(profile_.steps.size(), 0);
    state_.cycleCount = startCycle(profile_);
  }
  const std::vector<const StepCall*> calls = stepCalls(profile_.steps);
  const long firstCycle = firstCycleStep(profile_);
  long& index = state_.stepIndex;
  long guard = 0;
  while (index >= 0 && index < static_cast<long>(profile_.steps.size())) {
    const Step& step = profile_.steps[static_cast<size_t>(index)];
    if (++guard > 10000000) throw Ending{KT5810RUN_ERROR, "the profile loops without end"};
    // The preparation before the first cycle (cycle 0) ends where the first cycle starts.
    if (state_.cycleCount == 0 && index >= firstCycle) {
      cycles_.close();
      state_.cycleCount = 1;
      event("cycle 1 starts at step " + std::to_string(index + 1));
    }
    if (step.kind == StepKind::Repeat) {
      repeat(step);
      continue;
    }
    runStep(step, static_cast<int>(index), *calls[static_cast<size_t>(index)], resuming);
    resuming = false;
    index = nextAfter(step, static_cast<int>(index));
  }
  return {KT5810RUN_OK, "completed"};
}

// A repeat step: back to its target, a cycle more, until it has gone back its times.
void Run::repeat(const Step& step) {
  long& index = state_.stepIndex;
  long& done = state_.repeats[static_cast<size_t>(index)];
  if (done < step.times) {
    ++done;
    cycles_.close();
    ++state_.cycleCount;
    event("repeat " + step.repeatTag + " (" + std::to_string(done) + " of " + std::to_string(step.times) +
          "): cycle " + std::to_string(state_.cycleCount));
    index = step.repeatTarget;
  } else {
    done = 0;
    ++index;
  }
}

double Run::thenValue(Quantity q) const {
  switch (q) {
    case Quantity::Voltage:
      return last_.voltage;
    case Quantity::Current:
      return last_.current;
    case Quantity::Temperature:
      return last_.temperature[0];
    case Quantity::StepTime:
      return lastRow_.stepTime;
    case Quantity::StepCapacity:
      return std::fabs(lastRow_.stepCapacity);
    case Quantity::StepEnergy:
      return std::fabs(lastRow_.stepEnergy);
    case Quantity::CycleCount:
      return static_cast<double>(state_.cycleCount);
  }
  return 0;
}

namespace {

bool holds(double v, Compare compare, double value) {
  switch (compare) {
    case Compare::Less:
      return v < value;
    case Compare::LessEqual:
      return v <= value;
    case Compare::Greater:
      return v > value;
    case Compare::GreaterEqual:
      return v >= value;
  }
  return false;
}

}  // namespace

// The step after a step: the target of its first "then" that holds, else the next one.
int Run::nextAfter(const Step& step, int index) {
  for (const Then& t : step.then) {
    double v = thenValue(t.quantity);
    if (holds(v, t.compare, t.value)) {
      event("step " + std::to_string(index + 1) + ": then goto " + t.target + " (" + number(v) + ")");
      return t.targetIndex < 0 ? -1 : t.targetIndex;
    }
  }
  return index + 1;
}

// Runs a step from its start or, resuming, from the journal's last row: a step the row ended ends now,
// else its samples go on where they stopped (the instrument ran it meanwhile).
std::string Run::runStep(const Step& step, int index, const StepCall& how, bool resuming) {
  if (!resuming) ++state_.stepCount;
  std::string head = "step " + std::to_string(index + 1) + " (" + std::to_string(state_.stepCount) + ")";
  runningType_ = how.sourceType;
  // A step that had ended before a new emulator took over has no output running for its hold to take.
  const bool endedElsewhere = resuming && shared_.newEmulator && !state_.step.reason.empty();
  joinHold_ = options_.target == KT5810RUN_TARGET_SIMULATE ? -1 : joinedHold(profile_.steps, index);
  beginStep(step, head, how, resuming);
  double period = std::min(step.record.every, 1.0);
  while (state_.step.reason.empty()) sample(step, index, how, samplePeriod(step, period));
  joinedOn_ = joinHold_ >= 0 && state_.step.reason == kJoinedEnd && !endedElsewhere;
  // What the instrument's counters hold at the join (the step's totals less what it carried from before a
  // restart): the hold counts on from them.
  joinedCapacity_ = state_.stepCapacity - state_.step.capacityOffset;
  joinedEnergy_ = state_.stepEnergy - state_.step.energyOffset;
  joinHold_ = -1;
  steps_.write(how.sourceType, state_.step.reason);
  if (!steps_.ok()) throw Ending{KT5810RUN_ERROR, steps_.failure()};
  // The step's totals join the test's.
  const Throughput moved = throughput(state_.stepCapacity, state_.stepEnergy);
  state_.chargeBase += moved.charged;
  state_.dischargeBase += moved.discharged;
  state_.chargeEnergyBase += moved.chargedEnergy;
  state_.dischargeEnergyBase += moved.dischargedEnergy;
  // A hold after a charge that ran to its current end is a full charge: states of charge count from it.
  const std::string& why = state_.step.reason;
  if (step.kind == StepKind::Hold && how.direction > 0 && (why == "cutoff current" || why == "current end")) {
    state_.socStart = 100;
    state_.socStartNet = state_.chargeBase - state_.dischargeBase;
  }
  state_.stepCapacity = state_.stepEnergy = 0;
  event(head + " end: " + state_.step.reason);
  return state_.step.reason;
}

void Run::beginStep(const Step& step, const std::string& head, const StepCall& how, bool resuming) {
  if (!resuming) {
    event(head + " start: " + step.text);
    shared_.progress.announce(io_.name(), head + ": " + step.text);
    state_.step = RunState::Step{};
    first_ = true;
    slopeWindow_.clear();
    state_.step.stepStart = state_.testTime;
    if (joinedOn_) {
      // The output runs on from the step before: this step's capacity and energy count from its end.
      state_.step.capacityOffset = -joinedCapacity_;
      state_.step.energyOffset = -joinedEnergy_;
      joinedOn_ = false;
      return;
    }
    start(step, how, 0);
    driveFrom(step, 0);
    return;
  }
  shared_.progress.announce(io_.name(), head + " resumed: " + step.text);
  if (state_.step.limitStatus != KT5810RUN_OK) throw Ending{state_.step.limitStatus, state_.step.limitReason};
  // A step joined with its hold that had ended leaves the output on to the hold.
  const bool joined = joinHold_ >= 0 && state_.step.reason == kJoinedEnd;
  if (!state_.step.reason.empty() && !state_.step.instrumentEnded && step.kind != StepKind::Simulate &&
      !joined)
    switchOff();
  if (state_.step.reason.empty() && (shared_.newEmulator || state_.step.outputOff)) {
    // The new emulator's counters start from zero, and so do a step's switched on again: the step's so far
    // are carried in the offsets.
    double elapsed = state_.testTime - state_.step.stepStart;
    event(head + " started again " +
          (shared_.newEmulator ? std::string("on the new emulator") : std::string("after the stop")) + ", " +
          number(elapsed) + " s into it");
    state_.step.capacityOffset = state_.stepCapacity;
    state_.step.energyOffset = state_.stepEnergy;
    // The output was off while the host was away: on a live instrument that time is not the step's.
    if ((state_.step.outputOff || shared_.newEmulator) && options_.target == KT5810RUN_TARGET_LIVE)
      state_.step.stepStart = shared_.liveTime() - elapsed;
    state_.step.outputOff = false;
    start(step, how, elapsed);
    switchedOn_ = true;
    driveFrom(step, elapsed);
  } else if (state_.step.reason.empty() && step.kind == StepKind::Drive) {
    resumeDrive(step);
  }
}

// One sample of a running step: its capacity and energy, the test's ends and the step's, and its row when
// one is due.
void Run::sample(const Step& step, int index, const StepCall& how, double period) {
  std::string stopped = "interrupted during step " + std::to_string(index + 1);
  if (shared_.stopAsked()) throw Ending{KT5810RUN_INTERRUPTED, stopped};
  const bool reached = advance(period, stopped);
  const bool waited = shared_.paused();
  if (waited) waitPaused(index);
  // A stop that comes once the clock has reached the sample's time still takes the sample: the channel ran
  // until then, and a resume goes on from it. The next sample ends the test.
  if (shared_.stopAsked() && (!reached || waited)) throw Ending{KT5810RUN_INTERRUPTED, stopped};
  // A sample the link broke is taken again once it is back: where the channel is then.
  Sample m;
  linked([&] { m = io_.measure(); });
  RunState::Step& st = state_.step;
  double stepTime = state_.testTime - st.stepStart;
  double cap = 0, energy = 0;
  if (step.kind == StepKind::Simulate) {
    // In battery-simulator mode the capacity field is the charge left: the step moved its change.
    if (std::isnan(st.startCapacity))
      st.startCapacity = first_ ? m.capacity - m.current * period / 3600 : m.capacity;
    cap = m.capacity - st.startCapacity;
    energy = std::copysign(std::fabs(m.work), cap);
  } else {
    const int direction = step.kind == StepKind::Drive ? driveDirection() : how.direction;
    cap = direction * std::fabs(m.capacity) + st.capacityOffset;
    energy = direction * std::fabs(m.work) + st.energyOffset;
  }
  // Ends, first the test's, then the step's.
  Ending limit = checkLimits(m);
  st.limitStatus = limit.status;
  st.limitReason = limit.reason;
  st.instrumentEnded = false;
  if (limit.status == KT5810RUN_OK && step.kind != StepKind::Simulate &&
      options_.target != KT5810RUN_TARGET_SIMULATE) {
    st.reason = instrumentEnd(m, index);
    st.instrumentEnded = !st.reason.empty();
  }
  if (st.reason.empty() && limit.status == KT5810RUN_OK) st.reason = hostEnd(step, m, stepTime, cap);
  const bool switching = st.reason.empty() && limit.status == KT5810RUN_OK && driveDue(step, m, cap, energy);
  bool due = rowDue(step, m) || first_ || !st.reason.empty() || limit.status != KT5810RUN_OK;
  last_ = m;
  if (due) {
    logRow(m, cap, energy, index, st.stepStart);
    st.lastRowTime = state_.testTime;
  }
  state_.stepCapacity = cap;
  state_.stepEnergy = energy;
  progress(index, stepTime, m, cap);
  if (limit.status != KT5810RUN_OK) throw limit;
  first_ = switchedOn_ = false;
  if (switching) driveNext(step);
  const bool joined = joinHold_ >= 0 && st.reason == kJoinedEnd;
  if (!st.reason.empty() && !st.instrumentEnded && step.kind != StepKind::Simulate && !joined) switchOff();
}

// The end the instrument put to the step, by its operation status ("" while it runs).
std::string Run::instrumentEnd(const Sample& m, int index) const {
  switch (m.status) {
    case 3:
      return "cutoff voltage";
    case 4:
      return "cutoff current";
    case 5:
      return "cutoff time";
    case 0:
      throw Ending{KT5810RUN_ERROR, "the output stopped during step " + std::to_string(index + 1)};
    default:
      return "";
  }
}

// The ends the host checks of a charge's or discharge's own: its capacity, the pack's state of charge (""
// while neither holds).
std::string Run::chargeEnd(const Step& step, double cap) const {
  if (step.until == UntilKind::Capacity && std::fabs(cap) >= step.untilValue - 1e-12) return "capacity end";
  if (step.until != UntilKind::StateOfCharge || step.kind == StepKind::Simulate) return "";
  const Cell& c = profile_.cell;
  double from = state_.socStart, net = state_.chargeBase - state_.dischargeBase + cap;
  double fromNet = state_.socStartNet;
  if (std::isnan(from)) {
    if (!c.socGiven)
      throw Ending{KT5810RUN_ERROR,
                   "the state of charge is not known: [cell] soc is not given and no full "
                   "charge came before this step"};
    from = c.soc, fromNet = 0;
  }
  double soc = from + 100 * (net - fromNet) / c.capacity;
  bool charging = step.kind == StepKind::Charge;
  // A drive cycle's state of charge end is crossed from where the step began.
  if (step.kind == StepKind::Drive)
    charging =
        from + 100 * (state_.chargeBase - state_.dischargeBase - fromNet) / c.capacity < step.untilValue;
  return (charging ? soc >= step.untilValue : soc <= step.untilValue) ? "state of charge end" : "";
}

// The ends the host checks: the duration, a current end of a CC step, a rest's voltage end, a capacity, a
// state of charge, a temperature, a voltage slope ("" while none holds).
std::string Run::hostEnd(const Step& step, const Sample& m, double stepTime, double cap) {
  std::string reason = chargeEnd(step, cap);
  // Joined with its hold: the step ends when the current leaves its set point, the voltage reached.
  // Not at a first sample after the output came on (the step's own start, or started again on a resume),
  // while the current may still be rising to its set point.
  if (joinHold_ >= 0 && !first_ && !switchedOn_ && std::fabs(m.current) < kJoinedLeave * step.level)
    reason = kJoinedEnd;
  if (step.until == UntilKind::Temperature &&
      holds(m.temperature[step.untilSensor], step.untilCompare, step.untilValue))
    reason = "temperature end";
  if (step.until == UntilKind::VoltageSlope) {
    slopeWindow_.emplace_back(state_.testTime, m.voltage);
    while (slopeWindow_.size() > 2 && state_.testTime - slopeWindow_[1].first >= kSlopeWindow)
      slopeWindow_.pop_front();
    double span = state_.testTime - slopeWindow_.front().first;
    if (span >= kSlopeWindow - 1e-9 &&
        holds(std::fabs(m.voltage - slopeWindow_.front().second) / span, step.untilCompare, step.untilValue))
      reason = "voltage slope end";
  }
  if (!reason.empty()) return reason;
  if (step.duration > 0 && stepTime >= step.duration - 1e-9) reason = "duration";
  if (step.kind == StepKind::Drive && stepTime >= step.drive->end() - 1e-9) reason = kDriveEnd;
  if (step.until == UntilKind::Current && std::fabs(m.current) <= step.untilValue &&
      (step.kind == StepKind::Charge || step.kind == StepKind::Discharge) && !first_)
    reason = "current end";
  // A rest's voltage end is crossed from where the step began; a drive cycle's is reached falling when its
  // table discharges on the whole, rising when it charges (its first value moves the voltage at once).
  if (step.until == UntilKind::Voltage && (step.kind == StepKind::Rest || step.kind == StepKind::Drive)) {
    double& from = state_.step.untilStartV;
    if (std::isnan(from)) from = m.voltage;
    const bool rising = step.kind == StepKind::Drive ? step.drive->net >= 0 : from < step.untilValue;
    if (rising ? m.voltage >= step.untilValue : m.voltage <= step.untilValue) reason = "voltage end";
  }
  if (step.until == UntilKind::StateOfCharge && profile_.simulator.capacity > 0) {
    double soc = 100 * m.capacity / profile_.simulator.capacity;
    bool falling = profile_.simulator.soc > step.untilValue;
    if (falling ? soc <= step.untilValue : soc >= step.untilValue) reason = "state of charge end";
  }
  if (options_.target == KT5810RUN_TARGET_SIMULATE && step.duration == 0 && step.kind != StepKind::Drive)
    reason = "simulated end";
  return reason;
}

// ---- Drive cycles -------------------------------------------------------------------------------------

// A drive cycle samples at each of its table's times as well, where the host sets the next value.
double Run::samplePeriod(const Step& step, double period) const {
  if (step.kind != StepKind::Drive) return period;
  const DriveTable& t = *step.drive;
  const double stepTime = state_.testTime - state_.step.stepStart;
  const size_t row = t.rowAt(stepTime);
  double next = row + 1 < t.time.size() ? t.time[row + 1] : t.end();
  if (step.duration > 0) next = std::min(next, step.duration);
  return std::max(1e-6, std::min(period, next - stepTime));
}

// What the running step has charged and discharged, from its net capacity and energy so far: a drive
// cycle's segments of either sign apart, every other step's net on its side.
Run::Throughput Run::throughput(double cap, double energy) const {
  const RunState::Step& st = state_.step;
  const double segment = cap - (st.charged - st.discharged);
  const double segmentEnergy = energy - (st.chargedEnergy - st.dischargedEnergy);
  return {st.charged + std::max(segment, 0.0), st.discharged + std::max(-segment, 0.0),
          st.chargedEnergy + std::max(segmentEnergy, 0.0),
          st.dischargedEnergy + std::max(-segmentEnergy, 0.0)};
}

int Run::driveDirection() const {
  return (driveValue_ > 0) - (driveValue_ < 0);
}

// The value a drive cycle plays from a step time on.
void Run::driveFrom(const Step& step, double elapsed) {
  if (step.kind == StepKind::Drive) driveValue_ = step.drive->value[step.drive->rowAt(elapsed)];
}

// Resuming a drive cycle that the instrument ran on: the value of the journal's row is set again (the
// killed run may have stopped before it reached the instrument).
void Run::resumeDrive(const Step& step) {
  driveFrom(step, state_.testTime - state_.step.stepStart);
  linked([&] { io_.driveTo(step, std::nan(""), driveValue_, profile_.limits); });
}

// Whether the sample is at a time the next value is due. The step's capacity and energy then count on
// from the sample's in the new direction, which the journal holds with the row.
bool Run::driveDue(const Step& step, const Sample& m, double cap, double energy) {
  if (step.kind != StepKind::Drive) return false;
  const DriveTable& t = *step.drive;
  drivePending_ = t.value[t.rowAt(state_.testTime - state_.step.stepStart)];
  if (drivePending_ == driveValue_) return false;
  const Throughput moved = throughput(cap, energy);
  RunState::Step& st = state_.step;
  st.charged = moved.charged, st.discharged = moved.discharged;
  st.chargedEnergy = moved.chargedEnergy, st.dischargedEnergy = moved.dischargedEnergy;
  const int direction = (drivePending_ > 0) - (drivePending_ < 0);
  state_.step.capacityOffset = cap - direction * std::fabs(m.capacity);
  state_.step.energyOffset = energy - direction * std::fabs(m.work);
  return true;
}

// The next value, the output on. An instrument that refuses it so (a new source type while its output is
// on) has the output off for as long as it takes to set the value as a step of its own and switch it on
// again; its counters start from zero there, so the step's capacity and energy so far become its offsets.
void Run::driveNext(const Step& step) {
  try {
    linked([&] { io_.driveTo(step, driveValue_, drivePending_, profile_.limits); });
  } catch (const DriverFailure& refused) {
    event("the instrument did not take the drive cycle's next value with the output on (" + refused.what +
          "): switched off and on again with it");
    RunState::Step& st = state_.step;
    st.capacityOffset = state_.stepCapacity;
    st.energyOffset = state_.stepEnergy;
    switchOff();
    start(step, driveCall(step, drivePending_), state_.testTime - st.stepStart);
  }
  driveValue_ = drivePending_;
}

// A row is due every record interval, and when the voltage or the current moved by its trigger.
bool Run::rowDue(const Step& step, const Sample& m) const {
  const Record& r = step.record;
  bool changed = r.voltageChange > 0 && std::fabs(m.voltage - lastRowSample_.voltage) >= r.voltageChange;
  changed =
      changed || (r.currentChange > 0 && std::fabs(m.current - lastRowSample_.current) >= r.currentChange);
  return changed || state_.testTime - state_.step.lastRowTime >= r.every - 1e-9;
}

Ending Run::checkLimits(const Sample& m) const {
  const Limits& l = profile_.limits;
  if (tripped(m) || (!simulator_ && m.status == 6))
    return {KT5810RUN_LIMIT, "protection tripped: " + alarmText(m.alarm)};
  if (options_.target == KT5810RUN_TARGET_SIMULATE) return {KT5810RUN_OK, ""};
  if (l.voltageMax && m.voltage > *l.voltageMax)
    return {KT5810RUN_LIMIT,
            "limit: voltage " + number(m.voltage) + " V above voltage_max " + number(*l.voltageMax) + " V"};
  if (l.voltageMin && m.voltage < *l.voltageMin)
    return {KT5810RUN_LIMIT,
            "limit: voltage " + number(m.voltage) + " V below voltage_min " + number(*l.voltageMin) + " V"};
  if (l.currentMax && std::fabs(m.current) > *l.currentMax)
    return {KT5810RUN_LIMIT,
            "limit: current " + number(m.current) + " A beyond current_max " + number(*l.currentMax) + " A"};
  if (l.temperatureMax) {
    for (int t = 0; t < 8; ++t)
      if (m.temperature[t] > *l.temperatureMax)
        return {KT5810RUN_LIMIT, "limit: temperature T" + std::to_string(t + 1) + " " +
                                     number(m.temperature[t]) + " degC above temperature_max " +
                                     number(*l.temperatureMax) + " degC"};
  }
  return {KT5810RUN_OK, ""};
}

Row Run::rowOf(const Sample& m, double cap, double energy, int index, double stepStart) const {
  Row r;
  r.testTime = state_.testTime;
  r.unixTime = unixNow();
  r.voltage = m.voltage;
  r.current = m.current;
  r.cycleCount = state_.cycleCount;
  r.stepCount = state_.stepCount;
  r.stepIndex = index + 1;
  r.stepTime = state_.testTime - stepStart;
  r.stepCapacity = cap;
  r.stepEnergy = energy;
  const Throughput moved = throughput(cap, energy);
  r.chargingCapacity = state_.chargeBase + moved.charged;
  r.dischargingCapacity = state_.dischargeBase + moved.discharged;
  r.netCapacity = r.chargingCapacity - r.dischargingCapacity;
  r.chargingEnergy = state_.chargeEnergyBase + moved.chargedEnergy;
  r.dischargingEnergy = state_.dischargeEnergyBase + moved.dischargedEnergy;
  r.power = m.voltage * m.current;
  r.resistance = m.resistance;
  for (int t = 0; t < 8; ++t) r.temperature[t] = m.temperature[t];
  r.operationStatus = m.status;
  r.alarmStatus = m.alarm;
  r.gap = gapPending_ ? 1 : 0;
  return r;
}

void Run::logRow(const Sample& m, double cap, double energy, int index, double stepStart) {
  Row r = rowOf(m, cap, energy, index, stepStart);
  gapPending_ = false;
  // The journal first, holding the row: whatever the moment of a crash, a resumed run finds this row in
  // the table or writes it from the journal, once.
  char line[kRowCapacity];
  size_t n = formatRow(r, line);
  Journal j = journal(false);
  j.state.stepCapacity = cap;
  j.state.stepEnergy = energy;
  j.state.step.lastRowTime = state_.testTime;
  j.offset = rowOffset_ = bdf_.size();
  j.rows = bdf_.rows() + 1;
  j.row.assign(line, n - 1);
  // The test stops at the first write that fails (a full disk, the file size limit): the output is
  // switched off and the journal says the test ended, with the table whole up to its last row.
  if (!replaceFile(journalPath_, formatJournal(j)))
    throw Ending{KT5810RUN_ERROR, "cannot write " + journalPath_ + ": " + errorText(errno)};
  if (!bdf_.writeLine(line, n)) throw Ending{KT5810RUN_ERROR, bdf_.failure()};
  lastRowText_ = j.row;
  logged_.clear();  // what follows this row is new
  cycles_.add(r);
  steps_.add(r);
  lastRow_ = r;
  lastRowSample_ = m;
  if (!cycles_.ok()) throw Ending{KT5810RUN_ERROR, cycles_.failure()};
  if (!steps_.ok()) throw Ending{KT5810RUN_ERROR, steps_.failure()};
  if (std::string e = shared_.events.failure(); !e.empty()) throw Ending{KT5810RUN_ERROR, e};
  if (shared_.observer != nullptr && shared_.observer->row) shared_.observer->row(r);
}

void Run::progress(int index, double stepTime, const Sample& m, double cap) {
  if (options_.progress == KT5810RUN_PROGRESS_NONE) return;
  bool terminal = options_.progress == KT5810RUN_PROGRESS_TERMINAL;
  auto now = std::chrono::steady_clock::now();
  // A terminal line is refreshed a few times a second; plain lines come once a minute of test time.
  if (terminal ? now - lastProgress_ < std::chrono::milliseconds(200)
               : state_.testTime - lastProgressTest_ < 60)
    return;
  lastProgress_ = now;
  lastProgressTest_ = state_.testTime;
  char text[160];
  std::snprintf(text, sizeof text, "step %d  %.0f s  %.3f V  %.3f A  %.4f Ah  %.1f degC", index + 1, stepTime,
                m.voltage, m.current, cap, m.temperature[0]);
  shared_.progress.status(slot_, io_.name(), text);
}

}  // namespace kt5810run
