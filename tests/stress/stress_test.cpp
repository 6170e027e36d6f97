// Concurrency against the emulator binary: one thread per channel on one live session, and several such
// sessions (each to an instrument of its own) in one process, each thread looping over configure,
// measurement and fetch calls. Afterwards each channel holds what its own thread set last, every reading a
// thread took is its own channel's, and the VISA trace shows every channel-less command on the wire after
// the selection of the channel it belongs to. Built for the tsan tree as for every other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "error_record.h"
#include "mrvKT5810.h"

namespace kt::stress {
namespace {

using kt::test::Control;
using kt::test::Emulator;
using kt::test::errorText;
using kt::test::TempDir;

constexpr int kChannels = 3;
constexpr int kRounds = 200;

// Values that name their channel: current c*10 + round/1000 A, cutoff time c*1000 + round s.
double currentFor(int channel, int round) {
  return channel * 10 + round * 0.001;
}
double cutoffFor(int channel, int round) {
  return channel * 1000 + round;
}
ViInt32 sourceTypeFor(int channel) {
  static const ViInt32 types[] = {MRVKT5810_VAL_SOURCE_TYPE_CCC, MRVKT5810_VAL_SOURCE_TYPE_CCD,
                                  MRVKT5810_VAL_SOURCE_TYPE_CVS};
  return types[channel - 1];
}
const char* sourceTokenFor(int channel) {
  static const char* const tokens[] = {"CCC", "CCD", "CVS"};
  return tokens[channel - 1];
}
std::string channelName(int channel) {
  return "CH" + std::to_string(channel);
}

// One emulator with packs at different charge on each channel, so that a reading tells its channel.
struct Bench {
  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<Control> control;
  double voltage[kChannels + 1] = {};  // the reading of each channel at rest (the clock is frozen)
  ViSession vi = 0;

  bool start(std::string* why) {
    emulator = std::make_unique<Emulator>(std::vector<std::string>{"--time-scale", "0"});
    if (!emulator->running()) {
      *why = emulator->error();
      return false;
    }
    control = std::make_unique<Control>(emulator->port());
    for (int c = 1; c <= kChannels; ++c) {
      control->command("CHAN " + std::to_string(c) + "\nEMUL:PACK:SOC " + std::to_string(c * 25));
      std::string record = control->query("MEAS:ALL?");
      std::stringstream fields(record);
      std::string field;
      for (int i = 0; i < 12 && std::getline(fields, field, ','); ++i) {
      }
      voltage[c] = std::atof(field.c_str());
    }
    return true;
  }
};

// The loop of one thread: every call must succeed, and every reading must be this channel's.
void runChannel(ViSession vi, int channel, double restVoltage, std::vector<std::string>* failures) {
  const std::string name = channelName(channel);
  auto fail = [&](const std::string& what) {
    failures->push_back(name + ": " + what + ": " + errorText(vi));
  };
  if (mrvKT5810_ConfigureSourceType(vi, name.c_str(), sourceTypeFor(channel)) != 0) fail("source type");
  for (int round = 0; round < kRounds && failures->empty(); ++round) {
    if (mrvKT5810_ConfigureCCChargeCurrentLevel(vi, name.c_str(), currentFor(channel, round)) != 0)
      fail("current");
    if (mrvKT5810_ConfigureCutoffTime(vi, name.c_str(), cutoffFor(channel, round)) != 0) fail("cutoff");
    if (mrvKT5810_InitiateMeasurement(vi, name.c_str()) != 0) fail("measurement");
    ViReal64 volts = 0.0, temperatures[8] = {};
    ViInt32 mode = -1;
    if (mrvKT5810_FetchMeasurement(vi, name.c_str(), MRVKT5810_VAL_MEASURE_VOLTAGE, &volts) != 0)
      fail("fetch");
    if (mrvKT5810_FetchTemeratureArray(vi, name.c_str(), temperatures) != 0) fail("temperatures");
    if (mrvKT5810_FetchOperationMode(vi, name.c_str(), &mode) != 0) fail("mode");
    if (std::fabs(volts - restVoltage) > 1e-9) {
      failures->push_back(name + ": read " + std::to_string(volts) + " V, its own channel is at " +
                          std::to_string(restVoltage) + " V");
    }
    ViReal64 cached = 0.0;
    if (mrvKT5810_GetAttributeViReal64(vi, name.c_str(), MRVKT5810_ATTR_CURRENT, &cached) != 0 ||
        std::fabs(cached - currentFor(channel, round)) > 1e-9) {
      fail("cached current");
    }
  }
}

// Every "SOUR:..." write in the trace of each VISA session follows the selection of the channel its
// value names (the current's tens, the cutoff time's thousands).
void expectNoCrossing(const std::string& tracePath) {
  std::ifstream trace(tracePath);
  ASSERT_TRUE(trace) << tracePath;
  std::map<std::string, int> selected;  // VISA session -> channel selected last on its connection
  std::string line;
  int checked = 0;
  while (std::getline(trace, line)) {
    std::istringstream in(line);
    std::string time, session, resource, direction;
    in >> time >> session >> resource >> direction;
    if (direction != "write") continue;
    size_t open = line.find('"');
    size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open) continue;
    std::string bytes = line.substr(open + 1, close - open - 1);
    int channel = 0;
    double value = 0.0;
    if (std::sscanf(bytes.c_str(), "CHAN %d", &channel) == 1) {
      selected[session] = channel;
    } else if (std::sscanf(bytes.c_str(), "SOUR:CURR %lf", &value) == 1) {
      EXPECT_EQ(static_cast<int>(value / 10), selected[session]) << line;
      ++checked;
    } else if (std::sscanf(bytes.c_str(), "SOUR:TIME:CUTOFF %lf", &value) == 1) {
      EXPECT_EQ(static_cast<int>(value / 1000), selected[session]) << line;
      ++checked;
    }
  }
  EXPECT_GE(checked, static_cast<int>(selected.size()) * kChannels * kRounds * 2);
}

class Stress : public ::testing::Test {
 protected:
  // Sessions open with a VISA trace of this test's own; the benches' control connections are not traced.
  void SetUp() override { setenv("VISA_TRACE", dir_.file("visa.trace").c_str(), 1); }
  void TearDown() override {
    unsetenv("VISA_TRACE");
    for (auto& bench : benches_) {
      if (bench->vi != 0) {
        EXPECT_EQ(mrvKT5810_close(bench->vi), 0);
      }
    }
  }

