// The run engine. Each step is handed to the instrument as its own source type with the cutoffs it has
// (voltage for CC and CP, current for CV, time for all), so that the instrument ends it on time; what the
// instrument cannot end (a current end of a CC step, a voltage end of a rest, a state of charge, the host
// limits) is checked here at every sample. Whatever ends the test, the output is switched off, the files are
// closed and the reason is written.
#include "engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "cycles.h"
#include "emulator_process.h"
#include "journal.h"
#include "profile.h"
#include "mrvKT5810.h"
#include "report.h"
#include "run_folder.h"
#include "writers.h"

namespace kt5810run {

namespace {

// Lock-free, so a signal handler may set it; read by every channel's thread.
std::atomic<int> stopFlag{0};

// Inherent attributes every IVI driver answers (IVI-3.2).
constexpr ViAttr kEngineRevision = 1050553;

// A failed driver call, thrown inside the engine only.
struct DriverFailure {
  std::string what;
  ViStatus status = 0;
};

// VISA's status for a connection the peer or the network dropped.
constexpr ViStatus kConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
// VISA's status for an instrument that did not answer within the session's timeout: stopped, hung or
// too busy for a while. The run opens the session again, as for a dropped connection.
constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015);

// The failures the run outlasts by opening the session again.
bool retried(ViStatus s) {
  return s == kConnectionLost || s == kTimeout;
}

// A retried failure's text followed by what it means, in words.
std::string explained(std::string what, ViStatus s) {
  if (!what.empty() && what.back() == '.') what.pop_back();
  return what + "; " +
         (s == kTimeout ? "the instrument did not answer within the timeout"
                        : "the instrument or the network dropped the connection");
}

// A test ended by the run itself: the status and the reason; linkDown when the instrument stayed
// unreachable (the journal is then left open for resume).
struct Ending {
  int status;
  std::string reason;
  bool linkDown = false;
};

std::string hexStatus(ViStatus s) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
  return text;
}

// The driver's error description as one line of the event log: lines joined with "; ", no trailing blank.
std::string oneLine(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      bool joined = out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0;
      if (!out.empty() && !joined) out += "; ";
    } else {
      out += *c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

// A failed driver call, with the driver's description of its error.
std::string failure(ViSession vi, ViStatus s, const char* what) {
  ViStatus code = 0;
  ViChar text[1024] = "";
  mrvKT5810_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
  return std::string(what) + " failed: " + hexStatus(s) + (text[0] != '\0' ? " " + oneLine(text) : "");
}

// A session that did not open, with the driver's description of why.
std::string cannotOpen(const std::string& resource, ViStatus s) {
  ViStatus code = 0;
  ViChar text[1024] = "";
  mrvKT5810_GetError(VI_NULL, &code, static_cast<ViInt32>(sizeof text), text);
  return "cannot open " + resource + ": " + hexStatus(s) + " " + oneLine(text);
}

// Sleeps until the time given, or until a stop is requested; false then.
bool sleepUntil(std::chrono::steady_clock::time_point until) {
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (stopRequested()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return !stopRequested();
}

std::string number(double v) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << v;
  return o.str();
}

// The shortest text that reads back to v, in the C locale's form.
std::string exact(double v) {
  char out[64];
  return std::string(out, std::to_chars(out, out + sizeof out, v).ptr);
}

// The emulator's clock (EMUL:TIME?), through the driver's pass-through I/O.
ViStatus emulatorClock(ViSession vi, double& now) {
  ViChar reply[64] = "";
  ViInt32 count = 0;
  ViStatus s = mrvKT5810_WriteInstrData(vi, "EMUL:TIME?\n");
  if (s >= 0) s = mrvKT5810_ReadInstrData(vi, static_cast<ViInt32>(sizeof reply - 1), reply, &count);
  if (s < 0) return s;
  reply[count >= 0 && count < 64 ? count : 0] = '\0';
  std::from_chars(reply, reply + std::strlen(reply), now);
  return s;
}

struct Sample {
  double voltage = 0, current = 0, power = 0, capacity = 0, work = 0, resistance = 0, time = 0;
  double temperature[8] = {};
  ViInt32 status = 0, mode = 0, alarm = 0;
};

// The alarm bits of the instrument, in bit order.
constexpr const char* kAlarmNames[] = {"OVP",  "UVP", "ODVP",        "UDVP", "OCP", "ODCP",
                                       "UDCP", "OQP", "battery OCP", "BCH",  "BCL", "BVH",
                                       "BVL",  "BOH", "BOL",         "VOH",  "VOLP"};
// Bits that end a test: the protections (charge/discharge) and the battery simulator's protections.
constexpr ViInt32 kTripBits = 0xFF | (1 << 8) | (0xF << 13);

std::string alarmText(ViInt32 bits) {
  std::string out;
  for (int b = 0; b < 17; ++b)
    if ((bits & (1 << b)) != 0 && (kTripBits & (1 << b)) != 0)
      out += std::string(out.empty() ? "" : ", ") + kAlarmNames[b];
  return out;
}

// What the channels of one run share: the instrument session (one channel at a time talks to it), the
// emulator, the event log, the progress output and, when emulating, the clock.
struct Shared {
  explicit Shared(const kt5810run_options& o) : options(o) {}

  const kt5810run_options& options;
  bool several = false;  // more than one channel: events and progress lines name theirs
  int channels = 1;
  ViSession vi = 0;
  std::mutex io;
  EmulatorProcess emulator;
  std::string configFile, resource, identity, firmware, driverRevision, engineRevision, outDir, setup;
  double startUnix = 0;
  std::chrono::steady_clock::time_point steadyStart = std::chrono::steady_clock::now();

  RunFolderLock folderLock;  // held while the run works in its folder
  std::mutex eventsMutex;
  LineFile events;
  // Set once the link stayed down: every channel then ends as interrupted.
  std::string linkGone;
  // Resuming an emulated run on a new emulator, its own being gone: the packs' charge is restored from the
  // journals, and each step that was running starts again.
  bool newEmulator = false;
  // The time the emulator's clock was last told to reach; with io held.
  double emulatorTime = 0;

  // The emulated clock moves when every running channel waits for it, to the earliest time one of them
  // waits for, so each channel's samples keep their period however many channels there are.
  std::mutex clockMutex;
  std::condition_variable clockMoved;
  double now = 0;
  std::vector<double> wanted;  // per channel: the time it waits for, NaN while it works
  std::vector<bool> running;
  std::string clockFailure;
  std::unique_ptr<Ending> clockEnding;  // the link stayed down while the clock moved

  std::mutex progressMutex;
  std::vector<std::string> statusLines;
  size_t drawn = 0;  // status lines on the terminal below the last step line

  void event(const std::string& channel, double testTime, const std::string& text) {
    std::string line = isoTime(startUnix + testTime) + " " + eventText(channel, testTime, text) + "\n";
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.write(line.data(), line.size());
  }

  // An event's line after its time of day: "T s [CHn ]text".
  std::string eventText(const std::string& channel, double testTime, const std::string& text) const {
    return number(std::round(testTime * 1000) / 1000) + " s " +
           (several && !channel.empty() ? channel + " " : "") + text;
  }

  long eventsSize() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events.size();
  }

  // Why the event log failed, or "".
  std::string eventsFailure() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events.isOpen() && !events.ok() ? events.failure() : "";
  }

  // Moves the clock if every running channel waits; call with clockMutex held and io free. The step is
  // sent as a difference, so a lost link is followed by the clock set again from where it stands.
  void moveClock() {
    double next = INFINITY;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (!running[i]) continue;
      if (std::isnan(wanted[i])) return;
      next = std::min(next, wanted[i]);
    }
    if (!std::isfinite(next) || next <= now || clockEnding != nullptr) return;
    {
      std::lock_guard<std::mutex> lock(io);
      double from = emulatorTime;
      emulatorTime = next;
      std::string line = "EMUL:STEP " + number(next - from) + "\n";
      ViStatus s = vi != 0 ? mrvKT5810_WriteInstrData(vi, line.c_str()) : kConnectionLost;
      if (retried(s)) {
        try {
          reconnect("", now, failure(vi, s, "mrvKT5810_WriteInstrData"), s);
        } catch (const Ending& e) {
          clockEnding = std::make_unique<Ending>(e);
        }
      } else if (s < 0) {
        clockFailure = "mrvKT5810_WriteInstrData failed: " + hexStatus(s);
      }
    }
    now = next;
    clockMoved.notify_all();
  }

  // The link to the instrument is lost, or the instrument stopped answering: the session is opened again,
  // without a reset, after waits that double from 0.1 s up to 5 s, until the window the options allow (60 s
  // by default) has passed, the last attempt at its end; an emulator's clock is then set to where the run
  // had moved it. The instrument ran on meanwhile. When the link stays down the run ends as interrupted,
  // and resume continues it later. A stop request ends the waits at once. Call with io held.
  void reconnect(const std::string& channel, double testTime, const std::string& what, ViStatus cause) {
    if (!linkGone.empty()) throw Ending{KT5810RUN_INTERRUPTED, linkGone, true};
    double within = options.reconnectWithin > 0 ? options.reconnectWithin : 60;
    event(channel, testTime,
          std::string(cause == kTimeout ? "no answer: " : "link lost: ") + explained(what, cause) +
              "; opening the session again until it answers, for up to " + number(within) + " s");
    if (vi != 0) mrvKT5810_close(vi);
    vi = 0;
    auto lost = std::chrono::steady_clock::now();
    auto deadline = lost + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(within));
    double delay = 0.1;
    std::string last;
    for (int attempt = 1;; ++attempt) {
      if (stopRequested()) throw Ending{KT5810RUN_INTERRUPTED, "interrupted while the link was down"};
      ViSession session = 0;
      ViStatus s = mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, setup.c_str(), &session);
      if (s >= 0) {
        s = setClock(session);
        if (s >= 0) {
          vi = session;
          event(channel, testTime,
                "link back: opened " + resource + " again without a reset (attempt " +
                    std::to_string(attempt) + ")");
          return;
        }
        last = failure(session, s, "setting the emulator's clock");
        mrvKT5810_close(session);
      } else {
        last = cannotOpen(resource, s);
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        double down = std::chrono::duration<double>(now - lost).count();
        std::string spent = number(std::round(down * 10) / 10);
        event(channel, testTime,
              "gave up: the instrument could not be reached again within " + number(within) + " s (" +
                  std::to_string(attempt) + " attempts in " + spent + " s); the last one: " + last);
        linkGone = "the link stayed down for " + spent + " s (" + std::to_string(attempt) +
                   " attempts): kt5810 resume continues the run";
        throw Ending{KT5810RUN_INTERRUPTED, linkGone, true};
      }
      auto wake = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(delay));
      if (!sleepUntil(std::min(wake, deadline)))
        throw Ending{KT5810RUN_INTERRUPTED, "interrupted while the link was down"};
      delay = std::min(delay * 2, 5.0);
    }
  }

  // An emulator's clock, behind where the run moved it (a step lost with the link), moved there.
  ViStatus setClock(ViSession session) {
    if (options.target != KT5810RUN_TARGET_EMULATE) return VI_SUCCESS;
    double at = 0;
    ViStatus s = emulatorClock(session, at);
    if (s >= 0 && emulatorTime - at > 1e-5)
      s = mrvKT5810_WriteInstrData(session, ("EMUL:STEP " + exact(emulatorTime - at) + "\n").c_str());
    return s;
  }

  // Waits for the emulated clock to reach target; returns the time it reached. A stop request ends the
  // wait as interrupted, with the reason given.
  double waitClock(size_t slot, double target, const std::string& stopped) {
    std::unique_lock<std::mutex> lock(clockMutex);
    wanted[slot] = target;
    moveClock();
    while (!(now >= target - 1e-9 || !clockFailure.empty() || clockEnding != nullptr)) {
      if (stopRequested()) {
        wanted[slot] = std::nan("");
        throw Ending{KT5810RUN_INTERRUPTED, stopped};
      }
      clockMoved.wait_for(lock, std::chrono::milliseconds(50));
    }
    wanted[slot] = std::nan("");
    if (clockEnding != nullptr) throw *clockEnding;
    if (!clockFailure.empty()) throw DriverFailure{clockFailure};
    return now;
  }

  void leaveClock(size_t slot) {
    std::lock_guard<std::mutex> lock(clockMutex);
    running[slot] = false;
    moveClock();
  }

  // A step change: its own line, above the status lines.
  void announce(const std::string& channel, const std::string& text) {
    if (options.progress == KT5810RUN_PROGRESS_NONE) return;
    std::lock_guard<std::mutex> lock(progressMutex);
    eraseStatus();
    std::printf("%s%s\n", several ? (channel + " ").c_str() : "", text.c_str());
    drawStatus();
  }

  // A channel's status: refreshed in place on a terminal (one line per channel), a line of its own else.
  void status(size_t slot, const std::string& channel, const std::string& text) {
    std::lock_guard<std::mutex> lock(progressMutex);
    if (options.progress == KT5810RUN_PROGRESS_LINES) {
      std::printf("%s%s\n", several ? (channel + " ").c_str() : "", text.c_str());
      std::fflush(stdout);
      return;
    }
    statusLines[slot] = (several ? channel + " " : "") + text;
    eraseStatus();
    drawStatus();
  }

  void eraseStatus() {
    if (options.progress == KT5810RUN_PROGRESS_TERMINAL && drawn > 0) std::printf("\033[%zuF\033[J", drawn);
    drawn = 0;
  }

  void drawStatus() {
    if (options.progress == KT5810RUN_PROGRESS_TERMINAL) {
      for (const std::string& line : statusLines)
        if (!line.empty()) std::printf("%s\n", line.c_str()), ++drawn;
    }
    std::fflush(stdout);
  }
};

