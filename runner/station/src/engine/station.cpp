// The station's engine: the instruments opened once and kept, each channel's test run by the runner's
// channel engine on a thread of its own, on the instrument's one session; the tests and events in the
// database; the event stream; the tests' tables read back by row.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "channel_run.h"
#include "database.h"
#include "engine.h"
#include "files.h"
#include "event_ring.h"
#include "journal.h"
#include "lab_feed.h"
#include "profile.h"
#include "run_folder.h"
#include "run_shared.h"
#include "station.h"
#include "table_reader.h"

namespace kt5810station {

namespace {

using kt5810run::Ending;
using kt5810run::Journal;
using kt5810run::Profile;

// Events held for readers that fall behind: a few minutes of three channels at 10 rows/s.
constexpr size_t kHeldEvents = 8192;
constexpr size_t kHeldBytes = 8u << 20;
// A stop waits this long for the test to end (its next sample, the output off), then answers as it is.
constexpr auto kStopWait = std::chrono::seconds(5);
// A live instrument that could not be opened is tried again this often.
constexpr auto kReconnectEvery = std::chrono::seconds(2);

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json isoOrNull(double unixSeconds) {
  return unixSeconds > 0 ? Json(kt5810run::isoTime(unixSeconds)) : Json(nullptr);
}

Reply error(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.body = {{"error", text}};
  return r;
}

std::string channelName(int channel) {
  return "CH" + std::to_string(channel);
}

// The check object of a profile, as kt5810 check gives it.
Json checkOf(const Profile& p) {
  Json warnings = Json::array(), steps = Json::array();
  for (const std::string& w : p.warnings) warnings.push_back(w);
  for (const std::string& s : p.described) steps.push_back(s);
  return {{"valid", p.error.empty()},
          {"error", p.error},
          {"warnings", warnings},
          {"steps", steps},
          {"estimate", p.estimate}};
}

// The cycles a profile plans: one more than the times of the repeat that goes back to the first cycle's
// step (1 without a repeat).
long plannedCycles(const Profile& p) {
  const int first = kt5810run::firstCycleStep(p);
  long cycles = 1;
  for (const kt5810run::Step& s : p.steps)
    if (s.kind == kt5810run::StepKind::Repeat && s.repeatTarget == first)
      cycles = std::max(cycles, static_cast<long>(s.times) + 1);
  return cycles;
}

const char* modeName(bool simulator) {
  return simulator ? "battery-simulator" : "charge/discharge";
}

// A file of a test's folder by its bare name: a regular file there, not a link, nothing above it.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

const char* mediaType(const std::string& name) {
  auto ends = [&](const char* s) {
    size_t n = std::strlen(s);
    return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
  };
  if (ends(".csv")) return "text/csv";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  return "text/plain";
}

bool makeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// A file of the runner's, read whole (a table or a log, however long).
std::string readWhole(const std::string& path, std::string& text) {
  return kt5810run::readRunRecord(path, text);
}

// The program of a pid, from /proc: "" when it is gone.
std::string programOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[4096];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return "";
  text[n] = '\0';
  return text;
}

// Ends an emulator a station that was killed left running (its channels' steps with it): the next one
// starts from rest, the tests' journals holding where they were.
void endLeftEmulator(long pid, const std::string& program) {
  if (pid <= 0 || programOf(pid) != program) return;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (int i = 0; i < 100 && programOf(pid) == program; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (programOf(pid) == program) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Why a profile's [cell] cannot be built as an emulated instrument's pack ("" when it can): the station
// builds it from the keys of [cell] alone, and reads no emulator file a client names.
std::string emulatedPackRefusal(const Profile& p, const std::string& instrument) {
  if (!p.cell.pack.empty())
    return p.path + ": the emulated instrument " + instrument +
           " builds the channel's pack from [cell] series, capacity, chemistry, format and soc, and reads no "
           "emulator file ([cell] pack = \"" +
           p.cell.pack + "\")";
  return kt5810run::unmodelledChemistry(p);
}

// Builds the channel's pack on an emulated instrument from the test's [cell], charged as the run goes on
// from: "" or why it could not. The error queue is cleared before the definition and the event status
// after it, so that the error read is the definition's and no other channel's status check sees it. With
// the session's io held.
std::string buildPack(ViSession vi, int channel, const Profile& p, double soc) {
  std::string keys;
  for (const kt5810run::PackKey& k : kt5810run::emulatorPack(p.cell, soc))
    keys += (keys.empty() ? "" : ",") + std::string(k.key) + "=" + k.value;
  const std::string definition = "EMUL:PACK:DEF \"" + keys + "\"";
  const std::string line = "CHAN " + std::to_string(channel) + ";*CLS;:" + definition + ";:SYST:ERR?;*CLS\n";
  ViChar reply[256] = "";
  ViInt32 count = 0;
  ViStatus s = mrvKT5810_WriteInstrData(vi, line.c_str());
  if (s >= 0) s = mrvKT5810_ReadInstrData(vi, static_cast<ViInt32>(sizeof reply - 1), reply, &count);
  if (s < 0) return kt5810run::failure(vi, s, ("building the pack (" + definition + ")").c_str());
  std::string answer(reply, count > 0 && count < static_cast<ViInt32>(sizeof reply) ? count : 0);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (answer.compare(0, 2, "0,") == 0) return "";
  return "the emulator refused the pack of [cell] (" + definition + "): " + answer;
}

}  // namespace

// ---- The parts ----------------------------------------------------------------------------------------

// A test the station knows: its record, and while it runs the runner's machinery for it.
struct TestRun {
  TestRecord record;
  Profile profile;
  kt5810run_options options{};
  kt5810run::RunControl control;
  kt5810run::RunObserver observer;
  std::unique_ptr<kt5810run::Shared> shared;
  std::unique_ptr<kt5810run::Run> run;
  std::thread thread;
  bool resuming = false;
  bool waiting = false;  // a paused test taken up after a restart: it goes on when it is continued
  std::atomic<bool> done{false};
  long lastStepCount = -1;
  Json lastRow = nullptr, step = nullptr;
};

struct ChannelSlot {
  int number = 1;
  std::int64_t test = 0;  // the test the channel shows (running, paused or the last ended), 0 for none
  std::shared_ptr<TestRun> current;  // while a test runs or is paused
  std::deque<std::shared_ptr<TestRun>> queue;
  Json lastRow = nullptr, step = nullptr;
};

struct Instrument {
  InstrumentConfig config;
  kt5810run_options options{};
  kt5810run::EventLog log;  // the session's reconnecting, in <data>/instruments/<name>.log
  std::unique_ptr<kt5810run::Link> link;
  kt5810run::EmulatorProcess emulator;
  std::string resource, identity, error;
  bool connected = false;
  bool simulatorMode = false;  // the session's output mode
  ChannelSlot channels[3];
};

class StationImpl : public Station {
 public:
  explicit StationImpl(const StationConfig& config) : config_(config) {}
  ~StationImpl() override { shutdown(); }

  std::string openAll();

  Json station() override;
  Json instruments() override;
  Json channels() override;
  Reply channel(const std::string& instrument, int channel) override;
  Reply check(const std::string& profileText, const std::string& profileName) override;
  Reply start(const std::string& instrument, int channel, const std::string& profileText,
              const std::string& profileName, bool queue) override;
  Reply pause(const std::string& instrument, int channel) override;
  Reply resume(const std::string& instrument, int channel) override;
  Reply stop(const std::string& instrument, int channel) override;
  Json tests() override;
  Reply test(std::int64_t id) override;
  Reply testFile(std::int64_t id, const std::string& name) override;
  Reply rows(std::int64_t id, std::int64_t since, std::int64_t limit) override;
  Reply labChannels() override { return lab_.channels(); }
  Reply labCell(const std::string& cell) override { return lab_.cell(cell); }
  Events events(std::uint64_t after, std::size_t max, std::chrono::milliseconds wait) override;
  void shutdown() override;

 private:
  // With mutex_ held.
  Instrument* find(const std::string& name, std::string& why);
  Json channelJson(const Instrument& inst, const ChannelSlot& slot) const;
  Json testJson(const TestRecord& t) const;
  std::string channelState(const ChannelSlot& slot) const;
  void emit(const std::string& type, const Json& data, bool keep);
  void emitChannel(const Instrument& inst, const ChannelSlot& slot) {
    emit("channel", channelJson(inst, slot), true);
    lab_.channel(inst.config.name, slot.number, channelState(slot), slot.test);
  }
  void emitTest(const TestRecord& t) {
    emit("test", testJson(t), true);
    lab_.test(t);
  }
  std::string conflict(const Instrument& inst, int channel, bool simulator) const;

  // The instrument's session and emulator.
  std::string connect(Instrument& inst, bool simulator, bool reset);
  std::string switchMode(Instrument& inst, bool simulator);

  // A test's run: made ready (files or journal), started on its thread, ended.
  std::string prepare(Instrument& inst, ChannelSlot& slot, TestRun& t);
  std::string prepareResume(Instrument& inst, TestRun& t);
  void observe(Instrument& inst, ChannelSlot& slot, TestRun& t);
  void launch(Instrument& inst, ChannelSlot& slot, std::shared_ptr<TestRun> t);
  void work(Instrument& inst, ChannelSlot& slot, std::shared_ptr<TestRun> t);
  void finish(Instrument& inst, ChannelSlot& slot, TestRun& t, const Ending& ending);
  void endTest(Instrument& inst, ChannelSlot& slot, TestRun& t, const std::string& status,
               const std::string& reason);
  void startNext(Instrument& inst, ChannelSlot& slot);
  void reap();
  void takeUp(const std::vector<TestRecord>& records, const Instrument* only);
  bool takenUpMode(const std::string& instrument, bool& simulator) const;
  void reconnectLoop();
  Reply outputState(const std::string& instrument, int channel, bool pausing);

  StationConfig config_;
  kt5810run::RunFolderLock dataLock_;
  Database db_;
  LabFeed lab_;  // the lab database, when the station file names one
  std::unique_ptr<EventRing> ring_;
  std::vector<std::unique_ptr<Instrument>> instruments_;
  std::map<std::int64_t, TestRecord> tests_;  // every test, by id
  std::map<std::int64_t, std::unique_ptr<TableReader>> tables_;
  std::vector<std::shared_ptr<TestRun>> ended_;  // runs whose thread is to be joined
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  double started_ = 0;
  bool down_ = false;
  std::thread reconnector_;
};

// ---- Opening --------------------------------------------------------------------------------------------

std::unique_ptr<Station> Station::open(const StationConfig& config, std::string& error) {
  auto station = std::make_unique<StationImpl>(config);
  error = station->openAll();
  if (!error.empty()) {
    station->shutdown();
    return nullptr;
  }
  return station;
}

std::string StationImpl::openAll() {
  started_ = unixNow();
  // The station file's reader refuses these with their lines; a configuration made otherwise is held to
  // the same.
  for (size_t i = 0; i < config_.instruments.size(); ++i) {
    const InstrumentConfig& c = config_.instruments[i];
    if (c.name.empty()) return "an instrument without a name";
    for (size_t j = 0; j < i; ++j)
      if (config_.instruments[j].name == c.name) return "a second instrument named " + c.name;
    if (c.emulate ? !(c.timeScale > 0 && c.timeScale <= 1e6) : c.resource.empty())
      return c.emulate ? "the emulated instrument " + c.name + " needs a time scale above 0 and up to 1000000"
                       : "the instrument " + c.name + " needs a resource";
  }
  if (config_.data.empty()) config_.data = defaultDataFolder();
  const std::string& data = config_.data;
  // The data folder with its parents, the owner's alone.
  for (size_t at = 1; at != std::string::npos; at = data.find('/', at + 1))
    if (at < data.size()) ::mkdir(data.substr(0, at).c_str(), 0755);
  if (::mkdir(data.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make the data folder " + data + ": " + kt5810run::errorText(errno);
  // One station at a time on a data folder: a second one would run its tests again beside the first.
  if (std::string e = dataLock_.takeFile(data + "/station.lock", "the data folder " + data); !e.empty())
    return e;
  if (!makeFolder(data + "/tests") || !makeFolder(data + "/instruments"))
    return "cannot make the folders of " + data + ": " + kt5810run::errorText(errno);
  if (std::string e = db_.open(data + "/station.db"); !e.empty()) return e;
  if (std::string e = lab_.open(config_); !e.empty()) return e;
  ring_ = std::make_unique<EventRing>([this](std::uint64_t n) { return db_.reserveEventIds(n); }, kHeldEvents,
                                      kHeldBytes);
  ring_->seed(db_.lastEvents(kHeldEvents));
  std::vector<TestRecord> records = db_.tests();
  for (const TestRecord& t : records) tests_[t.id] = t;
  for (const InstrumentConfig& c : config_.instruments) {
    auto inst = std::make_unique<Instrument>();
    inst->config = c;
    for (int n = 0; n < 3; ++n) inst->channels[n].number = n + 1;
    inst->options.target = KT5810RUN_TARGET_LIVE;
    inst->options.progress = KT5810RUN_PROGRESS_NONE;
    std::string log = data + "/instruments/" + c.name + ".log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat info {};
    long size = fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : 0;
    if (fd >= 0) ::close(fd);
    if (!inst->log.openAt(log, size)) return inst->log.failureToOpen();
    inst->log.startUnix = started_;
    inst->link = std::make_unique<kt5810run::Link>(inst->options, inst->log);
    // The mode of the tests to take up, if any: the session opens in it.
    bool simulator = false;
    const bool taking = takenUpMode(c.name, simulator);
    db_.putInstrument(c.name, c.resource, c.emulate, c.timeScale, "");
    inst->error = connect(*inst, simulator, c.emulate && !taking);
    instruments_.push_back(std::move(inst));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    takeUp(records, nullptr);
  }
  reconnector_ = std::thread([this] { reconnectLoop(); });
  return "";
}

std::string StationImpl::connect(Instrument& inst, bool simulator, bool reset) {
  const InstrumentConfig& c = inst.config;
  if (c.emulate) {
    std::string program = kt5810run::findEmulator(nullptr);
    endLeftEmulator(db_.emulatorPid(c.name), program);
    if (std::string e = inst.emulator.start(program, "", c.timeScale); !e.empty()) return e;
    db_.setEmulatorPid(c.name, inst.emulator.pid());
    inst.resource = inst.emulator.resource();
    inst.log.write("", 0,
                   "started " + program + " at " + inst.resource + " with its clock at " +
                       kt5810run::number(c.timeScale) + " times real time");
    reset = true;  // a new emulator: nothing runs on it
  } else {
    inst.resource = c.resource;
  }
  inst.options.resource = inst.resource.c_str();
  std::lock_guard<std::mutex> io(inst.link->io);
  inst.link->resource = inst.resource;
  inst.link->setup = std::string("QueryInstrStatus=1, DriverSetup=OutputMode:") +
                     (simulator ? "BATTERY_SIMULATOR" : "CHARGE_DISCHARGE");
  ViSession vi = 0;
  // A live instrument is never reset: a channel may be running a test the station takes up.
  ViStatus s = mrvKT5810_InitWithOptions(inst.resource.c_str(), VI_TRUE, reset ? VI_TRUE : VI_FALSE,
                                         inst.link->setup.c_str(), &vi);
  if (s < 0) return kt5810run::cannotOpen(inst.resource, s);
  inst.link->reopened(vi);
  inst.simulatorMode = simulator;
  kt5810run::Shared facts(inst.options);
  kt5810run::readIdentity(facts, vi);
  inst.log.write("", 0,
                 "opened " + inst.resource + (reset ? " and reset the instrument" : " without a reset"));
  db_.putInstrument(c.name, c.resource, c.emulate, c.timeScale, facts.identity);
  lab_.instrument(c.name, inst.resource, c.emulate, facts.identity);
  std::lock_guard<std::mutex> lock(mutex_);
  inst.identity = facts.identity;
  inst.connected = true;
  return "";
}

// The mode of the tests of an instrument to take up (the last one's), false when there are none.
bool StationImpl::takenUpMode(const std::string& instrument, bool& simulator) const {
  bool any = false;
  for (const auto& [id, t] : tests_)
    if (t.instrument == instrument && (t.state == "running" || t.state == "paused")) {
      simulator = kt5810run::parseProfile(t.profile, t.profileName).simulator.present;
      any = true;
    }
  return any;
}

// A live instrument that could not be opened is tried again every few seconds; once it opens, its tests
// are taken up as at the station's start.
void StationImpl::reconnectLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!down_) {
    changed_.wait_for(lock, kReconnectEvery);
    for (auto& inst : instruments_) {
      if (down_ || inst->connected || inst->config.emulate) continue;
      bool simulator = false;
      takenUpMode(inst->config.name, simulator);
      lock.unlock();
      std::string e = connect(*inst, simulator, false);
      lock.lock();
      inst->error = e;
      if (!e.empty() || down_) continue;
      std::vector<TestRecord> records;
      for (const auto& [id, t] : tests_)
        if (t.instrument == inst->config.name) records.push_back(t);
      takeUp(records, inst.get());
    }
  }
}

// The output mode is chosen when the session opens: it is opened again in the other one (no channel of
// the instrument runs then), and after a link that stayed down. With the session's io held.
std::string StationImpl::switchMode(Instrument& inst, bool simulator) {
  kt5810run::Link& link = *inst.link;
  if (inst.simulatorMode == simulator && link.vi != 0) return "";
  link.close();
  link.setup = std::string("QueryInstrStatus=1, DriverSetup=OutputMode:") +
               (simulator ? "BATTERY_SIMULATOR" : "CHARGE_DISCHARGE");
  ViSession vi = 0;
  ViStatus s = mrvKT5810_InitWithOptions(link.resource.c_str(), VI_TRUE, VI_FALSE, link.setup.c_str(), &vi);
  if (s < 0) return kt5810run::cannotOpen(link.resource, s);
  link.reopened(vi);
  inst.simulatorMode = simulator;
  inst.log.write("", 0,
                 std::string("opened ") + link.resource + " again in " + modeName(simulator) + " mode");
  return "";
}

// ---- Taking up the tests of the station's last life ---------------------------------------------------

// The tests of records that had not ended, on the connected instruments (only, when given): each running
// test goes on from its journal, a paused one waits to be continued, queued ones wait their turn. With
// mutex_ held.
void StationImpl::takeUp(const std::vector<TestRecord>& records, const Instrument* only) {
  for (const TestRecord& record : records) {
    std::string why;
    Instrument* inst = find(record.instrument, why);
    if (only != nullptr && inst != only) continue;
    // Each channel shows its last test, ended or not.
    if (inst != nullptr && record.channel >= 1 && record.channel <= 3 && record.state != "queued")
      inst->channels[record.channel - 1].test = record.id;
    if (record.state == "ended") continue;
    if (inst == nullptr || record.channel < 1 || record.channel > 3) {
      TestRecord& t = tests_[record.id];
      t.state = "ended", t.status = "error", t.end = unixNow();
      t.reason = "the station has no instrument " + record.instrument + " any more";
      db_.updateTest(t);
      continue;
    }
    if (!inst->connected) continue;  // taken up once the instrument opens
    ChannelSlot& slot = inst->channels[record.channel - 1];
    auto t = std::make_shared<TestRun>();
    t->record = record;
    t->profile = kt5810run::parseProfile(record.profile, record.profileName);
    if (record.state == "queued") {
      slot.queue.push_back(t);
      continue;
    }
    slot.current = t;
    t->resuming = true;
    if (std::string e = prepareResume(*inst, *t); !e.empty()) {
      endTest(*inst, slot, *t, "error", e);
      slot.current = nullptr;
      continue;
    }
    if (t->run == nullptr) {  // it had ended: the journal said so
      slot.current = nullptr;
      continue;
    }
    if (record.state == "paused") {
      t->waiting = true;
      continue;
    }
    launch(*inst, slot, t);
  }
  for (auto& inst : instruments_)
    if (only == nullptr || inst.get() == only)
      for (ChannelSlot& slot : inst->channels)
        if (slot.current == nullptr) startNext(*inst, slot);
}

std::string StationImpl::prepareResume(Instrument& inst, TestRun& t) {
  const std::string dir = t.record.folder, ch = channelName(t.record.channel);
  std::string text;
  if (std::string e = kt5810run::readRunFile(dir + "/" + ch + ".journal", text); !e.empty()) return e;
  Journal j;
  if (std::string e = kt5810run::readJournal(text, j); !e.empty())
    return "cannot read " + dir + "/" + ch + ".journal: " + e;
  // The journal's row is the table's last: a station killed between writing it and handing it to the lab
  // database would leave it out there. Sent again; the database stores a row number once.
  if (kt5810run::Row last; j.rows > 0 && kt5810run::parseRow(j.row, last))
    lab_.row(t.record.id, j.rows, last);
  if (j.ended) {
    // The test ended before the station could say so: its run record has the end.
    std::string record;
    Json run = nullptr;
    if (kt5810run::readRunFile(dir + "/" + ch + ".run.json", record).empty())
      run = Json::parse(record, nullptr, false);
    int status = run.is_object() ? run.value("end_status", 1) : 1;
    std::string reason = run.is_object() ? run.value("end_reason", "") : "";
    ChannelSlot& slot = inst.channels[t.record.channel - 1];
    endTest(inst, slot, t,
            status == KT5810RUN_OK      ? "completed"
            : status == KT5810RUN_LIMIT ? "limit"
                                        : "error",
            reason);
    return "";
  }
  std::string copy;
  if (std::string e = kt5810run::readRunFile(dir + "/" + ch + ".profile.toml", copy); !e.empty()) return e;
  t.profile = kt5810run::parseProfile(copy, j.profilePath);
  if (!t.profile.error.empty()) return t.profile.error;
  std::string table, events;
  if (std::string e = readWhole(dir + "/" + ch + ".bdf.csv", table); !e.empty()) return e;
  if (std::string e = readWhole(dir + "/events.log", events); !e.empty()) return e;
  if (std::string e = kt5810run::checkJournal(j, t.profile, table, events); !e.empty())
    return "cannot resume from " + dir + "/" + ch + ".journal: " + e;
  t.options = inst.options;
  t.options.outDir = t.record.folder.c_str();
  t.shared = std::make_unique<kt5810run::Shared>(t.options, *inst.link);
  kt5810run::Shared& shared = *t.shared;
  shared.begin(1, j.startUnix);
  shared.outDir = dir;
  // One process at a time in a test's folder (a kt5810 resume of it is refused meanwhile).
  if (std::string e = shared.folderLock.take(dir); !e.empty()) return e;
  struct stat info {};
  if (::lstat((dir + "/events.log").c_str(), &info) != 0 ||
      !shared.events.openAt(dir + "/events.log", static_cast<long>(info.st_size)))
    return shared.events.failureToOpen();
  // The emulator is a new one after every start of the station: the packs go on from the journal's charge.
  shared.newEmulator = inst.config.emulate;
  if (shared.newEmulator)
    shared.events.write(
        "", j.state.testTime,
        "the station started again on a new emulator: the test goes on with the pack's charge "
        "of the journal, at rest and at the ambient temperature");
  t.run = std::make_unique<kt5810run::Run>(t.profile, t.record.channel, 0, shared);
  if (std::string e = t.run->resumeFrom(j); !e.empty()) return e;
  t.record.rows = j.rows;
  return "";
}

// ---- Starting, pausing, stopping ------------------------------------------------------------------------

Instrument* StationImpl::find(const std::string& name, std::string& why) {
  if (name.empty()) {
    if (instruments_.size() == 1) return instruments_.front().get();
    why = instruments_.empty() ? "the station has no instrument"
                               : "the station has several instruments: name one";
    return nullptr;
  }
  for (auto& inst : instruments_)
    if (inst->config.name == name) return inst.get();
  why = "no instrument " + name;
  return nullptr;
}

// Why a test of the mode given cannot run beside what runs on the instrument ("" when it can).
std::string StationImpl::conflict(const Instrument& inst, int channel, bool simulator) const {
  for (const ChannelSlot& other : inst.channels) {
    if (other.number == channel || other.current == nullptr) continue;
    if (other.current->profile.simulator.present != simulator)
      return std::string("the output mode is the instrument's: ") + channelName(other.number) + " of " +
             inst.config.name + " runs a " + modeName(!simulator) + " test, so a " + modeName(simulator) +
             " profile cannot run beside it";
  }
  return "";
}

Reply StationImpl::check(const std::string& profileText, const std::string& profileName) {
  Profile p = kt5810run::parseProfile(profileText, profileName.empty() ? "profile.toml" : profileName);
  Reply r;
  r.body = checkOf(p);
  return r;
}

Reply StationImpl::start(const std::string& instrument, int channel, const std::string& profileText,
                         const std::string& profileName, bool queue) {
  auto t = std::make_shared<TestRun>();
  t->profile = kt5810run::parseProfile(profileText, profileName.empty() ? "profile.toml" : profileName);
  std::unique_lock<std::mutex> lock(mutex_);
  std::string why;
  Instrument* inst = find(instrument, why);
  if (inst == nullptr) return error(instrument.empty() && !instruments_.empty() ? 400 : 404, why);
  if (channel < 1 || channel > 3) return error(404, "no channel " + std::to_string(channel) + " (1 to 3)");
  if (down_) return error(503, "the station is ending");
  if (!t->profile.error.empty()) {
    Reply r = error(422, t->profile.error);
    r.body["check"] = checkOf(t->profile);
    return r;
  }
  if (inst->config.emulate && !t->profile.simulator.present)
    if (std::string e = emulatedPackRefusal(t->profile, inst->config.name); !e.empty()) return error(422, e);
  if (!inst->connected)
    return error(503, "the instrument " + inst->config.name + " is not connected: " + inst->error);
  ChannelSlot& slot = inst->channels[channel - 1];
  const bool busy = slot.current != nullptr || !slot.queue.empty();
  if (busy && !queue)
    return error(409,
                 channelName(channel) + " of " + inst->config.name + " is " + channelState(slot) +
                     (slot.current != nullptr ? " test " + std::to_string(slot.current->record.id) : "") +
                     ": ask with queue to start after it");
  if (!busy)
    if (std::string c = conflict(*inst, channel, t->profile.simulator.present); !c.empty())
      return error(409, c);
  TestRecord& r = t->record;
  r.instrument = inst->config.name;
  r.channel = channel;
  r.name = t->profile.name;
  r.profileName = profileName.empty() ? "profile.toml" : profileName;
  r.profile = profileText;
  r.state = busy ? "queued" : "running";
  r.created = unixNow();
  r.id = db_.addTest(r);
  if (r.id == 0) return error(500, "cannot write the station's database: " + db_.failure());
  r.folder = config_.data + "/tests/" + std::to_string(r.id);
  if (busy) {
    db_.updateTest(r);
    tests_[r.id] = r;
    slot.queue.push_back(t);
    emitTest(r);
    emitChannel(*inst, slot);
    Reply created;
    created.status = 201;
    created.body = {{"test", testJson(r)}};
    return created;
  }
  if (std::string e = prepare(*inst, slot, *t); !e.empty()) {
    r.state = "ended", r.status = "error", r.reason = e, r.end = unixNow();
    db_.updateTest(r);
    tests_[r.id] = r;
    emitTest(r);
    return error(500, e);
  }
  tests_[r.id] = r;
  slot.test = r.id;
  db_.setChannelTest(r.instrument, r.channel, r.id);
  slot.current = t;
  slot.lastRow = slot.step = nullptr;
  emitTest(r);
  launch(*inst, slot, t);
  Reply created;
  created.status = 201;
  created.body = {{"test", testJson(r)}};
  return created;
}

// A new test's folder and files, as kt5810 run makes them. With mutex_ held.
std::string StationImpl::prepare(Instrument& inst, ChannelSlot& slot, TestRun& t) {
  (void)slot;
  TestRecord& r = t.record;
  r.start = unixNow();
  t.options = inst.options;
  t.options.outDir = r.folder.c_str();
  t.shared = std::make_unique<kt5810run::Shared>(t.options, *inst.link);
  kt5810run::Shared& shared = *t.shared;
  shared.begin(1, r.start);
  shared.outDir = r.folder;
  std::string dir = r.folder;
  if (std::string e = kt5810run::makeRunFolder(dir, "", shared.folderLock, &shared.madeFolder); !e.empty())
    return e;
  if (!shared.events.create(dir + "/events.log")) return shared.events.failureToOpen();
  t.run = std::make_unique<kt5810run::Run>(t.profile, r.channel, 0, shared);
  if (std::string e = t.run->openFiles(); !e.empty()) return e;
  r.rows = 0;
  db_.updateTest(r);
  return "";
}

void StationImpl::observe(Instrument& inst, ChannelSlot& slot, TestRun& t) {
  kt5810run::Shared& shared = *t.shared;
  shared.control = &t.control;
  shared.timeScale = inst.config.emulate ? inst.config.timeScale : 1;
  shared.clockedEmulator = inst.config.emulate;
  // The test's time counts from its start on the instrument's clock, across the station's absence too.
  shared.steadyStart = std::chrono::steady_clock::now() -
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, unixNow() - shared.startUnix)));
  t.observer.row = [this, &inst, &slot, &t](const kt5810run::Row& row) {
    double tmax = row.temperature[0];
    for (double v : row.temperature) tmax = std::max(tmax, v);
    std::lock_guard<std::mutex> lock(mutex_);
    TestRecord& r = tests_[t.record.id];
    r.rows = ++t.record.rows;
    lab_.row(r.id, r.rows, row);
    Json last = {{"row", r.rows},
                 {"test_time", row.testTime},
                 {"voltage", row.voltage},
                 {"current", row.current},
                 {"power", row.power},
                 {"temperature_max", tmax},
                 {"capacity", row.netCapacity},
                 {"energy", row.chargingEnergy - row.dischargingEnergy},
                 {"cycle", row.cycleCount},
                 {"step", row.stepIndex}};
    const size_t index = static_cast<size_t>(std::max(0L, row.stepIndex - 1));
    t.step = {{"index", index},
              {"number", row.stepIndex},
              {"text", index < t.profile.described.size() ? t.profile.described[index] : std::string()},
              {"time", row.stepTime}};
    t.lastRow = last;
    slot.lastRow = last;
    slot.step = t.step;
    Json event = last;
    event["instrument"] = inst.config.name;
    event["channel"] = slot.number;
    event["test"] = r.id;
    emit("row", event, false);
    if (row.stepCount != t.lastStepCount) {
      t.lastStepCount = row.stepCount;
      emitChannel(inst, slot);
    }
  };
  t.observer.event = [this, &inst, &slot, &t](double testTime, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lab_.event(t.record.id, testTime, text);
    emit("event",
         {{"instrument", inst.config.name},
          {"channel", slot.number},
          {"test", t.record.id},
          {"time", testTime},
          {"text", text}},
         true);
  };
  shared.observer = &t.observer;
}

