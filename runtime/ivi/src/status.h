// VI_SUCCESS as a ViStatus (the macro is a long), so that status expressions keep one type.
#pragma once

#include "ivi.h"

namespace ivi {
constexpr ViStatus kSuccess = VI_SUCCESS;
}  // namespace ivi
