/* Morvale KT5810 regenerative battery pack test system: IVI-C specific driver.
 *
 * The only header a program includes to use the driver. It needs visatype.h (ours, installed beside this
 * file, or a vendor's: both use the standard include guard) and nothing else. Every function returns a
 * ViStatus: 0 success, negative an error (mrvKT5810_GetError describes it), positive a warning.
 * Channel names are "CH1", "CH2" and "CH3". */
#ifndef MRVKT5810_HEADER
#define MRVKT5810_HEADER

#include "visatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's own build exports these functions and nothing else; for a program they are plain
 * declarations. */
#if defined(MRVKT5810_BUILDING_DRIVER) && defined(__GNUC__)
#define MRVKT5810_API __attribute__((visibility("default")))
#else
#define MRVKT5810_API
#endif

/* ---- Version ------------------------------------------------------------------------------------------ */
#define MRVKT5810_MAJOR_VERSION 1
/* MRVKT5810_VERSION_STRING repeats the major and minor numbers as text and is not derived from
   them, so the three defines must be changed together. */
#define MRVKT5810_MINOR_VERSION 0
#define MRVKT5810_VERSION_STRING "1.0"

/* ---- Status codes produced by the driver itself --------------------------------------------------------
 * Codes of the IVI engine and of VISA reach the caller unchanged. */
#define MRVKT5810_ERROR_CANNOT_RECOVER ((ViStatus)0xBFFA0000)    /* the IVI engine cannot be loaded */
/* Bit 31 is set in the error codes, so as a signed ViStatus they are negative: this one is
   -1074135039. kt5810-docgen finds the codes by the exact form of the define, a name, one space
   and the cast value in double parentheses, so a code written in another way is missing from the
   status code page. */
#define MRVKT5810_ERROR_INSTRUMENT_STATUS ((ViStatus)0xBFFA0001) /* the instrument reports an error */
/* The numbers of these codes have gaps. Programs compile the values in, so an existing code must
   keep its number. */
#define MRVKT5810_ERROR_CANNOT_LOAD_ENGINE_FUNCTION ((ViStatus)0xBFFA0009) /* engine lacks an entry point */
/* Concerns the arguments of the call, unlike the codes for a wrong reply or an error reported by
   the instrument. */
#define MRVKT5810_ERROR_NULL_POINTER ((ViStatus)0xBFFA000F)                /* a pointer argument is null */
/* The bounds can come from the instrument, which the mrvKT5810_Query...Specification functions
   report. */
#define MRVKT5810_ERROR_INVALID_VALUE ((ViStatus)0xBFFA0010)         /* a value is invalid or out of limits */
/* Both "" and VI_NULL count as no channel. They are meant for session-wide attributes. */
#define MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED ((ViStatus)0xBFFA0044) /* per-channel attribute, no channel */
/* The accepted form is "DriverSetup=OutputMode:CHARGE_DISCHARGE", where the word after the colon
   is the end of an MRVKT5810_VAL_OUTPUT_MODE_* name. */
#define MRVKT5810_ERROR_BAD_OPTION_VALUE ((ViStatus)0xBFFA004C)      /* bad value in the DriverSetup option */
#define MRVKT5810_ERROR_UNEXPECTED_RESPONSE ((ViStatus)0xBFFA0059)   /* an instrument reply does not parse */
/* Belongs to the IDQuery argument of the two functions that open a session. */
#define MRVKT5810_ERROR_ID_QUERY_FAILED ((ViStatus)0xBFFA005E)       /* the instrument is not a KT5810 */
/* Bit 31 is clear, so the value is positive (1073479939). A caller that tests only for negative
   codes passes over it and may take testResult for the outcome of a real test. */
#define MRVKT5810_WARN_NSUP_SELF_TEST ((ViStatus)0x3FFC0103)         /* self-test is not supported */

/* ---- Public attributes ----------------------------------------------------------------------------------
 */
#define MRVKT5810_ATTR_ID_QUERY_RESPONSE 1150001 /* ViString, read only: the reply to "*IDN?" */

/* Source and protection settings, per channel. */
#define MRVKT5810_ATTR_SOURCE_TYPE 1151001 /* ViInt32, MRVKT5810_VAL_SOURCE_TYPE_* */
/* The attribute numbers are compiled into programs, so they must not be changed or reused. A value
   goes through the accessor whose suffix is the type noted beside the attribute: this one needs
   the ViReal64 functions. */