// With mutex_ held.
void StationImpl::launch(Instrument& inst, ChannelSlot& slot, std::shared_ptr<TestRun> t) {
  reap();
  observe(inst, slot, *t);
  t->record.state = tests_[t->record.id].state = t->record.state == "paused" ? "paused" : "running";
  emitChannel(inst, slot);
  t->thread = std::thread([this, &inst, &slot, t] { work(inst, slot, t); });
}

void StationImpl::work(Instrument& inst, ChannelSlot& slot, std::shared_ptr<TestRun> t) {
  std::unique_ptr<Ending> failure;
  {
    std::lock_guard<std::mutex> io(inst.link->io);
    std::string e = switchMode(inst, t->profile.simulator.present);
    // An emulated channel's pack is the test's [cell], built before the run sets its charge.
    if (e.empty() && inst.config.emulate && !t->profile.simulator.present)
      e = buildPack(inst.link->vi, slot.number, t->profile, t->run->packSoc());
    if (!e.empty())
      failure = std::make_unique<Ending>(Ending{KT5810RUN_ERROR, e});
    else
      kt5810run::readIdentity(*t->shared, inst.link->vi);
  }
  Ending ending = t->run->execute(failure.get());
  finish(inst, slot, *t, ending);
}

void StationImpl::finish(Instrument& inst, ChannelSlot& slot, TestRun& t, const Ending& ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ended by the station's end (its own stop, or a link that was down then): the journal is open.
  const bool resumable = (t.run->resumable() && t.control.stop != 2) || (down_ && ending.linkDown);
  if (resumable) {
    // The station is ending: the test stays running (or paused) in the database and its journal open.
    TestRecord& r = tests_[t.record.id];
    r.rows = t.record.rows;
    db_.updateTest(r);
  } else {
    std::string status = "error", reason = ending.reason;
    if (ending.status == KT5810RUN_OK) status = "completed";
    if (ending.status == KT5810RUN_LIMIT) status = "limit";
    if (ending.status == KT5810RUN_INTERRUPTED) {
      status = t.control.stop == 2 ? "stopped" : "interrupted";
      if (t.control.stop == 2 && reason.compare(0, 12, "interrupted ") == 0)
        reason = "stopped " + reason.substr(12);
    }
    endTest(inst, slot, t, status, reason);
  }
  if (slot.current.get() == &t) {
    ended_.push_back(slot.current);
    slot.current = nullptr;
  }
  t.done = true;
  if (!down_) startNext(inst, slot);
  emitChannel(inst, slot);
  changed_.notify_all();
}

