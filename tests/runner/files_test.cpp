// The run folder and its files against hostile surroundings: a folder that holds a run, links and FIFOs
// planted under the names of the run's files, two processes in one folder, two runs started in the same
// second, a full disk and the file size limit; and the emulator's pack file, which no run leaves behind.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kt5810run.h"
#include "test_paths.h"

namespace {

using kt::test::ChildProcess;
using kt::test::contains;
using kt::test::occurrences;
using kt::test::readFile;
using kt::test::runProgram;
using kt::test::TempDir;

// A cell with voltage limits; the rest below ends at none of them, so it runs until the run is stopped.
constexpr const char* kProfile =
    "[test]\nname = \"unit\"\n[cell]\nid = \"C1\"\ncapacity = 2.0\nseries = 1\nsoc = 50\n"
    "[limits]\nvoltage_max = 4.3\nvoltage_min = 2.9\ncurrent_max = 10\n";
constexpr const char* kEndless = "[record]\nevery = 0.05\n[[step]]\ndo = \"Rest until 4.25 V\"\n";
constexpr const char* kShort = "[[step]]\ndo = \"Discharge at 1 C until 3.7 V\"\n";

std::string program() {
  return std::string(kt::test::binDir()) + "/kt5810";
}

// Waits (at most 10 s) until the file holds the text.
bool waitFor(const std::string& path, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (contains(readFile(path), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// An emulated run of the profile, killed (SIGKILL) once its journal is there; its emulator goes on.
bool killOnceJournaled(const std::string& profile, const std::string& run) {
  ChildProcess child({program(), "run", profile, "--emulate", "--quiet", "--out", run});
  bool journaled = waitFor(run + "/CH1.journal", "\nended 0\n");
  kill(child.pid(), SIGKILL);
  child.waitExit(5000);
  return journaled;
}

// Ends a running run or resume of the folder run with SIGINT, as interrupted, and ends the emulator that
// the run leaves for its resume.
void interrupt(ChildProcess& child, const std::string& run) {
  kill(child.pid(), SIGINT);
  int status = child.waitExit(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == KT5810RUN_INTERRUPTED) << status;
  std::string journal = readFile(run + "/CH1.journal");
  size_t at = journal.find("\nemulator_pid ");
  long emulator = at == std::string::npos ? -1 : std::atol(journal.c_str() + at + 14);
  if (emulator > 0) kill(static_cast<pid_t>(emulator), SIGKILL);
}

// Resumes a killed run and interrupts it once it goes on.
void resumeAndInterrupt(const std::string& run) {
  ChildProcess resumed({program(), "resume", run, "--quiet"});
  EXPECT_TRUE(waitFor(run + "/events.log", "resumed after a gap"));
  interrupt(resumed, run);
}

// Every file of a folder with its contents.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"events.log", "CH1.bdf.csv", "CH1.journal", "CH1.profile.toml", "CH1.cycles.csv",
                           "CH1.bdf.metadata.json", "CH1.run.json", "CH1.svg"})
    out.emplace_back(name, readFile(dir + "/" + name));
  return out;
}

// The number of fields of each line of a table; every line ends with a line feed.
bool wholeLines(const std::string& table, size_t& rows) {
  rows = 0;
  if (table.empty() || table.back() != '\n') return false;
  for (size_t at = 0, lf; (lf = table.find('\n', at)) != std::string::npos; at = lf + 1, ++rows)
    if (occurrences(table.substr(at, lf - at), ",") != 27) return false;
  return true;
}

// A test that a failed write stopped: the table whole to its last row, the failure (what) and then the
// output switched off in the events, one test end, the journal ended and the instrument's output off;
// resume finds nothing to run and writes nothing.
void expectStoppedCleanly(int port, const std::string& run, const std::string& what) {
  std::string rows = readFile(run + "/CH1.bdf.csv");
  size_t count = 0;
  EXPECT_TRUE(wholeLines(rows, count)) << rows.substr(rows.size() > 300 ? rows.size() - 300 : 0);
  EXPECT_GT(count, 10u);
  std::string events = readFile(run + "/events.log");
  size_t error = events.find(what);
  ASSERT_NE(error, std::string::npos) << events;
  EXPECT_NE(events.find(" s output off\n", error), std::string::npos) << events;
  EXPECT_EQ(occurrences(events, " s test end: "), 1u) << events;
  EXPECT_TRUE(contains(readFile(run + "/CH1.journal"), "\nended 1\n"));
  kt::test::Control control(port);
  control.command("CHAN 1");
  EXPECT_EQ(control.query("OUTP?"), "OFF");
  kt::test::ProgramResult resumed = runProgram({program(), "resume", run, "--quiet"});
  EXPECT_EQ(resumed.exitCode, KT5810RUN_ERROR);
  EXPECT_EQ(resumed.output,
            "kt5810: nothing to resume in " + run + ": no journal of a channel that has not ended\n");
  EXPECT_EQ(readFile(run + "/events.log"), events);
}

// A folder holding a run, or a name of the run's files planted as a link or a FIFO: a new run is refused
// at once (no open that blocks), names the file, and changes nothing there.
TEST(RunFolder, ARunIsRefusedAFolderThatHoldsARunOrAPlantedFile) {
  struct Case {
    const char* name;
    const char* planted;  // "run": a whole run there; "link" or "fifo": that file only
    const char* file;
  } cases[] = {
      {"a run", "run", "events.log"},
      {"a link to another file", "link", "CH1.bdf.csv"},
      {"a FIFO for the events", "fifo", "events.log"},
      {"a FIFO for the table", "fifo", "CH1.bdf.csv"},
      {"a link for the journal", "link", "CH1.journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("p.toml", std::string(kProfile) + kShort);
    dir.write("victim", "keep me\n");
    std::string run = dir.file("run");
    if (std::string(c.planted) == "run") {
      kt::test::ProgramResult first =
          runProgram({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", run});
      ASSERT_EQ(first.exitCode, 0) << first.output;
    } else {
      ASSERT_EQ(mkdir(run.c_str(), 0777), 0);
      std::string path = run + "/" + c.file;
      ASSERT_EQ(std::string(c.planted) == "link" ? symlink(dir.file("victim").c_str(), path.c_str())
                                                 : mkfifo(path.c_str(), 0644),
                0);
    }
    // (A FIFO is not read here: the test would block on it.)
    auto before = std::string(c.planted) == "run" ? snapshot(run) : decltype(snapshot(run)){};
    kt::test::ProgramResult again =
        runProgram({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", run}, {},
                   std::chrono::seconds(10));
    EXPECT_EQ(again.exitCode, KT5810RUN_ERROR);
    EXPECT_EQ(again.output, "kt5810: the folder " + run + " holds a run already (" + c.file +
                                " is there): a new run needs a folder of its own\n");
    EXPECT_EQ(readFile(dir.file("victim")), "keep me\n");
    if (std::string(c.planted) == "run") {
      EXPECT_EQ(snapshot(run), before);
    }
  }
}

// What resume and report read of a folder is read only when it is a regular file (of at most 1 MiB, but
// the table): a FIFO, a link or a huge file is refused at once with the file and the reason.
TEST(RunFolder, ResumeAndReportReadOnlyRegularFilesOfAtMostOneMebibyte) {
  struct Case {
    const char* name;
    const char* command;
    const char* file;
    const char* planted;  // "fifo", "link", "huge"
    const char* message;  // after "kt5810: " and the file's path
  } cases[] = {
      {"a FIFO journal", "resume", "CH1.journal", "fifo", "cannot read %: it is not a regular file"},
      {"a linked journal", "resume", "CH1.journal", "link", "cannot read %: it is a symbolic link"},
      {"a huge journal", "resume", "CH1.journal", "huge", "cannot read %: it is larger than 1 MiB"},
      {"a FIFO profile copy", "resume", "CH1.profile.toml", "fifo",
       "cannot read %: it is not a regular file"},
      {"a FIFO event log", "resume", "events.log", "fifo", "cannot read %: it is not a regular file"},
      {"a FIFO table", "report", "CH1.bdf.csv", "fifo", "cannot read %: it is not a regular file"},
      {"a linked table", "report", "CH1.bdf.csv", "link", "cannot read %: it is not a regular file"},
  };
  TempDir source;
  source.write("p.toml", std::string(kProfile) + kEndless);
  std::string killed = source.file("run");
  ASSERT_TRUE(killOnceJournaled(source.file("p.toml"), killed));
  std::string journal = readFile(killed + "/CH1.journal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string run = dir.file("run");
    ASSERT_EQ(mkdir(run.c_str(), 0777), 0);
    dir.write("run/CH1.journal", journal);
    dir.write("run/CH1.profile.toml", readFile(killed + "/CH1.profile.toml"));
    dir.write("run/events.log", readFile(killed + "/events.log"));
    dir.write("run/CH1.bdf.csv", readFile(killed + "/CH1.bdf.csv"));
    std::string path = run + "/" + c.file;
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::string planted(c.planted);
    if (planted == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (planted == "link") {
      ASSERT_EQ(symlink((killed + "/" + c.file).c_str(), path.c_str()), 0);
    }
    if (planted == "huge") dir.write(std::string("run/") + c.file, journal + std::string(1 << 20, '#'));
    kt::test::ProgramResult r = runProgram({program(), c.command, run}, {}, std::chrono::seconds(10));
    std::string message = c.message;
    message.replace(message.find('%'), 1, path);
    EXPECT_EQ(r.exitCode, KT5810RUN_ERROR);
    EXPECT_EQ(r.output, "kt5810: " + message + "\n");
  }
  // The killed run's emulator, left running for resume, is stopped by the run's own resume, ended at once.
  resumeAndInterrupt(killed);
}

// One process at a time works in a run folder: while a run runs, and while a resume of it runs, a second
// resume (or a run, or a report rewriting its summaries) of that folder is refused with the process that
// holds it, and the table never has a row twice nor a time going back.
TEST(RunFolder, ASecondProcessInAFolderInUseIsRefusedWithTheHoldersNumber) {
  TempDir dir;
  dir.write("p.toml", std::string(kProfile) + kEndless);
  std::string run = dir.file("run");
  auto inUse = [&](pid_t holder) {
    return "kt5810: the folder " + run + " is in use by process " + std::to_string(holder) + "\n";
  };
  {
    ChildProcess first({program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out", run});
    ASSERT_TRUE(waitFor(run + "/CH1.journal", "\nended 0\n"));
    kt::test::ProgramResult r = runProgram({program(), "resume", run, "--quiet"});
    EXPECT_EQ(r.exitCode, KT5810RUN_ERROR);
    EXPECT_EQ(r.output, inUse(first.pid()));
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{program(), "run", dir.file("p.toml"), "--emulate", "--quiet", "--out",
                                   run},
          std::vector<std::string>{program(), "report", run}}) {
      r = runProgram(argv);
      EXPECT_EQ(r.exitCode, KT5810RUN_ERROR) << argv[1];
      EXPECT_EQ(r.output, inUse(first.pid())) << argv[1];
    }
    kill(first.pid(), SIGKILL);
    first.waitExit(5000);
  }
  // Killed: the kernel let go of its lock, and one resume takes the folder over.
  ChildProcess resumed({program(), "resume", run, "--quiet"});
  ASSERT_TRUE(waitFor(run + "/events.log", "resumed after a gap"));
  kt::test::ProgramResult second = runProgram({program(), "resume", run, "--quiet"});
  EXPECT_EQ(second.exitCode, KT5810RUN_ERROR);
  EXPECT_EQ(second.output, inUse(resumed.pid()));
  interrupt(resumed, run);
  std::string table = readFile(run + "/CH1.bdf.csv");
  size_t rows = 0;
  ASSERT_TRUE(wholeLines(table, rows));
  double previous = -1;
  for (size_t at = table.find('\n') + 1, lf; (lf = table.find('\n', at)) != std::string::npos; at = lf + 1) {
    double time = -1;  // read in the C locale's form, as written, whatever this program's locale
    std::from_chars(table.data() + at, table.data() + lf, time);
    EXPECT_GT(time, previous) << "row at byte " << at;
    previous = time;
  }
  EXPECT_EQ(occurrences(readFile(run + "/events.log"), "test end: "), 1u);
}

// "2027-01-04T14-59-21": the stamp of a default folder name, in UTC.
std::string stamp(std::time_t at) {
  std::tm tm{};
  gmtime_r(&at, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &tm);
  return text;
}

// Runs without --out whose test names match, started at once: each has a folder of its own, the first free
// one of runs/<start time>-<test name>, -2, -3, ...; a folder there already is left alone.
TEST(RunFolder, RunsStartedInTheSameSecondWithoutOutHaveFoldersOfTheirOwn) {
  TempDir dir;
  dir.write("p.toml", std::string(kProfile) + kShort);
  // The next seconds' first names taken, so that both runs take a numbered one whenever they start.
  std::time_t now = std::time(nullptr);
  ASSERT_EQ(mkdir(dir.file("runs").c_str(), 0777), 0);
  std::set<std::string> allowed;
  for (int s = 0; s < 20; ++s) {
    std::string taken = "runs/" + stamp(now + s) + "-unit";
    ASSERT_EQ(mkdir(dir.file(taken).c_str(), 0777), 0);
    dir.write(taken + "/keep", "mine\n");
    allowed.insert(taken + "-2");
    allowed.insert(taken + "-3");
  }
  std::string line = "cd " + dir.path() + " && exec " + program() + " run p.toml --emulate --quiet";
  ChildProcess a({"/bin/sh", "-c", line}), b({"/bin/sh", "-c", line});
  std::set<std::string> folders;
  for (ChildProcess* child : {&a, &b}) {
    std::string out = child->readAll(30000);
    int status = child->waitExit(30000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    size_t at = out.find("(files in ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string folder = out.substr(at + 10, out.find(')', at) - at - 10);
    EXPECT_EQ(allowed.count(folder), 1u) << folder;
    folders.insert(folder);
    size_t rows = 0;
    EXPECT_TRUE(wholeLines(readFile(dir.file(folder + "/CH1.bdf.csv")), rows)) << folder;
    EXPECT_EQ(occurrences(readFile(dir.file(folder + "/events.log")), "test end: completed"), 1u) << folder;
  }
  EXPECT_EQ(folders.size(), 2u);
  for (int s = 0; s < 20; ++s)
    EXPECT_EQ(readFile(dir.file("runs/" + stamp(now + s) + "-unit/keep")), "mine\n");
}

// The test stops at the first write that fails, here at the file size limit (ulimit -f, SIGXFSZ left at
// its default, which would kill the program): the instrument's output off, the table whole to its last
// row and within the limit, the reason in the events and the metadata, the journal ended, so that resume
// has nothing to run again.
TEST(RunFolder, AFileSizeLimitStopsTheTestWithTheOutputOffAndTheJournalEnded) {
  kt::test::Emulator emulator({"--time-scale", "0"});
  ASSERT_TRUE(emulator.running()) << emulator.error();
  TempDir dir;
  dir.write("p.toml", std::string(kProfile) + kEndless);
  std::string run = dir.file("run"), table = run + "/CH1.bdf.csv";
  // 12 blocks of 512 bytes: about 28 rows of the table, and room for every other file.
  kt::test::ProgramResult r =
      runProgram({"/bin/sh", "-c", "trap - XFSZ; ulimit -f 12; exec \"$0\" \"$@\"", program(), "run",
                  dir.file("p.toml"), "--resource", emulator.resource(), "--quiet", "--out", run});
  const std::string reason = "cannot write " + table + ": the file size limit (ulimit -f) is reached";
  EXPECT_EQ(r.exitCode, KT5810RUN_ERROR);
  EXPECT_EQ(r.output, "kt5810: " + reason + " (files in " + run + ")\n");
  EXPECT_LE(readFile(table).size(), 12u * 512);
  EXPECT_TRUE(contains(readFile(run + "/CH1.run.json"), "\"end_reason\": \"" + reason + "\""));
  expectStoppedCleanly(emulator.port(), run, " s error: " + reason + "\n");
  EXPECT_EQ(occurrences(readFile(run + "/events.log"), " s test end: " + reason + "\n"), 1u);
}

// A full disk (a small tmpfs; skipped where none can be mounted): the run stops at the failed write with
// the output off and the table whole, and the journal, which cannot be replaced on a full disk, still
// says that the test ended.
TEST(RunFolder, AFullDiskStopsTheTestAndTheJournalStillSaysItEnded) {
  kt::test::Emulator emulator({"--time-scale", "0"});
  ASSERT_TRUE(emulator.running()) << emulator.error();
  TempDir dir;
  dir.write("p.toml", std::string(kProfile) + kEndless);
  std::string disk = dir.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0777), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  std::string run = disk + "/run";
  kt::test::ProgramResult r = runProgram(
      {program(), "run", dir.file("p.toml"), "--resource", emulator.resource(), "--quiet", "--out", run});
  EXPECT_EQ(r.exitCode, KT5810RUN_ERROR);
  EXPECT_TRUE(contains(r.output, ": no space left on the disk (files in " + run + ")\n")) << r.output;
  expectStoppedCleanly(emulator.port(), run, ": no space left on the disk\n");
}

// The emulator reads its pack file before it listens, and the run removes it then: an emulated run killed
// with SIGKILL leaves none behind, and its resume goes on on the same emulator.
TEST(RunFolder, TheEmulatorsPackFileIsGoneOnceTheEmulatorListens) {
  TempDir dir;
  dir.write("p.toml", std::string(kProfile) + kEndless);
  std::string run = dir.file("run");
  ASSERT_TRUE(killOnceJournaled(dir.file("p.toml"), run));
  std::string journal = readFile(run + "/CH1.journal");
  size_t at = journal.find("\nemulator_pid ") + 14;
  std::string pid = journal.substr(at, journal.find('\n', at) - at);
  // The emulator's arguments end with --config and the pack file's path.
  std::string args = readFile("/proc/" + pid + "/cmdline");
  size_t config = args.find(std::string("--config\0", 9));
  ASSERT_NE(config, std::string::npos) << pid;
  std::string pack = args.substr(config + 9, args.find('\0', config + 9) - config - 9);
  EXPECT_EQ(pack.rfind("/tmp/kt5810-pack-", 0), 0u) << pack;
  struct stat info {};
  EXPECT_NE(lstat(pack.c_str(), &info), 0) << pack;
  resumeAndInterrupt(run);
  EXPECT_FALSE(contains(readFile(run + "/events.log"), "is gone"));
}

}  // namespace
