// kt5810-bench-lab URL MODE: the lab database's costs against the PostgreSQL server at URL (an empty
// database of its own: the modes write to it).
//   cpu [SECONDS]   three stations' writers in this process, three channels each at 10 rows/s, for SECONDS
//                   (60); this process's CPU time, with the database and without (a URL no server answers)
//   catchup [ROWS]  ROWS (1000000) rows spooled with the server away, then the time until all are stored
//   cell [ROWS]     ROWS (10000000) rows of 1000 tests over 100 cells made by the server itself, then the
//                   median and worst of 50 cell queries
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lab.h"
#include "pg.h"

namespace {

using Clock = std::chrono::steady_clock;

// Adds user and system time of the whole process, so work done on threads other than the caller's
// counts too. The total runs from process start, so callers take the difference of two readings.
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Derives the changing fields from n alone, with one row standing for one second of test time
// however fast rows are fed. Row 3599 is in cycle 1 and row 3600 opens cycle 2. The discharge
// capacity keeps rising across cycles: row 7200 has cycle 3 and 5.04.
kt5810lab::Row rowOf(std::int64_t n) {
  kt5810lab::Row r;
  r.row = n;
  r.unixTime = 1767225600 + static_cast<double>(n);
  r.testTime = static_cast<double>(n);
  r.cycle = 1 + n / 3600;
  r.voltage = 3.7;
  r.current = -2.5;
  r.dischargeCapacity = 0.0007 * static_cast<double>(n);
  return r;
}

kt5810lab::Test testOf(std::int64_t id, const std::string& cell) {
  kt5810lab::Test t;
  t.id = id;
  t.instrument = "bench";
  // Ids map onto channels 1 to 3 in rotation: id 3 gives channel 3, id 4 gives channel 1 again.
  t.channel = static_cast<int>(1 + (id - 1) % 3);
  t.name = "bench";
  t.cell = cell;
  t.state = "running";
  t.start = 1767225600;
  return t;
}

// Three writers, three channels each, 10 rows/s each; the process's CPU seconds over that time.
double feed(const std::string& url, double seconds, const std::string& folder, bool drain) {
  ::mkdir(folder.c_str(), 0700);
  std::vector<std::unique_ptr<kt5810lab::Writer>> writers;
  for (int s = 0; s < 3; ++s) {
    // Each writer gets its own station name and spool file, so the same test ids 1 to 3 can be
    // used under all three.
    writers.push_back(std::make_unique<kt5810lab::Writer>("bench-" + std::to_string(s), url,
                                                          folder + "/spool-" + std::to_string(s) + ".db"));
    writers.back()->retrySeconds = 3600;  // the server that is not there is asked once
    if (std::string e = writers.back()->start(); !e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      std::exit(1);
    }
    for (int c = 1; c <= 3; ++c) writers.back()->test(testOf(c, "C" + std::to_string(c)));
  }
  // Read after the writers have started and their tests are announced, so that setup stays out of
  // the figure.
  const double before = cpuSeconds();
  const auto start = Clock::now();
  for (std::int64_t n = 1; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++n) {
    for (auto& w : writers)
      for (int c = 1; c <= 3; ++c) w->row(c, rowOf(n));
    // The deadline is counted from the start, not from the previous round, so delays don't add up.
    // Round 5 waits until 500 ms after the start, and a round that ran late is followed by a
    // shorter sleep.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * n));
  }
  // Draining comes before the second CPU reading, so the cost of storing rows still waiting is
  // charged to the run with the database.
  if (drain)
    for (auto& w : writers) w->drain(30);
  // Taken before the writers are destroyed, which keeps their shutdown out of the result.
  const double used = cpuSeconds() - before;
  writers.clear();
  return used;
}

int cpu(const std::string& url, double seconds) {
  char folder[] = "/tmp/kt5810-bench-lab-XXXXXX";
  // mkdtemp writes the generated name over the X's, so folder has to be a writable array and not a
  // pointer to a literal.
  if (::mkdtemp(folder) == nullptr) return 1;
  // The two runs use separate subfolders, so the second doesn't find the first one's spools.
  const double without = feed("postgresql://127.0.0.1:1/none", seconds, std::string(folder) + "/off", false);
  const double with = feed(url, seconds, std::string(folder) + "/on", true);
  // Percentages are CPU seconds over wall seconds: in 60 s, 1.2 s with the database is 2.00 %, 0.9
  // s without is 1.50 %, and the difference is 0.50 % of a core.
  std::printf(
      "cpu: %.0f s, 9 channels at 10 rows/s: %.3f s of CPU with the database (%.2f %% of a core), "
      "%.3f s spooling alone (%.2f %%): %.2f %% of a core more\n",
      seconds, with, 100 * with / seconds, without, 100 * without / seconds,
      100 * (with - without) / seconds);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}

int catchup(const std::string& url, std::int64_t rows) {
  char folder[] = "/tmp/kt5810-bench-lab-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string spool = std::string(folder) + "/spool.db";
  {
    // This writer lives only inside the block. It must be destroyed before the next one opens the
    // same spool file.
    kt5810lab::Writer away("bench-catchup", "postgresql://127.0.0.1:1/none", spool);
    away.retrySeconds = 3600;
    away.start();
    away.test(testOf(1, "CATCHUP"));
    const auto start = Clock::now();
    for (std::int64_t n = 1; n <= rows; ++n) away.row(1, rowOf(n));
    std::printf("catchup: %lld rows spooled in %.2f s\n", static_cast<long long>(rows),
                std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Takes the same station name and spool path as the first writer, which is how it comes to the
  // rows left there.
  kt5810lab::Writer back("bench-catchup", url, spool);
  // The clock starts before start(), so connecting is part of the catch-up time.
  const auto start = Clock::now();
  back.start();
  const bool done = back.drain(600);
  std::printf("catchup: %s in %.2f s\n", done ? "all stored" : "NOT all stored",
              std::chrono::duration<double>(Clock::now() - start).count());
  std::system((std::string("rm -rf ") + folder).c_str());
  return done ? 0 : 1;
}

int cell(const std::string& url, std::int64_t rows) {
  kt5810lab::Connection db;
  if (std::string e = db.open(url, true); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  auto& c = db.impl();
  const auto made = Clock::now();
  // 1000 tests of 100 cells, each with rows/1000 rows of 3600 per cycle; cycles as the writer keeps them.
  const std::string perTest = std::to_string(rows / 1000);
  std::string e;
  // The order matters: the tests look up the station's id, and the cycles are built from the
  // tests.
  for (const char* sql :
       {"INSERT INTO stations (name, seen) VALUES ('bench-cell', now()) ON CONFLICT DO NOTHING",
        "INSERT INTO tests (station, local_id, instrument, channel, name, profile_name, profile, cell, "
        "state, "
        "status, reason, start_time) SELECT (SELECT id FROM stations WHERE name = 'bench-cell'), i, 'bench', "
        "1, "
        "'bench', '', '', 'CELL-' || (i % 100), 'ended', 'completed', '', to_timestamp(1767225600 + i * "
        "86400) "
        "FROM generate_series(1, 1000) i",
        "INSERT INTO cycles SELECT t.id, n / 3600 + 1, 0, max(0.0007 * n) FROM tests t, generate_series(1, "
        "$1::int) n "
        "WHERE t.name = 'bench' GROUP BY t.id, n / 3600 + 1"}) {
    // Only the cycles statement has a parameter, and the number of values passed has to match the
    // statement.
    const bool hasValue = std::strstr(sql, "$1") != nullptr;
    if (!c.run(sql, hasValue ? kt5810lab::Values{perTest} : kt5810lab::Values{}, e)) {
      std::fprintf(stderr, "%s\n", e.c_str());
      return 1;
    }
  }
  // Uses the same n / 3600 + 1 as the cycles insert, so both tables agree on each row's cycle.
  // ANALYZE follows the bulk insert so that the planner has statistics for the filled tables when
  // the queries are timed.
  if (!c.run(
          "INSERT INTO rows SELECT t.id, n, 1767225600 + n, n, n % 3600, 1, n / 3600 + 1, 3.7, -2.5, -9.25, "
          "0, "
          "0.0007 * n, 0, 0.0026 * n, 25 FROM tests t, generate_series(1, $1::int) n WHERE t.name = 'bench'",
          {perTest}, e) ||
      !c.run("ANALYZE", {}, e)) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  std::printf("cell: %lld rows made in %.1f s\n", static_cast<long long>(rows),
              std::chrono::duration<double>(Clock::now() - made).count());
  std::vector<double> ms;
  // Asks for CELL-0 to CELL-49, a different cell each time, so no query repeats an earlier one.
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    kt5810lab::Json tests = kt5810lab::cellTests(db, "CELL-" + std::to_string(i % 100), e);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // 1000 tests spread by i % 100 leave exactly 10 per cell. Another count means the timing was
    // not of the intended data, so the mode fails.
    if (!e.empty() || tests.size() != 10) {
      std::fprintf(stderr, "cell query: %s (%zu tests)\n", e.c_str(), tests.size());
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  // With 50 sorted times the median shown is index 25, the upper of the two middle values.
  std::printf("cell: a cell's 10 tests with their cycles over %lld rows: median %.2f ms, worst %.2f ms\n",
              static_cast<long long>(rows), ms[ms.size() / 2], ms.back());
  return 0;
}

}  // namespace

// Exits with 2 for a usage error or unknown mode, otherwise with the mode's own result: 0 for
// success, 1 for failure.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kt5810-bench-lab URL cpu [SECONDS] | catchup [ROWS] | cell [ROWS]\n");
    return 2;
  }
  const std::string url = argv[1], mode = argv[2];
  // Null when no amount is given, which selects each mode's default below.
  const char* n = argc > 3 ? argv[3] : nullptr;
  if (mode == "cpu") return cpu(url, n ? std::atof(n) : 60);
  if (mode == "catchup") return catchup(url, n ? std::atoll(n) : 1000000);
  if (mode == "cell") return cell(url, n ? std::atoll(n) : 10000000);
  std::fprintf(stderr, "kt5810-bench-lab: unknown mode %s\n", mode.c_str());
  return 2;
}
