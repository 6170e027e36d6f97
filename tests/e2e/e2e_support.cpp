/*
 * Defines the static directory, emulator and control connection that EmulatorSuite shares.
 */
#include "e2e_support.h"

namespace kt::e2e {
std::unique_ptr<TempDir> EmulatorSuite::dir_;
std::unique_ptr<Emulator> EmulatorSuite::emulator_;
std::unique_ptr<Control> EmulatorSuite::control_;
}  // namespace kt::e2e
