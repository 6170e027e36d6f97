// The attribute table: one row per driver attribute, in registration order. A row says everything the
// driver knows about an attribute: ID, name, type, scope, default, flags, which callbacks handle it,
// its range table, its SCPI header, its resolution, the instrument limits that bound it and the
// attribute whose cache it invalidates. InitAttributes registers the rows; the command map, the
// resolution coercion and the limit check look their values up here. Callbacks are named by kind so
// that the table is plain constant data.
#pragma once

#include <array>
#include <cstddef>

#include "ivi.h"
#include "mrvKT5810.h"
#include "attributes/attribute_ids.h"
#include "attributes/range_tables.h"

namespace kt5810::attributes {

enum class Type { Int32, Real64, Boolean, String, Addr };
enum class Scope { Session, Channel };
enum class Read { None, IdQueryResponse, Real64, EnumByToken, EnumByCode };
enum class Write { None, Real64, Real64Whole, Boolean, EnumByToken, EnumByCode };
enum class Check { None, SpecLimit, NonNegative };
enum class Coerce { None, Resolution };
// Where the default comes from: the row itself, or what start-up worked out.
enum class DefaultFrom { Row, FirmwareVersion, OutputMode };
// Rows of the Late phase are registered after the invalidation relations.
enum class Phase { Table, Late };

struct Default {
  ViReal64 value;      // numbers and booleans; 0 for a null address
  ViConstString text;  // strings
  DefaultFrom from;
};
constexpr Default Num(ViReal64 v) {
  return Default{v, nullptr, DefaultFrom::Row};
}
constexpr Default Text(ViConstString t) {
  return Default{0.0, t, DefaultFrom::Row};
}
constexpr Default kNull = Num(0.0);
constexpr Default kFirmware = Default{0.0, nullptr, DefaultFrom::FirmwareVersion};
constexpr Default kOutputMode = Default{0.0, nullptr, DefaultFrom::OutputMode};

// Instrument limits of a setting: [low attribute, or lowConstant when low is 0; high attribute].
struct Limits {
  ViAttr high;
  ViAttr low;
  ViReal64 lowConstant;
};
constexpr Limits Between(ViAttr high, ViAttr low) {
  return Limits{high, low, 0.0};
}
constexpr Limits Upto(ViAttr high, ViReal64 lowConstant) {
  return Limits{high, 0, lowConstant};
}
constexpr Limits kNoLimits = Limits{0, 0, 0.0};

struct AttributeRow {
  ViAttr id;
  ViConstString name;
  Type type;
  Scope scope;
  Default initial;
  IviAttrFlags flags;
  Read read;
  Write write;
  Check check;
  Coerce coerce;
  IviRangeTable* rangeTable;  // nullptr: none
  ViConstString command;      // SCPI header of a real or boolean setting; nullptr: none
  ViReal64 resolution;        // used by the resolution coercion
  Limits limits;              // used by the instrument-limit check
  ViAttr invalidates;         // cache invalidated on the same channel when this one is written; 0: none
  Phase phase;
};

// Flag words of the table.
constexpr IviAttrFlags kUser = 0;                                                     // 0x0000
constexpr IviAttrFlags kReadOnly = IVI_VAL_NOT_USER_WRITABLE;                         // 0x0010
constexpr IviAttrFlags kNeverCache = IVI_VAL_NEVER_CACHE;                             // 0x0020
constexpr IviAttrFlags kWriteOnly = IVI_VAL_NEVER_CACHE | IVI_VAL_NOT_USER_READABLE;  // 0x0028
constexpr IviAttrFlags kCacheOnly = IVI_VAL_ALWAYS_CACHE | IVI_VAL_HIDDEN;            // 0x0058
constexpr IviAttrFlags kInternal = IVI_VAL_DONT_CHECK_STATUS | IVI_VAL_HIDDEN;        // 0x8018
constexpr IviAttrFlags kInternalState = kInternal | IVI_VAL_ALWAYS_CACHE;             // 0x8058

namespace rows {
using T = Type;
using R = Read;
using W = Write;
using C = Check;
using K = Coerce;
constexpr Scope S = Scope::Session;
constexpr Scope Ch = Scope::Channel;
constexpr Phase P = Phase::Table;

// Session-wide and cache-only rows: no I/O, no value rules.
constexpr AttributeRow Plain(ViAttr id, ViConstString name, Type type, Scope scope, Default d, IviAttrFlags f,
                             Phase phase = Phase::Table) {
  return AttributeRow{id,      name,    type,    scope,   d,   f,         R::None, W::None,
                      C::None, K::None, nullptr, nullptr, 0.0, kNoLimits, 0,       phase};
}

// clang-format off
inline constexpr AttributeRow kAttributeTable[] = {
  // Session-wide.
  /*  1 */ {MRVKT5810_ATTR_ID_QUERY_RESPONSE, "MRVKT5810_ATTR_ID_QUERY_RESPONSE", T::String, S, Text("Morvale,KT5810,000000,1.00"), kReadOnly, R::IdQueryResponse, W::None, C::None, K::None, nullptr, nullptr, 0.0, kNoLimits, 0, P},
  /*  2 */ Plain(MRVKT5810_ATTR_OPC_TIMEOUT, "MRVKT5810_ATTR_OPC_TIMEOUT", T::Int32, S, Num(5000), kInternal),
  /*  3 */ Plain(MRVKT5810_ATTR_OPC_CALLBACK, "MRVKT5810_ATTR_OPC_CALLBACK", T::Addr, S, kNull, kInternal),
  /*  4 */ Plain(MRVKT5810_ATTR_CHECK_STATUS_CALLBACK, "MRVKT5810_ATTR_CHECK_STATUS_CALLBACK", T::Addr, S, kNull, kInternal),
  /*  5 */ Plain(MRVKT5810_ATTR_USER_INTERCHANGE_CHECK_CALLBACK, "MRVKT5810_ATTR_USER_INTERCHANGE_CHECK_CALLBACK", T::Addr, S, kNull, kInternal),
  /*  6 */ Plain(MRVKT5810_ATTR_FIRMWARE_VERSION, "MRVKT5810_ATTR_FIRMWARE_VERSION", T::Int32, S, kFirmware, kCacheOnly),
  /*  7 */ Plain(MRVKT5810_ATTR_OUTPUT_MODE, "MRVKT5810_ATTR_OUTPUT_MODE", T::Int32, S, kOutputMode, kCacheOnly),

  // Per-channel settings. Columns: id, name, type, scope, default, flags, read, write, check, coerce,
  // range table, command, resolution, limits, invalidated attribute, phase.
  /*  8 */ {MRVKT5810_ATTR_SOURCE_TYPE,                            "MRVKT5810_ATTR_SOURCE_TYPE",                            T::Int32,   Ch, Num(0),     kUser,       R::EnumByToken, W::EnumByToken,   C::None,        K::None,       &attrSourceTypeRangeTable,               nullptr,                       0.0,   kNoLimits,                                                                                      0, P},
  /*  9 */ {MRVKT5810_ATTR_CUTOFF_TIME,                            "MRVKT5810_ATTR_CUTOFF_TIME",                            T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64Whole,   C::None,        K::Resolution, &attrCutoffTimeRangeTable,               "SOUR:TIME:CUTOFF",            1.0,   kNoLimits,                                                                                      0, P},
  /* 10 */ {MRVKT5810_ATTR_VOLTAGE,                                "MRVKT5810_ATTR_VOLTAGE",                                T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:VOLT",                   0.01,  Between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                    0, P},
  /* 11 */ {MRVKT5810_ATTR_CURRENT,                                "MRVKT5810_ATTR_CURRENT",                                T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:CURR",                   0.001, Upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                    0, P},
  /* 12 */ {MRVKT5810_ATTR_POWER,                                  "MRVKT5810_ATTR_POWER",                                  T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:POW",                    0.1,   Upto(MRVKT5810_ATTR_POWER_SPEC_HIGH, 0.0),                                                      0, P},
  /* 13 */ {MRVKT5810_ATTR_CUTOFF_VOLTAGE,                         "MRVKT5810_ATTR_CUTOFF_VOLTAGE",                         T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:VOLT:CUTOFF",            0.01,  Between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                    MRVKT5810_ATTR_VOLTAGE, P},
  /* 14 */ {MRVKT5810_ATTR_CUTOFF_CURRENT,                         "MRVKT5810_ATTR_CUTOFF_CURRENT",                         T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:CURR:CUTOFF",            0.001, Upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                    0, P},
  /* 15 */ {MRVKT5810_ATTR_CURRENT_SLEW_RATE,                      "MRVKT5810_ATTR_CURRENT_SLEW_RATE",                      T::Real64,  Ch, Num(10.0),  kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:CURR:SLEW",              0.001, Upto(MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH, 0.001),                                        0, P},
  /* 16 */ {MRVKT5810_ATTR_OUTPUT_STATE,                           "MRVKT5810_ATTR_OUTPUT_STATE",                           T::Int32,   Ch, Num(0),     kNeverCache, R::EnumByToken, W::EnumByToken,   C::None,        K::None,       &attrOutputStateRangeTable,              nullptr,                       0.0,   kNoLimits,                                                                                      0, P},
  /* 17 */ {MRVKT5810_ATTR_BATT_INITIAL_MODE,                      "MRVKT5810_ATTR_BATT_INITIAL_MODE",                      T::Int32,   Ch, Num(0),     kUser,       R::EnumByCode,  W::EnumByCode,    C::None,        K::None,       &attrBattInitialModeRangeTable,          nullptr,                       0.0,   kNoLimits,                                                                                      0, P},
  /* 18 */ {MRVKT5810_ATTR_BATT_INITIAL_CAPACITY,                  "MRVKT5810_ATTR_BATT_INITIAL_CAPACITY",                  T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattInitialCapacityRangeTable,      "BATT:INIT:CAP",               0.1,   kNoLimits,                                                                                      0, P},
  /* 19 */ {MRVKT5810_ATTR_BATT_INITIAL_VOLTAGE,                   "MRVKT5810_ATTR_BATT_INITIAL_VOLTAGE",                   T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:INIT:VOLT",              0.01,  Between(MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW),          0, P},
  /* 20 */ {MRVKT5810_ATTR_BATT_TOTAL_CAPACITY,                    "MRVKT5810_ATTR_BATT_TOTAL_CAPACITY",                    T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattTotalCapacityRangeTable,        "BATT:CAP",                    0.01,  kNoLimits,                                                                                      0, P},
  /* 21 */ {MRVKT5810_ATTR_BATT_OVER_CURRENT_PROTECTION_LIMIT,     "MRVKT5810_ATTR_BATT_OVER_CURRENT_PROTECTION_LIMIT",     T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:OCP",                    0.001, Upto(MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH, 0.0),                                               0, P},
  /* 22 */ {MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE,               "MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE",               T::Real64,  Ch, Num(1.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:ESR",                    0.001, Between(MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH, MRVKT5810_ATTR_BATT_ESR_SPEC_LOW),                  0, P},
  /* 23 */ {MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT,            "MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT",            T::Real64,  Ch, Num(100.0), kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattOverSocWarningRangeTable,       "BATT:BCH",                    0.1,   kNoLimits,                                                                                      MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT, P},
  /* 24 */ {MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT,           "MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT",           T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattUnderSocWarningRangeTable,      "BATT:BCL",                    0.1,   kNoLimits,                                                                                      0, P},
  /* 25 */ {MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT,        "MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT",        T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:BVH",                    0.01,  Between(MRVKT5810_ATTR_BATT_BVH_SPEC_HIGH, MRVKT5810_ATTR_BATT_BVH_SPEC_LOW),                  MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT, P},
  /* 26 */ {MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT,       "MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT",       T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:BVL",                    0.01,  Between(MRVKT5810_ATTR_BATT_BVL_SPEC_HIGH, MRVKT5810_ATTR_BATT_BVL_SPEC_LOW),                  0, P},
  /* 27 */ {MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE,                "MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE",                T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:VH",                     0.01,  Between(MRVKT5810_ATTR_BATT_VH_SPEC_HIGH, MRVKT5810_ATTR_BATT_VH_SPEC_LOW),                    MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE, P},
  /* 28 */ {MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE,               "MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE",               T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:VL",                     0.01,  Between(MRVKT5810_ATTR_BATT_VL_SPEC_HIGH, MRVKT5810_ATTR_BATT_VL_SPEC_LOW),                    0, P},
  /* 29 */ {MRVKT5810_ATTR_BATT_CHRAGE_EFFICIENCY,                 "MRVKT5810_ATTR_BATT_CHRAGE_EFFICIENCY",                 T::Real64,  Ch, Num(100.0), kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattChargeEfficiencyRangeTable,     "BATT:EFFCHG",                 0.1,   kNoLimits,                                                                                      0, P},
  /* 30 */ {MRVKT5810_ATTR_BATT_DISCHRAGE_EFFICIENCY,              "MRVKT5810_ATTR_BATT_DISCHRAGE_EFFICIENCY",              T::Real64,  Ch, Num(100.0), kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattDischargeEfficiencyRangeTable,  "BATT:EFFDSG",                 0.1,   kNoLimits,                                                                                      0, P},
  /* 31 */ {MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT,         "MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT",         T::Real64,  Ch, Num(100.0), kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattOverSocProtectionRangeTable,    "BATT:BOH",                    0.1,   kNoLimits,                                                                                      MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT, P},
  /* 32 */ {MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT,        "MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT",        T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::None,        K::Resolution, &attrBattUnderSocProtectionRangeTable,   "BATT:BOL",                    0.1,   kNoLimits,                                                                                      0, P},
  /* 33 */ {MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT,     "MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT",     T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:VOH",                    0.01,  Between(MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOH_SPEC_LOW),                  MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, P},
  /* 34 */ {MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT,    "MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT",    T::Real64,  Ch, Num(0.0),   kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:VOLP",                   0.01,  Between(MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOL_SPEC_LOW),                  0, P},
  /* 35 */ {MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE,                 "MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE",                 T::Real64,  Ch, Num(170.0), kUser,       R::Real64,      W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "BATT:VOLT:SLEW",              0.001, Between(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW), 0, P},
  /* 36 */ {MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT,         "MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT",         T::Real64,  Ch, Num(0.0),   kWriteOnly,  R::None,        W::Real64,        C::NonNegative, K::Resolution, nullptr,                                 "AH:PROT",                     0.01,  kNoLimits,                                                                                      0, P},
  /* 37 */ {MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE,         "MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE",         T::Boolean, Ch, Num(0),     kWriteOnly,  R::None,        W::Boolean,       C::None,        K::None,       nullptr,                                 "SOUR:VOLT:PROT:STAT",         0.0,   kNoLimits,                                                                                      0, P},
  /* 38 */ {MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT,          "MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT",          T::Real64,  Ch, Num(0.0),   kWriteOnly,  R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:VOLT:PROT:LEV",          0.01,  Between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                    0, P},
  /* 39 */ {MRVKT5810_ATTR_POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT,"MRVKT5810_ATTR_POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT",T::Real64,  Ch, Num(0.0),   kWriteOnly,  R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:VOLT:PROT:DELT:LEV",     0.01,  Between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                    0, P},
  /* 40 */ {MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE,        "MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE",        T::Boolean, Ch, Num(0),     kWriteOnly,  R::None,        W::Boolean,       C::None,        K::None,       nullptr,                                 "SOUR:VOLT:PROT:UND:STAT",     0.0,   kNoLimits,                                                                                      0, P},
  /* 41 */ {MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT,         "MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT",         T::Real64,  Ch, Num(0.0),   kWriteOnly,  R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:VOLT:PROT:UND:LEV",      0.01,  Between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                    0, P},
  /* 42 */ {MRVKT5810_ATTR_NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT,"MRVKT5810_ATTR_NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT",T::Real64,  Ch, Num(0.0),   kWriteOnly,  R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:VOLT:PROT:DELT:UND:LEV", 0.01,  Between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                    0, P},
  /* 43 */ {MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT,          "MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT",          T::Real64,  Ch, Num(0.0),   kNeverCache, R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:CURR:PROT:LEV",          0.001, Upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                    0, P},
  /* 44 */ {MRVKT5810_ATTR_POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT,"MRVKT5810_ATTR_POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT",T::Real64,  Ch, Num(0.0),   kNeverCache, R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:CURR:PROT:DELT:LEV",     0.001, Upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                    0, P},
  /* 45 */ {MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT,"MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT",T::Real64,  Ch, Num(0.0),   kWriteOnly,  R::None,        W::Real64,        C::SpecLimit,   K::Resolution, nullptr,                                 "SOUR:CURR:PROT:DELT:UND:LEV", 0.001, Upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                    0, P},
  /* 46 */ {MRVKT5810_ATTR_BATT_OUTPUT_STATE,                      "MRVKT5810_ATTR_BATT_OUTPUT_STATE",                      T::Int32,   Ch, Num(0),     kNeverCache, R::EnumByCode,  W::EnumByCode,    C::None,        K::None,       &attrBattOutputStateRangeTable,          nullptr,                       0.0,   kNoLimits,                                                                                      0, P},

  // Instrument limits, charge/discharge group.
  /* 47 */ Plain(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, "MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 48 */ Plain(MRVKT5810_ATTR_VOLTAGE_SPEC_LOW, "MRVKT5810_ATTR_VOLTAGE_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 49 */ Plain(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, "MRVKT5810_ATTR_CURRENT_SPEC_HIGH", T::Real64, Ch, Num(400.0), kCacheOnly),
  /* 50 */ Plain(MRVKT5810_ATTR_POWER_SPEC_HIGH, "MRVKT5810_ATTR_POWER_SPEC_HIGH", T::Real64, Ch, Num(220000.0), kCacheOnly),
  /* 51 */ Plain(MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH, "MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH", T::Real64, Ch, Num(400.0), kCacheOnly),

  // Measurement results.
  /* 52 */ Plain(MRVKT5810_ATTR_OPERATION_STATUS, "MRVKT5810_ATTR_OPERATION_STATUS", T::Int32, Ch, Num(0), kCacheOnly),
  /* 53 */ Plain(MRVKT5810_ATTR_OPERATION_MODE, "MRVKT5810_ATTR_OPERATION_MODE", T::Int32, Ch, Num(0), kCacheOnly),
  /* 54 */ Plain(MRVKT5810_ATTR_TEMPERATURE_1, "MRVKT5810_ATTR_TEMPERATURE_1", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 55 */ Plain(MRVKT5810_ATTR_TEMPERATURE_2, "MRVKT5810_ATTR_TEMPERATURE_2", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 56 */ Plain(MRVKT5810_ATTR_TEMPERATURE_3, "MRVKT5810_ATTR_TEMPERATURE_3", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 57 */ Plain(MRVKT5810_ATTR_TEMPERATURE_4, "MRVKT5810_ATTR_TEMPERATURE_4", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 58 */ Plain(MRVKT5810_ATTR_TEMPERATURE_5, "MRVKT5810_ATTR_TEMPERATURE_5", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 59 */ Plain(MRVKT5810_ATTR_TEMPERATURE_6, "MRVKT5810_ATTR_TEMPERATURE_6", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 60 */ Plain(MRVKT5810_ATTR_TEMPERATURE_7, "MRVKT5810_ATTR_TEMPERATURE_7", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 61 */ Plain(MRVKT5810_ATTR_TEMPERATURE_8, "MRVKT5810_ATTR_TEMPERATURE_8", T::Real64, Ch, Num(27.0), kCacheOnly),
  /* 62 */ Plain(MRVKT5810_ATTR_MEASURE_VOLTAGE, "MRVKT5810_ATTR_MEASURE_VOLTAGE", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 63 */ Plain(MRVKT5810_ATTR_MEASURE_CURRENT, "MRVKT5810_ATTR_MEASURE_CURRENT", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 64 */ Plain(MRVKT5810_ATTR_MEASURE_POWER, "MRVKT5810_ATTR_MEASURE_POWER", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 65 */ Plain(MRVKT5810_ATTR_MEASURE_CAPACITY, "MRVKT5810_ATTR_MEASURE_CAPACITY", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 66 */ Plain(MRVKT5810_ATTR_MEASURE_WORK, "MRVKT5810_ATTR_MEASURE_WORK", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 67 */ Plain(MRVKT5810_ATTR_MEASURE_DCIR, "MRVKT5810_ATTR_MEASURE_DCIR", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 68 */ Plain(MRVKT5810_ATTR_ALARM_STATUS, "MRVKT5810_ATTR_ALARM_STATUS", T::Int32, Ch, Num(0), kCacheOnly),
  /* 69 */ Plain(MRVKT5810_ATTR_ERROR_1, "MRVKT5810_ATTR_ERROR_1", T::Int32, Ch, Num(0), kCacheOnly),
  /* 70 */ Plain(MRVKT5810_ATTR_ERROR_2, "MRVKT5810_ATTR_ERROR_2", T::Int32, Ch, Num(0), kCacheOnly),
  /* 71 */ Plain(MRVKT5810_ATTR_ERROR_3, "MRVKT5810_ATTR_ERROR_3", T::Int32, Ch, Num(0), kCacheOnly),
  /* 72 */ Plain(MRVKT5810_ATTR_MEASURE_TIME, "MRVKT5810_ATTR_MEASURE_TIME", T::Real64, Ch, Num(0.0), kCacheOnly),

  // Instrument limits, battery simulator group.
  /* 73 */ Plain(MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH, "MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 74 */ Plain(MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW, "MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 75 */ Plain(MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH, "MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH", T::Real64, Ch, Num(400.0), kCacheOnly),
  /* 76 */ Plain(MRVKT5810_ATTR_BATT_POWER_SPEC_HIGH, "MRVKT5810_ATTR_BATT_POWER_SPEC_HIGH", T::Real64, Ch, Num(220000.0), kCacheOnly),
  /* 77 */ Plain(MRVKT5810_ATTR_BATT_CURRENT_SLEW_RATE_SPEC_HIGH, "MRVKT5810_ATTR_BATT_CURRENT_SLEW_RATE_SPEC_HIGH", T::Real64, Ch, Num(400.0), kCacheOnly),
  /* 78 */ Plain(MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH, "MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH", T::Real64, Ch, Num(1.5), kCacheOnly),
  /* 79 */ Plain(MRVKT5810_ATTR_BATT_ESR_SPEC_LOW, "MRVKT5810_ATTR_BATT_ESR_SPEC_LOW", T::Real64, Ch, Num(0.005), kCacheOnly),
  /* 80 */ Plain(MRVKT5810_ATTR_BATT_BVH_SPEC_HIGH, "MRVKT5810_ATTR_BATT_BVH_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 81 */ Plain(MRVKT5810_ATTR_BATT_BVH_SPEC_LOW, "MRVKT5810_ATTR_BATT_BVH_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 82 */ Plain(MRVKT5810_ATTR_BATT_BVL_SPEC_HIGH, "MRVKT5810_ATTR_BATT_BVL_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 83 */ Plain(MRVKT5810_ATTR_BATT_BVL_SPEC_LOW, "MRVKT5810_ATTR_BATT_BVL_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 84 */ Plain(MRVKT5810_ATTR_BATT_VH_SPEC_HIGH, "MRVKT5810_ATTR_BATT_VH_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 85 */ Plain(MRVKT5810_ATTR_BATT_VH_SPEC_LOW, "MRVKT5810_ATTR_BATT_VH_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 86 */ Plain(MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, "MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 87 */ Plain(MRVKT5810_ATTR_BATT_VOH_SPEC_LOW, "MRVKT5810_ATTR_BATT_VOH_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 88 */ Plain(MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, "MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 89 */ Plain(MRVKT5810_ATTR_BATT_VOL_SPEC_LOW, "MRVKT5810_ATTR_BATT_VOL_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),
  /* 90 */ Plain(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH, "MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH", T::Real64, Ch, Num(170.0), kCacheOnly),
  /* 91 */ Plain(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW, "MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW", T::Real64, Ch, Num(0.001), kCacheOnly),
  /* 92 */ Plain(MRVKT5810_ATTR_BATT_VL_SPEC_HIGH, "MRVKT5810_ATTR_BATT_VL_SPEC_HIGH", T::Real64, Ch, Num(1700.0), kCacheOnly),
  /* 93 */ Plain(MRVKT5810_ATTR_BATT_VL_SPEC_LOW, "MRVKT5810_ATTR_BATT_VL_SPEC_LOW", T::Real64, Ch, Num(0.0), kCacheOnly),

  // Set by driver code only, before an initial capacity or a capacity curve.
  /* 94 */ {MRVKT5810_ATTR_BATT_PARAMETER_TYPE,                    "MRVKT5810_ATTR_BATT_PARAMETER_TYPE",                    T::Int32,   Ch, Num(0),     kReadOnly,   R::EnumByCode,  W::EnumByCode,    C::None,        K::None,       &attrBattParameterTypeRangeTable,        nullptr,                       0.0,   kNoLimits,                                                                                      0, P},

  // Registered after the invalidation relations.
  Plain(MRVKT5810_ATTR_SIMULATION_RANDOM_STATE, "MRVKT5810_ATTR_SIMULATION_RANDOM_STATE", T::Int32, S, Num(1), kInternal, Phase::Late),
  Plain(MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP, "MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP", T::Boolean, S, Num(0), kInternalState, Phase::Late),
};
// clang-format on
}  // namespace rows

using rows::kAttributeTable;

constexpr size_t kAttributeCount = sizeof(kAttributeTable) / sizeof(kAttributeTable[0]);

// The row of an attribute, or nullptr when the driver has none with that ID.
const AttributeRow* FindAttribute(ViAttr id);

}  // namespace kt5810::attributes