// One channel of a run: its profile, its files, its steps. It talks to the instrument only while it
// holds the shared session's lock, which it gives up while it waits for its next sample.
class Run {
 public:
  Run(const Profile& p, int channel, size_t slot, Shared& shared)
      : profile_(p), options_(shared.options), shared_(shared), slot_(slot) {
    channelNumber_ = channel >= 1 && channel <= 3 ? channel : 1;
    channel_ = "CH" + std::to_string(channelNumber_);
    simulator_ = p.simulator.present;
    outDir_ = shared.outDir;
    profileDigest_ = digestOf(p.text);
  }

  const Profile& profile() const { return profile_; }
  int channelNumber() const { return channelNumber_; }

  // The emulated pack's state of charge to start from, in %: the profile's, or on a new emulator the
  // profile's moved by the net charge the table holds so far.
  double packSoc() const {
    const Cell& c = profile_.cell;
    if (!shared_.newEmulator) return c.soc;
    double net = chargeBase_ - dischargeBase_ + stepCapacity_;
    return std::min(100.0, std::max(0.0, c.soc + 100 * net / (c.capacity > 0 ? c.capacity : 5)));
  }

  // The journal as the channel stands; logRow completes it with the row.
  Journal journal(bool ended) const {
    Journal j;
    j.channels = shared_.channels;
    j.target = options_.target;
    j.resource = shared_.resource;
    j.profilePath = profile_.path;
    j.emulatorPid = shared_.emulator.pid();
    j.startUnix = shared_.startUnix;
    j.ended = ended;
    j.stepIndex = index_;
    j.stepCount = stepCount_;
    j.cycleCount = cycleCount_;
    j.repeats = repeatsDone_;
    j.chargeBase = chargeBase_;
    j.dischargeBase = dischargeBase_;
    j.chargeEnergyBase = chargeEnergyBase_;
    j.dischargeEnergyBase = dischargeEnergyBase_;
    j.stepCapacity = stepCapacity_;
    j.stepEnergy = stepEnergy_;
    j.stepStart = st_.stepStart;
    j.lastRowTime = st_.lastRowTime;
    j.testTime = testTime_;
    j.startCapacity = st_.startCapacity;
    j.untilStartV = st_.untilStartV;
    j.capacityOffset = st_.capacityOffset;
    j.energyOffset = st_.energyOffset;
    j.reason = st_.reason;
    j.instrumentEnded = st_.instrumentEnded;
    j.simulatorConfigured = simulatorConfigured_;
    j.batteryOn = batteryOn_;
    j.limitStatus = st_.limit.status;
    j.limitReason = st_.limit.reason;
    j.offset = rowOffset_;
    j.rows = bdf_.rows();
    j.row = lastRowText_;
    j.eventsOffset = shared_.eventsSize();
    j.profileDigest = profileDigest_;
    return j;
  }

