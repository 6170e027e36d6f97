// The search library is linked by the tools, so it reaches no driver internal.
#include "core/frame.h"
#include "mrvKT5810.h"
