// Charge, discharge and source modes, and the protection limits of a channel: one row per exported
// function. A row with a cutoff sets the cutoff first; for the voltage that order matters, because a
// cutoff-voltage write that reaches the instrument invalidates the cached voltage, so the voltage that
// follows is sent even when it is unchanged. A cutoff equal to its cached value is skipped, invalidates
// nothing, and an unchanged voltage after it is skipped as well.
#include "core/configure.h"

namespace kt5810::source {

using namespace kt5810::core;
namespace {

// Handed to realConstant where real takes an argument position and name: the cutoff of 0 comes
// from the row itself, so there is no caller argument to point at.
constexpr const char* kZeroCutoffCurrent = "Set cutoff current to 0.";
// The voltage counterpart, used by the CV voltage-level rows, whose functions take no cutoff
// argument either.
constexpr const char* kZeroCutoffVoltage = "Set cutoff voltage to 0.";
// Paired with firstNotBelowSecond in the CC and CP charge rows. By this text equality is allowed:
// level 4.2 with cutoff 4.2 fits, level 4.1 with cutoff 4.2 does not.
constexpr const char* kVoltageNotBelowCutoff =
    "The voltage level must be greater than or equal to the cutoff voltage.";
// The mirrored text for the discharge rows, paired with firstNotAboveSecond: level 3.0 with cutoff
// 3.5 fits, level 3.6 with cutoff 3.5 does not. Text and check are chosen separately in a row, so
// change them together.
constexpr const char* kVoltageNotAboveCutoff =
    "The voltage level must be less than or equal to the cutoff voltage.";
// Charge and discharge both use this text. Unlike the voltage, the current limit has its cutoff as
// a lower bound in either direction, so there is no "less than" variant.
constexpr const char* kCurrentNotBelowCutoff =
    "The current limit must be greater than or equal to the cutoff current.";

// The first value argument of an exported function. It follows the session and the channel name,
// which is why the sets reading it give position 3.
constexpr ValueFrom kFirst = ValueFrom::kFirst;
// The second value argument, given as position 4. It names the argument's place in the call, not
// the order of writing: the condition sets below list it ahead of kFirst.
constexpr ValueFrom kSecond = ValueFrom::kSecond;

// The sets shared by the charge and the discharge member of a pair.
constexpr AttributeSet kCurrentLevelSets[kMaxSets] = {
    realConstant(MRVKT5810_ATTR_CUTOFF_CURRENT, 0.0, kZeroCutoffCurrent),
    real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Level")};
constexpr AttributeSet kVoltageConditionSets[kMaxSets] = {
    real(MRVKT5810_ATTR_CUTOFF_VOLTAGE, kSecond, 4, "Cutoff Voltage"),
    real(MRVKT5810_ATTR_VOLTAGE, kFirst, 3, "Voltage Level")};
// Only the first element is given; the rest are value-initialized, and row() copies them along as
// empty sets.
constexpr AttributeSet kPowerLimitSets[kMaxSets] = {real(MRVKT5810_ATTR_POWER, kFirst, 3, "Power Limit")};
// Configuring a CV voltage level also replaces a cutoff voltage set earlier by a CC or CP voltage
// condition with 0. A caller who needs that cutoff has to configure the condition after the level.
constexpr AttributeSet kVoltageLevelSets[kMaxSets] = {
    realConstant(MRVKT5810_ATTR_CUTOFF_VOLTAGE, 0.0, kZeroCutoffVoltage),
    real(MRVKT5810_ATTR_VOLTAGE, kFirst, 3, "Voltage Level")};
// Here the cutoff current comes from the caller. The CC current level and the CP current condition
// write 0 to the same attribute, so whichever of these calls comes last decides the cutoff.
constexpr AttributeSet kCurrentConditionSets[kMaxSets] = {
    real(MRVKT5810_ATTR_CUTOFF_CURRENT, kSecond, 4, "Cutoff Current"),
    real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Limit")};
// Writes the same attribute as kPowerLimitSets and differs only in the argument name, so a CP
// power level and a CC or CV power limit overwrite each other.
constexpr AttributeSet kPowerLevelSets[kMaxSets] = {real(MRVKT5810_ATTR_POWER, kFirst, 3, "Power Level")};
// The same writes as kCurrentLevelSets, kept apart because this argument is named "Current Limit".
// In constant power the function has no cutoff parameter, so the cutoff current is forced to 0
// rather than left at an earlier value.
constexpr AttributeSet kCpCurrentConditionSets[kMaxSets] = {
    realConstant(MRVKT5810_ATTR_CUTOFF_CURRENT, 0.0, kZeroCutoffCurrent),
    real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Limit")};

// Builds a row for a function with one value argument. Taking the sets as a reference to an array
// of exactly kMaxSets elements makes the compiler reject a list of another size.
constexpr ConfigureRow row(const char* function, const char* parameter,
                           const AttributeSet (&sets)[kMaxSets]) {
  // An array member cannot be initialized from another array, so the elements are copied singly. A
  // set placed beyond the third would be dropped without a message. With one argument there is
  // nothing to compare, hence noCheck().
  return {function, {parameter, nullptr}, noCheck(), {sets[0], sets[1], sets[2]}};
}
// The two-argument form takes the check separately from the sets. That lets a charge and a
// discharge row share kVoltageConditionSets and still compare in opposite directions.
constexpr ConfigureRow row(const char* function, const char* first, const char* second, CrossCheck check,
                           const AttributeSet (&sets)[kMaxSets]) {
  // The names stay in the order of the exported signature, first then second, even where the sets
  // write the second argument first.
  return {function, {first, second}, check, {sets[0], sets[1], sets[2]}};
}

// The function and parameter names repeat those in the KT_CONFIGURE_FUNCTION lines at the end, so
// a rename or a new function has to be made in both places. For example, voltageLevel 4.2 with
// cutoffVoltage 3.0 satisfies the check of ConfigureCCChargeVoltageCondition but breaks that of
// ConfigureCCDischargeVoltageCondition, although both rows hold the same sets.
constexpr ConfigureRow kSourceRows[] = {
    single("ConfigureSourceType", "sourceType", int32(MRVKT5810_ATTR_SOURCE_TYPE, kFirst, 3, "Source Type")),
    // Charge.
    row("ConfigureCCChargeCurrentLevel", "currentLevel", kCurrentLevelSets),
    row("ConfigureCCChargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        firstNotBelowSecond(kVoltageNotBelowCutoff), kVoltageConditionSets),
    row("ConfigureCCChargePowerLimit", "powerLimit", kPowerLimitSets),
    row("ConfigureCVChargeVoltageLevel", "voltageLevel", kVoltageLevelSets),
    row("ConfigureCVChargeCurrentCondition", "currentLimit", "cutoffCurrent",
        firstNotBelowSecond(kCurrentNotBelowCutoff), kCurrentConditionSets),
    row("ConfigureCVChargePowerLimit", "powerLimit", kPowerLimitSets),
    row("ConfigureCPChargePowerLevel", "powerLevel", kPowerLevelSets),
    row("ConfigureCPChargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        firstNotBelowSecond(kVoltageNotBelowCutoff), kVoltageConditionSets),
    row("ConfigureCPChargeCurrentCondition", "currentLimit", kCpCurrentConditionSets),
    // Discharge: the same sets; only the voltage conditions check the other way round.
    row("ConfigureCCDischargeCurrentLevel", "currentLevel", kCurrentLevelSets),
    row("ConfigureCCDischargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        firstNotAboveSecond(kVoltageNotAboveCutoff), kVoltageConditionSets),
    row("ConfigureCCDischargePowerLimit", "powerLimit", kPowerLimitSets),
    row("ConfigureCVDischargeVoltageLevel", "voltageLevel", kVoltageLevelSets),
    row("ConfigureCVDischargeCurrentCondition", "currentLimit", "cutoffCurrent",
        firstNotBelowSecond(kCurrentNotBelowCutoff), kCurrentConditionSets),
    row("ConfigureCVDischargePowerLimit", "powerLimit", kPowerLimitSets),
    row("ConfigureCPDischargePowerLevel", "powerLevel", kPowerLevelSets),
    row("ConfigureCPDischargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        firstNotAboveSecond(kVoltageNotAboveCutoff), kVoltageConditionSets),
    row("ConfigureCPDischargeCurrentCondition", "currentLimit", kCpCurrentConditionSets),
    // Constant-voltage source and the settings of every source type; the cutoffs stay untouched.
    single("ConfigureCVSourceVoltageLevel", "voltageLevel",
           real(MRVKT5810_ATTR_VOLTAGE, kFirst, 3, "Voltage Level")),
    single("ConfigureCVSourceCurrentLimit", "currentLimit",
           real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Limit")),
    single("ConfigureCutoffTime", "cutoffTime", real(MRVKT5810_ATTR_CUTOFF_TIME, kFirst, 3, "Cutoff Time")),
    single("ConfigureCurrentSlewRate", "currentSlewRate",
           real(MRVKT5810_ATTR_CURRENT_SLEW_RATE, kFirst, 3, "Current Slew Rate")),
    // Protection limits: the over- and under-voltage limits are written only with their protection enabled.
    {"ConfigureOverVoltageProtection",
     {"OVPEnable", "OVPLimit"},
     noCheck(),
     {boolean(MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, kFirst, 3, "OVP Enable"),
      whenFirstSet(real(MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, kSecond, 4, "OVP Limit"))}},
    {"ConfigureUnderVoltageProtection",
     {"UVPEnable", "UVPLimit"},
     noCheck(),
     {boolean(MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE, kFirst, 3, "UVP Enable"),
      whenFirstSet(real(MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT, kSecond, 4, "UVP Limit"))}},
    single("ConfigurePositiveDeltaVoltageProtection", "ODVPLimit",
           real(MRVKT5810_ATTR_POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT, kFirst, 3, "ODVP Limit")),
    single("ConfigureNegativeDeltaVoltageProtection", "UDVPLimit",
           real(MRVKT5810_ATTR_NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT, kFirst, 3, "UDVP Limit")),
    single("ConfigureOverCurrentProtection", "OCPLimit",
           real(MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT, kFirst, 3, "OCP Limit")),
    single("ConfigurePositiveDeltaCurrentProtection", "ODCPLimit",
           real(MRVKT5810_ATTR_POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT, kFirst, 3, "ODCP Limit")),
    single("ConfigureNegativeDeltaCurrentProtection", "UDCPLimit",
           real(MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT, kFirst, 3, "UDCP Limit")),
    single("ConfigureOverCapacityProtection", "OQPLimit",
           real(MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, kFirst, 3, "OQP Limit")),
};

}  // namespace
}  // namespace kt5810::source

using kt5810::source::kSourceRows;

// The suffix _1 or _2 is the number of value arguments and has to agree with the row's parameter
// names. The types follow the kind of set that reads the argument: ViInt32 for int32, ViReal64 for
// real, ViBoolean for boolean. The over- and under-voltage protections therefore mix a ViBoolean
// enable with a ViReal64 limit.
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureSourceType, ViInt32, sourceType)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCCChargeCurrentLevel, ViReal64, currentLevel)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureCCChargeVoltageCondition, ViReal64, voltageLevel, ViReal64,
                        cutoffVoltage)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCCChargePowerLimit, ViReal64, powerLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCVChargeVoltageLevel, ViReal64, voltageLevel)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureCVChargeCurrentCondition, ViReal64, currentLimit, ViReal64,
                        cutoffCurrent)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCVChargePowerLimit, ViReal64, powerLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCPChargePowerLevel, ViReal64, powerLevel)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureCPChargeVoltageCondition, ViReal64, voltageLevel, ViReal64,
                        cutoffVoltage)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCPChargeCurrentCondition, ViReal64, currentLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCCDischargeCurrentLevel, ViReal64, currentLevel)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureCCDischargeVoltageCondition, ViReal64, voltageLevel, ViReal64,
                        cutoffVoltage)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCCDischargePowerLimit, ViReal64, powerLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCVDischargeVoltageLevel, ViReal64, voltageLevel)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureCVDischargeCurrentCondition, ViReal64, currentLimit, ViReal64,
                        cutoffCurrent)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCVDischargePowerLimit, ViReal64, powerLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCPDischargePowerLevel, ViReal64, powerLevel)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureCPDischargeVoltageCondition, ViReal64, voltageLevel, ViReal64,
                        cutoffVoltage)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCPDischargeCurrentCondition, ViReal64, currentLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCVSourceVoltageLevel, ViReal64, voltageLevel)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCVSourceCurrentLimit, ViReal64, currentLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCutoffTime, ViReal64, cutoffTime)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureCurrentSlewRate, ViReal64, currentSlewRate)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureOverVoltageProtection, ViBoolean, OVPEnable, ViReal64, OVPLimit)
KT_CONFIGURE_FUNCTION_2(kSourceRows, ConfigureUnderVoltageProtection, ViBoolean, UVPEnable, ViReal64,
                        UVPLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigurePositiveDeltaVoltageProtection, ViReal64, ODVPLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureNegativeDeltaVoltageProtection, ViReal64, UDVPLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureOverCurrentProtection, ViReal64, OCPLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigurePositiveDeltaCurrentProtection, ViReal64, ODCPLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureNegativeDeltaCurrentProtection, ViReal64, UDCPLimit)
KT_CONFIGURE_FUNCTION_1(kSourceRows, ConfigureOverCapacityProtection, ViReal64, OQPLimit)
