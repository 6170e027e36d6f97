/* Opens a session, configures a constant-current charge on CH1, takes one measurement snapshot and prints
 * it. Without arguments the session simulates the instrument; give a VISA resource name (for example
 * TCPIP0::127.0.0.1::5025::SOCKET) to talk to an instrument or the emulator. */
#include <stdio.h>

#include "mrvKT5810.h"

static int report(ViSession vi, ViStatus status, const char* what) {
  ViInt32 code = 0;
  ViChar text[1024];
  if (status >= 0) return 0;
  mrvKT5810_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "%s failed: 0x%08X\n%s\n", what, (unsigned)status, text);
  return 1;
}

int main(int argc, char** argv) {
  ViSession vi = 0;
  ViStatus status;
  ViReal64 voltage = 0.0, current = 0.0, temperatures[8];
  const char* resource = argc > 1 ? argv[1] : "TCPIP0::127.0.0.1::5025::SOCKET";
  const char* options = argc > 1 ? "" : "Simulate=1";

  status = mrvKT5810_InitWithOptions((ViRsrc)resource, VI_TRUE, VI_FALSE, (ViString)options, &vi);
  if (report(0, status, "open")) return 1;

  status = mrvKT5810_ConfigureSourceType(vi, "CH1", MRVKT5810_VAL_SOURCE_TYPE_CCC);
  if (status >= 0) status = mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 2.5);
  if (status >= 0) status = mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2);
  if (status >= 0) status = mrvKT5810_InitiateMeasurement(vi, "CH1");
  if (status >= 0) status = mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_VOLTAGE, &voltage);
  if (status >= 0) status = mrvKT5810_FetchMeasurement(vi, "CH1", MRVKT5810_VAL_MEASURE_CURRENT, &current);
  if (status >= 0) status = mrvKT5810_FetchTemeratureArray(vi, "CH1", temperatures);
  if (report(vi, status, "charge set-up")) {
    mrvKT5810_close(vi);
    return 1;
  }

  printf("CH1: %.3f V, %.3f A, temperature 1 %.2f degC\n", voltage, current, temperatures[0]);
  mrvKT5810_close(vi);
  return 0;
}