  void startBenches(int count) {
    for (int i = 0; i < count; ++i) {
      auto bench = std::make_unique<Bench>();
      std::string why;
      ASSERT_TRUE(bench->start(&why)) << why;
      ViStatus s = mrvKT5810_InitWithOptions(bench->emulator->resource().c_str(), VI_TRUE, VI_TRUE,
                                             "QueryInstrStatus=1", &bench->vi);
      ASSERT_EQ(s, 0) << errorText(0);
      ASSERT_NE(bench->voltage[1], bench->voltage[2]);
      ASSERT_NE(bench->voltage[2], bench->voltage[3]);
      benches_.push_back(std::move(bench));
    }
  }

  // One thread per channel of every bench, all at once.
  void runAll() {
    std::vector<std::vector<std::string>> failures(benches_.size() * kChannels);
    std::vector<std::thread> threads;
    for (size_t b = 0; b < benches_.size(); ++b) {
      for (int c = 1; c <= kChannels; ++c) {
        threads.emplace_back(runChannel, benches_[b]->vi, c, benches_[b]->voltage[c],
                             &failures[b * kChannels + (c - 1)]);
      }
    }
    for (std::thread& t : threads) t.join();
    for (const auto& list : failures) {
      for (const std::string& f : list) ADD_FAILURE() << f;
    }
    // A call may end with a write (the attribute read selects its channel and answers from the cache); one
    // round trip per session makes sure the instrument has run everything before the control connection
    // looks. The instrument's error queue must be empty as well.
    for (auto& bench : benches_) {
      ViInt32 code = -1;
      ViChar message[256] = "";
      EXPECT_EQ(mrvKT5810_error_query(bench->vi, &code, message), 0);
      EXPECT_EQ(code, 0) << message;
    }
  }

  // What each channel of each instrument holds now is what its own thread set last.
  void expectFinalState() {
    for (auto& bench : benches_) {
      for (int c = 1; c <= kChannels; ++c) {
        bench->control->command("CHAN " + std::to_string(c));
        EXPECT_DOUBLE_EQ(std::atof(bench->control->query("SOUR:CURR?").c_str()), currentFor(c, kRounds - 1))
            << c;
        EXPECT_EQ(bench->control->query("SOUR:TIME:CUTOFF?"),
                  std::to_string(static_cast<int>(cutoffFor(c, kRounds - 1))))
            << c;
        EXPECT_EQ(bench->control->query("SOUR:MOD?"), sourceTokenFor(c)) << c;
      }
    }
  }

  TempDir dir_;
  std::vector<std::unique_ptr<Bench>> benches_;
};

TEST_F(Stress, OneThreadPerChannelOnOneSession) {
  startBenches(1);
  runAll();
  expectFinalState();
  expectNoCrossing(dir_.file("visa.trace"));
}

TEST_F(Stress, SeveralSessionsInOneProcess) {
  startBenches(3);
  runAll();
  expectFinalState();
  expectNoCrossing(dir_.file("visa.trace"));
}

}  // namespace
}  // namespace kt::stress
