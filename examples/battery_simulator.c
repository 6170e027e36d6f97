/* CH1 as a simulated battery: the parameters, the four characteristic curves, the battery output.
 *
 *   example_battery_simulator RESOURCE [SNAPSHOTS]
 *
 * The output mode is chosen once, when the session opens: "DriverSetup=OutputMode:BATTERY_SIMULATOR".
 * The battery then answers a charger or a load connected to the channel like a cell of 5 Ah would: its
 * open-circuit voltage follows the voltage curve over the state of charge given by the capacity curve,
 * and the DCR curves give its resistance on charge and discharge. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "mrvKT5810.h"

#define CHANNEL "CH1"
#define POINTS 11

/* Open-circuit voltage of a Li-ion cell at 0, 10, ..., 100 % state of charge. */
static const ViReal64 kVoltage[POINTS] = {3.00, 3.45, 3.55, 3.62, 3.68, 3.74, 3.80, 3.88, 3.97, 4.07, 4.20};
static const ViReal64 kCapacity[POINTS] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
/* Resistance (ohm) over the same points: higher when nearly empty. */
static const ViReal64 kDischargeDcr[POINTS] = {0.060, 0.040, 0.032, 0.028, 0.026, 0.025,
                                               0.025, 0.025, 0.026, 0.027, 0.028};
static const ViReal64 kChargeDcr[POINTS] = {0.050, 0.035, 0.030, 0.027, 0.026, 0.026,
                                            0.026, 0.027, 0.029, 0.032, 0.036};

static int check(ViSession vi, ViStatus s, const char* what) {
  ViStatus code = 0;
  ViChar text[512] = "";
  if (s >= 0) return 1;
  mrvKT5810_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "%s: 0x%08X %s\n", what, (unsigned)s, text);
  return 0;
}

int main(int argc, char** argv) {
  ViSession vi = 0;
  int snapshots = argc > 2 ? atoi(argv[2]) : 5, ok;
  ViReal64 maxVolts = 0, minVolts = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: %s RESOURCE [SNAPSHOTS]\n", argv[0]);
    return 2;
  }
  if (!check(0,
             mrvKT5810_InitWithOptions(argv[1], VI_TRUE, VI_FALSE,
                                       "QueryInstrStatus=1, DriverSetup=OutputMode:BATTERY_SIMULATOR", &vi),
             "open"))
    return 1;

  /* What the instrument allows for a simulated battery. */
  mrvKT5810_QueryBatteryVoltageSpecification(vi, CHANNEL, &maxVolts, &minVolts);
  printf("battery voltage %.1f to %.1f V\n", minVolts, maxVolts);

  /* The model: 5 Ah, full at 4.2 V, empty at 3.0 V, starting half full. */
  ok = check(vi, mrvKT5810_ConfigureBatteryTotalCapacity(vi, CHANNEL, 5.0), "capacity") &&
       check(vi, mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, CHANNEL, 4.2, 3.0),
             "charge state voltage") &&
       check(vi, mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, CHANNEL, 50.0), "initial capacity") &&
       check(vi, mrvKT5810_ConfigureBatteryInternalResistance(vi, CHANNEL, 0.025), "resistance") &&
       check(vi, mrvKT5810_ConfigureBatteryEfficiency(vi, CHANNEL, 99.0, 99.0), "efficiency") &&
       check(vi, mrvKT5810_ConfigureBatteryVoltageSlewRate(vi, CHANNEL, 1.0), "voltage slew rate");
  /* Warnings raise alarm bits; protections also switch the battery output off. */
  ok = ok && check(vi, mrvKT5810_ConfigureBatterySOCWarningLimit(vi, CHANNEL, 95.0, 5.0), "SOC warning") &&
       check(vi, mrvKT5810_ConfigureBatteryVoltageWarningLimit(vi, CHANNEL, 4.15, 3.2), "voltage warning") &&
       check(vi, mrvKT5810_ConfigureBatterySOCProtectionLimit(vi, CHANNEL, 100.0, 0.0), "SOC protection") &&
       check(vi, mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi, CHANNEL, 4.25, 2.9),
             "voltage protection") &&
       check(vi, mrvKT5810_ConfigureBatteryOverCurrentProtection(vi, CHANNEL, 10.0),
             "over-current protection");
  /* The curves: 1 to 150 points each, checked against the instrument's limits before they are sent. */
  ok = ok && check(vi, mrvKT5810_UploadBatteryVoltageCurve(vi, CHANNEL, POINTS, kVoltage), "voltage curve") &&
       check(vi, mrvKT5810_UploadBatteryCapacityCurve(vi, CHANNEL, POINTS, kCapacity), "capacity curve") &&
       check(vi, mrvKT5810_UploadBatteryDischargeDCRCurve(vi, CHANNEL, POINTS, kDischargeDcr),
             "discharge DCR") &&
       check(vi, mrvKT5810_UploadBatteryChargeDCRCurve(vi, CHANNEL, POINTS, kChargeDcr), "charge DCR");

  ok = ok && check(vi, mrvKT5810_SetBatteryOutputState(vi, CHANNEL, MRVKT5810_VAL_BATT_OUTPUT_STATE_ON),
                   "output on");
  for (int i = 0; ok && i < snapshots; ++i) {
    ViReal64 volts = 0, amps = 0, ah = 0;
    ViInt32 alarm = 0;
    struct timespec wait = {0, 200000000L};
    nanosleep(&wait, NULL);
    ok = check(vi, mrvKT5810_InitiateMeasurement(vi, CHANNEL), "measurement");
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_VOLTAGE, &volts);
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CURRENT, &amps);
    /* In battery-simulator mode the capacity field is the charge left in the battery. */
    mrvKT5810_FetchMeasurement(vi, CHANNEL, MRVKT5810_VAL_MEASURE_CAPACITY, &ah);
    mrvKT5810_FetchAlarmStatus(vi, CHANNEL, &alarm);
    printf("battery %.3f V %.3f A %.4f Ah alarm 0x%X\n", volts, amps, ah, (unsigned)alarm);
  }
  ok = check(vi, mrvKT5810_SetBatteryOutputState(vi, CHANNEL, MRVKT5810_VAL_BATT_OUTPUT_STATE_OFF),
             "output off") &&
       ok;
  mrvKT5810_close(vi);
  return ok ? 0 : 1;
}