// With mutex_ held.
void StationImpl::endTest(Instrument& inst, ChannelSlot& slot, TestRun& t, const std::string& status,
                          const std::string& reason) {
  TestRecord& r = tests_[t.record.id];
  if (r.id == 0) r = t.record;
  r.rows = std::max(r.rows, t.record.rows);
  r.state = t.record.state = "ended";
  r.status = t.record.status = status;
  r.reason = t.record.reason = reason;
  r.end = t.record.end = unixNow();
  db_.updateTest(r);
  emitTest(r);
  (void)inst;
  (void)slot;
}

// The next test waiting on the channel, when none runs there. With mutex_ held.
void StationImpl::startNext(Instrument& inst, ChannelSlot& slot) {
  while (slot.current == nullptr && !slot.queue.empty() && !down_) {
    std::shared_ptr<TestRun> t = slot.queue.front();
    slot.queue.pop_front();
    if (!inst.connected) {
      slot.queue.push_front(t);
      return;
    }
    TestRecord& r = tests_[t->record.id];
    t->record = r;
    std::string e = conflict(inst, slot.number, t->profile.simulator.present);
    if (e.empty()) e = prepare(inst, slot, *t);
    if (!e.empty()) {
      endTest(inst, slot, *t, "error", e);
      continue;
    }
    t->record.state = "running";
    r = t->record;
    slot.test = r.id;
    db_.setChannelTest(r.instrument, r.channel, r.id);
    slot.current = t;
    slot.lastRow = slot.step = nullptr;
    emitTest(r);
    launch(inst, slot, t);
  }
}

