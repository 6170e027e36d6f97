// The engine's one table of status texts: its own codes, the driver-standard codes and the codes the
// driver built on this engine produces.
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
