// The cells the emulator models, by the names a profile's [cell] and the emulator's own file give them:
// one list, which the emulator's models are ordered by and which the runner checks a profile against
// before it starts an emulator for it.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace kt::runtime::cells {

constexpr const char* kChemistries[] = {"NMC", "LFP", "LCO", "NCA"};
constexpr const char* kFormats[] = {"18650", "21700", "26650", "pouch", "prismatic"};
constexpr size_t kChemistryCount = sizeof kChemistries / sizeof kChemistries[0];
// The voltage range of one cell of each chemistry, in kChemistries' order: where the emulator's open-circuit
// curves begin and end, which is what the runner's check holds a step's voltage ends to.
struct VoltageRange {
  double empty, full;  // V
};
constexpr VoltageRange kChemistryVoltages[] = {{2.5, 4.2}, {2.0, 3.6}, {3.0, 4.2}, {2.7, 4.2}};
static_assert(sizeof kChemistryVoltages / sizeof kChemistryVoltages[0] == kChemistryCount,
              "one voltage range per chemistry");
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// The position of name in names, compared without regard to case, or -1.
template <size_t N>
int find(const char* const (&names)[N], const std::string& name) {
  for (size_t n = 0; n < N; ++n) {
    const char* b = names[n];
    size_t i = 0;
    while (i < name.size() && b[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(name[i])) ==
               std::tolower(static_cast<unsigned char>(b[i])))
      ++i;
    if (i == name.size() && b[i] == '\0') return static_cast<int>(n);
  }
  return -1;
}

// The names for a message: "NMC, LFP, LCO or NCA".
template <size_t N>
std::string alternatives(const char* const (&names)[N]) {
  std::string text;
  for (size_t n = 0; n < N; ++n) text += (n == 0 ? "" : n + 1 == N ? " or " : ", ") + std::string(names[n]);
  return text;
}

}  // namespace kt::runtime::cells
