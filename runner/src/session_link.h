// The run's one instrument session, which the channels share (one at a time talks to it, holding io), and
// its reconnecting: when the link is lost, or the instrument stops answering, the session is opened again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "event_log.h"
#include "kt5810run.h"
#include "mrvKT5810.h"

namespace kt5810run {

class Link {
 public:
  Link(const kt5810run_options& options, EventLog& events) : options_(options), events_(events) {}

  ViSession vi = 0;
  std::mutex io;
  std::string resource, setup;
  // The time the emulator's clock was last told to reach; with io held.
  double emulatorTime = 0;
  // Set by an owner that is ending: a link that is down is given up at once, each run's journal left open
  // so that it is resumed later.
  std::atomic<bool> closing{false};

  // The session is opened again, without a reset, after waits that double from 0.1 s up to 5 s, until the
  // window the options allow (60 s by default) has passed, the last attempt at its end; an emulator's clock
  // is then set to where the run had moved it. The instrument ran on meanwhile. When the link stays down
  // the run ends as interrupted (an Ending is thrown), and resume continues it later. A stop request ends
  // the waits at once. Call with io held.
  void reconnect(const std::string& channel, double testTime, const std::string& what, ViStatus cause);
  // Moves the emulator's clock to next, sent as a difference, so that after a lost link the clock is set
  // again from where it stands; with io free. "" or the failure that is not a lost link's.
  std::string moveEmulator(double next, double testTime);
  void close();
  // The owner opened the session again (vi) after the link stayed down: the runs started after it use it.
  void reopened(ViSession session) {
    vi = session;
    linkGone_.clear();
  }

 private:
  // An emulator's clock, behind where the run moved it (a step lost with the link), moved there.
  ViStatus setClock(ViSession session);
  [[noreturn]] void giveUp(const std::string& channel, double testTime, double within, int attempts,
                           double down, const std::string& last);
  const kt5810run_options& options_;
  EventLog& events_;
  // Set once the link stayed down: every channel then ends as interrupted.
  std::string linkGone_;
};

// The emulator's clock (EMUL:TIME?), through the driver's pass-through I/O.
ViStatus emulatorClock(ViSession vi, double& now);

}  // namespace kt5810run
