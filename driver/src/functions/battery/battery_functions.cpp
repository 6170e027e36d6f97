// The simulated battery's parameters: one row per exported function, run by the configure routine of
// source/. A limit pair sets its upper value first; an upper value that is written invalidates the cached
// lower value, so the lower value that follows is sent too. An upper value equal to its cached value is not
// written, and the lower value is then sent only when it differs from its cached value.
#include "core/configure.h"

namespace kt5810::battery {
namespace {

using core::ConfigureRow;
using core::int32Constant;
using core::noCheck;
using core::real;
using core::secondNotAboveFirst;
using core::single;

// Selects which of the caller's values an attribute set takes. kFirst is the first value argument,
// parameter 3 of the exported function after the session and the channel name, and kSecond is
// parameter 4. The position given in each real() entry follows the same numbering, so a change of
// selector needs the matching position, or an error would point at the wrong argument.
constexpr core::ValueFrom kFirst = core::ValueFrom::kFirst;
constexpr core::ValueFrom kSecond = core::ValueFrom::kSecond;

// Shared by both initial mode rows. It names the step rather than an argument, because the mode is
// a constant of the row and no value of the caller can be at fault.
constexpr const char* kInitialModeFailed = "Error occurred while setting battery initial mode.";
// The capacity curve upload in curves.cpp records this same text when it sets the same attribute,
// so keep the two strings equal if callers are to see one message for one failure.
constexpr const char* kParameterTypeFailed = "Error occured while setting battery parameter type";

// A limit pair: the lower (second) value may not lie above the upper (first) one.
constexpr ConfigureRow pair(const char* function, const char* upper, const char* lower, const char* message,
                            core::AttributeSet upperSet, core::AttributeSet lowerSet) {
  // Argument names and attribute sets are both listed upper first, which is what makes kFirst the
  // upper value and gives the write order. Equal values pass: 4.2 over 4.2 is accepted, while an
  // upper value of 3.0 with a lower one of 4.2 is refused with message. With 4.2 and 3.0 cached, a
  // call with 4.5 and 3.0 sends both values, one with 4.2 and 2.8 sends only the lower, and one
  // with 4.2 and 3.0 sends neither.
  return {function, {upper, lower}, secondNotAboveFirst(message), {upperSet, lowerSet}};
}

// The sets of a row are listed in the order they are to be made, so both initial mode rows choose
// the mode before giving its value. The capacity row also sets the parameter type to 1 ahead of
// the capacity, as the capacity curve upload does before it sends its points; the voltage row
// leaves that attribute as it is. The warning and protection rows reuse argument names such as
// overSOCLimit, so only the function name, the attribute and the label in brackets (BCH or BOH)
// tell them apart.
constexpr ConfigureRow kBatteryRows[] = {
    single("ConfigureBatteryTotalCapacity", "totalCapacity",
           real(MRVKT5810_ATTR_BATT_TOTAL_CAPACITY, kFirst, 3, "Total Capacity")),
    pair("ConfigureBatteryChargeStateVoltage", "fullStateVoltage", "emptyStateVoltage",
         "The empty state voltage (VL) must be less than or equal to the full state voltage (VH).",
         real(MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE, kFirst, 3, "Full State Voltage (VH)"),
         real(MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE, kSecond, 4, "Empty State Voltage (VL)")),
    {"ConfigureBatteryInitialCapacityMode",
     {"initialCapacity", nullptr},
     noCheck(),
     {int32Constant(MRVKT5810_ATTR_BATT_INITIAL_MODE, MRVKT5810_VAL_BATT_INITIAL_MODE_CAPACITY,
                    kInitialModeFailed),
      int32Constant(MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 1, kParameterTypeFailed),
      real(MRVKT5810_ATTR_BATT_INITIAL_CAPACITY, kFirst, 3, "Initial Capacity")}},
    {"ConfigureBatteryInitialVoltageMode",
     {"initialVoltage", nullptr},
     noCheck(),
     {int32Constant(MRVKT5810_ATTR_BATT_INITIAL_MODE, MRVKT5810_VAL_BATT_INITIAL_MODE_VOLTAGE,
                    kInitialModeFailed),
      real(MRVKT5810_ATTR_BATT_INITIAL_VOLTAGE, kFirst, 3, "Initial Voltage")}},
    single("ConfigureBatteryOverCurrentProtection", "OCPLimit",
           real(MRVKT5810_ATTR_BATT_OVER_CURRENT_PROTECTION_LIMIT, kFirst, 3, "OCP Limit")),
    single("ConfigureBatteryInternalResistance", "internalResistance",
           real(MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE, kFirst, 3, "Internal Resistance (ESR)")),
    pair("ConfigureBatterySOCWarningLimit", "overSOCLimit", "underSOCLimit",
         "The under SOC limit (BCL) must be less than or equal to the over SOC limit (BCH).",
         real(MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT, kFirst, 3, "Over SOC Limit (BCH)"),
         real(MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT, kSecond, 4, "Under SOC Limit (BCL)")),
    pair("ConfigureBatteryVoltageWarningLimit", "overVoltageLimit", "underVoltageLimit",
         "The under voltage limit (BVL) must be less than or equal to the over voltage limit (BVH).",
         real(MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT, kFirst, 3, "Over Voltage Limit (BVH)"),
         real(MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT, kSecond, 4, "Under Voltage Limit (BVL)")),
    // The efficiencies are independent: no cross-check, no invalidation.
    {"ConfigureBatteryEfficiency",
     {"chargeEfficiency", "dischargeEfficiency"},
     noCheck(),
     {real(MRVKT5810_ATTR_BATT_CHRAGE_EFFICIENCY, kFirst, 3, "Charge Efficiency (Eff_CHG)"),
      real(MRVKT5810_ATTR_BATT_DISCHRAGE_EFFICIENCY, kSecond, 4, "Discharge Efficiency (Eff_CHG)")}},
    pair("ConfigureBatterySOCProtectionLimit", "overSOCLimit", "underSOCLimit",
         "The under SOC limit (BOL) must be less than or equal to the over SOC limit (BOH).",
         real(MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT, kFirst, 3, "Over SOC Limit (BOH)"),
         real(MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT, kSecond, 4, "Under SOC Limit (BOL)")),
    pair("ConfigureBatteryVoltageProtectionLimit", "overVoltageLimit", "underVoltageLimit",
         "The under voltage limit (VOL) must be less than or equal to the over voltage limit (VOH).",
         real(MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT, kFirst, 3, "Over Voltage Limit (VOH)"),
         real(MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, kSecond, 4, "Under Voltage Limit (VOL)")),
    single("ConfigureBatteryVoltageSlewRate", "voltageSlewRate",
           real(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE, kFirst, 3, "Voltage Slew Rate")),
};

}  // namespace
}  // namespace kt5810::battery

