// The runner uses the driver through its public header only: not its internals, nor the engine's.
#include <vector>

#include "c_locale_scope.h"
#include "kt5810run.h"
#include "kt5810run_version.h"
#include "platform/binding.h"
#include "session_table.h"
