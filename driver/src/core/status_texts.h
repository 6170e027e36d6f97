// The driver's own status descriptions, handed to the engine's description lookup, which falls back on
// the engine's texts for every other code. The one code only the driver produces is the run-time
// binding's refusal of an engine without every entry point. Both error_message and GetError pass this
// one table.
#pragma once

#include "ivi.h"

namespace kt5810::services {

extern const IviErrorMessageEntry kDriverStatusTexts[];

}  // namespace kt5810::services
