/* An example includes what a user has: the public headers. */
#include <stdio.h>

#include "mrvKT5810.h"
#include "session/init.h"
