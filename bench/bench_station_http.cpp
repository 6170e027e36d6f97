// The station's HTTP interface on loopback. BM_StationApiRequest and BM_StationRowToClient run the server
// in this process over a Control of the benchmark's own that gives three channels' rows at 10 a second,
// with 20 event-stream clients reading: a request's latency, and a row's time from the station's event to
// each client. BM_StationService runs the service itself (serve() in a child process, the engine and an
// emulator, three channels at 10 rows a second) with 20 clients here: its CPU and a request's latency.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "http_server.h"
#include "serve.h"

namespace {

using namespace std::chrono_literals;
using kt5810station::Control;
using kt5810station::Event;
using kt5810station::Events;
using kt5810station::Json;
using kt5810station::Reply;
using Clock = std::chrono::steady_clock;

// The same string goes into the in-process server's options and to its clients, so the bearer
// token they send matches the one the server was given.
const std::string kToken(64, 'b');
constexpr int kClients = 20;

// Steady clock, so a stamp and an arrival taken in this process can be subtracted without a
// wall-clock change distorting the latency.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Three channels' rows at 10 a second each, every row stamped with the moment it became an event.
class RowsControl : public Control {
 public:
  // channels_ is filled before the feeder starts and not changed afterwards, which is why
  // channels() and channel() read it without the mutex.
  RowsControl() {
    for (int c = 1; c <= 3; ++c)
      channels_.push_back({{"instrument", "emu"},
                           {"channel", c},
                           {"name", "CH" + std::to_string(c)},
                           {"state", "running"},
                           {"test", c},
                           {"last_row", {{"row", 1}, {"voltage", 3.7}}}});
    feeder_ = std::thread([this] {
      for (std::int64_t row = 1; !quit_; ++row) {
        for (int c = 1; c <= 3; ++c) {
          // The stamp is taken before the lock and before dump(), so the measured latency includes
          // waiting for the mutex and serialising the row.
          Json data = {{"instrument", "emu"}, {"channel", c},
                       {"test", c},           {"row", row},
                       {"voltage", 3.7},      {"current", -0.5},
                       {"power", -1.85},      {"capacity", 0.1},
                       {"energy", 0.37},      {"temperature_max", 25.0},
                       {"stamp", nowNs()}};
          std::lock_guard<std::mutex> lock(mutex_);
          // Ids start at 1 and rise by one, so held_ stays sorted by id; events() relies on that
          // order to stop its backward walk early.
          held_.push_back({++last_, "row", data.dump()});
          // At about 30 rows a second, 8192 events cover roughly four and a half minutes; a reader
          // further behind than that misses the oldest rows.
          if (held_.size() > 8192) held_.pop_front();
          added_.notify_all();
        }
        // The sleep is outside the lock's scope, so readers are not held up by it. The destructor
        // can wait about this long for the loop to see quit_.
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~RowsControl() override {
    quit_ = true;
    feeder_.join();
  }
  Json station() override { return {{"version", "bench"}, {"instruments", Json::array()}}; }
  Json instruments() override { return Json::array(); }
  Json channels() override { return channels_; }
  // Channels are numbered from 1, so channel 1 is element 0; c must be 1 to 3.
  Reply channel(const std::string&, int c) override {
    return {200, channels_[static_cast<size_t>(c - 1)], "", ""};
  }
  Reply check(const std::string&, const std::string&) override { return {}; }
  Reply start(const std::string&, int, const std::string&, const std::string&, bool) override { return {}; }
  Reply pause(const std::string&, int) override { return {}; }
  Reply resume(const std::string&, int) override { return {}; }
  Reply stop(const std::string&, int) override { return {}; }
  Json tests() override { return Json::array(); }
  Reply test(std::int64_t) override { return {}; }
  Reply testFile(std::int64_t, const std::string&) override { return {}; }
  Reply rows(std::int64_t, std::int64_t, std::int64_t) override { return {}; }
  // Waits until an event newer than after exists or the wait runs out, in which case the result is
  // empty. It walks back from the newest event, so the cost follows the number of new events and
  // not the size of held_. Cutting to max keeps the oldest ones, so a reader that continues from
  // the last id it got skips nothing: with after 5, last_ 9 and max 2 it returns 6 and 7, and the
  // next call starts at 8.
  Events events(std::uint64_t after, std::size_t max, std::chrono::milliseconds wait) override {
    std::unique_lock<std::mutex> lock(mutex_);
    added_.wait_for(lock, wait, [&] { return last_ > after; });
    Events out;
    for (auto it = held_.rbegin(); it != held_.rend() && it->id > after; ++it) out.events.push_back(*it);
    std::reverse(out.events.begin(), out.events.end());
    if (out.events.size() > max) out.events.resize(max);
    return out;
  }

 private:
  Json channels_ = Json::array();
  // Guards held_ and last_, which the feeder writes and the callers of events() read.
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<Event> held_;
  std::uint64_t last_ = 0;
  std::atomic<bool> quit_{false};
  std::thread feeder_;
};

// 20 clients on the event stream; each row's time from its stamp to its arrival, when stamps are given.
class Clients {
 public:
  // All clients are created before a thread starts. Each thread keeps a raw pointer to its client,
  // which stays valid because clients_ owns the objects until after the destructor has joined the
  // threads.
  Clients(int port, int count, const std::string& token) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
      clients_.back()->set_bearer_token_auth(token.c_str());
      clients_.back()->set_read_timeout(30s);
    }
    for (auto& c : clients_)
      threads_.emplace_back([this, client = c.get()] {
        std::string pending;
        client->Get("/api/v1/events", [&](const char* d, std::size_t n) {
          // Taken once per chunk, before parsing, so frames completed by the same chunk share one
          // arrival time.
          std::int64_t arrived = nowNs();
          pending.append(d, n);
          // Chunks need not end at frame boundaries: a blank line closes a frame, and an
          // unfinished tail stays in pending for the next chunk. The erase is the loop's step
          // expression, so the continue below still removes its frame.
          for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;
               pending.erase(0, end + 2)) {
            ++frames_;
            auto at = pending.find("\"stamp\":");
            // A stamp found beyond end belongs to a later frame and is left for that frame's turn.
            if (at == std::string::npos || at > end) continue;
            // The 8 skips the characters of "stamp": including quotes and colon; stoll then stops
            // at the first non-digit.
            std::int64_t stamp = std::stoll(pending.substr(at + 8));
            std::lock_guard<std::mutex> lock(mutex_);
            latencies_.push_back(static_cast<double>(arrived - stamp) / 1e6);
          }
          return !quit_;
        });
      });
  }
  // The receiver sees quit_ only when data arrives, so stop() is also called to end a Get that is
  // waiting on a quiet stream. The joins come before the members the threads use are destroyed.
  ~Clients() {
    quit_ = true;
    for (auto& c : clients_) c->stop();
    for (auto& t : threads_) t.join();
  }
  std::vector<double> takeLatencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(latencies_);
  }
  long frames() const { return frames_; }

