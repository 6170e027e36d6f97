// What each layer of the stack costs per call, side by side: the raw loopback round trip (the floor),
// our VISA, the driver live against the benchmark responder, the driver in simulation, the engine alone,
// and lock scaling. Figures marked x_floor divide the call's time by the floor's time for the same
// number of round trips, measured beside the call.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ivi.h"
#include "mrvKT5810.h"
#include "responder.h"
#include "visa.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kQuery[] = "MEAS:ALL?\n";
constexpr char kChannel[] = "CH1";

bench::Responder* responder = nullptr;

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // One message of queries and the reply up to the line feed, as a driver would do it without any layer
  // between.
  bool exchange(std::string_view message = kQuery) {
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
      return false;
    }
    for (;;) {
      ssize_t n = ::recv(fd_, reply_, sizeof reply_, 0);
      if (n <= 0) return false;
      if (reply_[n - 1] == '\n') return true;
    }
  }

 private:
  int fd_ = -1;
  char reply_[512];
};

double measureFloor() {
  RawClient client(responder->port());
  if (!client.ok()) return 0;
  for (int i = 0; i < 2000; ++i) client.exchange();
  constexpr int kRounds = 20000;
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) client.exchange();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}

// Runs body once per iteration, timing the loop itself.
template <typename Body>
void timed(benchmark::State& state, Body body) {
  for (auto _ : state) {
    if (!body()) {
      state.SkipWithError("call failed");
      return;
    }
  }
}

// Runs body once per iteration and, right after each call, the same round trips on a connection of its own
// to the same responder: the raw exchange of each message in exchanges, the bytes the call puts on the
// wire. The iteration time is the call's alone; x_floor is the ratio of the two sums, so a change of the
// machine's load during the run moves both alike.
template <typename Body>
void timedAgainstFloor(benchmark::State& state, std::initializer_list<std::string_view> exchanges,
                       Body body) {
  const int roundTrips = static_cast<int>(exchanges.size());
  RawClient floorClient(responder->port());
  if (!floorClient.ok()) return state.SkipWithError("cannot connect the floor's client");
  double callTotal = 0, floorTotal = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = body();
    const auto called = Clock::now();
    for (std::string_view message : exchanges) floorClient.exchange(message);
    const auto floored = Clock::now();
    if (!ok) {
      state.SkipWithError("call failed");
      return;
    }
    const double call = std::chrono::duration<double>(called - start).count();
    callTotal += call;
    floorTotal += std::chrono::duration<double>(floored - called).count();
    state.SetIterationTime(call);
  }
  if (floorTotal > 0) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_floor"] = callTotal / floorTotal;
    state.counters["floor_us"] = floorTotal / iterations / roundTrips * 1e6;
    state.counters["above_floor_us"] = (callTotal - floorTotal) / iterations * 1e6;
  }
}

void BM_Floor_RawSocket(benchmark::State& state) {
  RawClient client(responder->port());
  if (!client.ok()) return state.SkipWithError("cannot connect");
  timed(state, [&] { return client.exchange(); });
}
BENCHMARK(BM_Floor_RawSocket)->UseRealTime();

