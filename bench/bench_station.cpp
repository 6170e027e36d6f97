// kt5810-bench-station memory [ROWS [DATA]] | cpu [SECONDS]: the station's engine over long tests.
//
// memory: one emulated instrument, its clock far faster than real time, runs one test of a row every
// simulated second on CH1 while a reader follows it as the event stream's clients and the page do (every
// event, and the table by row number); the resident set is printed after 1000 rows and after ROWS rows
// (1000000 by default). DATA is the data folder (default a new one under /dev/shm, so that the disk's
// flushes of the journal do not set the pace).
//
// cpu: three channels at 10 rows/s each (the clock at ten times real time, a row every simulated second)
// and 20 readers of the event stream, for SECONDS (60 by default) after the tests have started; the
// engine's CPU time over that time (the emulator, another process, not counted), as a share of one core;
// then the time of the calls a request makes of the engine (channels, a test, its last 100 rows), their
// median and 99th percentile over 2000 calls each, the tests still running.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace {

constexpr const char* kProfile =
    "[test]\nname = \"memory\"\n[cell]\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = 4.3\n"
    "voltage_min = 2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\n"
    "do = \"Rest for 8000 hours\"\n";

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string freshFolder() {
  char dir[] = "/dev/shm/kt5810-bench-XXXXXX";
  return ::mkdtemp(dir) != nullptr ? dir : "";
}

std::unique_ptr<kt5810station::Station> openStation(const std::string& data, double timeScale) {
  kt5810station::StationConfig config;
  config.data = data;
  config.instruments.push_back({"emu", "", true, timeScale});
  std::string error;
  auto station = kt5810station::Station::open(config, error);
  if (station == nullptr) std::fprintf(stderr, "%s\n", error.c_str());
  return station;
}

std::int64_t startOn(kt5810station::Station& station, int channel) {
  kt5810station::Reply started = station.start("emu", channel, kProfile, "long.toml", false);
  if (started.status != 201) {
    std::fprintf(stderr, "%s\n", started.body.dump().c_str());
    return 0;
  }
  return started.body["test"]["id"];
}

// A reader of the event stream as a client of it is: every event, in order.
void readEvents(kt5810station::Station& station, const std::atomic<bool>& done, std::atomic<long>& rows) {
  std::uint64_t after = 0;
  while (!done) {
    kt5810station::Events e = station.events(after, 1000, std::chrono::milliseconds(100));
    for (const auto& event : e.events) {
      after = event.id;
      if (event.type == "row") ++rows;
    }
  }
}

int memory(long rows, std::string data) {
  const bool fresh = data.empty();
  if (fresh) data = freshFolder();
  auto station = openStation(data, 20000);
  if (station == nullptr) return 1;
  const std::int64_t test = startOn(*station, 1);
  if (test == 0) return 1;
  std::atomic<long> seen{0};
  std::atomic<bool> done{false};
  std::thread reader([&] { readEvents(*station, done, seen); });
  std::thread pager([&] {
    std::int64_t next = 0;
    while (!done) {
      kt5810station::Reply page = station->rows(test, next, 10000);
      next = page.body.value("next", next);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto rowsNow = [&] { return station->test(test).body.value("rows", std::int64_t{0}); };
  auto start = std::chrono::steady_clock::now();
  while (rowsNow() < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long early = residentKiB();
  std::printf("rows %ld: RSS %ld KiB\n", static_cast<long>(rowsNow()), early);
  std::fflush(stdout);
  while (rowsNow() < rows && station->test(test).body["state"] != "ended")
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long late = residentKiB();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("rows %ld: RSS %ld KiB (%+ld KiB), %.0f rows/s, %ld row events read\n",
              static_cast<long>(rowsNow()), late, late - early, static_cast<double>(rowsNow()) / seconds,
              seen.load());
  station->stop("emu", 1);
  done = true;
  reader.join();
  pager.join();
  station->shutdown();
  if (fresh && std::system(("rm -rf '" + data + "'").c_str()) != 0) return 1;
  return late - early <= 10 * 1024 ? 0 : 1;
}

int cpu(double seconds) {
  const std::string data = freshFolder();
  auto station = openStation(data, 10);
  if (station == nullptr) return 1;
  std::vector<std::int64_t> tests;
  for (int channel = 1; channel <= 3; ++channel) tests.push_back(startOn(*station, channel));
  std::atomic<bool> done{false};
  std::atomic<long> seen{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 20; ++i) readers.emplace_back([&] { readEvents(*station, done, seen); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto rowsNow = [&] {
    std::int64_t n = 0;
    for (std::int64_t t : tests) n += station->test(t).body.value("rows", std::int64_t{0});
    return n;
  };
  const double cpu0 = cpuSeconds();
  const std::int64_t rows0 = rowsNow();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double used = cpuSeconds() - cpu0;
  const std::int64_t rows = rowsNow() - rows0;
  std::printf("%.0f s, 3 channels, %ld rows (%.1f rows/s), 20 readers: CPU %.2f s, %.2f %% of one core\n",
              seconds, static_cast<long>(rows), static_cast<double>(rows) / seconds, used,
              100 * used / seconds);
  struct Call {
    const char* name;
    std::function<void()> call;
  };
  const std::int64_t test = tests.front();
  const std::int64_t tail =
      std::max<std::int64_t>(0, station->test(test).body.value("rows", std::int64_t{0}) - 100);
  const Call calls[] = {
      {"channels", [&] { station->channels(); }},
      {"test", [&] { station->test(test); }},
      {"rows", [&] { station->rows(test, tail, 100); }},
  };
  for (const Call& c : calls) {
    std::vector<double> us;
    for (int i = 0; i < 2000; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      c.call();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%s: median %.1f us, p99 %.1f us\n", c.name, us[us.size() / 2], us[us.size() * 99 / 100]);
  }
  for (int channel = 1; channel <= 3; ++channel) station->stop("emu", channel);
  done = true;
  for (std::thread& t : readers) t.join();
  station->shutdown();
  return std::system(("rm -rf '" + data + "'").c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  setenv("KT5810_EMULATOR", KT_BIN_DIR "/kt5810-emulator", 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "memory") return memory(argc > 2 ? std::atol(argv[2]) : 1000000, argc > 3 ? argv[3] : "");
  if (mode == "cpu") return cpu(argc > 2 ? std::atof(argv[2]) : 60);
  std::fprintf(stderr, "usage: kt5810-bench-station memory [ROWS [DATA]] | cpu [SECONDS]\n");
  return 2;
}