 private:
  std::vector<std::unique_ptr<httplib::Client>> clients_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<double> latencies_;
  std::atomic<long> frames_{0};
  std::atomic<bool> quit_{false};
};

// Takes a copy because it sorts. The index is p times the size, rounded down and capped at the
// last element: 10 values with p 0.5 give index 5, the sixth smallest. An empty input gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The server works on control, so control is declared first and destroyed last.
struct InProcess {
  RowsControl control;
  std::unique_ptr<kt5810station::http::Server> server;
  std::thread thread;
  InProcess() {
    kt5810station::http::ServerOptions options;
    options.token = kToken;
    options.log = [](const std::string&) {};
    server = std::make_unique<kt5810station::http::Server>(control, options);
    // Port 0 lets the system choose a free port. Binding here, before the thread starts, means
    // port() can be read as soon as the constructor returns.
    server->bind("127.0.0.1", 0);
    thread = std::thread([this] { server->run(); });
  }
  ~InProcess() {
    server->stop();
    thread.join();
  }
};

// GET /api/v1/channels on a kept-alive connection while 20 clients read the stream.
void BM_StationApiRequest(benchmark::State& state) {
  // Declared before the clients, so it is destroyed after them and the streams have ended by the
  // time the server stops.
  InProcess station;
  Clients clients(station.server->port(), kClients, kToken);
  httplib::Client api("127.0.0.1", station.server->port());
  api.set_bearer_token_auth(kToken.c_str());
  api.set_keep_alive(true);
  std::vector<double> times;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = api.Get("/api/v1/channels");
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r || r->status != 200) state.SkipWithError("the request failed");
  }
  state.counters["p50_us"] = percentile(times, 0.5);
  state.counters["p99_us"] = percentile(times, 0.99);
}
BENCHMARK(BM_StationApiRequest)->Unit(benchmark::kMicrosecond)->MinTime(3);

