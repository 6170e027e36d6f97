// Equivalent-circuit model of the pack wired to a channel in charge/discharge mode. Current is positive
// into the pack (charge).
//
// Without a chemistry: the emulator's generic pack, an NMC-like open-circuit voltage over state of charge
// times the series count, a series resistance, one RC pair, coulombic efficiency on charge and one lumped
// thermal mass for the whole pack.
//
// With a chemistry: every cell is modelled, with its chemistry's open-circuit voltage (0 % at the
// discharge cut-off), R0 and two RC pairs that depend on state of charge and temperature, heat from the
// resistances and the entropic coefficient, a thermal mass and cooling to ambient of its own, optionally
// a production spread of capacity and resistance and ageing. The pack's voltage is the cells' sum.
#pragma once

#include <vector>

#include "config.h"

namespace emulator {

// Open-circuit voltage of one cell of the generic pack at a state of charge from 0 to 1 (steep outside).
double cellOpenCircuitVoltage(double soc);

// The parameters of one nominal cell of a chemistry pack: derived from its chemistry, format and capacity,
// or as the configuration gives them.
struct CellParameters {
  double capacityAh;
  double r0, r1, r2;         // ohm at 25 degC and 50 %
  double tau1, tau2;         // s
  double heatCapacity;       // J/K
  double thermalResistance;  // K/W to ambient
  double efficiency;         // %
  CellFormat format;
};
CellParameters cellParameters(const PackConfig& config);

class Pack {
 public:
  explicit Pack(const PackConfig& config = PackConfig(), double ambient = 25.0);
  ~Pack();
  Pack(const Pack&) = default;
  Pack& operator=(const Pack&) = default;

  // Advances the pack by `dt` seconds with `current` amps flowing in; exact for the RC pairs and the
  // thermal masses at any step length.
  void step(double current, double dt, double ambient);

  double openCircuitVoltage() const;
  // Voltage at the terminals with no current through the series resistance: OCV plus the RC voltages.
  double restingVoltage() const { return cells_.empty() ? openCircuitVoltage() + v1_ : rest_; }
  double terminalVoltage(double current) const { return restingVoltage() + current * seriesResistance(); }
  double seriesResistance() const { return cells_.empty() ? config_.cells * config_.r0 : r_; }
  // The state of charge (the cells' mean with a spread).
  double soc() const;
  void setSoc(double soc);
  // The eight sensors: the generic pack's four sensors on the pack and four in the room; a chemistry
  // pack's hottest cell, coolest cell, four cells along the string (first, a third, two thirds, last),
  // the cells' mean and the room.
  void temperatures(double ambient, double out[8]) const;
  const PackConfig& config() const { return config_; }
  bool modelsCells() const { return !cells_.empty(); }
  const CellParameters& cell() const { return cell_; }
  // Ageing: days and equivalent full cycles so far, and the capacity and resistance they leave.
  double ageDays() const { return days_; }
  double ageCycles() const { return cycles_; }
  double capacityFactor() const { return fade_; }
  double resistanceFactor() const { return growth_; }
  // Writes the age to the configured state file; false if it cannot.
  bool saveAge() const;

 private:
  struct Cell {
    double soc, v1, v2, t;
    double capacity;  // Ah, with the spread
    double scale;     // resistance relative to the nominal cell
  };
  void stepCells(double current, double dt, double ambient);
  void age(double current, double dt);
  void applyAge();
  void refresh();

  PackConfig config_;
  double soc_;
  double v1_ = 0.0;
  double temperature_;

  const ChemistryModel* chemistry_ = nullptr;
  CellParameters cell_{};
  std::vector<Cell> cells_;  // one cell that stands for all of them when they do not differ
  double weight_ = 1.0;      // cells each entry of cells_ stands for
  double rest_ = 0.0, r_ = 0.0;
  double days_ = 0.0, cycles_ = 0.0, fade_ = 1.0, growth_ = 1.0;
  double sinceUpdate_ = 0.0, sinceSave_ = 0.0;
};

}  // namespace emulator
