/* Stands in for an engine or a VISA that lacks entry points: it has Ivi_Dispose and viClose and nothing
 * else, so binding loads it and then misses the next name. */
#include <stdint.h>

int32_t Ivi_Dispose(uint32_t vi);
int32_t viClose(uint32_t vi);

int32_t Ivi_Dispose(uint32_t vi) {
  (void)vi;
  return 0;
}

int32_t viClose(uint32_t vi) {
  (void)vi;
  return 0;
}