// Joins the threads of the tests that have ended. With mutex_ held.
void StationImpl::reap() {
  for (auto it = ended_.begin(); it != ended_.end();) {
    if ((*it)->done && (*it)->thread.joinable() && (*it)->thread.get_id() != std::this_thread::get_id()) {
      (*it)->thread.join();
      it = ended_.erase(it);
    } else {
      ++it;
    }
  }
}

Reply StationImpl::outputState(const std::string& instrument, int channel, bool pausing) {
  std::shared_ptr<TestRun> t;
  Instrument* inst = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string why;
    inst = find(instrument, why);
    if (inst == nullptr) return error(instrument.empty() && !instruments_.empty() ? 400 : 404, why);
    if (channel < 1 || channel > 3) return error(404, "no channel " + std::to_string(channel) + " (1 to 3)");
    ChannelSlot& slot = inst->channels[channel - 1];
    const std::string state = channelState(slot);
    if (pausing ? state != "running" : state != "paused")
      return error(
          409, channelName(channel) + " of " + inst->config.name + " is " + state + ": " +
                   (pausing ? "only a running test can be paused" : "only a paused test can be continued"));
    t = slot.current;
    if (!pausing && t->waiting) {
      // Taken up paused after a restart: the run goes on from its journal now.
      t->waiting = false;
      t->record.state = tests_[t->record.id].state = "running";
      db_.updateTest(tests_[t->record.id]);
      emitTest(tests_[t->record.id]);
      launch(*inst, slot, t);
      Reply r;
      r.body = {{"channel", channelJson(*inst, slot)}};
      return r;
    }
  }
  {
    // The instrument's own pause and continue, between two of the run's samples.
    std::lock_guard<std::mutex> io(inst->link->io);
    const bool simulator = t->profile.simulator.present;
    const ViInt32 state = pausing ? MRVKT5810_VAL_OUTPUT_STATE_PAUSE : MRVKT5810_VAL_OUTPUT_STATE_CONTINUE;
    const std::string ch = channelName(channel);
    ViSession vi = inst->link->vi;
    ViStatus s = simulator ? mrvKT5810_SetBatteryOutputState(vi, ch.c_str(), state)
                           : mrvKT5810_SetOutputState(vi, ch.c_str(), state);
    if (s < 0)
      return error(409,
                   kt5810run::failure(
                       vi, s, simulator ? "mrvKT5810_SetBatteryOutputState" : "mrvKT5810_SetOutputState"));
    t->control.paused = pausing;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ChannelSlot& slot = inst->channels[channel - 1];
  TestRecord& r = tests_[t->record.id];
  if (r.state != "ended") {
    r.state = t->record.state = pausing ? "paused" : "running";
    db_.updateTest(r);
    emitTest(r);
    emitChannel(*inst, slot);
  }
  Reply reply;
  reply.body = {{"channel", channelJson(*inst, slot)}};
  return reply;
}

