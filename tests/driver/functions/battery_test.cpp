// Battery parameters: the limit pairs with their cross-checks and the invalidation that always sends the
// lower value after a new upper one, the initial-state chains with their mode and parameter-type sets,
// and what a failing set leaves behind.
#include "function_case.h"

namespace kt::test {
namespace {

using BatteryTranscript = Transcript;
// One body serves both instantiations below, and the alias gives this file's suite its own name
// over the shared fixture. SetUp opens a new session for each case, so a case that needs earlier
// settings must make them in its `before` call. run() then throws away the lines and the error
// record of that call, makes the call under test, and compares the lines sent, the returned status
// and the record left. With kEngineStatus the status need only be negative, and it replaces the 0
// written as primary in the expected record.
TEST_P(BatteryTranscript, Matches) {
  run();
}

// The fields are positional: name, call, status, lines, error record, then the optional `before`.
// The name becomes part of the test's name, so it must be unique within the instantiation and hold
// just letters, digits or underscores. The lines are compared as a whole list, so a skipped, added
// or reordered command fails the case. In these cases the list ends with "*ESR?" when the call
// succeeds, and with the last line sent before the refusal when it fails: 10000.0 as total
// capacity leaves "CHAN 1" alone.
INSTANTIATE_TEST_SUITE_P(
    Parameters, BatteryTranscript,
    ::testing::Values(
        Case{"TotalCapacity",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryTotalCapacity(vi, "CH2", 50.0); },
             0,
             {"CHAN 2", "BATT:CAP 50.000", "*ESR?"},
             kNoError},
        Case{"TotalCapacityOutOfTable",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryTotalCapacity(vi, "CH1", 10000.0); },
             kEngineStatus,
             {"CHAN 1"},
             ArgumentError(0, 3, "Total Capacity")},
        Case{"UnknownChannelSendsNothing",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryTotalCapacity(vi, "CH0", 1.0); },
             kEngineStatus,
             {},
             ArgumentError(0, 2, "Channel Name")},
        Case{"ChargeStateVoltageEqual",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.2, 4.2); },
             0,
             {"CHAN 1", "BATT:VH 4.200", "BATT:VL 4.200", "*ESR?"},
             kNoError},
        Case{"ChargeStateVoltageEqualAtSixDigits",
             [](ViSession vi) {
               // The lower value is above the upper one by 0.0000001, yet the call succeeds,
               // because at six digits both are 4.20000 and count as equal. On the wire both
               // become 4.200. A cross-check that compared the raw doubles would refuse this pair.
               // UnderSocProtectionAboveOver holds the other side of the boundary, with a
               // difference that six digits still show.
               return mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.2, 4.2000001);
             },
             0,
             {"CHAN 1", "BATT:VH 4.200", "BATT:VL 4.200", "*ESR?"},
             kNoError},
        // A new upper value invalidates the cached lower one, which is sent again unchanged.
        Case{"EmptyVoltageAfterFullAlwaysSent",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.3, 3.0); },
             0,
             {"CHAN 1", "BATT:VH 4.300", "BATT:VL 3.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.2, 3.0); }},
        Case{"UnchangedPairIsSkipped",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.2, 3.0); },
             0,
             {"CHAN 1", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 4.2, 3.0); }},
        Case{"UnderSocAfterOverAlwaysSent",
             [](ViSession vi) { return mrvKT5810_ConfigureBatterySOCWarningLimit(vi, "CH3", 90.0, 20.0); },
             0,
             {"CHAN 3", "BATT:BCH 90.000", "BATT:BCL 20.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureBatterySOCWarningLimit(vi, "CH3", 80.0, 20.0); }},
        Case{
            "VoltageWarningLimit",
            [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageWarningLimit(vi, "CH1", 4.25, 2.75); },
            0,
            {"CHAN 1", "BATT:BVH 4.250", "BATT:BVL 2.750", "*ESR?"},
            kNoError},
        Case{"SocProtectionLimit",
             [](ViSession vi) { return mrvKT5810_ConfigureBatterySOCProtectionLimit(vi, "CH1", 95.0, 5.0); },
             0,
             {"CHAN 1", "BATT:BOH 95.000", "BATT:BOL 5.000", "*ESR?"},
             kNoError},
        Case{"VoltageProtectionLimit",
             [](ViSession vi) {
               // The two commands are not named alike: the upper limit goes out as BATT:VOH but
               // the lower one as BATT:VOLP, while the error texts call it VOL. Code that built
               // the lower command on the pattern of BVH and BVL, or of BOH and BOL, would fail
               // here. The upper limit is the third argument and is sent first.
               return mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi, "CH1", 4.3, 2.5);
             },
             0,
             {"CHAN 1", "BATT:VOH 4.300", "BATT:VOLP 2.500", "*ESR?"},
             kNoError},
        Case{"UnderVoltageProtectionOutOfRange",
             [](ViSession vi) {
               // Since -2.5 is not above 4.3, the pair passes the cross-check and the lower value
               // fails later, on its own range. By then the upper limit has been sent, and it is
               // not taken back: BATT:VOH 4.300 stays in the transcript and no "*ESR?" follows.
               // Position 4 is the lower limit, counting the session as 1, the channel as 2 and
               // the upper limit as 3. This range refusal has a fixed status, unlike the table
               // refusals, which are matched through kEngineStatus.
               return mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi, "CH1", 4.3, -2.5);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1", "BATT:VOH 4.300"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Under Voltage Limit (VOL)")},
        Case{"OverSocWarningOutOfTable",
             [](ViSession vi) { return mrvKT5810_ConfigureBatterySOCWarningLimit(vi, "CH1", 100.5, 20.0); },
             kEngineStatus,
             {"CHAN 1"},
             ArgumentError(0, 3, "Over SOC Limit (BCH)")},
        // No cross-check between the efficiencies.
        Case{"EfficiencyDischargeAboveCharge",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryEfficiency(vi, "CH1", 90.0, 95.0); },
             0,
             {"CHAN 1", "BATT:EFFCHG 90.000", "BATT:EFFDSG 95.000", "*ESR?"},
             kNoError},
        Case{"DischargeEfficiencyOutOfTable",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryEfficiency(vi, "CH1", 90.0, 100.5); },
             kEngineStatus,
             {"CHAN 1", "BATT:EFFCHG 90.000"},
             ArgumentError(0, 4, "Discharge Efficiency (Eff_CHG)")},
        Case{"InitialCapacityChain",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, "CH2", 50.0); },
             0,
             {"CHAN 2", "BATT:INIT 0", "BATT:PARA 1", "BATT:INIT:CAP 50.000", "*ESR?"},
             kNoError},
        Case{"InitialCapacityOutOfTable",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, "CH1", 100.04); },
             kEngineStatus,
             {"CHAN 1", "BATT:INIT 0", "BATT:PARA 1"},
             ArgumentError(0, 3, "Initial Capacity")},
        // The mode and the parameter type of the failed call stay set (cached: not sent again).
        Case{"ModeOfAFailedCallStays",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, "CH1", 99.96); },
             0,
             {"CHAN 1", "BATT:INIT:CAP 100.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureBatteryInitialCapacityMode(vi, "CH1", 100.04); }},
        Case{"InitialVoltageLeavesTheParameterType",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialVoltageMode(vi, "CH1", 12.0); },
             0,
             {"CHAN 1", "BATT:INIT 1", "BATT:INIT:VOLT 12.000", "*ESR?"},
             kNoError},
        Case{"InitialVoltageOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInitialVoltageMode(vi, "CH1", 1700.5); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1", "BATT:INIT 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Initial Voltage")},
        Case{"OverCurrentProtection",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryOverCurrentProtection(vi, "CH1", 10.0); },
             0,
             {"CHAN 1", "BATT:OCP 10.000", "*ESR?"},
             kNoError},
        Case{"OverCurrentProtectionOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryOverCurrentProtection(vi, "CH1", 400.5); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "OCP Limit")},
        Case{"InternalResistance",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInternalResistance(vi, "CH1", 0.1); },
             0,
             {"CHAN 1", "BATT:ESR 0.100", "*ESR?"},
             kNoError},
        Case{"InternalResistanceOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryInternalResistance(vi, "CH1", 2.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Internal Resistance (ESR)")},
        Case{"VoltageSlewRate",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageSlewRate(vi, "CH1", 10.0); },
             0,
             {"CHAN 1", "BATT:VOLT:SLEW 10.000", "*ESR?"},
             kNoError},
        Case{"VoltageSlewRateOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageSlewRate(vi, "CH1", 170.5); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Voltage Slew Rate")}),
    CaseName);

