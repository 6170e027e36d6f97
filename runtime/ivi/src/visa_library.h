// VISA, loaded at run time by the rule the driver follows too, so that both end up on the same library:
// $VISA_LIBRARY if set, else the system's libvisa.so.0 / libvisa.so, else the libvisa.so.0 beside the engine.
#pragma once

#include <cstddef>

#include "visa.h"

namespace ivi {

struct VisaApi {
  decltype(&::viOpenDefaultRM) openDefaultRM;
  decltype(&::viClose) close;
  decltype(&::viWrite) write;
  decltype(&::viRead) read;
  decltype(&::viStatusDesc) statusDesc;
};

// The bound entry points, loading VISA on first use; nullptr (and an elaboration) when VISA cannot be
// loaded or lacks an entry point. A later call tries again.
const VisaApi* visaLibrary(char* elaboration, size_t size);

}  // namespace ivi