void BM_Visa_WriteRead(benchmark::State& state) {
  ViSession rm = 0, io = 0;
  if (viOpenDefaultRM(&rm) < 0) return state.SkipWithError("viOpenDefaultRM failed");
  std::string resource = responder->resource();
  if (viOpen(rm, resource.c_str(), VI_NULL, 2000, &io) < 0) {
    viClose(rm);
    return state.SkipWithError("viOpen failed");
  }
  viSetAttribute(io, VI_ATTR_TERMCHAR, '\n');
  viSetAttribute(io, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  ViByte reply[512];
  timedAgainstFloor(state, {kQuery}, [&] {
    ViUInt32 count = 0;
    return viWrite(io, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &count) >= 0 &&
           viRead(io, reply, sizeof reply, &count) >= 0;
  });
  viClose(io);
  viClose(rm);
}
BENCHMARK(BM_Visa_WriteRead)->UseManualTime();

// The check the driver makes before each of its queries: viFlush(VI_IO_IN_BUF_DISCARD) on a connection
// with nothing waiting (one non-blocking receive).
void BM_Visa_FlushInput(benchmark::State& state) {
  ViSession rm = 0, io = 0;
  if (viOpenDefaultRM(&rm) < 0) return state.SkipWithError("viOpenDefaultRM failed");
  std::string resource = responder->resource();
  if (viOpen(rm, resource.c_str(), VI_NULL, 2000, &io) < 0) {
    viClose(rm);
    return state.SkipWithError("viOpen failed");
  }
  for (auto _ : state) {
    if (viFlush(io, VI_IO_IN_BUF_DISCARD) < 0) {
      state.SkipWithError("viFlush failed");
      break;
    }
  }
  viClose(io);
  viClose(rm);
}
BENCHMARK(BM_Visa_FlushInput);

ViSession openLive(const char* options) {
  ViSession vi = 0;
  std::string resource = responder->resource();
  if (mrvKT5810_InitWithOptions(const_cast<ViChar*>(resource.c_str()), VI_TRUE, VI_FALSE, options, &vi) < 0) {
    return 0;
  }
  return vi;
}

ViSession openSimulated() {
  ViSession vi = 0;
  if (mrvKT5810_InitWithOptions(const_cast<ViChar*>("SIM"), VI_FALSE, VI_FALSE, "Simulate=1", &vi) < 0)
    return 0;
  return vi;
}

// Live measurement: the channel selection and MEAS:ALL? in one write (one round trip), plus *ESR? (a
// second round trip) when status checking is on. The floor exchanges the same bytes.
constexpr char kSelectAndMeasure[] = "CHAN 1\nMEAS:ALL?\n";
constexpr char kEventStatusQuery[] = "*ESR?\n";

void BM_Driver_InitiateMeasurement_Live(benchmark::State& state) {
  bool statusChecking = state.range(0) != 0;
  ViSession vi = openLive(statusChecking ? "QueryInstrStatus=1" : "QueryInstrStatus=0");
  if (vi == 0) return state.SkipWithError("cannot open a live session");
  auto call = [&] { return mrvKT5810_InitiateMeasurement(vi, kChannel) == 0; };
  if (statusChecking) {
    timedAgainstFloor(state, {kSelectAndMeasure, kEventStatusQuery}, call);
  } else {
    timedAgainstFloor(state, {kSelectAndMeasure}, call);
  }
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Driver_InitiateMeasurement_Live)->ArgName("status_check")->Arg(0)->Arg(1)->UseManualTime();

// A reading as a program takes one: the live snapshot and one value fetched from it (no traffic of its
// own), against the same floor.
void BM_Driver_MeasureAndFetch_Live(benchmark::State& state) {
  bool statusChecking = state.range(0) != 0;
  ViSession vi = openLive(statusChecking ? "QueryInstrStatus=1" : "QueryInstrStatus=0");
  if (vi == 0) return state.SkipWithError("cannot open a live session");
  ViReal64 volts = 0.0;
  auto call = [&] {
    return mrvKT5810_InitiateMeasurement(vi, kChannel) == 0 &&
           mrvKT5810_FetchMeasurement(vi, kChannel, MRVKT5810_VAL_MEASURE_VOLTAGE, &volts) == 0;
  };
  if (statusChecking) {
    timedAgainstFloor(state, {kSelectAndMeasure, kEventStatusQuery}, call);
  } else {
    timedAgainstFloor(state, {kSelectAndMeasure}, call);
  }
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Driver_MeasureAndFetch_Live)->ArgName("status_check")->Arg(0)->Arg(1)->UseManualTime();

// A whole snapshot as a C program takes one: the measurement and every fetch function of the driver, the
// calls the Python package's measure() makes through the runner library (bench/python_measure.py sets it
// beside these).
bool snapshot(ViSession vi) {
  ViReal64 values[7] = {};
  ViReal64 temperatures[8] = {};
  ViInt32 status = 0, mode = 0, alarm = 0, errors[3] = {};
  bool ok = mrvKT5810_InitiateMeasurement(vi, kChannel) == 0;
  for (ViInt32 t = 0; ok && t < 6; ++t) ok = mrvKT5810_FetchMeasurement(vi, kChannel, t, &values[t]) == 0;
  return ok && mrvKT5810_FetchTime(vi, kChannel, &values[6]) == 0 &&
         mrvKT5810_FetchTemperatureArray(vi, kChannel, temperatures) == 0 &&
         mrvKT5810_FetchOperationStatus(vi, kChannel, &status) == 0 &&
         mrvKT5810_FetchOperationMode(vi, kChannel, &mode) == 0 &&
         mrvKT5810_FetchAlarmStatus(vi, kChannel, &alarm) == 0 &&
         mrvKT5810_FetchErrorArray(vi, kChannel, errors) == 0;
}

void BM_Driver_Snapshot_Live(benchmark::State& state) {
  bool statusChecking = state.range(0) != 0;
  ViSession vi = openLive(statusChecking ? "QueryInstrStatus=1" : "QueryInstrStatus=0");
  if (vi == 0) return state.SkipWithError("cannot open a live session");
  auto call = [&] { return snapshot(vi); };
  if (statusChecking) {
    timedAgainstFloor(state, {kSelectAndMeasure, kEventStatusQuery}, call);
  } else {
    timedAgainstFloor(state, {kSelectAndMeasure}, call);
  }
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Driver_Snapshot_Live)->ArgName("status_check")->Arg(0)->Arg(1)->UseManualTime();

void BM_Sim_Snapshot(benchmark::State& state) {
  ViSession vi = openSimulated();
  if (vi == 0) return state.SkipWithError("cannot open a simulated session");
  timed(state, [&] { return snapshot(vi); });
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Sim_Snapshot);

void BM_Sim_ConfigureCached(benchmark::State& state) {
  ViSession vi = openSimulated();
  if (vi == 0) return state.SkipWithError("cannot open a simulated session");
  mrvKT5810_ConfigureCCChargeCurrentLevel(vi, kChannel, 10.0);
  timed(state, [&] { return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, kChannel, 10.0) == 0; });
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Sim_ConfigureCached);

