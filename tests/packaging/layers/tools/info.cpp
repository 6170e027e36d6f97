// A tool: public headers, the driver's search library and runtime/common, but no driver internal.
#include "c_locale_scope.h"
#include "command_line.h"
#include "core/frame.h"
#include "kt5810run.h"
#include "library_search.h"
