/*
 * Simulates a battery pack under a current, positive when charging: state of charge, voltage,
 * resistance, temperature and wear. The default chemistry leaves cells_ empty and treats the pack
 * as one lump with a single RC pair; the others step Cell records, either one per cell with
 * individual spread or a single one whose sums are multiplied by the cell count. Each step of the
 * cell model leaves the summed voltage and resistance in rest_ and r_, and refresh rebuilds them
 * when the state changes without time passing. Age feeds back as lost capacity and grown
 * resistance.
 */
#include "pack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "scpi.h"

namespace emulator {
namespace {

// Open-circuit voltage of an NMC Li-ion cell at 0 %, 10 %, ... 100 % state of charge.
constexpr double kCellOcv[] = {3.00, 3.45, 3.58, 3.64, 3.69, 3.74, 3.81, 3.89, 3.97, 4.07, 4.20};
constexpr int kCellOcvPoints = sizeof(kCellOcv) / sizeof(kCellOcv[0]);
// Outside 0..1 the voltage runs away steeply, as an over-charged or over-discharged cell does.
constexpr double kSocMin = -0.05;
constexpr double kSocMax = 1.05;

constexpr double kGasConstant = 8.314;  // J/(mol*K)
constexpr double kKelvin = 273.15;
constexpr double kReferenceKelvin = kKelvin + 25.0;
// Arrhenius factors are taken within this range of cell temperatures, degC.
constexpr double kArrheniusLow = -30.0, kArrheniusHigh = 80.0;
// How often, in simulated seconds, the age's effect is recomputed and the age written to its file.
constexpr double kAgeUpdate = 60.0;
constexpr double kAgeSave = 600.0;
// The model's capacity never fades below this share of the new cell's.
constexpr double kFadeFloor = 0.05;
// A spread draw stays within this many standard deviations.
constexpr double kSpreadLimit = 4.0;

// A reproducible stream of normal deviates from a seed (splitmix64 and Box-Muller).
class Normal {
 public:
  explicit Normal(std::uint64_t seed) : state_(seed) {}
  // Uses two draws for each deviate. Shifting by 11 keeps 53 bits, as many as a double holds, and
  // the added 0.5 keeps u1 above zero, where the logarithm would be infinite.
  double next() {
    const double u1 = (static_cast<double>(bits() >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = static_cast<double>(bits() >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  // The unsigned arithmetic is meant to wrap.
  std::uint64_t bits() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

double spreadFactor(Normal& normal, double percent) {
  return 1.0 + std::clamp(normal.next(), -kSpreadLimit, kSpreadLimit) * percent / 100.0;
}

// The factor is 1 at 25 degC and, for a positive ea, grows as the cell cools: ea = 20000 gives
// about 2.09 at 0 degC.
double arrhenius(double ea, double celsius) {
  const double t = std::clamp(celsius, kArrheniusLow, kArrheniusHigh) + kKelvin;
  return std::exp(ea / kGasConstant * (1.0 / t - 1.0 / kReferenceKelvin));
}

}  // namespace

// Interpolates linearly between table points: 0.55 gives x = 5.5, halfway between 3.74 and 3.81,
// so 3.775 V. The early returns keep i + 1 inside the table.
double cellOpenCircuitVoltage(double soc) {
  if (soc <= 0.0) return kCellOcv[0] + soc * 10.0;
  if (soc >= 1.0) return kCellOcv[kCellOcvPoints - 1] + (soc - 1.0) * 5.0;
  double x = soc * (kCellOcvPoints - 1);
  int i = static_cast<int>(x);
  double f = x - i;
  return kCellOcv[i] + (kCellOcv[i + 1] - kCellOcv[i]) * f;
}

CellParameters cellParameters(const PackConfig& c) {
  CellParameters p{};
  if (c.chemistry == Chemistry::kDefault) return p;
  const double q = c.capacityAh;
  p.capacityAh = q;
  p.format = formatFor(c.chemistry, c.format, q);
  const FormatModel& f = formatModel(p.format);
  // Within one cell design every resistance scales as 1/capacity; pouch and prismatic cells grow in mass
  // with their capacity and in surface with its two-thirds power, cans keep theirs.
  const double scale = f.scales ? q / f.referenceAh : 1.0;
  // The bit, not the value, tells whether the configuration set a parameter, so an explicit 0 is
  // kept.
  auto pick = [&](unsigned bit, double given, double derived) { return (c.given & bit) ? given : derived; };
  p.r0 = pick(kGivenR0, c.r0, f.rq0 / q);
  p.r1 = pick(kGivenR1, c.r1, f.rq1 / q);
  p.r2 = pick(kGivenR2, c.r2, f.rq2 / q);
  p.tau1 = pick(kGivenTau1, c.tau1, f.tau1);
  p.tau2 = pick(kGivenTau2, c.tau2, f.tau2);
  p.heatCapacity = pick(kGivenHeatCapacity, c.heatCapacity, f.heatCapacity * scale);
  // The cube root of the square is the two-thirds power: at scale 8 the surface is 4 times as
  // large and the resistance a quarter.
  p.thermalResistance = pick(kGivenThermalResistance, c.thermalResistance,
                             1.0 / (c.cooling * f.surface * std::cbrt(scale * scale)));
  p.efficiency = pick(kGivenEfficiency, c.efficiencyPercent, chemistryModel(c.chemistry).efficiency);
  return p;
}

Pack::Pack(const PackConfig& config, double ambient)
    : config_(config), soc_(config.socPercent / 100.0), temperature_(ambient) {
  // cells_ stays empty here, and that is what the other methods test to choose the model.
  if (config.chemistry == Chemistry::kDefault) return;
  chemistry_ = &chemistryModel(config.chemistry);
  cell_ = cellParameters(config);
  const double soc = std::clamp(soc_, kSocMin, kSocMax);
  if (config.spread) {
    // Each cell draws its capacity first and its resistance second. Another order would give
    // different packs for the same seed.
    Normal normal(static_cast<std::uint64_t>(config.seed));
    cells_.resize(static_cast<size_t>(config.cells));
    for (Cell& c : cells_) {
      const double q = spreadFactor(normal, config.capacitySpread);
      c = Cell{soc, 0.0, 0.0, ambient, cell_.capacityAh * q, spreadFactor(normal, config.resistanceSpread)};
    }
  } else {
    cells_.assign(1, Cell{soc, 0.0, 0.0, ambient, cell_.capacityAh, 1.0});
    // One cell stands for all of them, so its voltage and resistance are multiplied by the count.
    weight_ = config.cells;
  }
  days_ = config.ageDays;
  cycles_ = config.ageCycles;
  // Must come before refresh, which uses growth_. With ageing at 0 the configured days and cycles
  // have no effect.
  if (config.ageing > 0.0) applyAge();
  refresh();
}

Pack::~Pack() {
  // Saves the time since the last periodic save.
  if (config_.ageing > 0.0 && !cells_.empty()) saveAge();
}

// Puts the pack at rest: the RC voltages are cleared, while each cell keeps its temperature,
// capacity and resistance factor.
void Pack::setSoc(double soc) {
  soc_ = std::clamp(soc, kSocMin, kSocMax);
  v1_ = 0.0;
  for (Cell& c : cells_) c = Cell{soc_, 0.0, 0.0, c.t, c.capacity, c.scale};
  refresh();
}

double Pack::soc() const {
  if (cells_.empty()) return soc_;
  double sum = 0.0;
  for (const Cell& c : cells_) sum += c.soc;
  return sum / cells_.size();
}

// Leaves out the RC voltages, which rest_ includes.
double Pack::openCircuitVoltage() const {
  if (!cells_.empty()) {
    double sum = 0.0;
    for (const Cell& c : cells_) sum += cellOcv(*chemistry_, c.soc);
    return sum * weight_;
  }
  return config_.cells * cellOpenCircuitVoltage(soc_);
}

void Pack::temperatures(double ambient, double out[8]) const {
  if (cells_.empty()) {
    double rise = temperature_ - ambient;
    const double share[8] = {1.0, 0.9, 0.8, 0.7, 0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < 8; ++k) out[k] = ambient + rise * share[k];
    return;
  }
  double hottest = cells_[0].t, coolest = cells_[0].t, sum = 0.0;
  for (const Cell& c : cells_) {
    hottest = std::max(hottest, c.t);
    coolest = std::min(coolest, c.t);
    sum += c.t;
  }
  // The fixed positions spread along the pack: with 14 cells they are 0, 4, 9 and 13. With a
  // single cell they all name it.
  const size_t n = cells_.size();
  out[0] = hottest;
  out[1] = coolest;
  out[2] = cells_[0].t;
  out[3] = cells_[n / 3].t;
  out[4] = cells_[2 * n / 3].t;
  out[5] = cells_[n - 1].t;
  out[6] = sum / n;
  out[7] = ambient;
}

// With the lumped model the loop runs zero times, so the null chemistry is never used.
void Pack::refresh() {
  double rest = 0.0, r = 0.0;
  for (const Cell& c : cells_) {
    rest += cellOcv(*chemistry_, c.soc) + c.v1 + c.v2;
    const ResistanceModel& m = *chemistry_->resistance;
    r += c.scale * cell_.r0 * socTable(m.r0Soc, c.soc) * arrhenius(m.ea0, c.t);
  }
  rest_ = rest * weight_;
  r_ = r * weight_ * growth_;
}

// Both results are factors on the new cell's values. With calK = 0.002, calP = 0.5, 100 days and
// no cycles, the fade is 1 - 0.002 * 10 = 0.98.
void Pack::applyAge() {
  const AgeingModel& m = *chemistry_->ageing;
  fade_ = std::max(kFadeFloor, 1.0 - m.calK * std::pow(days_, m.calP) - m.cycK * std::pow(cycles_, m.cycP));
  growth_ = 1.0 + m.resCalK * std::pow(days_, m.resCalP) + m.resCycK * cycles_;
}

void Pack::age(double current, double dt) {
  const double speed = config_.ageing;
  if (!(speed > 0.0)) return;
  days_ += dt * speed / 86400.0;
  // A full cycle is one charge plus one discharge, hence the 2: 5 A for an hour through a 5 Ah
  // cell at speed 1 adds half a cycle. The new cell's capacity is used, not the faded one.
  cycles_ += std::fabs(current) * dt * speed / 3600.0 / (2.0 * cell_.capacityAh);
  // These intervals count simulated time without the ageing speed, so a faster speed means larger
  // jumps in age between updates.
  sinceUpdate_ += dt;
  sinceSave_ += dt;
  if (sinceUpdate_ >= kAgeUpdate) {
    sinceUpdate_ = 0.0;
    applyAge();
  }
  if (sinceSave_ >= kAgeSave && !config_.ageingState.empty()) {
    sinceSave_ = 0.0;
    saveAge();
  }
}

bool Pack::saveAge() const {
  if (config_.ageingState.empty()) return false;
  // Written beside the target and renamed over it, so a failed write leaves the previous age file
  // intact. The inner block closes the stream before the rename.
  const std::string temp = config_.ageingState + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "# The age of an emulated pack: simulated days and equivalent full cycles.\n"
        << "days = " << scpi::formatReal(days_) << "\ncycles = " << scpi::formatReal(cycles_) << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), config_.ageingState.c_str()) == 0;
}

void Pack::stepCells(double current, double dt, double ambient) {
  age(current, dt);
  const ChemistryModel& m = *chemistry_;
  const ResistanceModel& k = *m.resistance;
  const CellParameters& p = cell_;
  // Exact decay over dt, so a long step settles instead of oscillating. The time constants are the
  // same for all cells, so one calculation serves the loop.
  const double d1 = std::exp(-dt / p.tau1), d2 = std::exp(-dt / p.tau2);
  const double dth = std::exp(-dt / (p.thermalResistance * p.heatCapacity));
  double charge = current * dt / 3600.0;  // Ah into each cell
  // Losses count only while charging: 2 A for 1800 s is 1 Ah, of which 0.99 Ah is stored at 99
  // percent.
  if (charge > 0.0) charge *= p.efficiency / 100.0;
  double rest = 0.0, r = 0.0;
  for (Cell& c : cells_) {
    c.soc = std::clamp(c.soc + charge / (c.capacity * fade_), kSocMin, kSocMax);
    const double rc = c.scale * growth_ * socTable(k.rcSoc, c.soc);
    const double r0 = c.scale * growth_ * p.r0 * socTable(k.r0Soc, c.soc) * arrhenius(k.ea0, c.t);
    const double r1 = rc * p.r1 * arrhenius(k.ea1, c.t);
    const double r2 = rc * p.r2 * arrhenius(k.ea2, c.t);
    c.v1 = c.v1 * d1 + current * r1 * (1.0 - d1);
    c.v2 = c.v2 * d2 + current * r2 * (1.0 - d2);
    // Joule heat in R0 and in the RC pairs' resistors, and the reversible heat I*T*dU/dT.
    double heat = current * current * r0 + current * (c.t + kKelvin) * socTable(m.dudt, c.soc) * 1e-3;
    // A zero resistance would make this a division of zero by zero.
    if (r1 > 0.0) heat += c.v1 * c.v1 / r1;
    if (r2 > 0.0) heat += c.v2 * c.v2 / r2;
    const double settled = ambient + heat * p.thermalResistance;
    c.t = settled + (c.t - settled) * dth;
    rest += cellOcv(m, c.soc) + c.v1 + c.v2;
    r += r0;
  }
  rest_ = rest * weight_;
  // Unlike in refresh, growth_ is already part of each r0 and must not be applied twice.
  r_ = r * weight_;
}

void Pack::step(double current, double dt, double ambient) {
  if (dt <= 0.0) return;
  if (!cells_.empty()) {
    stepCells(current, dt, ambient);
    return;
  }
  double charge = current * dt / 3600.0;  // Ah into the pack
  if (charge > 0.0) charge *= config_.efficiencyPercent / 100.0;
  soc_ = std::clamp(soc_ + charge / config_.capacityAh, kSocMin, kSocMax);

  double r1 = config_.cells * config_.r1;
  double tau = config_.r1 * config_.c1;
  // Without a time constant the RC voltage follows the current at once, which also avoids dividing
  // by zero.
  if (tau > 0.0) {
    double decay = std::exp(-dt / tau);
    v1_ = v1_ * decay + current * r1 * (1.0 - decay);
  } else {
    v1_ = current * r1;
  }

  double heat = current * current * (seriesResistance() + r1);
  // The configured heat capacity is per cell, while heat and thermal resistance apply to the whole
  // pack in this model.
  double cth = config_.heatCapacity * config_.cells;
  double rth = config_.thermalResistance;
  double settled = ambient + heat * rth;
  temperature_ = settled + (temperature_ - settled) * std::exp(-dt / (rth * cth));
}

}  // namespace emulator
