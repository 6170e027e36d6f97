/* CC-CV charge of the pack on CH1: constant current up to the charge voltage, then constant voltage until
 * the current has fallen to the end current.
 *
 *   example_cc_cv_charge RESOURCE [POLL_SECONDS]
 *
 * The instrument ends each step by itself (status 3: cutoff voltage reached, status 4: cutoff current
 * reached); the program only starts the steps and watches. POLL_SECONDS (default 1) is the wait between
 * snapshots. The figures fit one Li-ion cell of 5 Ah; change them for your pack. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "mrvKT5810.h"

#define CHANNEL "CH1"
#define CHARGE_CURRENT 2.5 /* A */
#define CHARGE_VOLTAGE 4.2 /* V */
#define END_CURRENT 0.25   /* A */

static void waitSeconds(double seconds) {
  struct timespec t;
  t.tv_sec = (time_t)seconds;
  t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
  nanosleep(&t, NULL);
}

/* Starts the configured step and polls until the instrument stops it; returns the final operation status
 * (or -1 after a failed call). */
static ViInt32 runStep(ViSession vi, double poll) {
  ViInt32 status = 1, mode = 0;
  ViReal64 volts = 0, amps = 0, ah = 0;
  if (mrvKT5810_SetOutputState(vi, CHANNEL, MRVKT5810_VAL_OUTPUT_STATE_ON) < 0) return -1;
  while (status == 1 || status == 2) {
    waitSeconds(poll);
    if (mrvKT5810_InitiateMeasurement(vi, CHANNEL) < 0) return -1;
    /* The fetch functions read the snapshot just taken: no further instrument traffic. */
    mrvKT5810_FetchOperationStatus(vi, CHANNEL, &status);
    mrvKT5810_FetchOperationMode(vi, CHANNEL, &mode);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_VOLTAGE, &volts);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CURRENT, &amps);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CAPACITY, &ah);
    printf("  %s %.3f V %.3f A %.4f Ah\n", mode == MRVKT5810_VAL_OPERATION_MODE_RUN ? "RUN " : "STOP", volts,
           amps, ah);
  }
  return status;
}

int main(int argc, char** argv) {
  ViSession vi = 0;
  ViStatus s;
  ViInt32 end;
  double poll = argc > 2 ? atof(argv[2]) : 1.0;
  if (argc < 2) {
    fprintf(stderr, "usage: %s RESOURCE [POLL_SECONDS]\n", argv[0]);
    return 2;
  }
  /* QueryInstrStatus=1: every call asks the instrument for errors ("*ESR?") before it returns. */
  s = mrvKT5810_InitWithOptions(argv[1], VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi);
  if (s < 0) {
    fprintf(stderr, "cannot open %s: 0x%08X\n", argv[1], (unsigned)s);
    return 1;
  }

  /* Protections first: off above 4.25 V or below 2.8 V, above 3 A, above 6 Ah in a step. */
  s = mrvKT5810_ConfigureOverVoltageProtection(vi, CHANNEL, VI_TRUE, 4.25);
  if (s >= 0) s = mrvKT5810_ConfigureUnderVoltageProtection(vi, CHANNEL, VI_TRUE, 2.8);
  if (s >= 0) s = mrvKT5810_ConfigureOverCurrentProtection(vi, CHANNEL, 3.0);
  if (s >= 0) s = mrvKT5810_ConfigureOverCapacityProtection(vi, CHANNEL, 6.0);

  /* Step 1, constant current: 2.5 A; the step ends when the voltage reaches 4.2 V. */
  if (s >= 0) s = mrvKT5810_ConfigureSourceType(vi, CHANNEL, MRVKT5810_VAL_SOURCE_TYPE_CCC);
  if (s >= 0) s = mrvKT5810_ConfigureCCChargeCurrentLevel(vi, CHANNEL, CHARGE_CURRENT);
  if (s >= 0) s = mrvKT5810_ConfigureCCChargeVoltageCondition(vi, CHANNEL, CHARGE_VOLTAGE, CHARGE_VOLTAGE);
  if (s < 0) {
    fprintf(stderr, "configuration failed: 0x%08X\n", (unsigned)s);
    mrvKT5810_close(vi);
    return 1;
  }
  printf("constant current %.2f A to %.2f V\n", CHARGE_CURRENT, CHARGE_VOLTAGE);
  end = runStep(vi, poll);

  /* Step 2, constant voltage: 4.2 V with the current limited to 2.5 A; ends when it falls to 0.25 A. */
  if (end == 3) {
    s = mrvKT5810_ConfigureSourceType(vi, CHANNEL, MRVKT5810_VAL_SOURCE_TYPE_CVC);
    if (s >= 0) s = mrvKT5810_ConfigureCVChargeVoltageLevel(vi, CHANNEL, CHARGE_VOLTAGE);
    if (s >= 0) s = mrvKT5810_ConfigureCVChargeCurrentCondition(vi, CHANNEL, CHARGE_CURRENT, END_CURRENT);
    printf("constant voltage %.2f V until %.2f A\n", CHARGE_VOLTAGE, END_CURRENT);
    end = s < 0 ? -1 : runStep(vi, poll);
  }
  printf("charge %s (operation status %d)\n", end == 4 ? "complete" : "stopped early", (int)end);
  mrvKT5810_close(vi);
  return end == 4 ? 0 : 1;
}
