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
constexpr IviRangeTableEntry Discrete(ViReal64 value, ViConstString token, ViInt32 code) {
  return IviRangeTableEntry{value, 0.0, 0.0, token, code};
}
// Ranged entry: minimum and maximum.
constexpr IviRangeTableEntry Ranged(ViReal64 min, ViReal64 max) {
  return IviRangeTableEntry{min, max, 0.0, "", 0};
}
constexpr IviRangeTableEntry kLast = IVI_RANGE_TABLE_LAST_ENTRY;

inline constexpr IviRangeTableEntry kSourceType[] = {
    Discrete(0, "CCC", 0), Discrete(1, "CVC", 0),  Discrete(2, "CPC", 0),
    Discrete(3, "CCD", 0), Discrete(4, "CVD", 0),  Discrete(5, "CPD", 0),
    Discrete(6, "CVS", 0), Discrete(7, "REST", 0), kLast};
inline constexpr IviRangeTableEntry kOutputState[] = {
    Discrete(0, "OFF", 0), Discrete(1, "ON", 0), Discrete(2, "PAUSE", 0), Discrete(3, "CONTINUE", 0), kLast};
inline constexpr IviRangeTableEntry kBattInitialMode[] = {Discrete(0, "", 0), Discrete(1, "", 1), kLast};
inline constexpr IviRangeTableEntry kBattOutputState[] = {Discrete(0, "", 0), Discrete(1, "", 1),
                                                          Discrete(2, "", 2), kLast};
inline constexpr IviRangeTableEntry kBattParameterType[] = {Discrete(0, "", 0), Discrete(1, "", 1), kLast};

inline constexpr IviRangeTableEntry kCutoffTime[] = {Ranged(0, 65535), kLast};
inline constexpr IviRangeTableEntry kBattInitialCapacity[] = {Ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattTotalCapacity[] = {Ranged(0, 9999.99), kLast};
inline constexpr IviRangeTableEntry kBattOverSocWarning[] = {Ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattUnderSocWarning[] = {Ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattChargeEfficiency[] = {Ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattDischargeEfficiency[] = {Ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattOverSocProtection[] = {Ranged(0, 100), kLast};
inline constexpr IviRangeTableEntry kBattUnderSocProtection[] = {Ranged(0, 100), kLast};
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