#define MRVKT5810_ATTR_VOLTAGE 1151002     /* ViReal64, V */
#define MRVKT5810_ATTR_CURRENT 1151003     /* ViReal64, A */
#define MRVKT5810_ATTR_POWER 1151004       /* ViReal64, W */
/* In seconds, so 3600.0 stands for one hour. mrvKT5810_ConfigureCutoffTime has the matching
   argument. */
#define MRVKT5810_ATTR_CUTOFF_TIME 1151005 /* ViReal64, s */
#define MRVKT5810_ATTR_CUTOFF_VOLTAGE 1151006
#define MRVKT5810_ATTR_CUTOFF_CURRENT 1151007
#define MRVKT5810_ATTR_CURRENT_SLEW_RATE 1151008
/* The switch and the limit of this protection are two attributes of different type, so setting
   both by attribute takes two calls. mrvKT5810_ConfigureOverVoltageProtection takes them together. */
#define MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE 1151009          /* ViBoolean, write only */
/* Being write only, the limit cannot be read back through the attribute. A program that needs it
   later has to keep its own copy. */
#define MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT 1151010           /* write only */
#define MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE 1151011         /* ViBoolean, write only */
#define MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT 1151012          /* write only */
#define MRVKT5810_ATTR_POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT 1151013 /* write only */
#define MRVKT5810_ATTR_NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT 1151014 /* write only */
/* Not marked write only, unlike the voltage protection limits above. */
#define MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT 1151015
#define MRVKT5810_ATTR_POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT 1151016
/* Write only, while its positive counterpart is not, so the two cannot be treated alike when
   settings are read back. */
#define MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT 1151017 /* write only */
#define MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT 1151018          /* write only */
/* Never cached, so a stored value is not used in place of the instrument's state. */
#define MRVKT5810_ATTR_OUTPUT_STATE 1151019 /* ViInt32, MRVKT5810_VAL_OUTPUT_STATE_*, never cached */

/* Battery simulator settings, per channel. */
#define MRVKT5810_ATTR_BATT_TOTAL_CAPACITY 1152001
#define MRVKT5810_ATTR_BATT_INITIAL_MODE 1152002 /* ViInt32, MRVKT5810_VAL_BATT_INITIAL_MODE_* */
/* The number follows 1152002 with a gap. Closing it would shift IDs that programs already contain. */
#define MRVKT5810_ATTR_BATT_INITIAL_CAPACITY 1152004
#define MRVKT5810_ATTR_BATT_INITIAL_VOLTAGE 1152005
/* A different attribute from MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT (1151015), which belongs
   to the source settings. */
#define MRVKT5810_ATTR_BATT_OVER_CURRENT_PROTECTION_LIMIT 1152006
#define MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE 1152007
/* Warning and protection limits are separate attributes: the SOC warnings are 1152008 and 1152009,
   the SOC protections 1152016 and 1152017. */
#define MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT 1152008
#define MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT 1152009
#define MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT 1152010
#define MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT 1152011
#define MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE 1152012
#define MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE 1152013
/* The spelling of this name and the next is part of the interface, because source code that uses
   the attributes has to name them exactly so. */
#define MRVKT5810_ATTR_BATT_CHRAGE_EFFICIENCY 1152014
#define MRVKT5810_ATTR_BATT_DISCHRAGE_EFFICIENCY 1152015
#define MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT 1152016
#define MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT 1152017
#define MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT 1152018
#define MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT 1152019
#define MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE 1152020
/* The define continues on the next line, so the backslash must remain the last character of this
   one. */
#define MRVKT5810_ATTR_BATT_OUTPUT_STATE \
  1152021 /* ViInt32, MRVKT5810_VAL_BATT_OUTPUT_STATE_*, never cached */
/* Read only, so it has a use with mrvKT5810_GetAttributeViInt32 but not with the matching set
   function. */
#define MRVKT5810_ATTR_BATT_PARAMETER_TYPE 1152022 /* ViInt32, read only */

/* ---- Values ---------------------------------------------------------------------------------------------
 */
/* MRVKT5810_ATTR_SOURCE_TYPE */
#define MRVKT5810_VAL_SOURCE_TYPE_CCC 0  /* constant-current charge */
/* The numbers are the driver's own. On the wire the mode is a word: the recording peer in
   docs/docgen.cpp answers "SOUR:MOD?" with "CCC". */
#define MRVKT5810_VAL_SOURCE_TYPE_CVC 1  /* constant-voltage charge */
#define MRVKT5810_VAL_SOURCE_TYPE_CPC 2  /* constant-power charge */
/* The discharge modes follow the charge modes in the same order, so each is its charge mode plus
   3: current 0 and 3, voltage 1 and 4, power 2 and 5. */
