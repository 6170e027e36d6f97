/* CC discharge of the pack on CH1 down to a cutoff voltage, with the capacity and energy it delivered.
 *
 *   example_cc_discharge RESOURCE [POLL_SECONDS]
 *
 * The instrument stops the step itself when the voltage falls to the cutoff voltage (operation status 3).
 * For a discharge the voltage level is the lowest voltage the channel may pull the pack to, so it must be
 * at or below the cutoff voltage; the driver refuses the other order. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "mrvKT5810.h"

#define CHANNEL "CH1"
#define DISCHARGE_CURRENT 5.0 /* A */
#define CUTOFF_VOLTAGE 3.0    /* V */

int main(int argc, char** argv) {
  ViSession vi = 0;
  ViStatus s;
  ViInt32 status = 1;
  ViReal64 volts = 0, amps = 0, ah = 0, wh = 0, seconds = 0;
  double poll = argc > 2 ? atof(argv[2]) : 1.0;
  struct timespec wait;
  if (argc < 2) {
    fprintf(stderr, "usage: %s RESOURCE [POLL_SECONDS]\n", argv[0]);
    return 2;
  }
  wait.tv_sec = (time_t)poll;
  wait.tv_nsec = (long)((poll - (double)wait.tv_sec) * 1e9);

  s = mrvKT5810_InitWithOptions(argv[1], VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi);
  if (s < 0) {
    fprintf(stderr, "cannot open %s: 0x%08X\n", argv[1], (unsigned)s);
    return 1;
  }
  s = mrvKT5810_ConfigureSourceType(vi, CHANNEL, MRVKT5810_VAL_SOURCE_TYPE_CCD);
  if (s >= 0) s = mrvKT5810_ConfigureCCDischargeCurrentLevel(vi, CHANNEL, DISCHARGE_CURRENT);
  /* Voltage level 2.9 V (never pulled lower), cutoff 3.0 V (the step ends there). */
  if (s >= 0)
    s = mrvKT5810_ConfigureCCDischargeVoltageCondition(vi, CHANNEL, CUTOFF_VOLTAGE - 0.1, CUTOFF_VOLTAGE);
  /* Guards: no more than 6 A, and never more than two hours. */
  if (s >= 0) s = mrvKT5810_ConfigureOverCurrentProtection(vi, CHANNEL, 6.0);
  if (s >= 0) s = mrvKT5810_ConfigureCutoffTime(vi, CHANNEL, 7200);
  if (s >= 0) s = mrvKT5810_ResetTimer(vi, CHANNEL);
  if (s >= 0) s = mrvKT5810_SetOutputState(vi, CHANNEL, MRVKT5810_VAL_OUTPUT_STATE_ON);
  printf("discharging at %.1f A to %.2f V\n", DISCHARGE_CURRENT, CUTOFF_VOLTAGE);

  while (s >= 0 && (status == 1 || status == 2)) {
    nanosleep(&wait, NULL);
    s = mrvKT5810_InitiateMeasurement(vi, CHANNEL);
    if (s < 0) break;
    mrvKT5810_FetchOperationStatus(vi, CHANNEL, &status);
    mrvKT5810_FetchTime(vi, CHANNEL, &seconds);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_VOLTAGE, &volts);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CURRENT, &amps);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CAPACITY, &ah);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_WORK, &wh);
    printf("  %7.1f s %.3f V %.3f A\n", seconds, volts, amps);
  }
  if (s < 0) {
    fprintf(stderr, "failed: 0x%08X\n", (unsigned)s);
    mrvKT5810_close(vi);
    return 1;
  }
  /* Current is positive into the pack, so a discharge shows a negative current; the capacity and the energy
   * of the step count what was moved, whatever the direction. */
  printf("stopped with status %d after %.1f s at %.3f V: %.4f Ah, %.4f Wh\n", (int)status, seconds, volts, ah,
         wh);
  mrvKT5810_close(vi);
  return status == 3 ? 0 : 1;
}