  // Takes up a killed run where its journal left it: the table cut to before the journal's row and that
  // row written again, the cycle summaries rebuilt from the table, the counters and totals carried on.
  std::string resumeFrom(const Journal& j) {
    journalPath_ = outDir_ + "/" + channel_ + ".journal";
    std::string table = outDir_ + "/" + channel_ + ".bdf.csv";
    rowOffset_ = j.offset;
    // A channel whose link stayed down before its first row starts its test from the beginning.
    if (j.rows == 0) {
      if (!bdf_.openAt(table, j.offset, 0)) return "cannot write " + table;
      if (!cycles_.open(outDir_ + "/" + channel_ + ".cycles.csv"))
        return "cannot write " + outDir_ + "/" + channel_ + ".cycles.csv";
      return "";
    }
    if (!bdf_.openAt(table, j.offset, j.rows - 1) ||
        !bdf_.writeLine((j.row + "\n").c_str(), j.row.size() + 1))
      return bdf_.failure();
    if (!cycles_.open(outDir_ + "/" + channel_ + ".cycles.csv")) return cycles_.failure();
    std::string error;
    if (!readTable(
            table, [&](const Row& r) { cycles_.add(r); }, error))
      return error;
    parseRow(j.row, lastRow_);
    lastRowText_ = j.row;
    last_.voltage = lastRowSample_.voltage = lastRow_.voltage;
    last_.current = lastRowSample_.current = lastRow_.current;
    last_.temperature[0] = lastRow_.temperature[0];
    index_ = static_cast<int>(j.stepIndex);
    stepCount_ = j.stepCount;
    cycleCount_ = j.cycleCount;
    repeatsDone_ = j.repeats;
    repeatsDone_.resize(profile_.steps.size(), 0);
    chargeBase_ = j.chargeBase;
    dischargeBase_ = j.dischargeBase;
    chargeEnergyBase_ = j.chargeEnergyBase;
    dischargeEnergyBase_ = j.dischargeEnergyBase;
    stepCapacity_ = j.stepCapacity;
    stepEnergy_ = j.stepEnergy;
    st_.stepStart = j.stepStart;
    st_.lastRowTime = j.lastRowTime;
    st_.startCapacity = j.startCapacity;
    st_.untilStartV = j.untilStartV;
    st_.capacityOffset = j.capacityOffset;
    st_.energyOffset = j.energyOffset;
    st_.reason = j.reason;
    st_.instrumentEnded = j.instrumentEnded;
    st_.first = false;
    st_.limit = {j.limitStatus, j.limitReason};
    simulatorConfigured_ = j.simulatorConfigured;
    batteryOn_ = j.batteryOn;
    testTime_ = j.testTime;
    gapPending_ = true;
    resuming_ = true;
    // The events this channel logged after the journal's row: the run takes up from that row, so it logs
    // them again, and each is written only when it is not among these.
    std::string log;
    if (j.eventsOffset >= 0 && readRunFile(outDir_ + "/events.log", log, j.eventsOffset).empty()) {
      for (size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1) {
        size_t space = log.find(' ', at);
        if (space < lf) logged_.push_back(log.substr(space + 1, lf - space - 1));
      }
    }
    return "";
  }

  double testTime() const { return testTime_; }
  void setTestTime(double t) { testTime_ = t; }

  std::string openFiles() {
    journalPath_ = outDir_ + "/" + channel_ + ".journal";
    LineFile copy;
    if (!copy.create(outDir_ + "/" + channel_ + ".profile.toml") ||
        !copy.write(profile_.text.data(), profile_.text.size()))
      return copy.failure();
    if (!bdf_.open(outDir_ + "/" + channel_ + ".bdf.csv")) return bdf_.failure();
    rowOffset_ = bdf_.size();
    if (!cycles_.open(outDir_ + "/" + channel_ + ".cycles.csv")) return cycles_.failure();
    return "";
  }

  // Runs the channel's test on the open session (or ends it at once with the session's failure) and
  // writes its files; the status and why it ended.
  Ending execute(const Ending* sessionFailure) {
    Ending ending{KT5810RUN_OK, "completed"};
    std::unique_lock<std::mutex> lock(shared_.io);
    io_ = &lock;
    vi_ = shared_.vi;
    try {
      if (sessionFailure != nullptr) throw *sessionFailure;
      if (resuming_) {
        event("resumed after a gap: the host was away since test time " + number(testTime_) + " s");
        if (shared_.newEmulator) setUp();
      } else {
        setUp();
      }
      ending = runSteps(resuming_);
    } catch (const DriverFailure& f) {
      ending = {KT5810RUN_ERROR, f.what};
    } catch (const Ending& e) {
      ending = e;
      linkDown_ = e.linkDown;
    }
    if (ending.status != KT5810RUN_OK && ending.status != KT5810RUN_ERROR) event(ending.reason);
    if (ending.status == KT5810RUN_ERROR) event("error: " + ending.reason);
    std::string offFailure = outputOff();
    if (!offFailure.empty()) {
      event("error: " + offFailure);
      if (ending.status == KT5810RUN_OK) ending = {KT5810RUN_ERROR, offFailure};
    }
    lock.unlock();
    io_ = nullptr;
    if (options_.target == KT5810RUN_TARGET_EMULATE) shared_.leaveClock(slot_);
    event("test end: " + ending.reason);
    if (options_.progress == KT5810RUN_PROGRESS_TERMINAL)
      shared_.status(slot_, channel_, "test end: " + ending.reason);
    bdf_.close();
    cycles_.close();
    std::string summaries = cycles_.ok() ? "" : cycles_.failure();
    cycles_.finish();
    if (summaries.empty())
      summaries = writePlots(outDir_, channel_, channel_ + ": " + profile_.name, cycles_.cycles());
    if (!summaries.empty()) {
      event("error: " + summaries);
      if (ending.status == KT5810RUN_OK) ending = {KT5810RUN_ERROR, summaries};
    }
    // The first failure is the reason: a test a full disk ended says so, not that its metadata failed too.
    if (!writeMetadata(ending) && ending.status == KT5810RUN_OK)
      ending = {KT5810RUN_ERROR, "cannot write " + outDir_ + "/" + channel_ + ".bdf.metadata.json"};
    // A run whose link stayed down keeps its journal open for resume. On a full disk the new journal
    // cannot be made beside the old one: the old one's blocks take it, so that resume knows it ended.
    std::string last = formatJournal(journal(!linkDown_));
    if (!replaceFile(journalPath_, last) && !overwriteInPlace(journalPath_, last))
      ending = {KT5810RUN_ERROR, "cannot write " + journalPath_};
    return ending;
  }

 private:
  // ---- Files ------------------------------------------------------------------------------------------
  void event(const std::string& text) {
    if (!logged_.empty()) {
      auto seen = std::find(logged_.begin(), logged_.end(), shared_.eventText(channel_, testTime_, text));
      if (seen != logged_.end()) {
        logged_.erase(seen);
        return;
      }
    }
    shared_.event(channel_, testTime_, text);
  }

  double unixNow() const { return shared_.startUnix + testTime_; }

  bool writeMetadata(const Ending& ending) {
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
      << "  \"channel\": " << jsonString(channel_) << ",\n"
      << "  \"target\": "
      << jsonString(target[options_.target >= 0 && options_.target <= 2 ? options_.target : 0]) << ",\n"
      << "  \"resource\": " << jsonString(shared_.resource) << ",\n"
      << "  \"instrument\": {\"identity\": " << jsonString(shared_.identity)
      << ", \"firmware\": " << jsonString(shared_.firmware) << "},\n"
      << "  \"versions\": {\"runner\": " << jsonString(KT5810RUN_VERSION_STRING)
      << ", \"driver\": " << jsonString(shared_.driverRevision)
      << ", \"engine\": " << jsonString(shared_.engineRevision)
      << ", \"visa_library\": " << jsonString(visaLibrary()) << "},\n"
      << "  \"start_time\": " << jsonString(isoTime(shared_.startUnix)) << ",\n"
      << "  \"end_time\": " << jsonString(isoTime(unixNow())) << ",\n"
      << "  \"rows\": " << bdf_.rows() << ",\n"
      << "  \"end_status\": " << ending.status << ",\n"
      << "  \"end_reason\": " << jsonString(ending.reason) << "\n}\n";
    return replaceFile(outDir_ + "/" + channel_ + ".bdf.metadata.json", o.str());
  }

