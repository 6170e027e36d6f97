// The run engine: the run's folder, the emulator and the session, then each channel's test (on a thread of
// its own when there are several), and the run's status from theirs.
#include "engine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "cell_names.h"
#include "channel_run.h"
#include "run_ending.h"
#include "run_folder.h"
#include "run_shared.h"

namespace kt5810run {

std::vector<PackKey> emulatorPack(const Cell& c, double soc) {
  std::vector<PackKey> keys = {{"cells", std::to_string(c.series), false},
                               {"capacity_ah", number(c.capacity > 0 ? c.capacity : 5), false},
                               {"soc", number(soc), false}};
  if (!c.chemistry.empty()) keys.push_back({"chemistry", c.chemistry, true});
  if (!c.format.empty()) keys.push_back({"format", c.format, true});
  return keys;
}

std::string unmodelledChemistry(const Profile& p) {
  const Cell& c = p.cell;
  namespace cells = kt::runtime::cells;
  if (!c.pack.empty() || c.chemistry.empty() || cells::find(cells::kChemistries, c.chemistry) >= 0) return "";
  return p.path + ":" + std::to_string(c.chemistryLine) + ": the emulator models " +
         cells::alternatives(cells::kChemistries) + " cells, not [cell] chemistry " + c.chemistry +
         " (a live run takes any chemistry)";
}

namespace {

// Inherent attributes every IVI driver answers (IVI-3.2).
constexpr ViAttr kEngineRevision = 1050553;

// The emulator's pack file for the channels' [cell] tables: a [section] of "key = value" lines that reads
// alike as INI and as TOML.
std::string packFile(const std::vector<Run*>& runs) {
  std::string text;
  for (const Run* run : runs) {
    text += runs.size() > 1 ? "[channel" + std::to_string(run->channelNumber()) + "]\n" : "[pack]\n";
    // Names the emulator has (checked above and in the profile), so they need no quoting beyond the quotes.
    for (const PackKey& k : emulatorPack(run->profile().cell, run->packSoc()))
      text += std::string(k.key) + " = " + (k.name ? "\"" + k.value + "\"" : k.value) + "\n";
  }
  return text;
}

// The emulator file that a single channel's [cell] pack names, or "" for packs built from [cell]; a
// chemistry the emulator does not model is refused before it starts.
std::string packOfProfiles(const std::vector<Run*>& runs) {
  std::string config;
  for (const Run* run : runs) {
    const Cell& c = run->profile().cell;
    std::string channel = "CH" + std::to_string(run->channelNumber());
    if (std::string e = unmodelledChemistry(run->profile()); !e.empty()) throw DriverFailure{e};
    if (c.pack.empty()) continue;
    if (runs.size() > 1)
      throw DriverFailure{channel + ": an emulator pack file serves a single channel only"};
    const std::string& path = run->profile().path;
    config = c.pack;
    if (config[0] != '/' && path.find('/') != std::string::npos)
      config = path.substr(0, path.rfind('/') + 1) + config;
  }
  return config;
}

// The emulator for the run: its packs built from the channels' [cell] tables, or the emulator file that
// a single channel's [cell] pack names.
void startEmulator(Shared& shared, const std::vector<Run*>& runs, double testTime) {
  std::string config = packOfProfiles(runs);
  if (config.empty()) {
    std::string text = packFile(runs);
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
  shared.link.resource = shared.emulator.resource();
  shared.events.write("", testTime, "started " + program + " at " + shared.link.resource);
}

// Where the emulated clock stands once the session is open: a new emulator's is taken to the run's time
// (the outputs off: the packs start from rest there); a resumed run's own emulator's stood still while the
// host was away, or had moved one sample on.
void placeClock(Shared& shared, const std::vector<Run*>& runs, bool resuming) {
  ViSession vi = shared.link.vi;
  if (shared.newEmulator) {
    double at = runs.front()->testTime();
    for (const Run* run : runs) at = std::min(at, run->testTime());
    shared.events.write("", at, "opened " + shared.link.resource + " and reset the instrument");
    ViStatus w = mrvKT5810_WriteInstrData(vi, ("EMUL:STEP " + exact(at) + "\n").c_str());
    if (w < 0) throw DriverFailure{failure(vi, w, "mrvKT5810_WriteInstrData")};
    shared.clock.setNow(shared.link.emulatorTime = at);
  } else if (resuming) {
    shared.events.write("", runs.front()->testTime(),
                        "opened " + shared.link.resource + " again, without a reset");
    if (shared.options.target != KT5810RUN_TARGET_EMULATE) return;
    double now = 0;
    ViStatus s = emulatorClock(vi, now);
    if (s < 0) throw DriverFailure{failure(vi, s, "mrvKT5810_WriteInstrData")};
    shared.clock.setNow(shared.link.emulatorTime = now);
  } else {
    shared.events.write("", 0, "opened " + shared.link.resource + " and reset the instrument");
  }
}

// The channels whose output is on ("CH1, CH3"), or "?" and the failure of the query.
std::string outputsOn(ViSession vi) {
  std::string on;
  for (const char* channel : {"CH1", "CH2", "CH3"}) {
    ViInt32 state = MRVKT5810_VAL_OUTPUT_STATE_OFF;
    ViStatus s = mrvKT5810_GetAttributeViInt32(vi, channel, MRVKT5810_ATTR_OUTPUT_STATE, &state);
    if (s < 0) return "?" + failure(vi, s, ("reading the output state of " + std::string(channel)).c_str());
    if (state != MRVKT5810_VAL_OUTPUT_STATE_OFF) on += (on.empty() ? "" : ", ") + std::string(channel);
  }
  return on;
}

// Opens and resets the instrument once for all channels. Resuming, the instrument is opened again without
// a reset: it kept running while the host was away.
void openSession(Shared& shared, const std::vector<Run*>& runs, bool resuming) {
  const kt5810run_options& options = shared.options;
  std::string& resource = shared.link.resource;
  if (resuming && !shared.newEmulator)
    resource = options.resource != nullptr ? options.resource : "";
  else if (options.target == KT5810RUN_TARGET_EMULATE)
    startEmulator(shared, runs, resuming ? runs.front()->testTime() : 0);
  else if (options.target == KT5810RUN_TARGET_SIMULATE)
    resource = "TCPIP0::127.0.0.1::5025::SOCKET";
  else
    resource = options.resource != nullptr ? options.resource : "";
  std::string& setup = shared.link.setup;
  setup = "QueryInstrStatus=1";
  if (options.target == KT5810RUN_TARGET_SIMULATE) setup += ", Simulate=1";
  setup += runs.front()->profile().simulator.present ? ", DriverSetup=OutputMode:BATTERY_SIMULATOR"
                                                     : ", DriverSetup=OutputMode:CHARGE_DISCHARGE";
  // One program at a time on an instrument: another kt5810 on another of its channels would reset it.
  if (options.target == KT5810RUN_TARGET_LIVE)
    if (std::string e = lockInstrument(resource, shared.instrumentLock); !e.empty()) throw DriverFailure{e};
  ViSession vi = 0;
  bool reset = !resuming || shared.newEmulator;
  // A live instrument is reset only once no channel has its output on (another host may run a test on it),
  // unless the run is forced.
  bool lookFirst = reset && options.target == KT5810RUN_TARGET_LIVE && options.force == 0;
  ViStatus s = mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, reset && !lookFirst ? VI_TRUE : VI_FALSE,
                                         setup.c_str(), &vi);
  if (s < 0) throw DriverFailure{cannotOpen(resource, s)};
  if (lookFirst) {
    std::string on = outputsOn(vi);
    if (on.empty() && (s = mrvKT5810_reset(vi)) < 0) on = "?" + failure(vi, s, "mrvKT5810_reset");
    if (!on.empty()) {
      mrvKT5810_close(vi);
      throw DriverFailure{on[0] == '?' ? on.substr(1)
                                       : "the instrument " + resource + " has the output of " + on +
                                             " on: it may be running a test; --force resets it all the same"};
    }
  }
  shared.link.vi = vi;
  placeClock(shared, runs, resuming);
  readIdentity(shared, vi);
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
  if (std::string e = makeRunFolder(dir, "runs/" + stamp + "-" + name, shared.folderLock, &shared.madeFolder);
      !e.empty())
    return e;
  if (!shared.events.create(dir + "/events.log")) return shared.events.failureToOpen();
  return "";
}

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The session opened for the channels, or why not: a resumed run whose instrument cannot be reached yet
// stays resumable (its journals are left open).
std::unique_ptr<Ending> sessionFor(Shared& shared, const std::vector<Run*>& runs, bool resuming) {
  try {
    openSession(shared, runs, resuming);
    return nullptr;
  } catch (const DriverFailure& f) {
    if (resuming && !shared.newEmulator)
      return std::make_unique<Ending>(
          Ending{KT5810RUN_INTERRUPTED,
                 f.what + ": the instrument cannot be reached; kt5810 resume continues the run", true});
    return std::make_unique<Ending>(Ending{KT5810RUN_ERROR, f.what});
  }
}

}  // namespace

void readIdentity(Shared& shared, ViSession vi) {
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

int runChannels(Shared& shared, const std::vector<Run*>& runs, bool resuming, std::string& reason) {
  std::unique_ptr<Ending> failure = sessionFor(shared, runs, resuming);
  // A new run whose instrument (or emulator) could not be opened has run nothing: it leaves no folder of
  // files behind, only the error.
  if (!resuming && failure != nullptr && failure->status == KT5810RUN_ERROR) {
    shared.emulator.stop();
    shared.events.close();
    removeNewRun(shared.outDir, shared.madeFolder);
    reason = failure->reason;
    return KT5810RUN_ERROR;
  }
  // A live run's test time is the wall clock's since the start, across a gap too.
  double elapsed = resuming ? unixNow() - shared.startUnix : 0;
  shared.steadyStart =
      std::chrono::steady_clock::now() -
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(elapsed));
  shared.clock.begin(runs.size());
  shared.progress.begin(runs.size(), shared.several);
  std::vector<Ending> endings(runs.size(), Ending{KT5810RUN_OK, ""});
  if (runs.size() == 1) {
    endings[0] = runs[0]->execute(failure.get());
  } else {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
      threads.emplace_back([&, i] { endings[i] = runs[i]->execute(failure.get()); });
    for (std::thread& t : threads) t.join();
  }
  shared.link.close();
  // A run stopped resumably goes on, on resume, on its own emulator (its clock stands still meanwhile).
  if (std::any_of(runs.begin(), runs.end(), [](const Run* r) { return r->resumable(); }))
    shared.emulator.disown();
  else
    shared.emulator.stop();
  shared.events.close();
  shared.progress.finish();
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

int runProfiles(const std::vector<ChannelProfile>& channels, const kt5810run_options& options,
                std::string& reason) {
  Shared shared(options);
  shared.begin(static_cast<int>(channels.size()), unixNow());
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
  return runChannels(shared, runs, false, reason);
}

int runProfile(const Profile& profile, const kt5810run_options& options, std::string& reason) {
  return runProfiles({{&profile, options.channel}}, options, reason);
}

}  // namespace kt5810run