#define MRVKT5810_VAL_SOURCE_TYPE_CCD 3  /* constant-current discharge */
#define MRVKT5810_VAL_SOURCE_TYPE_CVD 4  /* constant-voltage discharge */
#define MRVKT5810_VAL_SOURCE_TYPE_CPD 5  /* constant-power discharge */
#define MRVKT5810_VAL_SOURCE_TYPE_CVS 6  /* constant-voltage source */
/* The last value of the range. docs/docgen.cpp uses 8, one past it, as the example for
   mrvKT5810_CheckAttributeViInt32. */
#define MRVKT5810_VAL_SOURCE_TYPE_REST 7 /* rest */

/* MRVKT5810_ATTR_OUTPUT_STATE, mrvKT5810_SetOutputState */
#define MRVKT5810_VAL_OUTPUT_STATE_OFF 0
#define MRVKT5810_VAL_OUTPUT_STATE_ON 1
#define MRVKT5810_VAL_OUTPUT_STATE_PAUSE 2
/* Exists only for the source output. The battery output states below end at PAUSE. */
#define MRVKT5810_VAL_OUTPUT_STATE_CONTINUE 3

/* MRVKT5810_ATTR_BATT_INITIAL_MODE */
#define MRVKT5810_VAL_BATT_INITIAL_MODE_CAPACITY 0
/* The two modes have a configure function each, mrvKT5810_ConfigureBatteryInitialCapacityMode and
   mrvKT5810_ConfigureBatteryInitialVoltageMode. */
#define MRVKT5810_VAL_BATT_INITIAL_MODE_VOLTAGE 1

/* MRVKT5810_ATTR_BATT_OUTPUT_STATE, mrvKT5810_SetBatteryOutputState: sent as the number itself. */
#define MRVKT5810_VAL_BATT_OUTPUT_STATE_OFF 0
#define MRVKT5810_VAL_BATT_OUTPUT_STATE_ON 1
/* Because the number itself is sent, changing one of these three values would change the command
   the instrument receives. */
#define MRVKT5810_VAL_BATT_OUTPUT_STATE_PAUSE 2

/* measurementType of mrvKT5810_FetchMeasurement */
#define MRVKT5810_VAL_MEASURE_VOLTAGE 0
/* One quantity is read per call of mrvKT5810_FetchMeasurement. Reading all six takes six calls,
   which describe the same moment as long as no new measurement is initiated between them. */
#define MRVKT5810_VAL_MEASURE_CURRENT 1
#define MRVKT5810_VAL_MEASURE_POWER 2
#define MRVKT5810_VAL_MEASURE_CAPACITY 3
#define MRVKT5810_VAL_MEASURE_WORK 4
#define MRVKT5810_VAL_MEASURE_DCIR 5

/* mrvKT5810_FetchOperationMode */
#define MRVKT5810_VAL_OPERATION_MODE_STOP 0
#define MRVKT5810_VAL_OPERATION_MODE_RUN 1
/* These values are not those of the output state: PAUSE is 2 in both lists, but 3 has a meaning
   only there. */
#define MRVKT5810_VAL_OPERATION_MODE_PAUSE 2

/* Output mode, chosen once per session with the DriverSetup option "OutputMode" of
 * mrvKT5810_InitWithOptions ("DriverSetup=OutputMode:BATTERY_SIMULATOR"). */
#define MRVKT5810_VAL_OUTPUT_MODE_CHARGE_DISCHARGE 0
/* The option string takes the last part of the name as text, not the number, as in
   "OutputMode:BATTERY_SIMULATOR". */
#define MRVKT5810_VAL_OUTPUT_MODE_BATTERY_SIMULATOR 1

/* ---- Session opening, reset and close --------------------------------------------------------------- */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_init(ViConstRsrc resourceName, ViBoolean IDQuery,
                                               ViBoolean resetDevice, ViSession* newVi);