  // The driver loads the VISA library that VISA_LIBRARY names, else finds one by its search order ("").
  static std::string visaLibrary() {
    const char* env = std::getenv("VISA_LIBRARY");
    return env != nullptr ? env : "";
  }

  // ---- The instrument ---------------------------------------------------------------------------------
  void call(ViStatus s, const char* what) {
    if (s >= 0) return;
    // No session: another channel's link stayed down, or the session could not be opened again.
    if (vi_ == 0) throw DriverFailure{std::string(what) + " failed: no session", kConnectionLost};
    throw DriverFailure{failure(vi_, s, what), s};
  }

  void passThrough(const std::string& line) {
    call(mrvKT5810_WriteInstrData(vi_, line.c_str()), "mrvKT5810_WriteInstrData");
  }

  // The channel's part of the start: the emulated pack's charge, the protections, the timer.
  void setUp() {
    linked([&] {
      if (options_.target == KT5810RUN_TARGET_EMULATE && !simulator_)
        passThrough("CHAN " + std::to_string(channelNumber_) + ";:EMUL:PACK:SOC " + number(packSoc()) + "\n");
      armProtections();
      call(mrvKT5810_ResetTimer(vi_, channel_.c_str()), "mrvKT5810_ResetTimer");
      call(mrvKT5810_SetTimerState(vi_, channel_.c_str(), VI_TRUE), "mrvKT5810_SetTimerState");
    });
    event(simulator_ ? "armed the battery protections" : "armed the protections");
  }

