// Charge, discharge and source modes, and the protection limits of a channel: one row per exported
// function. A row with a cutoff sets the cutoff first; for the voltage that order matters, because a
// cutoff-voltage write that reaches the instrument invalidates the cached voltage, so the voltage that
// follows is sent even when it is unchanged. A cutoff equal to its cached value is skipped, invalidates
// nothing, and an unchanged voltage after it is skipped as well.
#include "core/configure.h"

namespace kt5810::source {
namespace {

constexpr const char* kZeroCutoffCurrent = "Set cutoff current to 0.";
constexpr const char* kZeroCutoffVoltage = "Set cutoff voltage to 0.";
constexpr const char* kVoltageNotBelowCutoff =
    "The voltage level must be greater than or equal to the cutoff voltage.";
constexpr const char* kVoltageNotAboveCutoff =
    "The voltage level must be less than or equal to the cutoff voltage.";
constexpr const char* kCurrentNotBelowCutoff =
    "The current limit must be greater than or equal to the cutoff current.";

constexpr ValueFrom kFirst = ValueFrom::kFirst;
constexpr ValueFrom kSecond = ValueFrom::kSecond;

// The sets shared by the charge and the discharge member of a pair.
constexpr AttributeSet kCurrentLevelSets[kMaxSets] = {
    RealConstant(MRVKT5810_ATTR_CUTOFF_CURRENT, 0.0, kZeroCutoffCurrent),
    Real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Level")};
constexpr AttributeSet kVoltageConditionSets[kMaxSets] = {
    Real(MRVKT5810_ATTR_CUTOFF_VOLTAGE, kSecond, 4, "Cutoff Voltage"),
    Real(MRVKT5810_ATTR_VOLTAGE, kFirst, 3, "Voltage Level")};
constexpr AttributeSet kPowerLimitSets[kMaxSets] = {Real(MRVKT5810_ATTR_POWER, kFirst, 3, "Power Limit")};
constexpr AttributeSet kVoltageLevelSets[kMaxSets] = {
    RealConstant(MRVKT5810_ATTR_CUTOFF_VOLTAGE, 0.0, kZeroCutoffVoltage),
    Real(MRVKT5810_ATTR_VOLTAGE, kFirst, 3, "Voltage Level")};
constexpr AttributeSet kCurrentConditionSets[kMaxSets] = {
    Real(MRVKT5810_ATTR_CUTOFF_CURRENT, kSecond, 4, "Cutoff Current"),
    Real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Limit")};
constexpr AttributeSet kPowerLevelSets[kMaxSets] = {Real(MRVKT5810_ATTR_POWER, kFirst, 3, "Power Level")};
constexpr AttributeSet kCpCurrentConditionSets[kMaxSets] = {
    RealConstant(MRVKT5810_ATTR_CUTOFF_CURRENT, 0.0, kZeroCutoffCurrent),
    Real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Limit")};

constexpr ConfigureRow Row(const char* function, const char* parameter,
                           const AttributeSet (&sets)[kMaxSets]) {
  return {function, {parameter, nullptr}, NoCheck(), {sets[0], sets[1], sets[2]}};
}
constexpr ConfigureRow Row(const char* function, const char* first, const char* second, CrossCheck check,
                           const AttributeSet (&sets)[kMaxSets]) {
  return {function, {first, second}, check, {sets[0], sets[1], sets[2]}};
}

constexpr ConfigureRow kSourceRows[] = {
    Single("ConfigureSourceType", "sourceType", Int32(MRVKT5810_ATTR_SOURCE_TYPE, kFirst, 3, "Source Type")),
    // Charge.
    Row("ConfigureCCChargeCurrentLevel", "currentLevel", kCurrentLevelSets),
    Row("ConfigureCCChargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        FirstNotBelowSecond(kVoltageNotBelowCutoff), kVoltageConditionSets),
    Row("ConfigureCCChargePowerLimit", "powerLimit", kPowerLimitSets),
    Row("ConfigureCVChargeVoltageLevel", "voltageLevel", kVoltageLevelSets),
    Row("ConfigureCVChargeCurrentCondition", "currentLimit", "cutoffCurrent",
        FirstNotBelowSecond(kCurrentNotBelowCutoff), kCurrentConditionSets),
    Row("ConfigureCVChargePowerLimit", "powerLimit", kPowerLimitSets),
    Row("ConfigureCPChargePowerLevel", "powerLevel", kPowerLevelSets),
    Row("ConfigureCPChargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        FirstNotBelowSecond(kVoltageNotBelowCutoff), kVoltageConditionSets),
    Row("ConfigureCPChargeCurrentCondition", "currentLimit", kCpCurrentConditionSets),
    // Discharge: the same sets; only the voltage conditions check the other way round.
    Row("ConfigureCCDischargeCurrentLevel", "currentLevel", kCurrentLevelSets),
    Row("ConfigureCCDischargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        FirstNotAboveSecond(kVoltageNotAboveCutoff), kVoltageConditionSets),
    Row("ConfigureCCDischargePowerLimit", "powerLimit", kPowerLimitSets),
    Row("ConfigureCVDischargeVoltageLevel", "voltageLevel", kVoltageLevelSets),
    Row("ConfigureCVDischargeCurrentCondition", "currentLimit", "cutoffCurrent",
        FirstNotBelowSecond(kCurrentNotBelowCutoff), kCurrentConditionSets),
    Row("ConfigureCVDischargePowerLimit", "powerLimit", kPowerLimitSets),
    Row("ConfigureCPDischargePowerLevel", "powerLevel", kPowerLevelSets),
    Row("ConfigureCPDischargeVoltageCondition", "voltageLevel", "cutoffVoltage",
        FirstNotAboveSecond(kVoltageNotAboveCutoff), kVoltageConditionSets),
    Row("ConfigureCPDischargeCurrentCondition", "currentLimit", kCpCurrentConditionSets),
    // Constant-voltage source and the settings of every source type; the cutoffs stay untouched.
    Single("ConfigureCVSourceVoltageLevel", "voltageLevel",
           Real(MRVKT5810_ATTR_VOLTAGE, kFirst, 3, "Voltage Level")),
    Single("ConfigureCVSourceCurrentLimit", "currentLimit",
           Real(MRVKT5810_ATTR_CURRENT, kFirst, 3, "Current Limit")),
    Single("ConfigureCutoffTime", "cutoffTime", Real(MRVKT5810_ATTR_CUTOFF_TIME, kFirst, 3, "Cutoff Time")),
    Single("ConfigureCurrentSlewRate", "currentSlewRate",
           Real(MRVKT5810_ATTR_CURRENT_SLEW_RATE, kFirst, 3, "Current Slew Rate")),
    // Protection limits: the over- and under-voltage limits are written only with their protection enabled.
    {"ConfigureOverVoltageProtection",
     {"OVPEnable", "OVPLimit"},
     NoCheck(),
     {Boolean(MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, kFirst, 3, "OVP Enable"),
      WhenFirstSet(Real(MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, kSecond, 4, "OVP Limit"))}},
    {"ConfigureUnderVoltageProtection",
     {"UVPEnable", "UVPLimit"},
     NoCheck(),
     {Boolean(MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE, kFirst, 3, "UVP Enable"),
      WhenFirstSet(Real(MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT, kSecond, 4, "UVP Limit"))}},
    Single("ConfigurePositiveDeltaVoltageProtection", "ODVPLimit",
           Real(MRVKT5810_ATTR_POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT, kFirst, 3, "ODVP Limit")),
    Single("ConfigureNegativeDeltaVoltageProtection", "UDVPLimit",
           Real(MRVKT5810_ATTR_NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT, kFirst, 3, "UDVP Limit")),
    Single("ConfigureOverCurrentProtection", "OCPLimit",
           Real(MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT, kFirst, 3, "OCP Limit")),
    Single("ConfigurePositiveDeltaCurrentProtection", "ODCPLimit",
           Real(MRVKT5810_ATTR_POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT, kFirst, 3, "ODCP Limit")),
    Single("ConfigureNegativeDeltaCurrentProtection", "UDCPLimit",
           Real(MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT, kFirst, 3, "UDCP Limit")),
    Single("ConfigureOverCapacityProtection", "OQPLimit",
           Real(MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, kFirst, 3, "OQP Limit")),
};

}  // namespace
}  // namespace kt5810::source

using kt5810::source::kSourceRows;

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