/* The option string holds entries separated by commas, for example "QueryInstrStatus=1,
   DriverSetup=OutputMode:CHARGE_DISCHARGE". mrvKT5810_init has no such argument, so a program that
   has to choose the output mode opens its session here. newVi receives the handle that the other
   functions take. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_InitWithOptions(ViConstRsrc resourceName, ViBoolean IDQuery,
                                                          ViBoolean resetDevice, ViConstString optionString,
                                                          ViSession* newVi);
/* Acts on an open session. To reset while opening, pass VI_TRUE as resetDevice instead. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_reset(ViSession vi);
/* Ends the session, after which the handle must not be used. A program calls it once for each
   session it has opened. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_close(ViSession vi);

/* ---- Utility ------------------------------------------------------------------------------------------ */
/* Text outputs are caller areas of 256 bytes. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ResetWithDefaults(ViSession vi);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_Disable(ViSession vi);
/* testResult is a ViInt16, whereas mrvKT5810_error_query writes a ViInt32, so the two cannot share
   a variable. Check the returned status for MRVKT5810_WARN_NSUP_SELF_TEST before using the result. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[]);
/* The two texts need an area of 256 bytes each, not one shared between them. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[]);
/* Two results must be kept apart: the returned ViStatus tells whether the call itself worked,
   while errCode and errMessage are what it delivers. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_error_query(ViSession vi, ViInt32* errCode, ViChar errMessage[]);
/* Turns a code into text and is not tied to the last error of a session. docs/docgen.cpp calls it
   with session 0, also when no session is open. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_error_message(ViSession vi, ViStatus errorCode,
                                                        ViChar errorMessage[]);

/* ---- Charge, discharge and source modes ------------------------------------------------------------- */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureSourceType(ViSession vi, ViConstString channelName,
                                                              ViInt32 sourceType);
/* The constant-current, constant-voltage and constant-power modes have functions of their own, for
   charge and for discharge. "Level" names the quantity a mode holds and "Limit" one that bounds
   it, so the current is a level here and a limit in the constant-voltage functions. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCCChargeCurrentLevel(ViSession vi,
                                                                        ViConstString channelName,
                                                                        ViReal64 currentLevel);
/* Both values are ViReal64, so the compiler does not notice if they are swapped. The level comes
   first and the cutoff second. The example call in docs/docgen.cpp charges with 4.2 and 4.1, a
   cutoff below the level. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCCChargeVoltageCondition(ViSession vi,
                                                                            ViConstString channelName,
                                                                            ViReal64 voltageLevel,
                                                                            ViReal64 cutoffVoltage);
/* Power is a limit in the constant-current and constant-voltage modes, and the level itself in
   mrvKT5810_ConfigureCPChargePowerLevel. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCCChargePowerLimit(ViSession vi, ViConstString channelName,
                                                                      ViReal64 powerLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVChargeVoltageLevel(ViSession vi,
                                                                        ViConstString channelName,
                                                                        ViReal64 voltageLevel);
/* Limit first, cutoff second, as with 5.0 and 0.5 in the example call. The quantity that ends this
   mode is a current, where the constant-current mode has a cutoff voltage. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVChargeCurrentCondition(ViSession vi,
                                                                            ViConstString channelName,
                                                                            ViReal64 currentLimit,
                                                                            ViReal64 cutoffCurrent);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVChargePowerLimit(ViSession vi, ViConstString channelName,
                                                                      ViReal64 powerLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCPChargePowerLevel(ViSession vi, ViConstString channelName,
                                                                      ViReal64 powerLevel);
/* Takes the same pair in the same order as the constant-current function. The example call passes
   4.3 and 4.25. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCPChargeVoltageCondition(ViSession vi,
                                                                            ViConstString channelName,
                                                                            ViReal64 voltageLevel,
                                                                            ViReal64 cutoffVoltage);
/* Has no cutoff argument, unlike the current condition of the constant-voltage mode. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCPChargeCurrentCondition(ViSession vi,
                                                                            ViConstString channelName,
                                                                            ViReal64 currentLimit);
/* The value is given as a positive number: the example call passes 11.0. The direction lies in the
   choice of function, not in a sign. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCCDischargeCurrentLevel(ViSession vi,
                                                                           ViConstString channelName,
                                                                           ViReal64 currentLevel);
/* The order of the arguments is that of the charge function, but the values lie the other way
   round. The example call passes 2.9 and 3.0, a cutoff above the level, since the voltage falls
   during discharge. Values copied from a charge setup therefore need more than a new function
   name. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCCDischargeVoltageCondition(ViSession vi,
                                                                               ViConstString channelName,
                                                                               ViReal64 voltageLevel,
                                                                               ViReal64 cutoffVoltage);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCCDischargePowerLimit(ViSession vi,
                                                                         ViConstString channelName,
                                                                         ViReal64 powerLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVDischargeVoltageLevel(ViSession vi,
                                                                           ViConstString channelName,
                                                                           ViReal64 voltageLevel);
/* Limit first, cutoff second, with 6.0 and 0.6 in the example call. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVDischargeCurrentCondition(ViSession vi,
                                                                               ViConstString channelName,
                                                                               ViReal64 currentLimit,
                                                                               ViReal64 cutoffCurrent);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVDischargePowerLimit(ViSession vi,
                                                                         ViConstString channelName,
                                                                         ViReal64 powerLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCPDischargePowerLevel(ViSession vi,
                                                                         ViConstString channelName,
                                                                         ViReal64 powerLevel);
/* As in the other discharge function with a cutoff voltage, the example values 2.8 and 3.0 put the
   cutoff above the level. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCPDischargeVoltageCondition(ViSession vi,
                                                                               ViConstString channelName,
                                                                               ViReal64 voltageLevel,
                                                                               ViReal64 cutoffVoltage);
/* Like its charge counterpart, it has a limit but no cutoff. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCPDischargeCurrentCondition(ViSession vi,
                                                                               ViConstString channelName,
                                                                               ViReal64 currentLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVSourceVoltageLevel(ViSession vi,
                                                                        ViConstString channelName,
                                                                        ViReal64 voltageLevel);
/* Completes the constant-voltage source mode, which has a voltage level and this limit but no
   cutoff or power function of its own. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCVSourceCurrentLimit(ViSession vi,
                                                                        ViConstString channelName,
                                                                        ViReal64 currentLimit);
/* The time is in seconds and applies to a channel, not to one of the modes, so there is a single
   function for all of them. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCutoffTime(ViSession vi, ViConstString channelName,
                                                              ViReal64 cutoffTime);
/* One rate for the channel. The bounds the instrument reports can be read with
   mrvKT5810_QueryCurrentSlewRateSpecification. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureCurrentSlewRate(ViSession vi, ViConstString channelName,
                                                                   ViReal64 currentSlewRate);

/* ---- Protection limits ----------------------------------------------------------------------------------
 */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureOverVoltageProtection(ViSession vi,
                                                                         ViConstString channelName,
                                                                         ViBoolean OVPEnable,
                                                                         ViReal64 OVPLimit);
