// Equivalent-circuit model of the pack wired to a channel in charge/discharge mode: open-circuit voltage
// over state of charge (a Li-ion cell times the series count), a series resistance, one RC pair for the
// relaxation after a step, coulombic efficiency on charge and a lumped thermal mass. Current is positive
// into the pack (charge).
#pragma once

#include "config.h"

namespace emulator {

// Open-circuit voltage of one Li-ion cell at a state of charge from 0 to 1 (steep outside that range).
double cellOpenCircuitVoltage(double soc);

class Pack {
 public:
  explicit Pack(const PackConfig& config = PackConfig(), double ambient = 25.0);

  // Advances the pack by `dt` seconds with `current` amps flowing in; exact for the RC pair and the
  // thermal mass at any step length.
  void step(double current, double dt, double ambient);

  double openCircuitVoltage() const;
  // Voltage at the terminals with no current through the series resistance: OCV plus the RC voltage.
  double restingVoltage() const { return openCircuitVoltage() + v1_; }
  double terminalVoltage(double current) const { return restingVoltage() + current * seriesResistance(); }
  double seriesResistance() const { return config_.cells * config_.r0; }
  double soc() const { return soc_; }
  void setSoc(double soc);
  double temperature() const { return temperature_; }
  const PackConfig& config() const { return config_; }

 private:
  PackConfig config_;
  double soc_;
  double v1_ = 0.0;
  double temperature_;
};

}  // namespace emulator