using kt5810::battery::kBatteryRows;

// The exported entry points. Name and argument names are spelled exactly as in the function's row,
// and the suffix 1 or 2 is the number of values it takes, so a rename or an added value has to be
// made in both places. The order of the values matters too: the upper limit comes first because
// the row reads it as kFirst, and swapping the two parameters would hand the lower limit to the
// upper attribute.
KT_CONFIGURE_FUNCTION_1(kBatteryRows, ConfigureBatteryTotalCapacity, ViReal64, totalCapacity)
KT_CONFIGURE_FUNCTION_2(kBatteryRows, ConfigureBatteryChargeStateVoltage, ViReal64, fullStateVoltage,
                        ViReal64, emptyStateVoltage)
KT_CONFIGURE_FUNCTION_1(kBatteryRows, ConfigureBatteryInitialCapacityMode, ViReal64, initialCapacity)
KT_CONFIGURE_FUNCTION_1(kBatteryRows, ConfigureBatteryInitialVoltageMode, ViReal64, initialVoltage)
KT_CONFIGURE_FUNCTION_1(kBatteryRows, ConfigureBatteryOverCurrentProtection, ViReal64, OCPLimit)
KT_CONFIGURE_FUNCTION_1(kBatteryRows, ConfigureBatteryInternalResistance, ViReal64, internalResistance)
KT_CONFIGURE_FUNCTION_2(kBatteryRows, ConfigureBatterySOCWarningLimit, ViReal64, overSOCLimit, ViReal64,
                        underSOCLimit)
KT_CONFIGURE_FUNCTION_2(kBatteryRows, ConfigureBatteryVoltageWarningLimit, ViReal64, overVoltageLimit,
                        ViReal64, underVoltageLimit)
KT_CONFIGURE_FUNCTION_2(kBatteryRows, ConfigureBatteryEfficiency, ViReal64, chargeEfficiency, ViReal64,
                        dischargeEfficiency)
KT_CONFIGURE_FUNCTION_2(kBatteryRows, ConfigureBatterySOCProtectionLimit, ViReal64, overSOCLimit, ViReal64,
                        underSOCLimit)
KT_CONFIGURE_FUNCTION_2(kBatteryRows, ConfigureBatteryVoltageProtectionLimit, ViReal64, overVoltageLimit,
                        ViReal64, underVoltageLimit)
KT_CONFIGURE_FUNCTION_1(kBatteryRows, ConfigureBatteryVoltageSlewRate, ViReal64, voltageSlewRate)
