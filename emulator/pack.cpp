/*
 * Advances a battery model in closed form: each step moves the charge, then the relaxation
 * voltage, then the temperature. Current is taken as constant over the step, and voltages are
 * derived on request from the stored state.
 */
#include "pack.h"

#include <algorithm>
#include <cmath>

namespace emulator {
namespace {

// Open-circuit voltage of an NMC Li-ion cell at 0 %, 10 %, ... 100 % state of charge.
constexpr double kCellOcv[] = {3.00, 3.45, 3.58, 3.64, 3.69, 3.74, 3.81, 3.89, 3.97, 4.07, 4.20};
constexpr int kCellOcvPoints = sizeof(kCellOcv) / sizeof(kCellOcv[0]);
// Outside 0..1 the voltage runs away steeply, as an over-charged or over-discharged cell does.
constexpr double kSocMin = -0.05;
constexpr double kSocMax = 1.05;

}  // namespace

// Interpolates linearly between table points. For 0.25, x is 2.5, so the result lies halfway from
// 3.58 to 3.64, at 3.61 V. The early returns keep i + 1 inside the table.
double cellOpenCircuitVoltage(double soc) {
  if (soc <= 0.0) return kCellOcv[0] + soc * 10.0;
  if (soc >= 1.0) return kCellOcv[kCellOcvPoints - 1] + (soc - 1.0) * 5.0;
  double x = soc * (kCellOcvPoints - 1);
  int i = static_cast<int>(x);
  double f = x - i;
  return kCellOcv[i] + (kCellOcv[i + 1] - kCellOcv[i]) * f;
}

Pack::Pack(const PackConfig& config, double ambient)
    : config_(config), soc_(config.socPercent / 100.0), temperature_(ambient) {}

void Pack::setSoc(double soc) {
  soc_ = std::clamp(soc, kSocMin, kSocMax);
  // The pack counts as fully relaxed at its new charge.
  v1_ = 0.0;
}

double Pack::openCircuitVoltage() const {
  return config_.cells * cellOpenCircuitVoltage(soc_);
}

void Pack::step(double current, double dt, double ambient) {
  if (dt <= 0.0) return;
  double charge = current * dt / 3600.0;  // Ah into the pack
  // Losses apply to charging only: 10 A for 360 s is 1 Ah, stored as 0.99 at 99 %, while
  // discharging removes the full 1 Ah.
  if (charge > 0.0) charge *= config_.efficiencyPercent / 100.0;
  soc_ = std::clamp(soc_ + charge / config_.capacityAh, kSocMin, kSocMax);

  double r1 = config_.cells * config_.r1;
  // Per-cell values suffice, since cells in series multiply the resistance and divide the
  // capacitance by the same count.
  double tau = config_.r1 * config_.c1;
  if (tau > 0.0) {
    double decay = std::exp(-dt / tau);
    v1_ = v1_ * decay + current * r1 * (1.0 - decay);
  } else {
    v1_ = current * r1;
  }

  double heat = current * current * (seriesResistance() + r1);
  double cth = config_.heatCapacity * config_.cells;
  double rth = config_.thermalResistance;
  double settled = ambient + heat * rth;
  // Decays towards the steady temperature, so a long step cannot overshoot it.
  temperature_ = settled + (temperature_ - settled) * std::exp(-dt / (rth * cth));
}

}  // namespace emulator
