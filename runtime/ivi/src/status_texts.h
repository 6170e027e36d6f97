// The engine's one table of status texts: the engine's own codes and the instrument-driver codes every
// driver shares. A driver describes codes of its own in the table it passes to
// Ivi_GetSpecificDriverStatusDesc.
#pragma once

#include "ivi.h"

namespace ivi {

struct StatusText {
  ViStatus code;
  const char* text;
};

// The text of code, or nullptr when the table has none.
const char* engineStatusText(ViStatus code);

}  // namespace ivi