Reply StationImpl::pause(const std::string& instrument, int channel) {
  return outputState(instrument, channel, true);
}

Reply StationImpl::resume(const std::string& instrument, int channel) {
  return outputState(instrument, channel, false);
}

Reply StationImpl::stop(const std::string& instrument, int channel) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string why;
  Instrument* inst = find(instrument, why);
  if (inst == nullptr) return error(instrument.empty() && !instruments_.empty() ? 400 : 404, why);
  if (channel < 1 || channel > 3) return error(404, "no channel " + std::to_string(channel) + " (1 to 3)");
  ChannelSlot& slot = inst->channels[channel - 1];
  std::shared_ptr<TestRun> t = slot.current;
  if (t == nullptr)
    return error(409, channelName(channel) + " of " + inst->config.name + " is " + channelState(slot) +
                          ": no test runs there");
  if (t->waiting) {
    // Paused when the station last ended, and not taken up since: its output is off already (or paused on a
    // live instrument); the journal is closed here.
    {
      lock.unlock();
      std::lock_guard<std::mutex> io(inst->link->io);
      mrvKT5810_SetOutputState(inst->link->vi, channelName(channel).c_str(), MRVKT5810_VAL_OUTPUT_STATE_OFF);
      lock.lock();
    }
    t->waiting = false;
    t->run.reset();
    std::string path = t->record.folder + "/" + channelName(channel) + ".journal", text;
    Journal j;
    if (kt5810run::readRunFile(path, text).empty() && kt5810run::readJournal(text, j).empty()) {
      j.ended = true;
      kt5810run::replaceFile(path, kt5810run::formatJournal(j));
    }
    endTest(*inst, slot, *t, "stopped", "stopped while paused");
    slot.current = nullptr;
    startNext(*inst, slot);
    emitChannel(*inst, slot);
  } else {
    t->control.stop = 2;
    changed_.wait_for(lock, kStopWait, [&] { return t->done.load(); });
  }
  Reply r;
  r.body = {{"channel", channelJson(*inst, slot)}};
  return r;
}