void BM_Sim_ConfigureWrites(benchmark::State& state) {
  ViSession vi = openSimulated();
  if (vi == 0) return state.SkipWithError("cannot open a simulated session");
  bool flip = false;
  timed(state, [&] {
    flip = !flip;
    return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, kChannel, flip ? 10.0 : 11.0) == 0;
  });
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Sim_ConfigureWrites);

void BM_Sim_FetchTemperatureArray(benchmark::State& state) {
  ViSession vi = openSimulated();
  if (vi == 0) return state.SkipWithError("cannot open a simulated session");
  mrvKT5810_InitiateMeasurement(vi, kChannel);
  ViReal64 temperatures[8];
  timed(state, [&] { return mrvKT5810_FetchTemeratureArray(vi, kChannel, temperatures) == 0; });
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Sim_FetchTemperatureArray);

void BM_Sim_InitiateMeasurement(benchmark::State& state) {
  ViSession vi = openSimulated();
  if (vi == 0) return state.SkipWithError("cannot open a simulated session");
  timed(state, [&] { return mrvKT5810_InitiateMeasurement(vi, kChannel) == 0; });
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Sim_InitiateMeasurement);

void BM_Sim_GetAttributeViReal64(benchmark::State& state) {
  ViSession vi = openSimulated();
  if (vi == 0) return state.SkipWithError("cannot open a simulated session");
  mrvKT5810_ConfigureCCChargeCurrentLevel(vi, kChannel, 10.0);
  ViReal64 value = 0;
  timed(state,
        [&] { return mrvKT5810_GetAttributeViReal64(vi, kChannel, MRVKT5810_ATTR_CURRENT, &value) == 0; });
  mrvKT5810_close(vi);
}
BENCHMARK(BM_Sim_GetAttributeViReal64);

