// The runner's public header.
#include "mrvKT5810.h"
