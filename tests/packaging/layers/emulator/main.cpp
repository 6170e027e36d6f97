// The emulator knows no driver and no tool: runtime/common and its own files only.
#include "c_locale_scope.h"
#include "command_line.h"
#include "mrvKT5810.h"
