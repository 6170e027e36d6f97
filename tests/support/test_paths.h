// Paths of this build tree's artefacts, for tests.
#pragma once

namespace kt::test {
const char* iviLibrary();     // the engine built in this tree
const char* visaLibrary();    // our VISA built in this tree
const char* driverLibrary();  // the driver built in this tree
const char* binDir();         // <build>/bin: the emulator and tools
const char* sourceDir();      // the source checkout
}  // namespace kt::test