// A row's time from the station's event to each of 20 clients (30 rows a second).
void BM_StationRowToClient(benchmark::State& state) {
  InProcess station;
  Clients clients(station.server->port(), kClients, kToken);
  // The iterations only let time pass; the samples come from the client threads. Ten seconds at 30
  // rows a second to 20 clients is about 6000 latencies.
  for (auto _ : state) std::this_thread::sleep_for(1s);
  std::vector<double> ms = clients.takeLatencies();
  state.counters["rows"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_StationRowToClient)->Iterations(10)->Unit(benchmark::kMillisecond);

// The service's user and system CPU seconds, from /proc.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
  // is the reliable place to start counting fields.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  // Reading resumes at field 3, the state; skipping 11 fields leads to fields 14 and 15, user and
  // system time in clock ticks. Children's time is kept in other fields and is not counted.
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A file that does not exist yet reads as an empty string, which the wait for the service's
// address relies on.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The service with three channels at 10 rows a second and 20 clients: its CPU over the iterations' time (of
// one core) and a request's latency against the real engine.
void BM_StationService(benchmark::State& state) {
  char folder[] = "/tmp/kt5810-bench-station-XXXXXX";
  if (!::mkdtemp(folder)) return state.SkipWithError("no folder");
  const std::string data = std::string(folder) + "/data", file = std::string(folder) + "/station.toml";
  // The temporary stream is closed at the end of this statement, so the configuration is complete
  // on disk before the fork.
  std::ofstream(file) << "[station]\nlisten = \"127.0.0.1:0\"\ndata = \"" << data
                      << "\"\n[[instrument]]\nname = \"emu\"\nemulate = true\ntime_scale = 10\n";
  pid_t pid = ::fork();
  // The child leaves through _exit, so it does not run the exit handlers or flush the stdio
  // buffers it inherited from the benchmark.
  if (pid == 0) {
    std::freopen("/dev/null", "w", stderr);
    kt5810station::ServeOptions options;
    options.config = file;
    ::_exit(kt5810station::serve(options));
  }
  std::string address;
  // Polls for up to about 30 seconds. If the address never appears, port becomes 0 and the starts
  // below are skipped.
  for (int i = 0; i < 300 && (address = readAll(data + "/address")).empty(); ++i)
    std::this_thread::sleep_for(100ms);
  const std::string token = readAll(data + "/token");
  const int port = address.empty() ? 0 : std::stoi(address.substr(address.rfind(':') + 1));
  httplib::Client api("127.0.0.1", port);
  api.set_bearer_token_auth(token.c_str());
  api.set_read_timeout(10s);
  // A row every simulated second at time_scale 10 gives 10 rows a second per channel.
  const std::string profile =
      "[test]\nname = \"bench\"\n[cell]\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = 4.3\nvoltage_min "
      "= "
      "2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\ndo = \"Discharge at 0.5 A for 10 "
      "hours\"\n";
  for (int c = 1; c <= 3 && port; ++c) {
    auto r = api.Post("/api/v1/instruments/emu/channels/" + std::to_string(c) + "/start",
                      Json{{"profile", profile}, {"name", "bench.toml"}}.dump(), "application/json");
    if (!r || r->status != 201) state.SkipWithError("a start failed");
  }
  {
    // The block ends the clients before the service is told to terminate. The argument is their
    // number, 0 or 20.
    Clients clients(port, static_cast<int>(state.range(0)), token);
    // Lets the starts and connections settle before the baselines for frames and CPU are read.
    std::this_thread::sleep_for(2s);
    long frames = clients.frames();
    double cpu = cpuSeconds(pid);
    auto start = Clock::now();
    std::vector<double> times;
    for (auto _ : state) {
      // Each iteration lasts about a second and makes at most about ten requests, so ten
      // iterations give around 100 samples and the p99 below is in effect the slowest request.
      auto end = Clock::now() + 1s;
      while (Clock::now() < end) {
        auto t = Clock::now();
        auto r = api.Get("/api/v1/channels");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        if (!r || r->status != 200) state.SkipWithError("a request failed");
        std::this_thread::sleep_for(100ms);
      }
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["cpu_percent"] = 100 * (cpuSeconds(pid) - cpu) / wall;
    // The max avoids a division by zero in the run without clients, where the counter is simply 0.
    state.counters["frames_per_client_s"] = static_cast<double>(clients.frames() - frames) /
                                            static_cast<double>(std::max<int64_t>(1, state.range(0))) / wall;
    state.counters["request_p99_us"] = percentile(times, 0.99);
    state.counters["request_p50_us"] = percentile(times, 0.5);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Done after waitpid, when the service has exited and no longer writes to the folder.
  std::filesystem::remove_all(folder);
}
// The run with 0 clients is the baseline; its difference from the run with 20 shows what the
// streams cost.
BENCHMARK(BM_StationService)->Arg(0)->Arg(kClients)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
