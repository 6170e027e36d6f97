// The driver's own status descriptions, handed to the engine's description lookup. The driver defines no
// texts of its own: every code it produces is one the engine already describes, so the table only holds
// its closing entry. Both error_message and GetError pass this one table.
#pragma once

#include "ivi.h"

namespace kt5810::services {

extern const IviErrorMessageEntry kDriverStatusTexts[];

}  // namespace kt5810::services