/* Takes the switch and the limit in one call. A limit must be passed even when the protection is
   being switched off, as C has no optional arguments. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureUnderVoltageProtection(ViSession vi,
                                                                          ViConstString channelName,
                                                                          ViBoolean UVPEnable,
                                                                          ViReal64 UVPLimit);
/* The delta, current and capacity protections have no enable argument, only a limit. The voltage
   protections above are the two with a switch. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigurePositiveDeltaVoltageProtection(ViSession vi,
                                                                                  ViConstString channelName,
                                                                                  ViReal64 ODVPLimit);
/* The limit is given as a positive amount, as in the example call with 0.4. The negative direction
   is in the function's name. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureNegativeDeltaVoltageProtection(ViSession vi,
                                                                                  ViConstString channelName,
                                                                                  ViReal64 UDVPLimit);
/* Protects the source output. The battery simulator has its own function with the same argument
   name, mrvKT5810_ConfigureBatteryOverCurrentProtection. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureOverCurrentProtection(ViSession vi,
                                                                         ViConstString channelName,
                                                                         ViReal64 OCPLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigurePositiveDeltaCurrentProtection(ViSession vi,
                                                                                  ViConstString channelName,
                                                                                  ViReal64 ODCPLimit);
/* As for the voltage, the amount is positive: the example call passes 1.5. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureNegativeDeltaCurrentProtection(ViSession vi,
                                                                                  ViConstString channelName,
                                                                                  ViReal64 UDCPLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureOverCapacityProtection(ViSession vi,
                                                                          ViConstString channelName,
                                                                          ViReal64 OQPLimit);

/* ---- Battery simulator parameters -----------------------------------------------------------------------
 */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryTotalCapacity(ViSession vi,
                                                                        ViConstString channelName,
                                                                        ViReal64 totalCapacity);
