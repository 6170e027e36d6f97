#include "cell_model.h"

#include "cell_names.h"

namespace emulator {
namespace {

namespace cells = kt::runtime::cells;

// Resistance over state of charge, relative to 50 %, as measured on a 5 Ah NMC 21700 cell at 25 degC:
// R0 from the step 0.1 s into a pulse, the RC pairs from a one-RC fit over 10 s. Below 10 % and above 90 %
// the values are extrapolated along the rise that the pulse tests show starting below about 20 %.
constexpr double kR0OverSoc[kSocPoints] = {1.30,  1.20,  1.163, 1.10,  1.044, 1.027, 1.010,
                                           1.008, 1.007, 1.003, 1.000, 1.002, 1.003, 1.007,
                                           1.010, 1.014, 1.017, 1.022, 1.027, 1.035, 1.045};
constexpr double kRcOverSoc[kSocPoints] = {40.0, 14.0, 2.98, 2.0, 1.34, 1.15, 1.05, 1.0,  1.0,  1.0, 1.0,
                                           1.0,  1.0,  1.0,  1.0, 1.0,  1.0,  1.02, 1.04, 1.08, 1.25};
// Chemistries whose entropic coefficient no published set gives: no reversible heat.
constexpr double kNoEntropy[kSocPoints] = {};
// Entropic coefficients, mV/K: NMC811 from fitted electrode data, LCO from its half-cell model.
constexpr double kNmcEntropy[kSocPoints] = {-0.26,  -0.43, -0.37, -0.225, -0.08, -0.055, -0.03,
                                            -0.015, 0.00,  0.01,  0.02,   0.025, 0.03,   0.035,
                                            0.04,   0.045, 0.05,  0.06,   0.07,  0.085,  0.10};
constexpr double kLcoEntropy[kSocPoints] = {-0.45, -0.71, -0.53, -0.505, -0.48, -0.425, -0.37,
                                            -0.34, -0.31, -0.28, -0.25,  -0.25, -0.25,  -0.23,
                                            -0.21, -0.18, -0.15, -0.125, -0.10, -0.075, -0.05};

// Activation energies, J/mol: the ohmic step and the diffusion time constant of the 21700 NMC cell's fits
// (10.2 from its 0.1 s resistance at 0 and 25 degC, 28.7 from its diffusion term), the fast RC from its
// 10 s fits (20), and the charge transfer of LFP (39.6).
constexpr double kEaOhmic = 10200.0;
constexpr double kEaFast = 20000.0;
constexpr double kEaDiffusion = 28700.0;
constexpr double kEaLfpChargeTransfer = 39600.0;

const ResistanceModel kLayeredOxide = {kR0OverSoc, kRcOverSoc, kEaOhmic, kEaFast, kEaDiffusion};
const ResistanceModel kPhosphate = {kR0OverSoc, kRcOverSoc, kEaOhmic, kEaLfpChargeTransfer, kEaDiffusion};

// Empirical life models at 25 degC, fitted to their capacity at 100 and 500 equivalent full cycles of
// 1C and to a year of storage at 50 %: the 5 Ah NMC811 21700 cell (resistance from an NMC111 18650), a
// 3 Ah LFP 26650 cell (its sigmoid calendar term read as a square root) and a 3 Ah NCA 18650 cell
// (resistance from the NMC111 18650).
const AgeingModel kNmcAgeing = {8.86e-4, 0.65, 0.0085, 0.44, 5.97e-4, 0.75, 0.00115};
const AgeingModel kLfpAgeing = {1.99e-3, 0.5, 6.6e-6, 1.13, 8.9e-4, 0.5, 6.0e-6};
const AgeingModel kNcaAgeing = {1.87e-3, 0.51, 3.78e-4, 0.70, 5.97e-4, 0.75, 0.00115};

// Open-circuit voltages from balanced electrode models: NMC811/graphite-SiOx (5 Ah 21700) between 2.5 and
// 4.2 V, LFP/graphite (2.3 Ah 26650) between 2.0 and 3.6 V, LCO/graphite (pouch, tabulated half cells)
// between 3.0 and 4.2 V, NCA/graphite (pouch) between 2.7 and 4.2 V. LCO ages as NCA: no LCO life model
// is published.
const ChemistryModel kChemistries[] = {
    {cells::kChemistries[0],
     {2.500, 3.109, 3.296, 3.434, 3.485, 3.529, 3.581, 3.629, 3.667, 3.705, 3.751,
      3.798, 3.841, 3.890, 3.948, 3.994, 4.042, 4.081, 4.097, 4.124, 4.200},
     kNmcEntropy,
     &kLayeredOxide,
     &kNmcAgeing,
     99.9},
    {cells::kChemistries[1],
     {2.000, 2.785, 2.978, 3.108, 3.169, 3.186, 3.206, 3.232, 3.253, 3.262, 3.266,
      3.268, 3.269, 3.270, 3.274, 3.293, 3.310, 3.313, 3.314, 3.316, 3.600},
     kNoEntropy,
     &kPhosphate,
     &kLfpAgeing,
     99.9},
    {cells::kChemistries[2],
     {3.000, 3.542, 3.640, 3.665, 3.695, 3.717, 3.733, 3.748, 3.762, 3.776, 3.793,
      3.812, 3.837, 3.868, 3.909, 3.952, 3.995, 4.041, 4.088, 4.138, 4.200},
     kLcoEntropy,
     &kLayeredOxide,
     &kNcaAgeing,
     99.9},
    {cells::kChemistries[3],
     {2.700, 3.194, 3.247, 3.310, 3.372, 3.433, 3.492, 3.547, 3.598, 3.643, 3.685,
      3.725, 3.768, 3.816, 3.874, 3.930, 3.980, 4.030, 4.080, 4.135, 4.200},
     kNoEntropy,
     &kLayeredOxide,
     &kNcaAgeing,
     99.9},
};

// Cylindrical cells take the resistances of the 5 Ah 21700 cell's pulse tests scaled by 1/capacity (R0 at
// 0.1 s 29.4 mOhm, R1 5.0 mOhm over 6.2 s, the diffusion term's 593 s; its R2 is set so that the cell
// rests back to its published voltage after a 1C discharge). Pouch cells take the fits of a 33 Ah pouch
// cell's pulses, prismatic cells the 100 Ah example set of an equivalent-circuit library. Masses and
// surfaces: 46 J/K and 43 cm^2 for an 18650, 110 J/K and 53.1 cm^2 for a 21700, 67.2 J/K for a 26650
// (Ø26 x 66.5 mm: 64.9 cm^2), 0.799 kg at 1100 J/(kg*K) and 676 cm^2 for the 33 Ah pouch, 1000 J/K for
// the 100 Ah prismatic cell with the surface of a 174 x 207 x 54 mm can.
static_assert(sizeof kChemistries / sizeof kChemistries[0] == cells::kChemistryCount,
              "a model for each chemistry named");

const FormatModel kFormats[] = {
    {cells::kFormats[0], 3.0, false, 46.0, 0.0043, 0.146, 0.025, 0.010, 6.2, 593.0},
    {cells::kFormats[1], 5.0, false, 110.0, 0.00531, 0.146, 0.025, 0.010, 6.2, 593.0},
    {cells::kFormats[2], 2.3, false, 67.2, 0.00649, 0.146, 0.025, 0.010, 6.2, 593.0},
    {cells::kFormats[3], 33.1, true, 879.0, 0.0676, 0.052, 0.042, 0.047, 27.0, 500.0},
    {cells::kFormats[4], 100.0, true, 1000.0, 0.113, 0.040, 0.060, 0.020, 30.0, 500.0},
};
static_assert(sizeof kFormats / sizeof kFormats[0] == cells::kFormatCount, "a model for each format named");

}  // namespace

bool chemistryByName(const std::string& name, Chemistry& out) {
  const int i = cells::find(cells::kChemistries, name);
  if (i >= 0) out = static_cast<Chemistry>(i + 1);
  return i >= 0;
}

bool formatByName(const std::string& name, CellFormat& out) {
  const int i = cells::find(cells::kFormats, name);
  if (i >= 0) out = static_cast<CellFormat>(i + 1);
  return i >= 0;
}

const char* chemistryName(Chemistry c) {
  return c == Chemistry::kDefault ? "default" : chemistryModel(c).name;
}

const char* formatName(CellFormat f) {
  return f == CellFormat::kAuto ? "auto" : formatModel(f).name;
}

const ChemistryModel& chemistryModel(Chemistry c) {
  return kChemistries[static_cast<int>(c) - 1];
}

const FormatModel& formatModel(CellFormat f) {
  return kFormats[static_cast<int>(f) - 1];
}

CellFormat formatFor(Chemistry c, CellFormat given, double capacityAh) {
  if (given != CellFormat::kAuto) return given;
  if (c == Chemistry::kLfp && capacityAh <= 3.5) return CellFormat::k26650;
  if (capacityAh <= 3.6) return CellFormat::k18650;
  if (capacityAh <= 6.0) return CellFormat::k21700;
  return capacityAh <= 60.0 ? CellFormat::kPouch : CellFormat::kPrismatic;
}

}  // namespace emulator