// ---- Ending -------------------------------------------------------------------------------------------

void StationImpl::shutdown() {
  std::vector<std::shared_ptr<TestRun>> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (down_) return;
    down_ = true;
    for (auto& inst : instruments_)
      for (ChannelSlot& slot : inst->channels)
        if (slot.current != nullptr && !slot.current->waiting) {
          slot.current->control.stop = 1;
          running.push_back(slot.current);
        }
    for (auto& t : ended_) running.push_back(t);
    ended_.clear();
    changed_.notify_all();
  }
  if (reconnector_.joinable()) reconnector_.join();
  for (auto& inst : instruments_) inst->link->closing = true;
  for (auto& t : running)
    if (t->thread.joinable()) t->thread.join();
  for (auto& inst : instruments_) {
    inst->link->close();
    inst->emulator.stop();
    if (inst->config.emulate) db_.setEmulatorPid(inst->config.name, -1);
    inst->log.close();
  }
  if (ring_) {
    ring_->wake();
    if (std::uint64_t last = ring_->lastId(); last > 0) db_.returnEventIds(last);
  }
  lab_.stop();  // what is not sent yet stays in the spool for the next start
  db_.close();
}

// ---- Reading ------------------------------------------------------------------------------------------

std::string StationImpl::channelState(const ChannelSlot& slot) const {
  if (slot.current != nullptr) return slot.current->record.state == "paused" ? "paused" : "running";
  if (!slot.queue.empty()) return "queued";
  auto it = tests_.find(slot.test);
  return it != tests_.end() && it->second.state == "ended" ? "ended" : "idle";
}