// The engine alone, on a session of its own with one attribute of each kind the driver uses.
constexpr ViAttr kPlainAttr = IVI_SPECIFIC_PRIVATE_ATTR_BASE + 901;
constexpr ViAttr kRangedAttr = IVI_SPECIFIC_PRIVATE_ATTR_BASE + 902;
constexpr ViAttr kCoercedAttr = IVI_SPECIFIC_PRIVATE_ATTR_BASE + 903;
const IviRangeTableEntry kRangedEntries[] = {{0.0, 100.0, 0.0, "", 0}, IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable kRangedTable = {IVI_VAL_RANGED, VI_TRUE, VI_TRUE, VI_NULL, kRangedEntries};
const IviRangeTableEntry kCoercedEntries[] = {{0.0, 1.0, 1.0, "", 0},
                                              {1.0, 10.0, 10.0, "", 0},
                                              {10.0, 100.0, 100.0, "", 0},
                                              IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable kCoercedTable = {IVI_VAL_COERCED, VI_TRUE, VI_TRUE, VI_NULL, kCoercedEntries};

ViSession openEngineSession() {
  ViSession vi = 0;
  if (Ivi_SpecificDriverNew("bench", "Simulate=1", &vi) < 0) return 0;
  Ivi_AddAttributeViReal64(vi, kPlainAttr, "BENCH_PLAIN", 1.0, 0, VI_NULL, VI_NULL, VI_NULL, 0);
  Ivi_AddAttributeViReal64(vi, kRangedAttr, "BENCH_RANGED", 1.0, 0, VI_NULL, VI_NULL, &kRangedTable, 0);
  Ivi_AddAttributeViReal64(vi, kCoercedAttr, "BENCH_COERCED", 1.0, 0, VI_NULL, VI_NULL, &kCoercedTable, 0);
  return vi;
}

void BM_Engine_GetReal64Cached(benchmark::State& state) {
  ViSession vi = openEngineSession();
  if (vi == 0) return state.SkipWithError("cannot create an engine session");
  Ivi_SetAttributeViReal64(vi, VI_NULL, kPlainAttr, 0, 2.5);
  ViReal64 value = 0;
  timed(state, [&] { return Ivi_GetAttributeViReal64(vi, VI_NULL, kPlainAttr, 0, &value) == 0; });
  Ivi_Dispose(vi);
}
BENCHMARK(BM_Engine_GetReal64Cached);

void BM_Engine_SetReal64Cached(benchmark::State& state) {
  ViSession vi = openEngineSession();
  if (vi == 0) return state.SkipWithError("cannot create an engine session");
  Ivi_SetAttributeViReal64(vi, VI_NULL, kPlainAttr, 0, 2.5);
  timed(state, [&] { return Ivi_SetAttributeViReal64(vi, VI_NULL, kPlainAttr, 0, 2.5) == 0; });
  Ivi_Dispose(vi);
}
BENCHMARK(BM_Engine_SetReal64Cached);

void BM_Engine_RangeCheck(benchmark::State& state) {
  ViSession vi = openEngineSession();
  if (vi == 0) return state.SkipWithError("cannot create an engine session");
  timed(state, [&] { return Ivi_CheckAttributeViReal64(vi, VI_NULL, kRangedAttr, 0, 42.0) == 0; });
  Ivi_Dispose(vi);
}
BENCHMARK(BM_Engine_RangeCheck);

void BM_Engine_CoercedSet(benchmark::State& state) {
  ViSession vi = openEngineSession();
  if (vi == 0) return state.SkipWithError("cannot create an engine session");
  bool flip = false;
  timed(state, [&] {
    flip = !flip;
    return Ivi_SetAttributeViReal64(vi, VI_NULL, kCoercedAttr, 0, flip ? 5.5 : 55.0) == 0;
  });
  Ivi_Dispose(vi);
}
BENCHMARK(BM_Engine_CoercedSet);

// Scaling: three threads measure and fetch on simulated sessions, either one session each or all on one
// session (where they contend for its lock).
ViSession sharedSession = 0;
ViSession ownSessions[3] = {0, 0, 0};
constexpr const char* kChannels[3] = {"CH1", "CH2", "CH3"};

void measureAndFetch(benchmark::State& state, ViSession vi, const char* channel) {
  ViReal64 temperatures[8];
  for (auto _ : state) {
    if (mrvKT5810_InitiateMeasurement(vi, channel) != 0 ||
        mrvKT5810_FetchTemeratureArray(vi, channel, temperatures) != 0) {
      state.SkipWithError("call failed");
      return;
    }
  }
}

void BM_Scaling_ThreeSessions(benchmark::State& state) {
  int i = state.thread_index();
  if (ownSessions[i] == 0) return state.SkipWithError("no session");
  measureAndFetch(state, ownSessions[i], "CH1");
}
BENCHMARK(BM_Scaling_ThreeSessions)->Threads(3)->UseRealTime();

void BM_Scaling_OneSession(benchmark::State& state) {
  if (sharedSession == 0) return state.SkipWithError("no session");
  measureAndFetch(state, sharedSession, kChannels[state.thread_index()]);
}
BENCHMARK(BM_Scaling_OneSession)->Threads(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The build tree's engine and VISA, unless the caller names others.
  setenv("IVI_ENGINE_LIBRARY", KT_IVI_LIBRARY, 0);
  setenv("VISA_LIBRARY", KT_VISA_LIBRARY, 0);
  setenv("IVI_CONFIG_STORE", "/nonexistent/ivi-config.toml", 0);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  bench::Responder peer;
  if (peer.port() == 0) {
    std::fprintf(stderr, "cannot start the benchmark responder\n");
    return 1;
  }
  responder = &peer;
  // A first look at the wire, for the context of the report; the ratios use the floor measured beside
  // each live call.
  benchmark::AddCustomContext("floor_round_trip_ns", std::to_string(measureFloor()));

  sharedSession = openSimulated();
  for (ViSession& vi : ownSessions) vi = openSimulated();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (ViSession vi : ownSessions) mrvKT5810_close(vi);
  mrvKT5810_close(sharedSession);
  return 0;
}
