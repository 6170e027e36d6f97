// Source modes and protection limits: channel selection first, the row's sets in order, preliminary
// zeroing, cache skips and the invalidation that sends the voltage after a written cutoff voltage, the
// cross-checks in both directions at 6 significant digits, positions and elaborations of failing sets.
#include <cmath>

#include "function_case.h"

namespace kt::test {
namespace {

// Expected from the charge modes, constant current and constant power alike, where the voltage
// rises towards its cutoff: 4.1 against 4.2 is refused, 4.2 against 4.2 passes. The comparison
// runs before either set, so a refusal leaves both attributes as they were. Passing it does not
// settle the ranges: 1700.01 against 3.0 is in order, writes the cutoff, and only then fails on
// the level.
constexpr const char* kVoltageNotBelow =
    "The voltage level must be greater than or equal to the cutoff voltage.";
// The mirror rule for the discharge modes, where the voltage falls towards its cutoff: 4.3 against
// 4.2 is refused, while 4.1 against 4.2 is accepted and sends the cutoff 4.200 and then the level
// 4.100. The same pair of numbers therefore passes in one direction and fails in the other, so
// using the wrong text or the wrong comparison for a mode shows up in the table.
constexpr const char* kVoltageNotAbove =
    "The voltage level must be less than or equal to the cutoff voltage.";
// Current has one rule for both directions: charge and discharge at constant voltage each refuse a
// limit of 1.0 with a cutoff of 2.0. The limits of the instrument come afterwards. In the row with
// 500.0 and 400.5 the order is right, so the call goes on to the sets and fails at the cutoff,
// position 4, because the cutoff is set before the level.
constexpr const char* kCurrentNotBelow =
    "The current limit must be greater than or equal to the cutoff current.";

using SourceTranscript = Transcript;
// Three tables share this body: modes, cross-checks and protections. What a row leaves out of its
// lines matters as much as what it lists, because a skipped set leaves no other trace. A row's
// earlier call fills the cache without its lines being listed: in CachedZeroCutoffIsSkipped the
// first call has already written the zero cutoff current, so the second sends only SOUR:CURR
// 11.000 between the channel selection and the status query.
TEST_P(SourceTranscript, Matches) {
  run();
}

// The instrument's lowest voltage is above 0: CH1 loads it, CH2 keeps the default limits.
void LowVoltageAboveZero(ScriptedInstrument& instrument) {
  // With this limit the zeroing that precedes a constant-voltage level is itself out of range on
  // CH1, since 0 is below 1.0. The call then ends after CHAN 1 with a record that names the
  // zeroing instead of an argument position, because the caller never passed that 0. The same kind
  // of call on CH2 writes 0.000 and then 5.000, which shows that limits are held per channel.
  instrument.on("SPEC:VOLT:LOW?", Reply::line("1.0"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SourceTranscript,
    ::testing::Values(
        Case{"SourceTypeRestOnCh2",
             [](ViSession vi) { return mrvKT5810_ConfigureSourceType(vi, "CH2", 7); },
             0,
             {"CHAN 2", "SOUR:MOD REST", "*ESR?"},
             kNoError},
        Case{"SourceTypeOutOfTable",
             [](ViSession vi) { return mrvKT5810_ConfigureSourceType(vi, "CH1", 8); },
             kEngineStatus,
             {"CHAN 1"},
             ArgumentError(0, 3, "Source Type")},
        Case{"UnknownChannelSendsNothing",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH4", 1.0); },
             kEngineStatus,
             {},
             ArgumentError(0, 2, "Channel Name")},
        // Preliminary zeroing, then the level; the source type is left alone.
        Case{"CcCurrentLevelZeroesCutoffFirst",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH2", 10.0); },
             0,
             {"CHAN 2", "SOUR:CURR:CUTOFF 0.000", "SOUR:CURR 10.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureSourceType(vi, "CH2", 1); }},
        Case{"CachedZeroCutoffIsSkipped",
             [](ViSession vi) { return mrvKT5810_ConfigureCCDischargeCurrentLevel(vi, "CH1", 11.0); },
             0,
             {"CHAN 1", "SOUR:CURR 11.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 10.0); }},
        Case{"ZeroingStaysWhenTheLevelFails",
             [](ViSession vi) { return mrvKT5810_ConfigureCPChargeCurrentCondition(vi, "CH1", 400.001); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1", "SOUR:CURR:CUTOFF 0.000"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Current Limit")},
        Case{"CcChargeVoltageEqualToCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2); },
             0,
             {"CHAN 1", "SOUR:VOLT:CUTOFF 4.200", "SOUR:VOLT 4.200", "*ESR?"},
             kNoError},
        // The cutoff write invalidates the cached voltage, so an unchanged voltage is sent again.
        Case{"VoltageAfterCutoffAlwaysSent",
             [](ViSession vi) { return mrvKT5810_ConfigureCPChargeVoltageCondition(vi, "CH3", 5.0, 3.0); },
             0,
             {"CHAN 3", "SOUR:VOLT:CUTOFF 3.000", "SOUR:VOLT 5.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCVSourceVoltageLevel(vi, "CH3", 5.0); }},
        Case{"UnchangedVoltageAloneIsSkipped",
             [](ViSession vi) { return mrvKT5810_ConfigureCVSourceVoltageLevel(vi, "CH3", 5.0); },
             0,
             {"CHAN 3", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCVSourceVoltageLevel(vi, "CH3", 5.0); }},
        Case{"CvSourceLeavesTheCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCVSourceVoltageLevel(vi, "CH1", 6.0); },
             0,
             {"CHAN 1", "SOUR:VOLT 6.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 5.0, 3.0); }},
        Case{"CvChargeZeroesTheCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCVChargeVoltageLevel(vi, "CH1", 6.0); },
             0,
             {"CHAN 1", "SOUR:VOLT:CUTOFF 0.000", "SOUR:VOLT 6.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 5.0, 3.0); }},
        Case{"CvSourceCurrentLeavesTheCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCVSourceCurrentLimit(vi, "CH1", 2.5); },
             0,
             {"CHAN 1", "SOUR:CURR 2.500", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCVChargeCurrentCondition(vi, "CH1", 2.0, 1.0); }},
        Case{"CvCurrentCondition",
             [](ViSession vi) { return mrvKT5810_ConfigureCVDischargeCurrentCondition(vi, "CH2", 2.0, 1.0); },
             0,
             {"CHAN 2", "SOUR:CURR:CUTOFF 1.000", "SOUR:CURR 2.000", "*ESR?"},
             kNoError},
        Case{"PowerLimit",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargePowerLimit(vi, "CH1", 1500.0); },
             0,
             {"CHAN 1", "SOUR:POW 1500.000", "*ESR?"},
             kNoError},
        Case{"PowerLevel",
             [](ViSession vi) { return mrvKT5810_ConfigureCPDischargePowerLevel(vi, "CH1", 12.34); },
             0,
             {"CHAN 1", "SOUR:POW 12.300", "*ESR?"},
             kNoError},
        Case{"PowerOverLimit",
             [](ViSession vi) { return mrvKT5810_ConfigureCVDischargePowerLimit(vi, "CH1", 220000.1); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Power Limit")},
        Case{"CpPowerLevelBelowZero",
             [](ViSession vi) { return mrvKT5810_ConfigureCPChargePowerLevel(vi, "CH1", -1.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Power Level")},
        Case{"CutoffTimeWholeSeconds",
             [](ViSession vi) { return mrvKT5810_ConfigureCutoffTime(vi, "CH1", 58.6); },
             0,
             {"CHAN 1", "SOUR:TIME:CUTOFF 59", "*ESR?"},
             kNoError},
        Case{"CutoffTimeOutOfTable",
             [](ViSession vi) { return mrvKT5810_ConfigureCutoffTime(vi, "CH1", 65535.4); },
             kEngineStatus,
             {"CHAN 1"},
             ArgumentError(0, 3, "Cutoff Time")},
        Case{"CurrentSlewRate",
             [](ViSession vi) { return mrvKT5810_ConfigureCurrentSlewRate(vi, "CH2", 0.5); },
             0,
             {"CHAN 2", "SOUR:CURR:SLEW 0.500", "*ESR?"},
             kNoError},
        Case{"CurrentSlewRateBelowMinimum",
             [](ViSession vi) { return mrvKT5810_ConfigureCurrentSlewRate(vi, "CH2", 0.0005); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 2"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Current Slew Rate")},
        // A failing status check is the result although the writes reached the instrument.
        Case{"StatusCheckFindsAnError",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargePowerLimit(vi, "CH1", 10.0); },
             MRVKT5810_ERROR_INSTRUMENT_STATUS,
             {"CHAN 1", "SOUR:POW 10.000", "*ESR?"},
             ErrorRecord{MRVKT5810_ERROR_INSTRUMENT_STATUS, 0, ""},
             nullptr,
             nullptr,
             16},
        // The zeroing of the cutoff voltage is held to the instrument's limits too: with a lowest voltage
        // above 0 the CV voltage levels cannot be set on the channel that loaded it.
        Case{"CvVoltageLevelFailsAtZeroing",
             [](ViSession vi) { return mrvKT5810_ConfigureCVDischargeVoltageLevel(vi, "CH1", 5.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ErrorRecord{MRVKT5810_ERROR_INVALID_VALUE, 0, "Set cutoff voltage to 0."},
             nullptr,
             LowVoltageAboveZero},
        Case{"CvVoltageLevelOnDefaultLimits",
             [](ViSession vi) { return mrvKT5810_ConfigureCVChargeVoltageLevel(vi, "CH2", 5.0); },
             0,
             {"CHAN 2", "SOUR:VOLT:CUTOFF 0.000", "SOUR:VOLT 5.000", "*ESR?"},
             kNoError,
             nullptr,
             LowVoltageAboveZero},
        Case{"ZeroCutoffCurrentFails",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeCurrentLevel(vi, "CH1", 1.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ErrorRecord{MRVKT5810_ERROR_INVALID_VALUE, 0, "Set cutoff current to 0."},
             nullptr,
             [](ScriptedInstrument& instrument) { instrument.on("SPEC:CURR?", Reply::line("-1.0")); }}),
    CaseName);

// Every direction of the cross-checks; a refusal sends only the channel selection and sets nothing.
INSTANTIATE_TEST_SUITE_P(
    CrossChecks, SourceTranscript,
    ::testing::Values(
        Case{"CcChargeVoltageBelowCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.1, 4.2); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError(kVoltageNotBelow)},
        Case{
            "CpChargeVoltageBelowCutoff",
            [](ViSession vi) { return mrvKT5810_ConfigureCPChargeVoltageCondition(vi, "CH2", 4.19999, 4.2); },
            MRVKT5810_ERROR_INVALID_VALUE,
            {"CHAN 2"},
            CheckError(kVoltageNotBelow)},
        Case{"CcDischargeVoltageBelowCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCCDischargeVoltageCondition(vi, "CH1", 4.1, 4.2); },
             0,
             {"CHAN 1", "SOUR:VOLT:CUTOFF 4.200", "SOUR:VOLT 4.100", "*ESR?"},
             kNoError},
        Case{"CcDischargeVoltageAboveCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCCDischargeVoltageCondition(vi, "CH1", 4.3, 4.2); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError(kVoltageNotAbove)},
        Case{"CpDischargeVoltageAboveCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCPDischargeVoltageCondition(vi, "CH3", 4.3, 4.2); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 3"},
             CheckError(kVoltageNotAbove)},
        Case{"CvChargeCurrentBelowCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCVChargeCurrentCondition(vi, "CH1", 1.0, 2.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError(kCurrentNotBelow)},
        Case{"CvDischargeCurrentBelowCutoff",
             [](ViSession vi) { return mrvKT5810_ConfigureCVDischargeCurrentCondition(vi, "CH1", 1.0, 2.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             CheckError(kCurrentNotBelow)},
        // Not-a-number has no order: the comparison itself fails, nothing is recorded or set.
        Case{"NotANumberFailsTheComparison",
             [](ViSession vi) {
               // Every ordered comparison with NaN is false, so a check that only asked whether
               // the level is below the cutoff would let it through. The expected result is a
               // failure with MRVKT5810_ERROR_INVALID_VALUE but an empty error record, unlike a
               // real order violation, which records its text. Neither set is reached, so only the
               // channel selection is sent.
               return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", std::nan(""), 4.2);
             },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             kNoError},
        // Equal to 6 significant digits passes either way.
        Case{"ChargeEqualAtSixDigits",
             [](ViSession vi) {
               // The level is lower by 0.0000001, yet both numbers are 4.20000 at 6 significant
               // digits, so the charge check treats them as equal. The refused 4.19999 in the
               // constant-power row differs within those six digits and marks the other side of
               // the boundary. Both values are sent with three decimals, as 4.200.
               return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 4.2, 4.2000001);
             },
             0,
             {"CHAN 1", "SOUR:VOLT:CUTOFF 4.200", "SOUR:VOLT 4.200", "*ESR?"},
             kNoError},
        Case{"DischargeEqualAtSixDigits",
             [](ViSession vi) {
               // The same pair the other way round: for a discharge the level must not exceed the
               // cutoff, and here it does by 0.0000001. Rounding to 4.20000 on both sides makes it
               // pass, so the tolerance works in both directions of the comparison.
               return mrvKT5810_ConfigureCPDischargeVoltageCondition(vi, "CH1", 4.2000001, 4.2);
             },
             0,
             {"CHAN 1", "SOUR:VOLT:CUTOFF 4.200", "SOUR:VOLT 4.200", "*ESR?"},
             kNoError},
        Case{"CurrentEqualAtSixDigits",
             [](ViSession vi) {
               // 1.0000004 rounds to 1.00000, so the limit counts as equal to the cutoff. A cutoff
               // of 1.00001 would still differ in the sixth digit. This row shows that the current
               // check uses the same precision as the voltage checks.
               return mrvKT5810_ConfigureCVChargeCurrentCondition(vi, "CH1", 1.0, 1.0000004);
             },
             0,
             {"CHAN 1", "SOUR:CURR:CUTOFF 1.000", "SOUR:CURR 1.000", "*ESR?"},
             kNoError},
        // A failing cutoff stops before the level; a failing level keeps the new cutoff.
        Case{"CutoffVoltageOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 5.0, -1.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Cutoff Voltage")},
        Case{
            "VoltageLevelOutOfRange",
            [](ViSession vi) { return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 1700.01, 3.0); },
            MRVKT5810_ERROR_INVALID_VALUE,
            {"CHAN 1", "SOUR:VOLT:CUTOFF 3.000"},
            ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Voltage Level")},
        Case{
            "CutoffCurrentOutOfRange",
            [](ViSession vi) { return mrvKT5810_ConfigureCVChargeCurrentCondition(vi, "CH1", 500.0, 400.5); },
            MRVKT5810_ERROR_INVALID_VALUE,
            {"CHAN 1"},
            ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "Cutoff Current")},
        // What stays changed: the cutoff of the failed call is cached, so it is not sent again.
        Case{"CutoffOfAFailedCallStays",
             [](ViSession vi) { return mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 5.0, 3.0); },
             0,
             {"CHAN 1", "SOUR:VOLT 5.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH1", 1700.01, 3.0); }}),
    CaseName);

// Protection limits: never cached, so every call writes again; a limit only with its protection on.
INSTANTIATE_TEST_SUITE_P(
    Protections, SourceTranscript,
    ::testing::Values(
        Case{"OvpDisabledIgnoresTheLimit",
             [](ViSession vi) {
               // A limit of -5.0e9 could not pass any range check, so success shows that it is
               // neither checked nor sent while the protection is off. With the protection on, the
               // state is written first and the limit after it: a limit of 1700.5 fails when STAT
               // 1 has already gone out, and the protection stays enabled. The row with 0x100
               // guards the conversion of the flag, since its low byte is 0 and narrowing it to
               // eight bits would turn it into off.
               return mrvKT5810_ConfigureOverVoltageProtection(vi, "CH1", VI_FALSE, -5.0e9);
             },
             0,
             {"CHAN 1", "SOUR:VOLT:PROT:STAT 0", "*ESR?"},
             kNoError},
        Case{"OvpEnabledTwiceWritesTwice",
             [](ViSession vi) { return mrvKT5810_ConfigureOverVoltageProtection(vi, "CH2", VI_TRUE, 50.0); },
             0,
             {"CHAN 2", "SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:LEV 50.000", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureOverVoltageProtection(vi, "CH2", VI_TRUE, 50.0); }},
        Case{"OvpAnyNonZeroEnables",
             [](ViSession vi) { return mrvKT5810_ConfigureOverVoltageProtection(vi, "CH1", 0x100, 12.34); },
             0,
             {"CHAN 1", "SOUR:VOLT:PROT:STAT 1", "SOUR:VOLT:PROT:LEV 12.340", "*ESR?"},
             kNoError},
        Case{
            "OvpLimitOutOfRangeKeepsTheEnable",
            [](ViSession vi) { return mrvKT5810_ConfigureOverVoltageProtection(vi, "CH1", VI_TRUE, 1700.5); },
            MRVKT5810_ERROR_INVALID_VALUE,
            {"CHAN 1", "SOUR:VOLT:PROT:STAT 1"},
            ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "OVP Limit")},
        Case{"UvpEnabled",
             [](ViSession vi) { return mrvKT5810_ConfigureUnderVoltageProtection(vi, "CH3", VI_TRUE, 2.5); },
             0,
             {"CHAN 3", "SOUR:VOLT:PROT:UND:STAT 1", "SOUR:VOLT:PROT:UND:LEV 2.500", "*ESR?"},
             kNoError},
        Case{"UvpDisabled",
             [](ViSession vi) { return mrvKT5810_ConfigureUnderVoltageProtection(vi, "CH3", VI_FALSE, 2.5); },
             0,
             {"CHAN 3", "SOUR:VOLT:PROT:UND:STAT 0", "*ESR?"},
             kNoError},
        Case{"UvpLimitOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureUnderVoltageProtection(vi, "CH1", VI_TRUE, -0.5); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1", "SOUR:VOLT:PROT:UND:STAT 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 4, "UVP Limit")},
        Case{"PositiveDeltaVoltage",
             [](ViSession vi) { return mrvKT5810_ConfigurePositiveDeltaVoltageProtection(vi, "CH1", 0.5); },
             0,
             {"CHAN 1", "SOUR:VOLT:PROT:DELT:LEV 0.500", "*ESR?"},
             kNoError},
        Case{"NegativeDeltaVoltageTwice",
             [](ViSession vi) { return mrvKT5810_ConfigureNegativeDeltaVoltageProtection(vi, "CH1", 0.5); },
             0,
             {"CHAN 1", "SOUR:VOLT:PROT:DELT:UND:LEV 0.500", "*ESR?"},
             kNoError,
             [](ViSession vi) { mrvKT5810_ConfigureNegativeDeltaVoltageProtection(vi, "CH1", 0.5); }},
        Case{
            "NegativeDeltaVoltageOutOfRange",
            [](ViSession vi) { return mrvKT5810_ConfigureNegativeDeltaVoltageProtection(vi, "CH1", 1800.0); },
            MRVKT5810_ERROR_INVALID_VALUE,
            {"CHAN 1"},
            ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "UDVP Limit")},
        Case{"PositiveDeltaVoltageOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigurePositiveDeltaVoltageProtection(vi, "CH1", -1.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "ODVP Limit")},
        Case{"OverCurrent",
             [](ViSession vi) { return mrvKT5810_ConfigureOverCurrentProtection(vi, "CH2", 100.0); },
             0,
             {"CHAN 2", "SOUR:CURR:PROT:LEV 100.000", "*ESR?"},
             kNoError},
        Case{"OverCurrentOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureOverCurrentProtection(vi, "CH2", 400.1); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 2"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "OCP Limit")},
        Case{"PositiveDeltaCurrent",
             [](ViSession vi) { return mrvKT5810_ConfigurePositiveDeltaCurrentProtection(vi, "CH1", 1.25); },
             0,
             {"CHAN 1", "SOUR:CURR:PROT:DELT:LEV 1.250", "*ESR?"},
             kNoError},
        Case{"PositiveDeltaCurrentOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigurePositiveDeltaCurrentProtection(vi, "CH1", -0.1); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "ODCP Limit")},
        Case{"NegativeDeltaCurrent",
             [](ViSession vi) { return mrvKT5810_ConfigureNegativeDeltaCurrentProtection(vi, "CH1", 1.25); },
             0,
             {"CHAN 1", "SOUR:CURR:PROT:DELT:UND:LEV 1.250", "*ESR?"},
             kNoError},
        Case{"NegativeDeltaCurrentOutOfRange",
             [](ViSession vi) { return mrvKT5810_ConfigureNegativeDeltaCurrentProtection(vi, "CH1", 401.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "UDCP Limit")},
        Case{"OverCapacityZero",
             [](ViSession vi) { return mrvKT5810_ConfigureOverCapacityProtection(vi, "CH1", 0.0); },
             0,
             {"CHAN 1", "AH:PROT 0.000", "*ESR?"},
             kNoError},
        Case{"OverCapacityNegative",
             [](ViSession vi) { return mrvKT5810_ConfigureOverCapacityProtection(vi, "CH1", -1.0); },
             MRVKT5810_ERROR_INVALID_VALUE,
             {"CHAN 1"},
             ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "OQP Limit")},
        Case{"ProtectionUnknownChannel",
             [](ViSession vi) { return mrvKT5810_ConfigureOverCapacityProtection(vi, "ch1", 1.0); },
             kEngineStatus,
             {},
             ArgumentError(0, 2, "Channel Name")}),
    CaseName);

// A simulated session runs the checks and sets on the cache only; what a failing call set stays set.
using SourceSimulated = SimulatedSession;

// Runs one channel through a success, a range failure and an order failure, and reads the
// attributes after the range failure. No lines can be compared in a simulated session, so the
// stored attribute values are the evidence of which sets took place.
TEST_F(SourceSimulated, ChecksStillRunAndEarlierSetsStay) {
  // Gives both attributes known values, 12.0 and 10.0, so the failing call that follows can be
  // seen to change one of them and not the other.
  EXPECT_EQ(0, mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH2", 12.0, 10.0));
  // 1800.0 is above the cutoff of 11.0, so the order check passes and the cutoff is stored. The
  // level then exceeds the voltage range and the call fails halfway, which is the state the reads
  // below examine.
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE,
            mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH2", 1800.0, 11.0));
  // Position 3 shows that the level failed and not the cutoff, which would be reported at position
  // 4. The record is taken before any further call, so it belongs to this failure.
  EXPECT_EQ(ArgumentError(MRVKT5810_ERROR_INVALID_VALUE, 3, "Voltage Level"), TakeError(vi));
  ViReal64 voltage = 0.0;
  ViReal64 cutoff = 0.0;
  // Reads through the IVI engine rather than a driver function, so the stored value itself is
  // seen. ASSERT is used because a failed read would leave the initial 0.0 to be compared.
  ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_VOLTAGE, 0, &voltage));
  ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_CUTOFF_VOLTAGE, 0, &cutoff));
  // The level of the successful call is still there: the refused 1800.0 was not stored, and
  // storing the new cutoff did not disturb the voltage that can be read back.
  EXPECT_EQ(12.0, voltage);
  // The cutoff is the new 11.0 and not the earlier 10.0. There is no rollback, so a caller that
  // gets an error must expect the first of the two sets to have taken effect.
  EXPECT_EQ(11.0, cutoff);
  // The other channels keep their own values.
  ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CUTOFF_VOLTAGE, 0, &cutoff));
  // The variable held 11.0 from the read of CH2, so a 0.0 here must have been written by the read
  // of CH1. Were the attribute shared between channels, it would still be 11.0.
  EXPECT_EQ(0.0, cutoff);
  // Both numbers lie within the voltage range and only their order is wrong, 4.1 below 4.2, so
  // this failure can come from nothing but the cross-check.
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, mrvKT5810_ConfigureCCChargeVoltageCondition(vi, "CH2", 4.1, 4.2));
  // The record holds the text of the order rule and nothing of the earlier range failure, whose
  // record has already been taken.
  EXPECT_EQ(CheckError(kVoltageNotBelow), TakeError(vi));
}

}  // namespace
}  // namespace kt::test