  void armProtections() {
    const Limits& l = profile_.limits;
    const char* ch = channel_.c_str();
    if (simulator_) {
      if (l.voltageMax || l.voltageMin)
        call(mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi_, ch, l.voltageMax.value_or(0),
                                                              l.voltageMin.value_or(0)),
             "mrvKT5810_ConfigureBatteryVoltageProtectionLimit");
      if (l.currentMax)
        call(mrvKT5810_ConfigureBatteryOverCurrentProtection(vi_, ch, *l.currentMax),
             "mrvKT5810_ConfigureBatteryOverCurrentProtection");
      return;
    }
    if (l.voltageMax)
      call(mrvKT5810_ConfigureOverVoltageProtection(vi_, ch, VI_TRUE, *l.voltageMax),
           "mrvKT5810_ConfigureOverVoltageProtection");
    if (l.voltageMin)
      call(mrvKT5810_ConfigureUnderVoltageProtection(vi_, ch, VI_TRUE, *l.voltageMin),
           "mrvKT5810_ConfigureUnderVoltageProtection");
    if (l.currentMax)
      call(mrvKT5810_ConfigureOverCurrentProtection(vi_, ch, *l.currentMax),
           "mrvKT5810_ConfigureOverCurrentProtection");
    if (l.capacityMax)
      call(mrvKT5810_ConfigureOverCapacityProtection(vi_, ch, *l.capacityMax),
           "mrvKT5810_ConfigureOverCapacityProtection");
  }

  // Switches the channel's output off, once more after a lost link (off twice is off).
  std::string outputOff() {
    if (vi_ == 0 && linkDown_)
      event(
          "the output stays as it is: the link is down, and the instrument runs on to its own cutoffs and "
          "protections");
    for (bool again = false; vi_ != 0; again = true) {
      ViStatus s =
          simulator_
              ? mrvKT5810_SetBatteryOutputState(vi_, channel_.c_str(), MRVKT5810_VAL_BATT_OUTPUT_STATE_OFF)
              : mrvKT5810_SetOutputState(vi_, channel_.c_str(), MRVKT5810_VAL_OUTPUT_STATE_OFF);
      if (s >= 0) {
        event("output off");
        return "";
      }
      std::string what = failure(vi_, s, "switching the output off");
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

  // The source type of a step and its settings: the level, then the condition, whose two values are the
  // voltage bound and the cutoff voltage for CC and CP, the current limit and the cutoff current for CV.
  struct SourceCalls {
    ViInt32 type;
    ViStatus(_VI_FUNC* level)(ViSession, ViConstString, ViReal64);
    const char* levelName;
    ViStatus(_VI_FUNC* condition)(ViSession, ViConstString, ViReal64, ViReal64);
    const char* conditionName;
  };
#define KT_SOURCE(type, level, condition)                                  \
  SourceCalls {                                                            \
    MRVKT5810_VAL_SOURCE_TYPE_##type, level, #level, condition, #condition \
  }
  static const SourceCalls& sourceCalls(const Step& step, bool afterDischarge) {
    static const SourceCalls kCalls[] = {
        KT_SOURCE(CCC, mrvKT5810_ConfigureCCChargeCurrentLevel, mrvKT5810_ConfigureCCChargeVoltageCondition),
        KT_SOURCE(CPC, mrvKT5810_ConfigureCPChargePowerLevel, mrvKT5810_ConfigureCPChargeVoltageCondition),
        KT_SOURCE(CCD, mrvKT5810_ConfigureCCDischargeCurrentLevel,
                  mrvKT5810_ConfigureCCDischargeVoltageCondition),
        KT_SOURCE(CPD, mrvKT5810_ConfigureCPDischargePowerLevel,
                  mrvKT5810_ConfigureCPDischargeVoltageCondition),
        KT_SOURCE(CVC, mrvKT5810_ConfigureCVChargeVoltageLevel, mrvKT5810_ConfigureCVChargeCurrentCondition),
        KT_SOURCE(CVD, mrvKT5810_ConfigureCVDischargeVoltageLevel,
                  mrvKT5810_ConfigureCVDischargeCurrentCondition),
    };
    bool power = step.setPoint == SetPoint::Power;
    switch (step.kind) {
      case StepKind::Charge:
        return kCalls[power ? 1 : 0];
      case StepKind::Discharge:
        return kCalls[power ? 3 : 2];
      default:
        return kCalls[afterDischarge ? 5 : 4];
    }
  }
#undef KT_SOURCE

  // elapsed: the part of the step already run (a step started again), taken off its cutoff time.
  void configure(const Step& step, bool afterDischarge, double elapsed) {
    const char* ch = channel_.c_str();
    const Limits& l = profile_.limits;
    if (step.kind == StepKind::Rest) {
      call(mrvKT5810_ConfigureSourceType(vi_, ch, MRVKT5810_VAL_SOURCE_TYPE_REST),
           "mrvKT5810_ConfigureSourceType");
    } else {
      const SourceCalls& calls = sourceCalls(step, afterDischarge);
      double first = 0, second = 0;
      if (step.kind == StepKind::Hold) {
        first = l.currentMax.value_or(0);  // 0: the instrument's own limit
        second = step.until == UntilKind::Current ? step.untilValue : 0;
      } else {
        // Without a voltage end a charge is still bounded by the test's upper limit. A discharge is not: the
        // instrument takes no lower bound without a cutoff voltage at or above it, and the under-voltage
        // protection guards that side.
        second = step.until == UntilKind::Voltage ? step.untilValue : 0;
        first = second > 0 || step.kind != StepKind::Charge ? second : l.voltageMax.value_or(0);
      }
      call(mrvKT5810_ConfigureSourceType(vi_, ch, calls.type), "mrvKT5810_ConfigureSourceType");
      call(calls.level(vi_, ch, step.level), calls.levelName);
      call(calls.condition(vi_, ch, first, second), calls.conditionName);
    }
    // The instrument's timer holds up to 65535 s; a longer step is timed here.
    double left = step.duration - elapsed;
    double cutoff = step.duration > 0 && left > 0 && left <= 65535 ? left : 0;
    call(mrvKT5810_ConfigureCutoffTime(vi_, ch, cutoff), "mrvKT5810_ConfigureCutoffTime");
  }

  void configureSimulator() {
    const Simulator& s = profile_.simulator;
    const char* ch = channel_.c_str();
    call(mrvKT5810_ConfigureBatteryTotalCapacity(vi_, ch, s.capacity),
         "mrvKT5810_ConfigureBatteryTotalCapacity");
    call(mrvKT5810_ConfigureBatteryInitialCapacityMode(vi_, ch, s.soc),
         "mrvKT5810_ConfigureBatteryInitialCapacityMode");
    call(mrvKT5810_ConfigureBatteryInternalResistance(vi_, ch, s.resistance),
         "mrvKT5810_ConfigureBatteryInternalResistance");
    if (s.fullVoltage > 0 && s.emptyVoltage > 0)
      call(mrvKT5810_ConfigureBatteryChargeStateVoltage(vi_, ch, s.fullVoltage, s.emptyVoltage),
           "mrvKT5810_ConfigureBatteryChargeStateVoltage");
    if (!s.curveSoc.empty()) {
      auto n = static_cast<ViInt32>(s.curveSoc.size());
      call(mrvKT5810_UploadBatteryVoltageCurve(vi_, ch, n, s.curveVoltage.data()),
           "mrvKT5810_UploadBatteryVoltageCurve");
      call(mrvKT5810_UploadBatteryCapacityCurve(vi_, ch, n, s.curveSoc.data()),
           "mrvKT5810_UploadBatteryCapacityCurve");
    }
    simulatorConfigured_ = true;
  }

  Sample measure() {
    const char* ch = channel_.c_str();
    Sample m;
    call(mrvKT5810_InitiateMeasurement(vi_, ch), "mrvKT5810_InitiateMeasurement");
    call(mrvKT5810_FetchOperationStatus(vi_, ch, &m.status), "mrvKT5810_FetchOperationStatus");
    call(mrvKT5810_FetchOperationMode(vi_, ch, &m.mode), "mrvKT5810_FetchOperationMode");
    call(mrvKT5810_FetchTime(vi_, ch, &m.time), "mrvKT5810_FetchTime");
    call(mrvKT5810_FetchTemperatureArray(vi_, ch, m.temperature), "mrvKT5810_FetchTemperatureArray");
    double* targets[] = {&m.voltage, &m.current, &m.power, &m.capacity, &m.work, &m.resistance};
    for (ViInt32 t = 0; t < 6; ++t)
      call(mrvKT5810_FetchMeasurement(vi_, ch, t, targets[t]), "mrvKT5810_FetchMeasurement");
    call(mrvKT5810_FetchAlarmStatus(vi_, ch, &m.alarm), "mrvKT5810_FetchAlarmStatus");
    return m;
  }

  // On leaving a scope, the channel's session is the shared one again, whichever the scope left.
  struct SessionRefresh {
    ViSession& vi;
    Shared& shared;
    ~SessionRefresh() { vi = shared.vi; }
  };

  // The link was lost during a call: the session is opened again (or the run ends as interrupted), the
  // next row is marked as the first after a gap and a live run's time is the clock's again.
  void relink(const std::string& what, ViStatus cause) {
    SessionRefresh refresh{vi_, shared_};  // the session is closed even when it does not open again
    shared_.reconnect(channel_, testTime_, what, cause);
    gapPending_ = true;
    if (options_.target == KT5810RUN_TARGET_LIVE)
      testTime_ =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - shared_.steadyStart).count();
  }

  // Runs work, the calls of one setting of the channel, again from its start whenever the link is lost
  // on the way: each call sets a value, so the ones that went through before are set once more to the
  // same value.
  template <class Work>
  void linked(Work&& work) {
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

  // Whether the channel's output runs a step (or the battery simulator): read back after a lost link
  // whose switch-on may or may not have reached the instrument, since switching on starts a step anew.
  bool outputRunning() {
    return measure().status == 1;
  }

  // Lets one sample period pass: real time on a live instrument, the emulator's clock when emulating. The
  // other channels have the session meanwhile.
  void advance(double period, const std::string& stopped) {
    io_->unlock();
    struct Relock {
      std::unique_lock<std::mutex>* lock;
      ~Relock() { lock->lock(); }
    } relock{io_};
    SessionRefresh refresh{vi_, shared_};  // another channel may have opened the session again meanwhile
    if (options_.target == KT5810RUN_TARGET_LIVE) {
      auto next = shared_.steadyStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(testTime_ + period));
      while (std::chrono::steady_clock::now() < next && !stopRequested())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
      testTime_ =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - shared_.steadyStart).count();
      return;
    }
    if (options_.target == KT5810RUN_TARGET_EMULATE) {
      testTime_ = shared_.waitClock(slot_, testTime_ + period, stopped);
      return;
    }
    testTime_ += period;
  }

  // ---- Steps ------------------------------------------------------------------------------------------
  // Hands a step to the channel: its settings, then the output on. A link lost on the way sets them
  // again; the output is switched on again only when the instrument does not already run it.
  void start(const Step& step, bool afterDischarge, double elapsed) {
    const char* ch = channel_.c_str();
    bool switched = false;
    linked([&] {
      if (switched && outputRunning()) {
        batteryOn_ = batteryOn_ || step.kind == StepKind::Simulate;
        return;
      }
      if (step.kind != StepKind::Simulate) {
        configure(step, afterDischarge, elapsed);
        switched = true;
        call(mrvKT5810_SetOutputState(vi_, ch, MRVKT5810_VAL_OUTPUT_STATE_ON), "mrvKT5810_SetOutputState");
        return;
      }
      if (!simulatorConfigured_) configureSimulator();
      if (!batteryOn_) {
        switched = true;
        call(mrvKT5810_SetBatteryOutputState(vi_, ch, MRVKT5810_VAL_BATT_OUTPUT_STATE_ON),
             "mrvKT5810_SetBatteryOutputState");
        batteryOn_ = true;
      }
    });
    if (step.kind == StepKind::Simulate && options_.target == KT5810RUN_TARGET_EMULATE)
      linked([&] {
        passThrough("CHAN " + std::to_string(channelNumber_) + ";:EMUL:LOAD " +
                    number(profile_.simulator.load) + "\n");
      });
  }

  void switchOff() {
    linked([&] {
      call(mrvKT5810_SetOutputState(vi_, channel_.c_str(), MRVKT5810_VAL_OUTPUT_STATE_OFF),
           "mrvKT5810_SetOutputState");
    });
  }

  Ending runSteps(bool resuming) {
    if (!resuming) repeatsDone_.assign(profile_.steps.size(), 0);
    std::vector<bool> afterDischarge(profile_.steps.size(), false);
    bool discharge = false;
    for (size_t i = 0; i < profile_.steps.size(); ++i) {
      afterDischarge[i] = discharge;
      if (profile_.steps[i].kind == StepKind::Charge) discharge = false;
      if (profile_.steps[i].kind == StepKind::Discharge) discharge = true;
    }
    int& index = index_;
    long guard = 0;
    while (index >= 0 && index < static_cast<int>(profile_.steps.size())) {
      const Step& step = profile_.steps[static_cast<size_t>(index)];
      if (++guard > 10000000) throw Ending{KT5810RUN_ERROR, "the profile loops without end"};
      if (step.kind == StepKind::Repeat) {
        long& done = repeatsDone_[static_cast<size_t>(index)];
        if (done < step.times) {
          ++done;
          cycles_.close();
          ++cycleCount_;
          event("repeat " + step.repeatTag + " (" + std::to_string(done) + " of " +
                std::to_string(step.times) + "): cycle " + std::to_string(cycleCount_));
          index = step.repeatTarget;
        } else {
          done = 0;
          ++index;
        }
        continue;
      }
      runStep(step, index, afterDischarge[static_cast<size_t>(index)], resuming);
      resuming = false;
      index = nextAfter(step, index);
    }
    return {KT5810RUN_OK, "completed"};
  }

  int nextAfter(const Step& step, int index) {
    for (const Then& t : step.then) {
      double v = 0;
      switch (t.quantity) {
        case Quantity::Voltage:
          v = last_.voltage;
          break;
        case Quantity::Current:
          v = last_.current;
          break;
        case Quantity::Temperature:
          v = last_.temperature[0];
          break;
        case Quantity::StepTime:
          v = lastRow_.stepTime;
          break;
        case Quantity::StepCapacity:
          v = std::fabs(lastRow_.stepCapacity);
          break;
        case Quantity::StepEnergy:
          v = std::fabs(lastRow_.stepEnergy);
          break;
        case Quantity::CycleCount:
          v = static_cast<double>(cycleCount_);
          break;
      }
      bool holds = false;
      switch (t.compare) {
        case Compare::Less:
          holds = v < t.value;
          break;
        case Compare::LessEqual:
          holds = v <= t.value;
          break;
        case Compare::Greater:
          holds = v > t.value;
          break;
        case Compare::GreaterEqual:
          holds = v >= t.value;
          break;
      }
      if (holds) {
        event("step " + std::to_string(index + 1) + ": then goto " + t.target + " (" + number(v) + ")");
        return t.targetIndex < 0 ? -1 : t.targetIndex;
      }
    }
    return index + 1;
  }

  // Direction of the current a step moves: +1 into the pack, -1 out of it, 0 none.
  static int directionOf(const Step& step, bool afterDischarge) {
    switch (step.kind) {
      case StepKind::Charge:
        return 1;
      case StepKind::Discharge:
        return -1;
      case StepKind::Hold:
        return afterDischarge ? -1 : 1;
      default:
        return 0;
    }
  }

  // Runs a step from its start or, resuming, from the journal's last row: a step the row ended ends
  // now, else its samples go on where they stopped (the instrument ran it meanwhile).
  std::string runStep(const Step& step, int index, bool afterDischarge, bool resuming) {
    if (!resuming) ++stepCount_;
    std::string head = "step " + std::to_string(index + 1) + " (" + std::to_string(stepCount_) + ")";
    if (resuming) {
      shared_.announce(channel_, head + " resumed: " + step.text);
      if (st_.limit.status != KT5810RUN_OK) throw st_.limit;
      if (!st_.reason.empty() && !st_.instrumentEnded && step.kind != StepKind::Simulate) switchOff();
      if (st_.reason.empty() && shared_.newEmulator) {
        // The new emulator's counters start from zero: the step's so far are carried in the offsets.
        double elapsed = testTime_ - st_.stepStart;
        event(head + " started again on the new emulator, " + number(elapsed) + " s into it");
        st_.capacityOffset = stepCapacity_;
        st_.energyOffset = stepEnergy_;
        start(step, afterDischarge, elapsed);
      }
    } else {
      event(head + " start: " + step.text);
      shared_.announce(channel_, head + ": " + step.text);
      st_ = StepState{};
      st_.stepStart = testTime_;
      start(step, afterDischarge, 0);
    }
    int direction = directionOf(step, afterDischarge);
    double period = std::min(step.record.every, 1.0);
    while (st_.reason.empty()) {
      std::string stopped = "interrupted during step " + std::to_string(index + 1);
      if (stopRequested()) throw Ending{KT5810RUN_INTERRUPTED, stopped};
      advance(period, stopped);
      // A sample the link broke is taken again once it is back: where the channel is then.
      Sample m;
      linked([&] { m = measure(); });
      double stepTime = testTime_ - st_.stepStart;
      double cap = 0, energy = 0;
      if (step.kind == StepKind::Simulate) {
        // In battery-simulator mode the capacity field is the charge left: the step moved its change.
        if (std::isnan(st_.startCapacity))
          st_.startCapacity = st_.first ? m.capacity - m.current * period / 3600 : m.capacity;
        cap = m.capacity - st_.startCapacity;
        energy = std::copysign(std::fabs(m.work), cap);
      } else {
        cap = direction * std::fabs(m.capacity) + st_.capacityOffset;
        energy = direction * std::fabs(m.work) + st_.energyOffset;
      }
      // Ends, first the test's, then the step's.
      Ending limit = checkLimits(m);
      st_.limit = limit;
      st_.instrumentEnded = false;
      if (limit.status == KT5810RUN_OK && step.kind != StepKind::Simulate &&
          options_.target != KT5810RUN_TARGET_SIMULATE) {
        switch (m.status) {
          case 3:
            st_.reason = "cutoff voltage";
            st_.instrumentEnded = true;
            break;
          case 4:
            st_.reason = "cutoff current";
            st_.instrumentEnded = true;
            break;
          case 5:
            st_.reason = "cutoff time";
            st_.instrumentEnded = true;
            break;
          case 0:
            throw Ending{KT5810RUN_ERROR, "the output stopped during step " + std::to_string(index + 1)};
          default:
            break;
        }
      }
      if (st_.reason.empty() && limit.status == KT5810RUN_OK) {
        if (step.duration > 0 && stepTime >= step.duration - 1e-9) st_.reason = "duration";
        if (step.until == UntilKind::Current && std::fabs(m.current) <= step.untilValue &&
            (step.kind == StepKind::Charge || step.kind == StepKind::Discharge) && !st_.first)
          st_.reason = "current end";
        if (step.until == UntilKind::Voltage && (step.kind == StepKind::Rest)) {
          if (std::isnan(st_.untilStartV)) st_.untilStartV = m.voltage;
          if ((st_.untilStartV < step.untilValue) ? m.voltage >= step.untilValue
                                                  : m.voltage <= step.untilValue)
            st_.reason = "voltage end";
        }
        if (step.until == UntilKind::StateOfCharge && profile_.simulator.capacity > 0) {
          double soc = 100 * m.capacity / profile_.simulator.capacity;
          bool falling = profile_.simulator.soc > step.untilValue;
          if (falling ? soc <= step.untilValue : soc >= step.untilValue) st_.reason = "state of charge end";
        }
        if (options_.target == KT5810RUN_TARGET_SIMULATE && step.duration == 0) st_.reason = "simulated end";
      }
      bool changed = std::fabs(m.voltage - lastRowSample_.voltage) >= step.record.voltageChange &&
                     step.record.voltageChange > 0;
      changed = changed || (step.record.currentChange > 0 &&
                            std::fabs(m.current - lastRowSample_.current) >= step.record.currentChange);
      last_ = m;
      if (st_.first || !st_.reason.empty() || limit.status != KT5810RUN_OK || changed ||
          testTime_ - st_.lastRowTime >= step.record.every - 1e-9) {
        logRow(m, cap, energy, index, st_.stepStart);
        st_.lastRowTime = testTime_;
      }
      stepCapacity_ = cap;
      stepEnergy_ = energy;
      progress(index, stepTime, m, cap);
      if (limit.status != KT5810RUN_OK) throw limit;
      st_.first = false;
      if (!st_.reason.empty() && !st_.instrumentEnded && step.kind != StepKind::Simulate) switchOff();
    }
    // The step's totals join the test's.
    if (stepCapacity_ > 0) chargeBase_ += stepCapacity_;
    if (stepCapacity_ < 0) dischargeBase_ -= stepCapacity_;
    if (stepEnergy_ > 0) chargeEnergyBase_ += stepEnergy_;
    if (stepEnergy_ < 0) dischargeEnergyBase_ -= stepEnergy_;
    stepCapacity_ = stepEnergy_ = 0;
    event(head + " end: " + st_.reason);
    return st_.reason;
  }

  Ending checkLimits(const Sample& m) {
    const Limits& l = profile_.limits;
    if ((m.alarm & kTripBits) != 0 || (!simulator_ && m.status == 6))
      return {KT5810RUN_LIMIT, "protection tripped: " + alarmText(m.alarm)};
    if (options_.target == KT5810RUN_TARGET_SIMULATE) return {KT5810RUN_OK, ""};
    if (l.voltageMax && m.voltage > *l.voltageMax)
      return {KT5810RUN_LIMIT,
              "limit: voltage " + number(m.voltage) + " V above voltage_max " + number(*l.voltageMax) + " V"};
    if (l.voltageMin && m.voltage < *l.voltageMin)
      return {KT5810RUN_LIMIT,
              "limit: voltage " + number(m.voltage) + " V below voltage_min " + number(*l.voltageMin) + " V"};
    if (l.currentMax && std::fabs(m.current) > *l.currentMax)
      return {KT5810RUN_LIMIT, "limit: current " + number(m.current) + " A beyond current_max " +
                                   number(*l.currentMax) + " A"};
    if (l.temperatureMax) {
      for (int t = 0; t < 8; ++t)
        if (m.temperature[t] > *l.temperatureMax)
          return {KT5810RUN_LIMIT, "limit: temperature T" + std::to_string(t + 1) + " " +
                                       number(m.temperature[t]) + " degC above temperature_max " +
                                       number(*l.temperatureMax) + " degC"};
    }
    return {KT5810RUN_OK, ""};
  }

  void logRow(const Sample& m, double cap, double energy, int index, double stepStart) {
    Row r;
    r.testTime = testTime_;
    r.unixTime = unixNow();
    r.voltage = m.voltage;
    r.current = m.current;
    r.cycleCount = cycleCount_;
    r.stepCount = stepCount_;
    r.stepIndex = index + 1;
    r.stepTime = testTime_ - stepStart;
    r.stepCapacity = cap;
    r.stepEnergy = energy;
    r.chargingCapacity = chargeBase_ + (cap > 0 ? cap : 0);
    r.dischargingCapacity = dischargeBase_ + (cap < 0 ? -cap : 0);
    r.netCapacity = r.chargingCapacity - r.dischargingCapacity;
    r.chargingEnergy = chargeEnergyBase_ + (energy > 0 ? energy : 0);
    r.dischargingEnergy = dischargeEnergyBase_ + (energy < 0 ? -energy : 0);
    r.power = m.voltage * m.current;
    r.resistance = m.resistance;
    for (int t = 0; t < 8; ++t) r.temperature[t] = m.temperature[t];
    r.operationStatus = m.status;
    r.alarmStatus = m.alarm;
    r.gap = gapPending_ ? 1 : 0;
    gapPending_ = false;
    // The journal first, holding the row: whatever the moment of a crash, a resumed run finds this row in
    // the table or writes it from the journal, once.
    char line[kRowCapacity];
    size_t n = formatRow(r, line);
    Journal j = journal(false);
    j.stepCapacity = cap;
    j.stepEnergy = energy;
    j.lastRowTime = testTime_;
    j.testTime = testTime_;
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
    lastRow_ = r;
    lastRowSample_ = m;
    if (!cycles_.ok()) throw Ending{KT5810RUN_ERROR, cycles_.failure()};
    if (std::string e = shared_.eventsFailure(); !e.empty()) throw Ending{KT5810RUN_ERROR, e};
  }

  void progress(int index, double stepTime, const Sample& m, double cap) {
    if (options_.progress == KT5810RUN_PROGRESS_NONE) return;
    bool terminal = options_.progress == KT5810RUN_PROGRESS_TERMINAL;
    auto now = std::chrono::steady_clock::now();
    // A terminal line is refreshed a few times a second; plain lines come once a minute of test time.
    if (terminal ? now - lastProgress_ < std::chrono::milliseconds(200) : testTime_ - lastProgressTest_ < 60)
      return;
    lastProgress_ = now;
    lastProgressTest_ = testTime_;
    char text[160];
    std::snprintf(text, sizeof text, "step %d  %.0f s  %.3f V  %.3f A  %.4f Ah  %.1f degC", index + 1,
                  stepTime, m.voltage, m.current, cap, m.temperature[0]);
    shared_.status(slot_, channel_, text);
  }

  const Profile& profile_;
  const kt5810run_options& options_;
  Shared& shared_;
  size_t slot_ = 0;
  std::unique_lock<std::mutex>* io_ = nullptr;
  std::string channel_;
  int channelNumber_ = 1;
  bool simulator_ = false, simulatorConfigured_ = false, batteryOn_ = false;
  ViSession vi_ = 0;
  std::string outDir_;
  BdfWriter bdf_;
  CycleTracker cycles_;
  double testTime_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};
  double lastProgressTest_ = -1e300;
  long cycleCount_ = 1, stepCount_ = 0;
  double chargeBase_ = 0, dischargeBase_ = 0, chargeEnergyBase_ = 0, dischargeEnergyBase_ = 0;
  double stepCapacity_ = 0, stepEnergy_ = 0;
  Sample last_, lastRowSample_;
  Row lastRow_;
  // Where the profile is: the step running, the repeats taken, and the running step's own state.
  struct StepState {
    double stepStart = 0, lastRowTime = -1e300, startCapacity = std::nan(""), untilStartV = std::nan("");
    double capacityOffset = 0, energyOffset = 0;  // a step started again: what it had moved before
    std::string reason;
    bool first = true, instrumentEnded = false;
    Ending limit{KT5810RUN_OK, ""};
  };
  StepState st_;
  int index_ = 0;
  std::vector<long> repeatsDone_;
  bool gapPending_ = false;
  std::string journalPath_, lastRowText_;
  long rowOffset_ = 0;         // the table's size before its last row
  std::string profileDigest_;  // of the profile copy, once: the journal holds it at every row
  bool resuming_ = false, linkDown_ = false;
  std::vector<std::string> logged_;  // resuming: events already in the log after the journal's row
};

