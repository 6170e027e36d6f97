// One integration step of the emulator's packs: three channels of 14 cells, as the instrument advances
// them every 0.1 s of simulated time while all three run. The generic pack, a chemistry pack of identical
// cells (one cell stands for all) and one whose 14 cells differ (each modelled).
#include <benchmark/benchmark.h>

#include <string>

#include "config.h"
#include "pack.h"

namespace {

constexpr double kStep = 0.1;  // s, the instrument's longest integration step
constexpr double kAmbient = 25.0;

emulator::PackConfig packOf(emulator::Chemistry chemistry, bool spread) {
  emulator::PackConfig c;
  c.cells = 14;
  c.capacityAh = 10.0;
  c.chemistry = chemistry;
  c.spread = spread;
  return c;
}

void stepThree(benchmark::State& state, const emulator::PackConfig& config) {
  emulator::Pack packs[3] = {emulator::Pack(config), emulator::Pack(config), emulator::Pack(config)};
  double current = 5.0;
  for (auto _ : state) {
    // Charge and discharge by turns, so that the state of charge stays where it started.
    current = -current;
    for (emulator::Pack& p : packs) p.step(current, kStep, kAmbient);
    benchmark::DoNotOptimize(packs[0].restingVoltage() + packs[1].restingVoltage() +
                             packs[2].restingVoltage());
  }
}

void BM_PackStep_Generic(benchmark::State& state) {
  stepThree(state, packOf(emulator::Chemistry::kDefault, false));
}
void BM_PackStep_NmcIdentical(benchmark::State& state) {
  stepThree(state, packOf(emulator::Chemistry::kNmc, false));
}
void BM_PackStep_NmcSpread(benchmark::State& state) {
  stepThree(state, packOf(emulator::Chemistry::kNmc, true));
}
BENCHMARK(BM_PackStep_Generic);
BENCHMARK(BM_PackStep_NmcIdentical);
BENCHMARK(BM_PackStep_NmcSpread);

}  // namespace

BENCHMARK_MAIN();
