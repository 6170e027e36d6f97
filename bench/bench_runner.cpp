// The runner's cost: its own CPU time per logged row (formatting the BDF row with std::to_chars and writing
// and flushing it), the journal it replaces at every row (formatted, written, fsync'd and renamed), and the
// wall time of the example capacity check (three cycles, about 20 hours of test) run against an emulator it
// starts, with the CPU time of this process (runner, driver, engine, VISA) per logged row as a counter; and
// `kt5810 report`'s work on a table of 100 000 rows beside one pass of awk over the same file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files.h"
#include "journal.h"
#include "kt5810run.h"
#include "report.h"
#include "writers.h"

namespace {

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_RunnerLogRow(benchmark::State& state) {
  std::string path = "/tmp/kt5810-bench-" + std::to_string(::getpid()) + ".csv";
  kt5810run::BdfWriter writer;
  if (!writer.open(path)) {
    state.SkipWithError("cannot write the table");
    return;
  }
  kt5810run::Row row;
  row.voltage = 54.321;
  row.current = -10.0;
  row.cycleCount = 2;
  row.stepCount = 9;
  row.stepIndex = 3;
  for (double& t : row.temperature) t = 31.25;
  for (auto _ : state) {
    row.testTime += 1;
    row.stepTime += 1;
    row.unixTime = 1.7e9 + row.testTime;
    row.stepCapacity -= 10.0 / 3600;
    row.dischargingCapacity += 10.0 / 3600;
    row.netCapacity = row.chargingCapacity - row.dischargingCapacity;
    row.power = row.voltage * row.current;
    benchmark::DoNotOptimize(writer.write(row));
  }
  writer.close();
  ::unlink(path.c_str());
}
BENCHMARK(BM_RunnerLogRow);

void BM_RunnerJournalPerRow(benchmark::State& state) {
  std::string path = "/tmp/kt5810-bench-" + std::to_string(::getpid()) + ".journal";
  kt5810run::Journal journal;
  journal.resource = "TCPIP0::127.0.0.1::5025::SOCKET";
  journal.profilePath = "examples/profiles/capacity_check.toml";
  journal.state.repeats = {0, 0, 0, 0, 0, 0, 0, 1};
  journal.row.assign(300, '1');
  for (auto _ : state) {
    journal.rows += 1;
    journal.state.testTime += 1;
    journal.offset += 300;
    if (!kt5810run::replaceFile(path, kt5810run::formatJournal(journal))) state.SkipWithError("cannot write");
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_RunnerJournalPerRow);

// A run folder with a table of 100 000 rows a second apart: ten cycles of a charge and a discharge.
std::string hundredThousandRows() {
  static const std::string dir = [] {
    std::string d = "/tmp/kt5810-bench-report-" + std::to_string(::getpid());
    std::system(("rm -rf " + d + " && mkdir " + d).c_str());
    kt5810run::BdfWriter writer;
    writer.open(d + "/CH1.bdf.csv");
    kt5810run::Row row;
    for (long i = 0; i < 100000; ++i) {
      bool charging = (i / 5000) % 2 == 0;
      row.testTime = static_cast<double>(i);
      row.unixTime = 1.7e9 + row.testTime;
      row.cycleCount = i / 10000 + 1;
      row.stepCount = i / 5000 + 1;
      row.stepIndex = charging ? 1 : 2;
      row.current = charging ? 2.0 : -2.0;
      row.voltage = 3.7 + (charging ? 1 : -1) * 0.3 * static_cast<double>(i % 5000) / 5000;
      (charging ? row.chargingCapacity : row.dischargingCapacity) += 2.0 / 3600;
      row.netCapacity = row.chargingCapacity - row.dischargingCapacity;
      row.power = row.voltage * row.current;
      writer.write(row);
    }
    writer.close();
    std::atexit(
        [] { std::system(("rm -rf /tmp/kt5810-bench-report-" + std::to_string(::getpid())).c_str()); });
    return d;
  }();
  return dir;
}

void BM_ReportHundredThousandRows(benchmark::State& state) {
  std::string dir = hundredThousandRows(), message;
  for (auto _ : state)
    if (kt5810run::reportRun(dir, message) != KT5810RUN_OK) state.SkipWithError(message.c_str());
}
BENCHMARK(BM_ReportHundredThousandRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: one pass of awk over the same table, its start included.
void BM_AwkPassHundredThousandRows(benchmark::State& state) {
  std::string command =
      "awk -F, '{s += $3} END {print s}' " + hundredThousandRows() + "/CH1.bdf.csv >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("awk failed");
}
BENCHMARK(BM_AwkPassHundredThousandRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatedCapacityCheck(benchmark::State& state) {
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  kt5810run_profile* profile = nullptr;
  if (kt5810run_profile_load(KT_SOURCE_DIR "/examples/profiles/capacity_check.toml", &profile) !=
      KT5810RUN_OK) {
    state.SkipWithError("cannot load the example profile");
    kt5810run_profile_free(profile);
    return;
  }
  std::string out = "/tmp/kt5810-bench-run-" + std::to_string(::getpid());
  kt5810run_options options{};
  options.target = KT5810RUN_TARGET_EMULATE;
  options.channel = 1;
  options.outDir = out.c_str();
  options.emulator = KT_BIN_DIR "/kt5810-emulator";
  options.progress = KT5810RUN_PROGRESS_NONE;
  double cpu = 0;
  for (auto _ : state) {
    double before = processCpuSeconds();
    char message[512];
    if (kt5810run_run(profile, &options, message, sizeof message) != KT5810RUN_OK)
      state.SkipWithError(message);
    cpu += processCpuSeconds() - before;
  }
  // Rows of the last run: the metadata's count is the table's line count less the header.
  std::string table = out + "/CH1.bdf.csv";
  long rows = -1;
  if (FILE* f = std::fopen(table.c_str(), "r")) {
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) rows += c == '\n';
    std::fclose(f);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["cpu_us_per_row"] =
      rows > 0 ? cpu / static_cast<double>(state.iterations()) / rows * 1e6 : 0;
  std::string cleanup = "rm -rf " + out;
  if (std::system(cleanup.c_str()) != 0) state.SkipWithError("cannot remove the run's folder");
  kt5810run_profile_free(profile);
}
BENCHMARK(BM_EmulatedCapacityCheck)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The CC-CV charge example on all three channels of one emulated instrument at once: this process's CPU
// time per logged row, and what three channels at ten rows a second each would take of one core.
void BM_EmulatedThreeChannels(benchmark::State& state) {
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  kt5810run_profile* profile = nullptr;
  if (kt5810run_profile_load(KT_SOURCE_DIR "/examples/profiles/cc_cv_charge.toml", &profile) !=
      KT5810RUN_OK) {
    state.SkipWithError("cannot load the example profile");
    kt5810run_profile_free(profile);
    return;
  }
  std::string out = "/tmp/kt5810-bench-channels-" + std::to_string(::getpid());
  kt5810run_options options{};
  options.target = KT5810RUN_TARGET_EMULATE;
  options.outDir = out.c_str();
  options.emulator = KT_BIN_DIR "/kt5810-emulator";
  const kt5810run_profile* profiles[] = {profile, profile, profile};
  const int channels[] = {1, 2, 3};
  double cpu = 0;
  for (auto _ : state) {
    double before = processCpuSeconds();
    char message[512];
    if (kt5810run_run_channels(profiles, channels, 3, &options, message, sizeof message) != KT5810RUN_OK)
      state.SkipWithError(message);
    cpu += processCpuSeconds() - before;
  }
  long rows = 0;
  for (int c = 1; c <= 3; ++c) {
    std::string table = out + "/CH" + std::to_string(c) + ".bdf.csv";
    if (FILE* f = std::fopen(table.c_str(), "r")) {
      for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) rows += ch == '\n';
      std::fclose(f);
      --rows;  // the header
    }
  }
  double perRow = rows > 0 ? cpu / static_cast<double>(state.iterations()) / static_cast<double>(rows) : 0;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["cpu_us_per_row"] = perRow * 1e6;
  state.counters["core_share_at_30_rows_per_s"] = perRow * 30;
  std::string cleanup = "rm -rf " + out;
  if (std::system(cleanup.c_str()) != 0) state.SkipWithError("cannot remove the run's folder");
  kt5810run_profile_free(profile);
}
BENCHMARK(BM_EmulatedThreeChannels)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What kt5810 check does with a profile of 1000 steps (charges, holds, rests and discharges, a goto back
// every 50 steps): the TOML read, the step grammar, the checks against the limits, the loop check and the
// estimate.
void BM_CheckThousandSteps(benchmark::State& state) {
  const char* kinds[] = {"Charge at 1 C until 4.2 V", "Hold at 4.2 V until C/20", "Rest for 10 minutes",
                         "Discharge at 1 C until 3.0 V"};
  std::string text =
      "[test]\nname = \"big\"\n[cell]\ncapacity = 3.0\nchemistry = \"NMC\"\n[limits]\nvoltage_max = 4.25\n"
      "voltage_min = 3.0\ncurrent_max = 3.3\n";
  for (int i = 0; i < 1000; ++i) {
    text += "[[step]]\ntag = \"s" + std::to_string(i) + "\"\ndo = \"" + kinds[i % 4] + "\"\n";
    if (i % 50 == 49)
      text += "then = [{ if = \"step capacity > 0.1 Ah\", goto = \"s" + std::to_string(i - 10) + "\" }]\n";
  }
  for (auto _ : state) {
    kt5810run_profile* profile = nullptr;
    if (kt5810run_profile_parse(text.c_str(), "big.toml", &profile) != KT5810RUN_OK)
      state.SkipWithError("the profile was refused");
    benchmark::DoNotOptimize(kt5810run_profile_estimate(profile));
    kt5810run_profile_free(profile);
  }
}
BENCHMARK(BM_CheckThousandSteps)->Unit(benchmark::kMillisecond);

// What kt5810 check does with a drive cycle of a day at one row a second (86 401 rows, 1.2 MB): the file
// read and checked row by row, the step against the limits, the estimate.
void BM_CheckDayOfDriveCycle(benchmark::State& state) {
  const std::string dir = "/tmp/kt5810-bench-" + std::to_string(::getpid());
  std::string table = "time,current\n";
  for (int t = 0; t <= 86400; ++t) table += std::to_string(t) + "," + (t % 7 < 4 ? "-12.5" : "4.25") + "\n";
  if (std::system(("mkdir -p " + dir).c_str()) != 0 || !kt5810run::replaceFile(dir + "/day.csv", table)) {
    state.SkipWithError("cannot write the table");
    return;
  }
  const std::string text =
      "[test]\nname = \"day\"\n[cell]\ncapacity = 50.0\n[limits]\nvoltage_max = 4.25\nvoltage_min = 3.0\n"
      "current_max = 20\n[[step]]\ndo = \"Run day.csv until 3.2 V\"\n";
  const std::string path = dir + "/day.toml";
  for (auto _ : state) {
    kt5810run_profile* profile = nullptr;
    if (kt5810run_profile_parse(text.c_str(), path.c_str(), &profile) != KT5810RUN_OK)
      state.SkipWithError("the profile was refused");
    benchmark::DoNotOptimize(kt5810run_profile_estimate(profile));
    kt5810run_profile_free(profile);
  }
  if (std::system(("rm -rf " + dir).c_str()) != 0) state.SkipWithError("cannot remove the table");
}
BENCHMARK(BM_CheckDayOfDriveCycle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