// The emulator file's section (TOML) for a channel's [cell]: [channelN], or [pack] for channel 0 (all of
// them). The chemistry and format go as written: the emulator models its cells by them and refuses one it
// does not know, with its line; without a chemistry it runs its generic pack.
std::string emulatedPack(const Cell& c, int channel, double soc) {
  auto quoted = [](const std::string& s) {
    std::string q = "\"";
    for (char ch : s) {
      if (ch == '"' || ch == '\\') {
        q += '\\';
        q += ch;
      } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
        q += escape;
      } else {
        q += ch;
      }
    }
    return q + "\"";
  };
  std::string text = channel > 0 ? "[channel" + std::to_string(channel) + "]" : "[pack]";
  text += "\ncells = " + std::to_string(c.series) +
          "\ncapacity_ah = " + number(c.capacity > 0 ? c.capacity : 5) + "\nsoc = " + number(soc) + "\n";
  if (!c.chemistry.empty()) text += "chemistry = " + quoted(c.chemistry) + "\n";
  if (!c.format.empty()) text += "format = " + quoted(c.format) + "\n";
  return text;
}

// The emulator for the run: its packs built from the channels' [cell] tables, or the emulator file that
// a single channel's [cell] pack names.
void startEmulator(Shared& shared, const std::vector<Run*>& runs, double testTime) {
  std::string config, text;
  for (const Run* run : runs) {
    const Cell& c = run->profile().cell;
    std::string channel = "CH" + std::to_string(run->channelNumber());
    if (!c.pack.empty()) {
      if (runs.size() > 1)
        throw DriverFailure{channel + ": an emulator pack file serves a single channel only"};
      const std::string& path = run->profile().path;
      config = c.pack;
      if (config[0] != '/' && path.find('/') != std::string::npos)
        config = path.substr(0, path.rfind('/') + 1) + config;
      continue;
    }
    text += emulatedPack(c, runs.size() > 1 ? run->channelNumber() : 0, run->packSoc());
  }
  if (config.empty()) {
    char name[] = "/tmp/kt5810-pack-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw DriverFailure{"cannot write the emulator's pack file"};
    shared.configFile = name;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) throw DriverFailure{"cannot write the emulator's pack file"};
    config = shared.configFile;
  }
  std::string program = findEmulator(shared.options.emulator);
  std::string started = shared.emulator.start(program, config);
  // The emulator reads its configuration before it listens: the pack file goes at once, so that no run,
  // killed or not, leaves one behind.
  if (!shared.configFile.empty()) ::unlink(shared.configFile.c_str());
  shared.configFile.clear();
  if (!started.empty()) throw DriverFailure{started};
  shared.resource = shared.emulator.resource();
  shared.event("", testTime, "started " + program + " at " + shared.resource);
}

