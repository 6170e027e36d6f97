// Range tables of the driver's attributes: constant data, one table per attribute (equal contents are
// still separate tables). A discrete table lists the allowed values with the instrument's token
// (cmdString) or number (cmdValue); a ranged table has one entry with minimum and maximum. No table
// carries customInfo: the SCPI header of every setting is in its attribute row. Every table has hasMin
// and hasMax set and ends with IVI_RANGE_TABLE_LAST_ENTRY.
//
// The engine's interface takes tables through a non-const pointer, so the IviRangeTable objects are
// plain variables; their entries are constexpr and nothing ever writes to them.
#pragma once

#include "ivi.h"

namespace kt5810::attributes {

namespace entries {
// Discrete entry: value, token, instrument number.
constexpr IviRangeTableEntry discrete(ViReal64 value, ViConstString token, ViInt32 code) {
  return IviRangeTableEntry{value, 0.0, 0.0, token, code};
}
// Ranged entry: minimum and maximum.
constexpr IviRangeTableEntry ranged(ViReal64 min, ViReal64 max) {
  return IviRangeTableEntry{min, max, 0.0, "", 0};
}
constexpr IviRangeTableEntry kLast = IVI_RANGE_TABLE_LAST_ENTRY;

inline constexpr IviRangeTableEntry kSourceType[] = {
    discrete(0, "CCC", 0), discrete(1, "CVC", 0),  discrete(2, "CPC", 0),
    discrete(3, "CCD", 0), discrete(4, "CVD", 0),  discrete(5, "CPD", 0),
    discrete(6, "CVS", 0), discrete(7, "REST", 0), kLast};
inline constexpr IviRangeTableEntry kOutputState[] = {
    discrete(0, "OFF", 0), discrete(1, "ON", 0), discrete(2, "PAUSE", 0), discrete(3, "CONTINUE", 0), kLast};
inline constexpr IviRangeTableEntry kBattInitialMode[] = {discrete(0, "", 0), discrete(1, "", 1), kLast};
inline constexpr IviRangeTableEntry kBattOutputState[] = {discrete(0, "", 0), discrete(1, "", 1),
                                                          discrete(2, "", 2), kLast};
inline constexpr IviRangeTableEntry kBattParameterType[] = {discrete(0, "", 0), discrete(1, "", 1), kLast};

inline constexpr IviRangeTableEntry kCutoffTime[] = {ranged(0, 65535), kLast};
inline constexpr IviRangeTableEntry kBattInitialCapacity[] = {ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattTotalCapacity[] = {ranged(0, 9999.99), kLast};
inline constexpr IviRangeTableEntry kBattOverSocWarning[] = {ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattUnderSocWarning[] = {ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattChargeEfficiency[] = {ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattDischargeEfficiency[] = {ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattOverSocProtection[] = {ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattUnderSocProtection[] = {ranged(0, 100), kLast};
}  // namespace entries

// Enumerated settings; their SCPI headers are in their attribute rows.
inline IviRangeTable attrSourceTypeRangeTable = {IVI_VAL_DISCRETE, 1, 1, VI_NULL, entries::kSourceType};
inline IviRangeTable attrOutputStateRangeTable = {IVI_VAL_DISCRETE, 1, 1, VI_NULL, entries::kOutputState};
inline IviRangeTable attrBattInitialModeRangeTable = {IVI_VAL_DISCRETE, 1, 1, VI_NULL,
                                                      entries::kBattInitialMode};
inline IviRangeTable attrBattOutputStateRangeTable = {IVI_VAL_DISCRETE, 1, 1, VI_NULL,
                                                      entries::kBattOutputState};
inline IviRangeTable attrBattParameterTypeRangeTable = {IVI_VAL_DISCRETE, 1, 1, VI_NULL,
                                                        entries::kBattParameterType};

// Bounded real settings.
inline IviRangeTable attrCutoffTimeRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL, entries::kCutoffTime};
inline IviRangeTable attrBattInitialCapacityRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                          entries::kBattInitialCapacity};
inline IviRangeTable attrBattTotalCapacityRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                        entries::kBattTotalCapacity};
inline IviRangeTable attrBattOverSocWarningRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                         entries::kBattOverSocWarning};
inline IviRangeTable attrBattUnderSocWarningRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                          entries::kBattUnderSocWarning};
inline IviRangeTable attrBattChargeEfficiencyRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                           entries::kBattChargeEfficiency};
inline IviRangeTable attrBattDischargeEfficiencyRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                              entries::kBattDischargeEfficiency};
inline IviRangeTable attrBattOverSocProtectionRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                            entries::kBattOverSocProtection};
inline IviRangeTable attrBattUnderSocProtectionRangeTable = {IVI_VAL_RANGED, 1, 1, VI_NULL,
                                                             entries::kBattUnderSocProtection};

}  // namespace kt5810::attributes