// The lower value of every pair may not lie above the upper one; the refusal sets nothing.
INSTANTIATE_TEST_SUITE_P(
    CrossChecks, BatteryTranscript,
    ::testing::Values(
        Case{"EmptyAboveFull",
             [](ViSession vi) { return mrvKT5810_ConfigureBatteryChargeStateVoltage(vi, "CH1", 3.0, 4.2); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError(
                 "The empty state voltage (VL) must be less than or equal to the full state voltage (VH).")},
        Case{"UnderSocWarningAboveOver",
             [](ViSession vi) { return mrvKT5810_ConfigureBatterySOCWarningLimit(vi, "CH2", 20.0, 80.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 2"},
             CheckError("The under SOC limit (BCL) must be less than or equal to the over SOC limit (BCH).")},
        Case{
            "UnderVoltageWarningAboveOver",
            [](ViSession vi) { return mrvKT5810_ConfigureBatteryVoltageWarningLimit(vi, "CH1", 3.0, 4.0); },
            MRVKT5810_ERROR_INVALID_VALUE,
            {"CHAN 1"},
            CheckError(
                "The under voltage limit (BVL) must be less than or equal to the over voltage limit (BVH).")},
        Case{"UnderSocProtectionAboveOver",
             [](ViSession vi) {
               // The smallest excess tried here: 10.0001 against 10.0 still differs at six digits
               // (10.0001 and 10.0000), so the pair is refused, although both would print as
               // 10.000 on the wire. Together with ChargeStateVoltageEqualAtSixDigits it fixes how
               // fine the comparison is. Rounding to the three decimals of the command text before
               // comparing would wrongly accept this pair.
               return mrvKT5810_ConfigureBatterySOCProtectionLimit(vi, "CH1", 10.0, 10.0001);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError("The under SOC limit (BOL) must be less than or equal to the over SOC limit (BOH).")},
        Case{"UnderVoltageProtectionAboveOver",
             [](ViSession vi) {
               // The upper limit comes first in the argument list, so this asks for 3.0 above and
               // 4.0 below. The pair is compared before either value is sent, which is why
               // BATT:VOH is absent here but present in UnderVoltageProtectionOutOfRange.
               // CheckError records 0 in place of an argument position, because the fault lies
               // between two arguments. The expected message is split over two literals that join
               // into one text, so the space at the end of the first one is needed.
               return mrvKT5810_ConfigureBatteryVoltageProtectionLimit(vi, "CH1", 3.0, 4.0);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError("The under voltage limit (VOL) must be less than or equal to the over voltage limit "
                        "(VOH).")}),
    CaseName);

}  // namespace
}  // namespace kt::test