// Opens and resets the instrument once for all channels; its identity and the revisions go into each
// channel's metadata.
// Resuming, the instrument is opened again without a reset: it kept running while the host was away.
void openSession(Shared& shared, const std::vector<Run*>& runs, bool resuming) {
  const kt5810run_options& options = shared.options;
  if (resuming && !shared.newEmulator)
    shared.resource = options.resource != nullptr ? options.resource : "";
  else if (options.target == KT5810RUN_TARGET_EMULATE)
    startEmulator(shared, runs, resuming ? runs.front()->testTime() : 0);
  else if (options.target == KT5810RUN_TARGET_SIMULATE)
    shared.resource = "TCPIP0::127.0.0.1::5025::SOCKET";
  else
    shared.resource = options.resource != nullptr ? options.resource : "";
  std::string& setup = shared.setup;
  setup = "QueryInstrStatus=1";
  if (options.target == KT5810RUN_TARGET_SIMULATE) setup += ", Simulate=1";
  setup += runs.front()->profile().simulator.present ? ", DriverSetup=OutputMode:BATTERY_SIMULATOR"
                                                     : ", DriverSetup=OutputMode:CHARGE_DISCHARGE";
  ViSession vi = 0;
  bool reset = !resuming || shared.newEmulator;
  ViStatus s = mrvKT5810_InitWithOptions(shared.resource.c_str(), VI_TRUE, reset ? VI_TRUE : VI_FALSE,
                                         setup.c_str(), &vi);
  if (s < 0) throw DriverFailure{cannotOpen(shared.resource, s)};
  shared.vi = vi;
  if (shared.newEmulator) {
    // Its clock is taken to the run's time, the outputs off: the packs start from rest there.
    double at = runs.front()->testTime();
    for (const Run* run : runs) at = std::min(at, run->testTime());
    shared.event("", at, "opened " + shared.resource + " and reset the instrument");
    ViStatus w = mrvKT5810_WriteInstrData(vi, ("EMUL:STEP " + exact(at) + "\n").c_str());
    if (w < 0) throw DriverFailure{failure(vi, w, "mrvKT5810_WriteInstrData")};
    shared.now = shared.emulatorTime = at;
  } else if (resuming) {
    shared.event("", runs.front()->testTime(), "opened " + shared.resource + " again, without a reset");
    if (options.target == KT5810RUN_TARGET_EMULATE) {
      // The emulator's clock stood still while the host was away, or had moved one sample on.
      double now = 0;
      ViStatus s = emulatorClock(vi, now);
      if (s < 0) throw DriverFailure{failure(vi, s, "mrvKT5810_WriteInstrData")};
      shared.now = shared.emulatorTime = now;
    }
  } else {
    shared.event("", 0, "opened " + shared.resource + " and reset the instrument");
  }
  ViChar text[256] = "";
  if (mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof text, text) >= 0)
    shared.identity = text;
  ViChar driverRev[256] = "", instrRev[256] = "";
  if (mrvKT5810_revision_query(vi, driverRev, instrRev) >= 0) {
    shared.driverRevision = driverRev;
    shared.firmware = instrRev;
  }
  text[0] = '\0';
  if (mrvKT5810_GetAttributeViString(vi, "", kEngineRevision, sizeof text, text) >= 0)
    shared.engineRevision = text;
}