/* Full comes first, then empty: 4.2 and 3.0 in the example call. Both are ViReal64, so a swapped
   pair compiles without a warning. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryChargeStateVoltage(ViSession vi,
                                                                             ViConstString channelName,
                                                                             ViReal64 fullStateVoltage,
                                                                             ViReal64 emptyStateVoltage);
/* The choice between a start by capacity and a start by voltage is made by calling this function
   or the next one. The value means something different in each: 40.0 here and 3.7 there in the
   example calls. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryInitialCapacityMode(ViSession vi,
                                                                              ViConstString channelName,
                                                                              ViReal64 initialCapacity);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryInitialVoltageMode(ViSession vi,
                                                                             ViConstString channelName,
                                                                             ViReal64 initialVoltage);
/* Has its own attribute, 1152006, so the limit set with mrvKT5810_ConfigureOverCurrentProtection
   is a separate setting. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryOverCurrentProtection(ViSession vi,
                                                                                ViConstString channelName,
                                                                                ViReal64 OCPLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryInternalResistance(ViSession vi,
                                                                             ViConstString channelName,
                                                                             ViReal64 internalResistance);
/* The pairs of limits in this section take the upper one first. The example call passes 90.0 and
   10.0. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatterySOCWarningLimit(ViSession vi,
                                                                          ViConstString channelName,
                                                                          ViReal64 overSOCLimit,
                                                                          ViReal64 underSOCLimit);
/* The example values 4.1 and 3.2 lie inside the protection limits 4.25 and 2.9 used below, so that
   a warning is reached before a protection. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryVoltageWarningLimit(ViSession vi,
                                                                              ViConstString channelName,
                                                                              ViReal64 overVoltageLimit,
                                                                              ViReal64 underVoltageLimit);
/* Charge first, discharge second. The example call passes 98.0 and 97.0, which are percentages and
   not fractions of one. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryEfficiency(ViSession vi, ViConstString channelName,
                                                                     ViReal64 chargeEfficiency,
                                                                     ViReal64 dischargeEfficiency);
/* The example values 99.0 and 1.0 lie outside the warning limits 90.0 and 10.0, leaving a band
   between warning and protection. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatterySOCProtectionLimit(ViSession vi,
                                                                             ViConstString channelName,
                                                                             ViReal64 overSOCLimit,
                                                                             ViReal64 underSOCLimit);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryVoltageProtectionLimit(ViSession vi,
                                                                                 ViConstString channelName,
                                                                                 ViReal64 overVoltageLimit,
                                                                                 ViReal64 underVoltageLimit);
/* A rate of voltage, where mrvKT5810_ConfigureCurrentSlewRate sets one of current. Each has a
   specification query of its own. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ConfigureBatteryVoltageSlewRate(ViSession vi,
                                                                          ViConstString channelName,
                                                                          ViReal64 voltageSlewRate);

/* ---- Battery curves: 1 to 150 points, read only ------------------------------------------------------- */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_UploadBatteryVoltageCurve(ViSession vi, ViConstString channelName,
                                                                    ViInt32 numberOfPoints,
                                                                    const ViReal64 voltageCurve[]);
/* The array carries no length, so numberOfPoints must not exceed the number of its elements. The
   example curve has the three points 0.0, 50.0 and 100.0. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_UploadBatteryCapacityCurve(ViSession vi, ViConstString channelName,
                                                                     ViInt32 numberOfPoints,
                                                                     const ViReal64 capacityCurve[]);
/* Discharge and charge resistances are separate curves with a call each. A program that has one
   curve for both directions uploads it twice, as docs/docgen.cpp does. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_UploadBatteryDischargeDCRCurve(ViSession vi,
                                                                         ViConstString channelName,
                                                                         ViInt32 numberOfPoints,
                                                                         const ViReal64 dischargeDCRCurve[]);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_UploadBatteryChargeDCRCurve(ViSession vi, ViConstString channelName,
                                                                      ViInt32 numberOfPoints,
                                                                      const ViReal64 chargeDCRCurve[]);

/* ---- Output and timer control ------------------------------------------------------------------------- */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetOutputState(ViSession vi, ViConstString channelName,
                                                         ViInt32 outputState);
/* Takes the MRVKT5810_VAL_BATT_OUTPUT_STATE_* values, 0 to 2. MRVKT5810_VAL_OUTPUT_STATE_CONTINUE
   has no counterpart here. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetBatteryOutputState(ViSession vi, ViConstString channelName,
                                                                ViInt32 outputState);
/* A ViBoolean, unlike the output states, which are numbers with more than two values. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetTimerState(ViSession vi, ViConstString channelName,
                                                        ViBoolean timerState);
/* Separate from switching the timer on or off, so it takes no state. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ResetTimer(ViSession vi, ViConstString channelName);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ClearProtection(ViSession vi, ViConstString channelName);

/* ---- Measurement: one snapshot per mrvKT5810_InitiateMeasurement, read back by the fetch functions ----- */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_InitiateMeasurement(ViSession vi, ViConstString channelName);
/* Reads a part of the last snapshot, like the other fetch functions. mrvKT5810_InitiateMeasurement
   must come first, and calling it again is what brings newer values. Fetching twice does not. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchOperationStatus(ViSession vi, ViConstString channelName,
                                                               ViInt32* operationStatus);
/* The result is one of the MRVKT5810_VAL_OPERATION_MODE_* values. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchOperationMode(ViSession vi, ViConstString channelName,
                                                             ViInt32* operationMode);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchTime(ViSession vi, ViConstString channelName, ViReal64* time);
/* temeratureArray: 8 elements. mrvKT5810_FetchTemperatureArray is the same function under its correct
 * spelling (a macro: programs link to mrvKT5810_FetchTemeratureArray). */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchTemeratureArray(ViSession vi, ViConstString channelName,
                                                               ViReal64 temeratureArray[]);
