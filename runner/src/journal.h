// The journal of a channel's run: where the run is (step, counters, step time, the accumulated capacities
// and energies, the last row written and where the table ended before it), replaced atomically at every
// row, so that a run killed at any moment can be resumed from its folder.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "profile.h"

namespace kt5810run {

// Where a channel's run is: the step, the counters, the test's totals and the running step's own state.
// The run keeps it as it is, and its journal holds it as it is.
struct RunState {
  // The running step's own: what it started from and how it ended, if it did.
  struct Step {
    double stepStart = 0, lastRowTime = -1e300;
    double startCapacity = std::nan(""), untilStartV = std::nan("");  // NaN until the step sets them
    double capacityOffset = 0, energyOffset = 0;  // a step started again: what it had moved before
    // A drive cycle's charge and discharge (Ah, Wh) in its segments of either sign before the running one.
    double charged = 0, discharged = 0, chargedEnergy = 0, dischargedEnergy = 0;
    std::string reason;  // the step's end, when a row ended it
    bool instrumentEnded = false;
    // The run was stopped (SIGINT, SIGTERM) with the output switched off: resume starts the step again for
    // the time it had left.
    bool outputOff = false;
    int limitStatus = 0;  // KT5810RUN_LIMIT when a test limit ended it
    std::string limitReason;
  };
  long stepIndex = 0, stepCount = 0, cycleCount = 1;
  std::vector<long> repeats;  // per profile step: the times its repeat went back so far
  double chargeBase = 0, dischargeBase = 0, chargeEnergyBase = 0, dischargeEnergyBase = 0;
  double stepCapacity = 0, stepEnergy = 0, testTime = 0;
  // The state of charge a charge's or discharge's "until <x> %" counts from, in %, and the net capacity
  // (Ah) there: NaN until a full charge set it (then [cell] soc at a net capacity of 0).
  double socStart = std::nan(""), socStartNet = 0;
  bool simulatorConfigured = false, batteryOn = false;
  Step step;
};

struct Journal {
  // The run.
  int channels = 1;  // channels of the run, 1 to 3
  int target = 0;    // KT5810RUN_TARGET_*
  std::string resource, profilePath;
  long emulatorPid = -1;
  double startUnix = 0;
  bool ended = false;
  // The channel, as it is after its last row.
  RunState state;
  long offset = 0, rows = 0;  // the table's size before the last row; rows with it
  std::string row;            // the last row, as written, without its line feed
  // The event log's size when the journal was written: the channel's events after it followed the row
  // (-1: not known, a journal of an older version).
  long eventsOffset = -1;
  // The step summaries' size then: a step summary after it followed the row (-1: an older version's).
  long stepsOffset = -1;
  // The 64-bit FNV-1a of the channel's profile copy as the run wrote it, 16 hex digits ("": a journal of an
  // older version, which did not record it).
  std::string profileDigest;
  // The 64-bit FNV-1a of the profile's drive cycle tables as the run read them ("": none, or an older
  // version's journal): resume reads the files again, and refuses one changed since.
  std::string driveDigest;
};

std::string formatJournal(const Journal& journal);
// Reads a journal back: "" when it reads, else what did not (a key missing, or the key and its value).
std::string readJournal(const std::string& text, Journal& journal);

// The 64-bit FNV-1a of bytes, as 16 lowercase hex digits.
std::string digestOf(const std::string& bytes);
// The digest of a profile's drive cycle tables, their times and values in order ("" for a profile with none).
std::string drivesDigest(const Profile& profile);

// Why a journal cannot be taken up ("" when it can): a field out of its range, a step outside the profile
// copy (whose bytes and digest are given), an offset that is not a line end inside the table after its
// header, a row that is not one the table holds or would hold. It reads only what it is given, so a refused
// resume changes nothing. A journal of an older version whose offset stood after its row is brought to the
// offset before it. table and events are the bytes of the channel's table and of the run's event log.
std::string checkJournal(Journal& journal, const Profile& profile, const std::string& table,
                         const std::string& events);

}  // namespace kt5810run
