// One channel of a run: its profile, its files, its steps. It talks to the instrument only while it holds
// the shared session's lock, which it gives up while it waits for its next sample.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "channel_io.h"
#include "cycles.h"
#include "journal.h"
#include "profile.h"
#include "run_ending.h"
#include "run_shared.h"
#include "writers.h"

namespace kt5810run {

class Run {
 public:
  Run(const Profile& p, int channel, size_t slot, Shared& shared);

  const Profile& profile() const { return profile_; }
  int channelNumber() const { return io_.number(); }
  double testTime() const { return state_.testTime; }
  // The emulated pack's state of charge to start from, in %: the profile's, or on a new emulator the
  // profile's moved by the net charge the table holds so far.
  double packSoc() const;

  // A new run's files: the profile copy, the table, the cycle summaries. "" or what failed.
  std::string openFiles();
  // Takes up a killed run where its journal left it: the table cut to before the journal's row and that
  // row written again, the cycle summaries rebuilt from the table, the counters and totals carried on.
  std::string resumeFrom(const Journal& j);
  // Runs the channel's test on the open session (or ends it at once with the session's failure) and
  // writes its files; the status and why it ended.
  Ending execute(const Ending* sessionFailure);
  // A stop ended the test with the output off and the journal open: resume continues it.
  bool resumable() const { return stopped_; }

 private:
  Journal journal(bool ended) const;
  void takeLoggedEvents(long eventsOffset);
  Ending runTest(const Ending* sessionFailure);
  Ending closeFiles(Ending ending);
  void event(const std::string& text);
  double unixNow() const { return shared_.startUnix + state_.testTime; }
  // The run record and the format's metadata; the path of the one that could not be written, or "".
  std::string writeMetadata(const Ending& ending);

  // The instrument, through io_: each setting again from its start when the link is lost on the way.
  template <class Work>
  void linked(Work&& work);
  void relink(const std::string& what, ViStatus cause);
  void setUp();
  std::string outputOff();
  void start(const Step& step, const StepCall& how, double elapsed);
  void switchOff();
  // Waits for the next sample's time; false when a stop ended the wait before it came.
  bool advance(double period, const std::string& stopped);
  void waitPaused(int index);

  // The steps.
  Ending runSteps(bool resuming);
  void repeat(const Step& step);
  int nextAfter(const Step& step, int index);
  double thenValue(Quantity q) const;
  std::string runStep(const Step& step, int index, const StepCall& how, bool resuming);
  void beginStep(const Step& step, const std::string& head, const StepCall& how, bool resuming);
  void sample(const Step& step, int index, const StepCall& how, double period);
  std::string instrumentEnd(const Sample& m, int index) const;
  std::string hostEnd(const Step& step, const Sample& m, double stepTime, double cap);
  std::string chargeEnd(const Step& step, double cap) const;
  bool rowDue(const Step& step, const Sample& m) const;
  struct Throughput {
    double charged, discharged, chargedEnergy, dischargedEnergy;
  };
  Throughput throughput(double cap, double energy) const;
  // Drive cycles.
  double samplePeriod(const Step& step, double period) const;
  int driveDirection() const;
  void driveFrom(const Step& step, double elapsed);
  void resumeDrive(const Step& step);
  bool driveDue(const Step& step, const Sample& m, double cap, double energy);
  void driveNext(const Step& step);
  Ending checkLimits(const Sample& m) const;
  void logRow(const Sample& m, double cap, double energy, int index, double stepStart);
  Row rowOf(const Sample& m, double cap, double energy, int index, double stepStart) const;
  void progress(int index, double stepTime, const Sample& m, double cap);

  const Profile& profile_;
  const kt5810run_options& options_;
  Shared& shared_;
  size_t slot_ = 0;
  std::unique_lock<std::mutex>* lock_ = nullptr;  // the session's, while the channel holds it
  ChannelIo io_;
  bool simulator_ = false;
  std::string outDir_;
  BdfWriter bdf_;
  CycleTracker cycles_;
  StepTracker steps_;
  const char* runningType_ = "";  // the running step's source type, for its summary
  // A constant-current step running joined with the hold after it (joinedHold): the hold's index, else -1;
  // and, once it has ended, the hold takes the output as it is, its counters past the step's.
  int joinHold_ = -1;
  bool joinedOn_ = false;
  double joinedCapacity_ = 0, joinedEnergy_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};
  double lastProgressTest_ = -1e300;
  Sample last_, lastRowSample_;
  Row lastRow_;
  // Where the profile is, as the journal holds it: the step running, the repeats taken, the counters and
  // totals, and the running step's own state.
  RunState state_;
  bool first_ = true;        // the running step has logged no sample yet
  bool switchedOn_ = false;  // the running step was started again on a resume and has no sample since
  bool gapPending_ = false;
  std::string journalPath_, lastRowText_;
  long rowOffset_ = 0;         // the table's size before its last row
  std::string profileDigest_;  // of the profile copy, once: the journal holds it at every row
  std::string driveDigest_;    // of the drive cycles' tables, likewise
  bool resuming_ = false, linkDown_ = false;
  std::deque<std::pair<double, double>> slopeWindow_;  // (test time, V) of the running step's last minute
  bool stopped_ = false;             // a stop ended the test with the output off: the journal stays open
  std::vector<std::string> logged_;  // resuming: events already in the log after the journal's row
  // A drive cycle's value on the instrument, and the next one once it is due.
  double driveValue_ = 0, drivePending_ = 0;
};

}  // namespace kt5810run