/* Replaces the name before compilation, so both spellings give the same call. The library has only
   the symbol with the original spelling, which is the one to use when a function is looked up by
   name at run time. */
#define mrvKT5810_FetchTemperatureArray mrvKT5810_FetchTemeratureArray
/* measurementType is one of the MRVKT5810_VAL_MEASURE_* values. Times, temperatures and alarm
   states have fetch functions of their own. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchMeasurement(ViSession vi, ViConstString channelName,
                                                           ViInt32 measurementType, ViReal64* measurement);
/* Writes one number, while mrvKT5810_FetchErrorArray needs room for three. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchAlarmStatus(ViSession vi, ViConstString channelName,
                                                           ViInt32* statusCode);
/* errorStatusArray: 3 elements. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_FetchErrorArray(ViSession vi, ViConstString channelName,
                                                          ViInt32 errorStatusArray[]);

/* ---- Specification limits of the instrument ----------------------------------------------------------- */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryVoltageSpecification(ViSession vi, ViConstString channelName,
                                                                    ViReal64* max, ViReal64* min);
/* The specification queries write the maximum first and the minimum second. Both are ViReal64
   pointers, so a call with the two in the more usual order compiles and gives them exchanged. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryCurrentSpecification(ViSession vi, ViConstString channelName,
                                                                    ViReal64* max, ViReal64* min);
/* The limits are what the instrument reported when the session was opened, according to the
   generated reference. The recording peer there gives 220000.0 for the power. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryPowerSpecification(ViSession vi, ViConstString channelName,
                                                                  ViReal64* max, ViReal64* min);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryCurrentSlewRateSpecification(ViSession vi,
                                                                            ViConstString channelName,
                                                                            ViReal64* max, ViReal64* min);
/* The battery simulator has limits of its own, apart from those of the source, so a value that
   fits one need not fit the other. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryBatteryVoltageSpecification(ViSession vi,
                                                                           ViConstString channelName,
                                                                           ViReal64* max, ViReal64* min);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryBatteryCurrentSpecification(ViSession vi,
                                                                           ViConstString channelName,
                                                                           ViReal64* max, ViReal64* min);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryBatteryResistanceSpecification(ViSession vi,
                                                                              ViConstString channelName,
                                                                              ViReal64* max, ViReal64* min);
/* Protection limits have their own range, which may be wider than that of the battery voltage: the
   recorder's reply contains both 1700.0 and 1785.0. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryBatteryVoltageProtectionSpecification(
    ViSession vi, ViConstString channelName, ViReal64* max, ViReal64* min);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_QueryBatteryVoltageSlewRateSpecification(ViSession vi,
                                                                                   ViConstString channelName,
                                                                                   ViReal64* max,
                                                                                   ViReal64* min);

/* ---- Attribute access ------------------------------------------------------------------------------------
 */
/* channelName: "CH1".."CH3" for per-channel attributes, "" or VI_NULL for session-wide ones. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetAttributeViInt32(ViSession vi, ViConstString channelName,
                                                              ViAttr attributeId, ViInt32* value);
/* The accessors differ only in the type of value. The suffix must match the attribute's type, as
   the ID is a plain number and the compiler cannot compare the two. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetAttributeViReal64(ViSession vi, ViConstString channelName,
                                                               ViAttr attributeId, ViReal64* value);
/* The text is cut to fit bufSize; the status is 0 even when it was cut (as for every accessor,
 * warnings are turned into 0). */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetAttributeViString(ViSession vi, ViConstString channelName,
                                                               ViAttr attributeId, ViInt32 bufSize,
                                                               ViChar value[]);
