// kt5810-bench-station-memory [ROWS] [DATA]: the station's memory over a long test. A station with one
// emulated instrument, its clock far faster than real time, runs one test of a row every simulated second
// on CH1 while a reader follows it as the event stream's clients and the page do (every event, and the
// table by row number); the resident set is printed after 1000 rows and after ROWS rows (1000000 by
// default). DATA is the data folder (default a new one under /dev/shm, so that the disk's flushes of the
// journal do not set the pace).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "station.h"

namespace {

constexpr const char* kProfile =
    "[test]\nname = \"memory\"\n[cell]\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = 4.3\n"
    "voltage_min = 2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\n"
    "do = \"Rest for 20000 hours\"\n";

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  setenv("KT5810_EMULATOR", KT_BIN_DIR "/kt5810-emulator", 0);
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string data = argc > 2 ? argv[2] : "";
  if (data.empty()) {
    char dir[] = "/dev/shm/kt5810-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    data = dir;
  }
  kt5810station::StationConfig config;
  config.data = data;
  config.instruments.push_back({"emu", "", true, 20000});
  std::string error;
  auto station = kt5810station::Station::open(config, error);
  if (station == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  kt5810station::Reply started = station->start("emu", 1, kProfile, "memory.toml", false);
  if (started.status != 201) {
    std::fprintf(stderr, "%s\n", started.body.dump().c_str());
    return 1;
  }
  const std::int64_t test = started.body["test"]["id"];
  std::atomic<long> seen{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint64_t after = 0;
    std::int64_t next = 0;
    while (!done) {
      kt5810station::Events e = station->events(after, 1000, std::chrono::milliseconds(100));
      for (const auto& event : e.events) {
        after = event.id;
        if (event.type == "row") ++seen;
      }
      kt5810station::Reply page = station->rows(test, next, 10000);
      next = page.body.value("next", next);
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
  station->shutdown();
  if (argc <= 2) {
    std::string remove = "rm -rf '" + data + "'";
    if (std::system(remove.c_str()) != 0) return 1;
  }
  return late - early <= 10 * 1024 ? 0 : 1;
}
