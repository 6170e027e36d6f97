/* Opens a simulated session with the installed driver, reads its revision and one specification limit,
 * and closes it. Exits 0 only when every call succeeds with the expected values. */
#include <stdio.h>
#include <string.h>

#include "mrvKT5810.h"

int main(void) {
  ViSession vi = 0;
  ViReal64 max = -1.0, min = -1.0;
  ViChar driverRevision[256], firmwareRevision[256];
  ViStatus status =
      mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &vi);
  if (status < 0) {
    fprintf(stderr, "open failed: 0x%08X\n", (unsigned)status);
    return 1;
  }
  status = mrvKT5810_revision_query(vi, driverRevision, firmwareRevision);
  if (status >= 0) status = mrvKT5810_QueryVoltageSpecification(vi, "CH1", &max, &min);
  mrvKT5810_close(vi);
  if (status < 0) {
    fprintf(stderr, "call failed: 0x%08X\n", (unsigned)status);
    return 1;
  }
  printf("driver %s (header %s), voltage %.1f .. %.1f\n", driverRevision, MRVKT5810_VERSION_STRING, min, max);
  return max == 1700.0 && min == 0.0 ? 0 : 1;
}