// The run's folder: named by the options, else runs/<start time>-<test name> (-2, -3, ... when that is
// taken); made with its parents, locked, and refused when it holds a run.
std::string makeFolder(Shared& shared, const std::string& testName) {
  std::string& dir = shared.outDir;
  dir = shared.options.outDir != nullptr ? shared.options.outDir : "";
  std::string name;
  for (char c : testName)
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
  std::string stamp = isoTime(shared.startUnix).substr(0, 19);
  for (char& c : stamp)
    if (c == ':') c = '-';
  if (std::string e = makeRunFolder(dir, "runs/" + stamp + "-" + name, shared.folderLock); !e.empty())
    return e;
  if (!shared.events.create(dir + "/events.log")) return shared.events.failure();
  return "";
}

}  // namespace

void requestStop() {
  stopFlag = 1;
}
void clearStop() {
  stopFlag = 0;
}
bool stopRequested() {
  return stopFlag != 0;
}

bool readWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

namespace {
int runAll(Shared& shared, const std::vector<Run*>& runs, bool resuming, std::string& reason);
}

int runProfiles(const std::vector<ChannelProfile>& channels, const kt5810run_options& options,
                std::string& reason) {
  Shared shared(options);
  shared.several = channels.size() > 1;
  shared.channels = static_cast<int>(channels.size());
  shared.startUnix =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (std::string e = makeFolder(shared, channels.front().profile->name); !e.empty()) {
    reason = e;
    return KT5810RUN_ERROR;
  }
  std::vector<std::unique_ptr<Run>> owned;
  std::vector<Run*> runs;
  for (size_t i = 0; i < channels.size(); ++i) {
    owned.push_back(std::make_unique<Run>(*channels[i].profile, channels[i].channel, i, shared));
    runs.push_back(owned.back().get());
    if (std::string e = runs.back()->openFiles(); !e.empty()) {
      reason = e;
      return KT5810RUN_ERROR;
    }
  }
  return runAll(shared, runs, false, reason);
}

namespace {

// Opens the session and runs every channel (each on a thread of its own when there are several).
int runAll(Shared& shared, const std::vector<Run*>& runs, bool resuming, std::string& reason) {
  std::unique_ptr<Ending> failure;
  try {
    openSession(shared, runs, resuming);
  } catch (const DriverFailure& f) {
    // A resumed run whose instrument cannot be reached yet stays resumable: its journals are left open.
    if (resuming && !shared.newEmulator)
      failure = std::make_unique<Ending>(
          Ending{KT5810RUN_INTERRUPTED,
                 f.what + ": the instrument cannot be reached; kt5810 resume continues the run", true});
    else
      failure = std::make_unique<Ending>(Ending{KT5810RUN_ERROR, f.what});
  }
  // A live run's test time is the wall clock's since the start, across a gap too.
  double elapsed =
      resuming ? std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                     shared.startUnix
               : 0;
  shared.steadyStart =
      std::chrono::steady_clock::now() -
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(elapsed));
  shared.wanted.assign(runs.size(), std::nan(""));
  shared.running.assign(runs.size(), true);
  shared.statusLines.assign(runs.size(), "");
  std::vector<Ending> endings(runs.size(), Ending{KT5810RUN_OK, ""});
  if (runs.size() == 1) {
    endings[0] = runs[0]->execute(failure.get());
  } else {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
      threads.emplace_back([&, i] { endings[i] = runs[i]->execute(failure.get()); });
    for (std::thread& t : threads) t.join();
  }
  if (shared.vi != 0) mrvKT5810_close(shared.vi);
  shared.vi = 0;
  shared.emulator.stop();
  shared.events.close();
  {
    std::lock_guard<std::mutex> lock(shared.progressMutex);
    shared.drawn = 0;
    std::fflush(stdout);
  }
  // The run's status is the first channel's that did not complete, else OK.
  int status = KT5810RUN_OK;
  reason.clear();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (status == KT5810RUN_OK) status = endings[i].status;
    reason +=
        (shared.several ? (i > 0 ? "; CH" : "CH") + std::to_string(runs[i]->channelNumber()) + ": " : "") +
        endings[i].reason;
  }
  reason += " (files in " + shared.outDir + ")";
  return status;
}

}  // namespace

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
  shared.several = first.channels > 1;
  shared.channels = first.channels;
  shared.startUnix = first.startUnix;
  shared.outDir = dir;
  struct stat info {};
  std::string events = dir + "/events.log";
  if (::lstat(events.c_str(), &info) != 0) {
    reason = "cannot write " + events + ": " + errorText(errno);
    return KT5810RUN_ERROR;
  }
  if (!shared.events.openAt(events, static_cast<long>(info.st_size))) {
    reason = shared.events.failure();
    return KT5810RUN_ERROR;
  }
  if (shared.newEmulator)
    shared.event("", first.testTime,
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
  return runAll(shared, runs, true, reason);
}

int runProfile(const Profile& profile, const kt5810run_options& options, std::string& reason) {
  return runProfiles({{&profile, options.channel}}, options, reason);
}

}  // namespace kt5810run