Json StationImpl::channelJson(const Instrument& inst, const ChannelSlot& slot) const {
  Json queue = Json::array();
  for (const auto& q : slot.queue) queue.push_back(q->record.id);
  Json j = {{"instrument", inst.config.name},
            {"channel", slot.number},
            {"name", channelName(slot.number)},
            {"state", channelState(slot)},
            {"test", slot.test > 0 ? Json(slot.test) : Json(nullptr)},
            {"test_name", nullptr},
            {"step", slot.current != nullptr ? slot.step : Json(nullptr)},
            {"last_row", slot.lastRow},
            {"progress", nullptr},
            {"ended", nullptr},
            {"queue", queue}};
  auto it = tests_.find(slot.test);
  if (it != tests_.end()) {
    const TestRecord& t = it->second;
    j["test_name"] = t.name;
    if (t.state == "ended") j["ended"] = {{"status", t.status}, {"reason", t.reason}};
  }
  if (slot.current != nullptr) {
    const Profile& p = slot.current->profile;
    long cycle = slot.lastRow.is_object() ? slot.lastRow.value("cycle", 0L) : 0L;
    j["progress"] = {{"cycle", cycle}, {"cycles", plannedCycles(p)}, {"estimate", p.estimate}};
  }
  return j;
}

Json StationImpl::testJson(const TestRecord& t) const {
  return {{"id", t.id},
          {"instrument", t.instrument},
          {"channel", t.channel},
          {"name", t.name},
          {"state", t.state},
          {"folder", t.folder},
          {"created", isoOrNull(t.created)},
          {"start", isoOrNull(t.start)},
          {"end", isoOrNull(t.end)},
          {"status", t.status.empty() ? Json(nullptr) : Json(t.status)},
          {"reason", t.reason.empty() ? Json(nullptr) : Json(t.reason)},
          {"rows", t.rows},
          {"profile_name", t.profileName}};
}