/* For switches such as the protection enables, but those two are write only, so a program can set
   them here without being able to read them. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViBoolean* value);
/* Meant for attributes that hold a session handle. docs/docgen.cpp reads the engine's I/O session
   with it, using the numeric ID 1050322 and an empty channel name. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetAttributeViSession(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViSession* value);
/* The set functions take the value itself, where the get functions take a pointer. The example
   call sets MRVKT5810_ATTR_SOURCE_TYPE on "CH2" to MRVKT5810_VAL_SOURCE_TYPE_REST. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetAttributeViInt32(ViSession vi, ViConstString channelName,
                                                              ViAttr attributeId, ViInt32 value);
/* Takes a single attribute, so settings that belong together, such as a level and its cutoff, need
   one call each. The configure functions take them in one. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetAttributeViReal64(ViSession vi, ViConstString channelName,
                                                               ViAttr attributeId, ViReal64 value);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetAttributeViString(ViSession vi, ViConstString channelName,
                                                               ViAttr attributeId, ViConstString value);
/* Use VI_TRUE or VI_FALSE. The example call enables the over-voltage protection of "CH2", whose
   limit is a separate ViReal64 attribute. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViBoolean value);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_SetAttributeViSession(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViSession value);
/* The check functions have the arguments of the set functions and tell through the status whether
   the value would be accepted, without setting it. For the source type, 7 is the last defined
   value and 8 lies outside. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_CheckAttributeViInt32(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViInt32 value);
/* Whether a number passes can depend on the connected instrument, since bounds may be limits it
   has reported. The example call tries a current of 1000.0 on a peer that reports 400.0. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_CheckAttributeViReal64(ViSession vi, ViConstString channelName,
                                                                 ViAttr attributeId, ViReal64 value);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_CheckAttributeViString(ViSession vi, ViConstString channelName,
                                                                 ViAttr attributeId, ViConstString value);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_CheckAttributeViBoolean(ViSession vi, ViConstString channelName,
                                                                  ViAttr attributeId, ViBoolean value);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_CheckAttributeViSession(ViSession vi, ViConstString channelName,
                                                                  ViAttr attributeId, ViSession value);

/* ---- Locking, channels, numbers ------------------------------------------------------------------------ */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_LockSession(ViSession vi, ViBoolean* callerHasLock);
/* Each successful lock needs its unlock, on error paths too, or other threads that want the
   session keep waiting. Pass the same callerHasLock variable to both calls. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_UnlockSession(ViSession vi, ViBoolean* callerHasLock);
/* Discards the values the engine has stored, so they are no longer taken for the instrument's
   state. This is needed after a setting was changed behind the attributes' back, for example with
   the pass-through functions below. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_InvalidateAllAttributes(ViSession vi);
/* index counts from 1. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize,
                                                         ViChar channelName[]);
/* A value that is not a number compares unequal to everything, itself included, so a test with ==
   cannot find it. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_IsNotANumber(ViSession vi, ViReal64 value, ViBoolean* isNotANumber);

/* ---- Pass-through I/O: the bytes reach the channel the instrument selected last -------------------------
 */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_viWrite(ViSession vi, ViByte buffer[], ViInt64 count,
                                                  ViInt64* returnCount);
/* Sizes and counts are ViInt64 here and ViInt32 in mrvKT5810_ReadInstrData. returnCount tells how
   many bytes of the buffer are valid. A query has to be written first, or there is no reply to
   read. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_viRead(ViSession vi, ViInt64 bufferSize, ViByte buffer[],
                                                 ViInt64* returnCount);
/* Takes a string without a count, while mrvKT5810_viWrite sends a given number of bytes. The text
   includes its own line feed, as in "*IDN?\n". There is no channel argument, so a command meant
   for one channel depends on what was selected before. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_WriteInstrData(ViSession vi, ViConstString writeBuffer);
/* Collects the reply to an earlier write. An unread reply would otherwise be taken for the answer
   to the next query. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ReadInstrData(ViSession vi, ViInt32 numBytes, ViChar rdBuf[],
                                                        ViInt32* bytesRead);

/* ---- Error, coercion and interchange reports ---------------------------------------------------------- */
/* bufferSize 0 returns the size needed for the description. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize,
                                                   ViChar description[]);
/* Fetch the description with mrvKT5810_GetError first if it is still needed. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ClearError(ViSession vi);
/* Delivers one record per call, so a program calls it repeatedly to read them all. A record tells
   that a value was changed before use, for instance rounded to a resolution. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize,
                                                                ViChar record[]);
/* This driver has no instrument class, so no interchange warning is ever recorded. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize,
                                                                    ViChar warnString[]);
/* Kept as part of the interface of an IVI driver. As no warning is recorded, a program has no need
   to call it or the next one. */
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ResetInterchangeCheck(ViSession vi);
MRVKT5810_API ViStatus _VI_FUNC mrvKT5810_ClearInterchangeWarnings(ViSession vi);

#ifdef __cplusplus
}
#endif

#endif /* MRVKT5810_HEADER */
