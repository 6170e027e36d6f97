// The engine's own: the engine knows no driver.
#include "c_locale_scope.h"
#include "mrvKT5810.h"