void StationImpl::emit(const std::string& type, const Json& data, bool keep) {
  std::string text = data.dump();
  std::uint64_t id = ring_->push(type, text);
  if (keep) db_.addEvent(id, type, text);
}

Json StationImpl::station() {
  Json out = {{"version", KT5810RUN_VERSION_STRING},
              {"data", config_.data},
              {"started", kt5810run::isoTime(started_)},
              {"instruments", instruments()}};
  if (lab_.on()) out["database"] = lab_.status();
  return out;
}

Json StationImpl::instruments() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json out = Json::array();
  for (const auto& inst : instruments_) {
    Json channels = Json::array();
    for (const ChannelSlot& slot : inst->channels) channels.push_back(channelJson(*inst, slot));
    out.push_back({{"name", inst->config.name},
                   {"resource", inst->config.emulate ? inst->resource : inst->config.resource},
                   {"emulate", inst->config.emulate},
                   {"time_scale", inst->config.emulate ? Json(inst->config.timeScale) : Json(nullptr)},
                   {"identity", inst->identity},
                   {"connected", inst->connected},
                   {"error", inst->error},
                   {"channels", channels}});
  }
  return out;
}

Json StationImpl::channels() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json out = Json::array();
  for (const auto& inst : instruments_)
    for (const ChannelSlot& slot : inst->channels) out.push_back(channelJson(*inst, slot));
  return out;
}

Reply StationImpl::channel(const std::string& instrument, int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string why;
  Instrument* inst = find(instrument, why);
  if (inst == nullptr) return error(instrument.empty() && !instruments_.empty() ? 400 : 404, why);
  if (channel < 1 || channel > 3) return error(404, "no channel " + std::to_string(channel) + " (1 to 3)");
  Reply r;
  r.body = channelJson(*inst, inst->channels[channel - 1]);
  return r;
}

Json StationImpl::tests() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json out = Json::array();
  for (auto it = tests_.rbegin(); it != tests_.rend(); ++it) out.push_back(testJson(it->second));
  return out;
}

Reply StationImpl::test(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tests_.find(id);
  if (it == tests_.end()) return error(404, "no test " + std::to_string(id));
  Reply r;
  r.body = testJson(it->second);
  r.body["profile"] = it->second.profile;
  Json files = Json::array();
  if (DIR* d = ::opendir(it->second.folder.c_str())) {
    std::vector<std::pair<std::string, long>> found;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      struct stat info {};
      if (!plainName(name) || name[0] == '.' ||
          ::lstat((it->second.folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        continue;
      found.emplace_back(name, static_cast<long>(info.st_size));
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    for (const auto& [name, size] : found) files.push_back({{"name", name}, {"size", size}});
  }
  r.body["files"] = files;
  return r;
}

Reply StationImpl::testFile(std::int64_t id, const std::string& name) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tests_.find(id);
    if (it == tests_.end()) return error(404, "no test " + std::to_string(id));
    folder = it->second.folder;
  }
  struct stat info {};
  const std::string path = folder + "/" + name;
  if (!plainName(name) || name[0] == '.' || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return error(404, "test " + std::to_string(id) + " has no file " + name);
  Reply r;
  r.file = path;
  r.fileType = mediaType(name);
  return r;
}

Reply StationImpl::rows(std::int64_t id, std::int64_t since, std::int64_t limit) {
  TableReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tests_.find(id);
    if (it == tests_.end()) return error(404, "no test " + std::to_string(id));
    std::unique_ptr<TableReader>& table = tables_[id];
    if (table == nullptr)
      table = std::make_unique<TableReader>(it->second.folder + "/" + channelName(it->second.channel) +
                                            ".bdf.csv");
    reader = table.get();
  }
  Json columns, rows;
  std::int64_t next = since;
  if (std::string e = reader->read(since, limit, columns, rows, next);
      !e.empty() && e != "the test has no table yet")
    return error(500, e);
  Reply r;
  r.body = {{"columns", columns}, {"rows", rows}, {"next", next}};
  return r;
}

Events StationImpl::events(std::uint64_t after, std::size_t max, std::chrono::milliseconds wait) {
  return ring_->after(after, max, wait);
}

}  // namespace kt5810station
