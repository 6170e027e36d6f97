// Published numbers of real Li-ion cells, one table per chemistry and one per cell format, and the
// parameters of one cell that follow from a chemistry, a format and a capacity.
#pragma once

#include <string>

namespace emulator {

// Cell chemistries the pack can model. kDefault is the emulator's own generic pack (one parameter set
// whatever the cell), kept for the programs and tests that rely on its exact numbers.
enum class Chemistry : int { kDefault, kNmc, kLfp, kLco, kNca };

// Cell formats; kAuto picks one from the chemistry and the capacity.
enum class CellFormat : int { kAuto, k18650, k21700, k26650, kPouch, kPrismatic };

// Points of the state-of-charge tables: 0 %, 5 %, ... 100 %.
constexpr int kSocPoints = 21;

// How a cell's resistances depend on its state: over state of charge (kSocPoints values each, relative to
// the mid value) and through activation energies of R0, R1 and R2 (J/mol).
struct ResistanceModel {
  const double* r0Soc;
  const double* rcSoc;  // both RC pairs
  double ea0, ea1, ea2;
};

// Ageing at 25 degC: capacity q = 1 - calK*days^calP - cycK*efc^cycP and resistance
// r = 1 + resCalK*days^resCalP + resCycK*efc, efc counting equivalent full cycles.
struct AgeingModel {
  double calK, calP, cycK, cycP;
  double resCalK, resCalP, resCycK;
};

struct ChemistryModel {
  const char* name;
  double ocv[kSocPoints];  // V over state of charge; 0 % is the discharge cut-off, 100 % the charge cut-off
  const double* dudt;      // entropic coefficient over state of charge, mV/K
  const ResistanceModel* resistance;
  const AgeingModel* ageing;
  double efficiency;  // coulombic efficiency on charge, %
};

struct FormatModel {
  const char* name;
  double referenceAh;    // capacity of the cell its numbers come from
  bool scales;           // mass and surface grow with the capacity (pouch, prismatic) or are fixed (cans)
  double heatCapacity;   // J/K at the reference capacity
  double surface;        // m^2 for convection at the reference capacity
  double rq0, rq1, rq2;  // resistance times capacity at 25 degC and mid state of charge, ohm*Ah
  double tau1, tau2;     // time constants of the two RC pairs, s
};

// Names as the configuration file and profiles give them (case-insensitive); false for an unknown name.
bool chemistryByName(const std::string& name, Chemistry& out);
bool formatByName(const std::string& name, CellFormat& out);
const char* chemistryName(Chemistry c);
const char* formatName(CellFormat f);

const ChemistryModel& chemistryModel(Chemistry c);  // c is not kDefault
const FormatModel& formatModel(CellFormat f);       // f is not kAuto
// The format a cell of this chemistry and capacity most likely has when none is given.
CellFormat formatFor(Chemistry c, CellFormat given, double capacityAh);

// Heat-transfer coefficients of the cooling keywords, W/(m^2*K).
constexpr double kNaturalCooling = 12.0;
constexpr double kForcedCooling = 35.0;

// Interpolates a state-of-charge table at soc (clamped to 0..1).
inline double socTable(const double* table, double soc) {
  double x = (soc <= 0.0 ? 0.0 : soc >= 1.0 ? 1.0 : soc) * (kSocPoints - 1);
  int i = static_cast<int>(x);
  if (i >= kSocPoints - 1) i = kSocPoints - 2;
  double f = x - i;
  return table[i] + (table[i + 1] - table[i]) * f;
}

// Volts per unit of state of charge below empty: a cell past its cut-off collapses within a few per cent.
constexpr double kOverDischargeSlope = 40.0;

// Open-circuit voltage of one cell; outside 0..1 it runs away steeply, as an over-charged or
// over-discharged cell does.
inline double cellOcv(const ChemistryModel& m, double soc) {
  if (soc <= 0.0) return m.ocv[0] + soc * kOverDischargeSlope;
  if (soc >= 1.0) return m.ocv[kSocPoints - 1] + (soc - 1.0) * 5.0;
  return socTable(m.ocv, soc);
}

}  // namespace emulator
