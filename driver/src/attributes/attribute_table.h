// The attribute table: one row per driver attribute, in registration order. A row says everything the
// driver knows about an attribute: ID and name, type, scope, default, flags, which callbacks handle it,
// its range table, its SCPI header, its resolution, the instrument limits that bound it, the attribute
// whose cache it invalidates and, for an instrument limit, where start-up reads it and its simulated
// value. initAttributes registers the rows; the I/O callbacks, the value rules, the channel selection of
// the generic accessors and the loading of the instrument limits read their columns here. Callbacks are
// named by kind so that the table is plain constant data.
#pragma once

#include <array>
#include <cstddef>

#include "ivi.h"
#include "mrvKT5810.h"
#include "attributes/attribute_ids.h"
#include "attributes/range_tables.h"

namespace kt5810::attributes {

// Builds the attribute rows as constant expressions and answers questions about a row or an ID
// while compiling. Settings are written out column by column, while plain and limit fill in the
// columns that driver state and instrument limits leave empty. Rows refer to each other by ID: a
// setting names the rows that hold its bounds, and start-up fills those rows from their own source
// column; until then their defaults stand. isChannelSelected and isLoadedLimit derive their
// answers from the columns, so a new row needs no entry in a second list. rowOf serves IDs known
// at compile time, findAttribute those known only at run time.
enum class Type { Int32, Real64, Boolean, String, Addr };
// Says whether a value exists once per session or once for each channel. isChannelSelected
// requires Channel, so ID_QUERY_RESPONSE, a Session row, does not count as channel-selected
// although it has a read callback.
enum class Scope { Session, Channel };
// None means that no callback fetches the value; several protection settings are written but have
// no read kind. Rows with an enum kind use the same kind in both directions: SOURCE_TYPE goes by
// token both ways, BATT_OUTPUT_STATE by code both ways.
enum class Read { None, IdQueryResponse, Real64, EnumByToken, EnumByCode };
// Real64Whole is used by CUTOFF_TIME alone, whose resolution is 1.0 and which is still read back
// with the ordinary Real64 kind. A row with None here and None for Read does no instrument I/O at
// all.
enum class Write { None, Real64, Real64Whole, Boolean, EnumByToken, EnumByCode };
// SpecLimit takes its bounds from the limits column, so a row of this kind needs something other
// than kNoLimits there. None does not mean unbounded: SOURCE_TYPE and CUTOFF_TIME, for example,
// name a range table instead.
enum class Check { None, SpecLimit, NonNegative };
// Resolution works from the resolution column, so a row that asks for it must carry a nonzero
// step. Rows with None carry 0.0 there.
enum class Coerce { None, Resolution };
// Where the default comes from: the row itself, or what start-up worked out.
enum class DefaultFrom { Row, FirmwareVersion, OutputMode };
// Rows of the Late phase are registered after the invalidation relations.
enum class Phase { Table, Late };

// One shape for the defaults of all types, so that every row stays a plain constant. Which field
// counts follows from the type of the row and from the from field; the unused ones hold 0.0 or
// nullptr.
struct Default {
  // A double holds every 32-bit integer exactly, so an Int32 default such as the 5000 of
  // OPC_TIMEOUT loses nothing by being kept here.
  ViReal64 value;      // numbers and booleans; 0 for a null address
  // Set only by text(); nullptr in every other default. The row keeps just the pointer, so it must
  // point to something that lives as long as the table, as a string literal does.
  ViConstString text;  // strings
  // Has to be looked at before value: when it is not Row, the 0.0 and nullptr beside it are
  // placeholders and not the default.
  DefaultFrom from;
};
// Serves Int32, Real64 and Boolean rows alike. An integer argument converts to double, so num(0)
// and num(0.0) give the same default, and the type column decides how it is understood.
constexpr Default num(ViReal64 v) {
  return Default{v, nullptr, DefaultFrom::Row};
}
// Leaves value at 0.0, which means nothing for a string row. Pass a literal, because the
// characters are not copied here.
constexpr Default text(ViConstString t) {
  return Default{0.0, t, DefaultFrom::Row};
}
// Identical in content to num(0.0). It is the Addr type of the row that turns the zero into a null
// pointer.
constexpr Default kNull = num(0.0);
// The firmware version is not known while compiling, so this holds only a marker. The 0.0 must not
// be taken for a version number.
constexpr Default kFirmware = Default{0.0, nullptr, DefaultFrom::FirmwareVersion};
// Same scheme for the OUTPUT_MODE row: the marker in from says which start-up result to use, and
// the 0.0 carries no information.
constexpr Default kOutputMode = Default{0.0, nullptr, DefaultFrom::OutputMode};

// Instrument limits of a setting: [low attribute, or lowConstant when low is 0; high attribute].
struct Limits {
  // The ID of the row that holds the upper bound, not the bound itself, so the bound follows
  // whatever start-up stored for that limit. It is 0 only in kNoLimits.
  ViAttr high;
  // Zero stands for "no attribute", so this works only as long as no limit attribute has the ID 0.
  ViAttr low;
  // Counts only when low is 0. between() sets it to 0.0, which is then not a bound.
  ViReal64 lowConstant;
};
// The upper bound comes first. Both parameters have the same type, so swapped arguments would
// compile and give an inverted range. For VOLTAGE the pair names VOLTAGE_SPEC_HIGH and
// VOLTAGE_SPEC_LOW, which in a simulated session hold 1700.0 and 0.0.
constexpr Limits between(ViAttr high, ViAttr low) {
  return Limits{high, low, 0.0};
}
// For settings whose lower bound is the same on every instrument. CURRENT_SLEW_RATE gives
// {CURRENT_SLEW_RATE_SPEC_HIGH, 0, 0.001}, which with the simulated limit of 400.0 means 0.001 to
// 400.0. The second argument is the bound itself; an attribute ID put there would silently convert
// to a number.
constexpr Limits upto(ViAttr high, ViReal64 lowConstant) {
  return Limits{high, 0, lowConstant};
}
// Belongs with a check kind of None or NonNegative. With SpecLimit it would leave the check
// without an attribute to take the upper bound from.
constexpr Limits kNoLimits = Limits{0, 0, 0.0};

// Where start-up reads an instrument limit: the one number of the reply to "<query>?\n" (field 0), or
// field n (from 1) of the comma-separated reply to it; and the value a simulated session takes instead.
struct LimitSource {
  // Written without the question mark and line end: "SPEC:CURR" is sent as "SPEC:CURR?\n".
  // isLoadedLimit tests this pointer, so a non-null query is all that makes a row a loaded limit.
  ViConstString query;  // nullptr: not an instrument limit
  // Counts from 1 because 0 is taken by the single-number reply. The number follows the order of
  // the reply and not that of the table: the BATT_VL limits come last in their group but use
  // fields 14 and 15.
  int field;
  // Kept apart from the default of the row because the two may differ: BATT_VOH_SPEC_HIGH is
  // registered with 1700.0, while a simulated session takes 1785.0.
  ViReal64 simulated;
};
// The null query is what marks a row as no instrument limit; field and simulated have no meaning
// here. Rows that leave out their last column get this value.
constexpr LimitSource kNotLoaded = LimitSource{nullptr, 0, 0.0};
// The battery simulator's limits come in one reply of 21 fields.
constexpr ViConstString kBatteryLimitQuery = "BATT:SPEC:ALL";
// For a limit that has a query of its own. Field 0 says that the whole reply is the number, as
// with "SPEC:POW", whose simulated value is 220000.0.
constexpr LimitSource query(ViConstString command, ViReal64 simulated) {
  return LimitSource{command, 0, simulated};
}
// For a limit that shares one reply with others. batteryField(6, 1.5) means the sixth number of
// the reply to "BATT:SPEC:ALL?\n", or 1.5 when simulated. Use a field from 1 to 21, each for one
// row only: 0 would turn the row into a single-number query.
constexpr LimitSource batteryField(int field, ViReal64 simulated) {
  return LimitSource{kBatteryLimitQuery, field, simulated};
}

// An aggregate filled by position, so the order of the fields is the order of the columns in every
// braced row and in plain and limit. A field added in the middle shifts all of them. The enum
// classes catch some slips at compile time, but neighbouring columns that both accept nullptr or 0
// do not.
struct AttributeRow {
  // Must be unique in the table, since rowOf stops at the first match and would never reach a
  // second row with the same ID.
  ViAttr id;
  // Comes from the same KT_ATTR argument as the ID, so the two cannot drift apart.
  ViConstString name;
  // Also decides which part of the default applies: text for String, value for the other types.
  Type type;
  Scope scope;
  // For an instrument limit this is the bound in force until start-up replaces it with the value
  // read or simulated.
  Default initial;
  // Governs access and caching separately from the callbacks. BATT_PARAMETER_TYPE, for instance,
  // is closed to user writes but still has a write kind, because driver code sets it.
  IviAttrFlags flags;
  Read read;
  Write write;
  Check check;
  Coerce coerce;
  // Only the address is stored, so the row can be a constant while the table itself is defined
  // elsewhere. Rows with SpecLimit have nullptr here, because their bounds come from the
  // instrument and not from fixed entries.
  IviRangeTable* rangeTable;  // nullptr: none
  // The bare header, without question mark, value or channel. Since no channel appears in it, the
  // command acts on whichever channel is selected at that moment.
  ViConstString command;      // SCPI header of a setting that is read or written; nullptr: none
  // In the unit of the setting itself, so it differs by quantity: 0.01 for VOLTAGE, 0.001 for
  // CURRENT and 0.1 for POWER.
  ViReal64 resolution;        // used by the resolution coercion
  // The rows named here are per-channel like the settings that use them, so a bound has to be
  // looked up on the channel being written.
  Limits limits;              // used by the instrument-limit check
  // Works one way and names one target. Writing CUTOFF_VOLTAGE drops the cached VOLTAGE of that
  // channel, so its next read cannot return the old value; writing VOLTAGE leaves CUTOFF_VOLTAGE
  // alone. Most targets stand one row below the row that names them, so a relation added while its
  // own row is being registered would name an attribute that does not exist yet.
  ViAttr invalidates;         // cache invalidated on the same channel when this one is written; 0: none
  // The position in the table alone does not delay a row; a row that must follow the invalidation
  // relations has to say Late. Only the last two rows do.
  Phase phase;
  // The one column with a default, which is why the braced rows can end at the phase and still
  // count as not loaded.
  LimitSource source = kNotLoaded;  // where start-up reads an instrument limit
};

// The ID of a row and its name, both made from the part after MRVKT5810_ATTR_, so the name is spelled once.
#define KT_ATTR(suffix) MRVKT5810_ATTR_##suffix, "MRVKT5810_ATTR_" #suffix

// A per-channel setting with read or write callbacks: they send channel-less commands, so whoever
// reaches them on the caller's behalf selects the caller's channel first.
constexpr bool isChannelSelected(const AttributeRow& row) {
  // Either callback is enough: CUTOFF_CURRENT qualifies through both,
  // UNDER_VOLTAGE_PROTECTION_LIMIT through its write kind alone. MEASURE_VOLTAGE is per-channel
  // but has neither, so reading its cached value needs no channel selection on the instrument.
  return row.scope == Scope::Channel && (row.read != Read::None || row.write != Write::None);
}

// An instrument limit that start-up loads.
constexpr bool isLoadedLimit(const AttributeRow& row) {
  // True for the rows built by limit and false for all others, whose source is kNotLoaded. Field
  // and simulated value play no part in the test.
  return row.source.query != nullptr;
}

// Flag words of the table.
constexpr IviAttrFlags kUser = 0;                                                     // 0x0000
// Blocks the user only; the driver can still set the value, as it must for BATT_PARAMETER_TYPE.
constexpr IviAttrFlags kReadOnly = IVI_VAL_NOT_USER_WRITABLE;                         // 0x0010
// Makes each read go to the instrument where the row has a read kind. OUTPUT_STATE needs this
// because an output can change without a write from the driver.
constexpr IviAttrFlags kNeverCache = IVI_VAL_NEVER_CACHE;                             // 0x0020
// 0x0020 | 0x0008. Used for settings without a read kind: the user gets no access to a value that
// could not be fetched, and nothing is cached, so a repeated write of the same value is still
// sent.
constexpr IviAttrFlags kWriteOnly = IVI_VAL_NEVER_CACHE | IVI_VAL_NOT_USER_READABLE;  // 0x0028
// 0x0040 | 0x0018, where hidden means neither readable nor writable by the user. These rows have
// no callbacks, so the cache is the only place their value lives and must hold it even when the
// session has caching switched off.
constexpr IviAttrFlags kCacheOnly = IVI_VAL_ALWAYS_CACHE | IVI_VAL_HIDDEN;            // 0x0058
// 0x8000 | 0x0018. Access to these rows involves no instrument, so a status check after it would
// only add traffic.
constexpr IviAttrFlags kInternal = IVI_VAL_DONT_CHECK_STATUS | IVI_VAL_HIDDEN;        // 0x8018
// 0x8018 | 0x0040. Adds permanent caching, so that a flag such as APPLYING_DEFAULT_SETUP keeps its
// value whatever the cache setting of the session.
constexpr IviAttrFlags kInternalState = kInternal | IVI_VAL_ALWAYS_CACHE;             // 0x8058

namespace rows {
using T = Type;
using R = Read;
using W = Write;
using C = Check;
using K = Coerce;
// S, Ch and P name single enumerators, unlike the type aliases above, so rows write T::Int32 but a
// bare Ch. They stay inside the namespace rows; only kAttributeTable is brought out of it, which
// keeps such short names from clashing elsewhere.
constexpr Scope S = Scope::Session;
constexpr Scope Ch = Scope::Channel;
constexpr Phase P = Phase::Table;

// Session-wide and cache-only rows: no I/O, no value rules.
constexpr AttributeRow plain(ViAttr id, ViConstString name, Type type, Scope scope, Default d, IviAttrFlags f,
                             Phase phase = Phase::Table) {
  // KT_ATTR expands to two arguments, so plain(KT_ATTR(ALARM_STATUS), T::Int32, ...) fills both id
  // and name. With both callback kinds None, isChannelSelected is false even for scope Ch, and the
  // null query keeps the row out of the limits that start-up loads.
  return AttributeRow{id,      name,    type,    scope, d,         f, R::None, W::None,   C::None,
                      K::None, nullptr, nullptr, 0.0,   kNoLimits, 0, phase,   kNotLoaded};
}

// An instrument limit: a per-channel, cache-only real that start-up loads from source.
constexpr AttributeRow limit(ViAttr id, ViConstString name, Default d, LimitSource source) {
  // Type, scope, flags and phase are fixed, so a limit differs from the next only in ID, default
  // and source. Row VOLTAGE_SPEC_HIGH, for example, starts at 1700.0 and is later read with
  // "SPEC:VOLT:HIGH?\n". Being cache-only, it sends nothing when a check looks it up.
  return AttributeRow{id,      name,    T::Real64, Ch,  d,         kCacheOnly, R::None, W::None, C::None,
                      K::None, nullptr, nullptr,   0.0, kNoLimits, 0,          P,       source};
}

// clang-format off
inline constexpr AttributeRow kAttributeTable[] = {
  // Session-wide.
  /*  1 */ {KT_ATTR(ID_QUERY_RESPONSE),                       T::String,  S,  text("Morvale,KT5810,000000,1.00"), kReadOnly,   R::IdQueryResponse, W::None,        C::None,        K::None,       nullptr,                                nullptr,                       0.0,   kNoLimits,                                                                                                0,                                                  P},
  /*  2 */ plain(KT_ATTR(OPC_TIMEOUT),                     T::Int32,  S,  num(5000),   kInternal),
  /*  3 */ plain(KT_ATTR(OPC_CALLBACK),                    T::Addr,   S,  kNull,       kInternal),
  /*  4 */ plain(KT_ATTR(CHECK_STATUS_CALLBACK),           T::Addr,   S,  kNull,       kInternal),
  /*  5 */ plain(KT_ATTR(USER_INTERCHANGE_CHECK_CALLBACK), T::Addr,   S,  kNull,       kInternal),
  /*  6 */ plain(KT_ATTR(FIRMWARE_VERSION),                T::Int32,  S,  kFirmware,   kCacheOnly),
  /*  7 */ plain(KT_ATTR(OUTPUT_MODE),                     T::Int32,  S,  kOutputMode, kCacheOnly),

  // Per-channel settings. Columns: id and name, type, scope, default, flags, read, write, check, coerce,
  // range table, command, resolution, limits, invalidated attribute, phase (none is an instrument limit).
  /*  8 */ {KT_ATTR(SOURCE_TYPE),                             T::Int32,   Ch, num(0),                             kUser,       R::EnumByToken,     W::EnumByToken, C::None,        K::None,       &attrSourceTypeRangeTable,              "SOUR:MOD",                    0.0,   kNoLimits,                                                                                                0,                                                  P},
  /*  9 */ {KT_ATTR(CUTOFF_TIME),                             T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64Whole, C::None,        K::Resolution, &attrCutoffTimeRangeTable,              "SOUR:TIME:CUTOFF",            1.0,   kNoLimits,                                                                                                0,                                                  P},
  /* 10 */ {KT_ATTR(VOLTAGE),                                 T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:VOLT",                   0.01,  between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                               0,                                                  P},
  /* 11 */ {KT_ATTR(CURRENT),                                 T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:CURR",                   0.001, upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                              0,                                                  P},
  /* 12 */ {KT_ATTR(POWER),                                   T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:POW",                    0.1,   upto(MRVKT5810_ATTR_POWER_SPEC_HIGH, 0.0),                                                                0,                                                  P},
  /* 13 */ {KT_ATTR(CUTOFF_VOLTAGE),                          T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:VOLT:CUTOFF",            0.01,  between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                               MRVKT5810_ATTR_VOLTAGE,                             P},
  /* 14 */ {KT_ATTR(CUTOFF_CURRENT),                          T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:CURR:CUTOFF",            0.001, upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                              0,                                                  P},
  /* 15 */ {KT_ATTR(CURRENT_SLEW_RATE),                       T::Real64,  Ch, num(10.0),                          kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:CURR:SLEW",              0.001, upto(MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH, 0.001),                                                  0,                                                  P},
  /* 16 */ {KT_ATTR(OUTPUT_STATE),                            T::Int32,   Ch, num(0),                             kNeverCache, R::EnumByToken,     W::EnumByToken, C::None,        K::None,       &attrOutputStateRangeTable,             "OUTP:STAT",                   0.0,   kNoLimits,                                                                                                0,                                                  P},
  /* 17 */ {KT_ATTR(BATT_INITIAL_MODE),                       T::Int32,   Ch, num(0),                             kUser,       R::EnumByCode,      W::EnumByCode,  C::None,        K::None,       &attrBattInitialModeRangeTable,         "BATT:INIT",                   0.0,   kNoLimits,                                                                                                0,                                                  P},
  /* 18 */ {KT_ATTR(BATT_INITIAL_CAPACITY),                   T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattInitialCapacityRangeTable,     "BATT:INIT:CAP",               0.1,   kNoLimits,                                                                                                0,                                                  P},
  /* 19 */ {KT_ATTR(BATT_INITIAL_VOLTAGE),                    T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:INIT:VOLT",              0.01,  between(MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW),                     0,                                                  P},
  /* 20 */ {KT_ATTR(BATT_TOTAL_CAPACITY),                     T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattTotalCapacityRangeTable,       "BATT:CAP",                    0.01,  kNoLimits,                                                                                                0,                                                  P},
  /* 21 */ {KT_ATTR(BATT_OVER_CURRENT_PROTECTION_LIMIT),      T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:OCP",                    0.001, upto(MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH, 0.0),                                                         0,                                                  P},
  /* 22 */ {KT_ATTR(BATT_INTERNAL_RESISTANCE),                T::Real64,  Ch, num(1.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:ESR",                    0.001, between(MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH, MRVKT5810_ATTR_BATT_ESR_SPEC_LOW),                             0,                                                  P},
  /* 23 */ {KT_ATTR(BATT_OVER_SOC_WARNING_LIMIT),             T::Real64,  Ch, num(100.0),                         kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattOverSocWarningRangeTable,      "BATT:BCH",                    0.1,   kNoLimits,                                                                                                MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT,        P},
  /* 24 */ {KT_ATTR(BATT_UNDER_SOC_WARNING_LIMIT),            T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattUnderSocWarningRangeTable,     "BATT:BCL",                    0.1,   kNoLimits,                                                                                                0,                                                  P},
  /* 25 */ {KT_ATTR(BATT_OVER_VOLTAGE_WARNING_LIMIT),         T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:BVH",                    0.01,  between(MRVKT5810_ATTR_BATT_BVH_SPEC_HIGH, MRVKT5810_ATTR_BATT_BVH_SPEC_LOW),                             MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT,    P},
  /* 26 */ {KT_ATTR(BATT_UNDER_VOLTAGE_WARNING_LIMIT),        T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:BVL",                    0.01,  between(MRVKT5810_ATTR_BATT_BVL_SPEC_HIGH, MRVKT5810_ATTR_BATT_BVL_SPEC_LOW),                             0,                                                  P},
  /* 27 */ {KT_ATTR(BATT_FULL_STATE_VOLTAGE),                 T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:VH",                     0.01,  between(MRVKT5810_ATTR_BATT_VH_SPEC_HIGH, MRVKT5810_ATTR_BATT_VH_SPEC_LOW),                               MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE,            P},
  /* 28 */ {KT_ATTR(BATT_EMPTY_STATE_VOLTAGE),                T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:VL",                     0.01,  between(MRVKT5810_ATTR_BATT_VL_SPEC_HIGH, MRVKT5810_ATTR_BATT_VL_SPEC_LOW),                               0,                                                  P},
  /* 29 */ {KT_ATTR(BATT_CHRAGE_EFFICIENCY),                  T::Real64,  Ch, num(100.0),                         kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattChargeEfficiencyRangeTable,    "BATT:EFFCHG",                 0.1,   kNoLimits,                                                                                                0,                                                  P},
  /* 30 */ {KT_ATTR(BATT_DISCHRAGE_EFFICIENCY),               T::Real64,  Ch, num(100.0),                         kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattDischargeEfficiencyRangeTable, "BATT:EFFDSG",                 0.1,   kNoLimits,                                                                                                0,                                                  P},
  /* 31 */ {KT_ATTR(BATT_OVER_SOC_PROTECTION_LIMIT),          T::Real64,  Ch, num(100.0),                         kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattOverSocProtectionRangeTable,   "BATT:BOH",                    0.1,   kNoLimits,                                                                                                MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT,     P},
  /* 32 */ {KT_ATTR(BATT_UNDER_SOC_PROTECTION_LIMIT),         T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::None,        K::Resolution, &attrBattUnderSocProtectionRangeTable,  "BATT:BOL",                    0.1,   kNoLimits,                                                                                                0,                                                  P},
  /* 33 */ {KT_ATTR(BATT_OVER_VOLTAGE_PROTECTION_LIMIT),      T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:VOH",                    0.01,  between(MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOH_SPEC_LOW),                             MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, P},
  /* 34 */ {KT_ATTR(BATT_UNDER_VOLTAGE_PROTECTION_LIMIT),     T::Real64,  Ch, num(0.0),                           kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:VOLP",                   0.01,  between(MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOL_SPEC_LOW),                             0,                                                  P},
  /* 35 */ {KT_ATTR(BATT_VOLTAGE_SLEW_RATE),                  T::Real64,  Ch, num(170.0),                         kUser,       R::Real64,          W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "BATT:VOLT:SLEW",              0.001, between(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH, MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW), 0,                                                  P},
  /* 36 */ {KT_ATTR(OVER_CAPACITY_PROTECTION_LIMIT),          T::Real64,  Ch, num(0.0),                           kWriteOnly,  R::None,            W::Real64,      C::NonNegative, K::Resolution, nullptr,                                "AH:PROT",                     0.01,  kNoLimits,                                                                                                0,                                                  P},
  /* 37 */ {KT_ATTR(OVER_VOLTAGE_PROTECTION_ENABLE),          T::Boolean, Ch, num(0),                             kWriteOnly,  R::None,            W::Boolean,     C::None,        K::None,       nullptr,                                "SOUR:VOLT:PROT:STAT",         0.0,   kNoLimits,                                                                                                0,                                                  P},
  /* 38 */ {KT_ATTR(OVER_VOLTAGE_PROTECTION_LIMIT),           T::Real64,  Ch, num(0.0),                           kWriteOnly,  R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:VOLT:PROT:LEV",          0.01,  between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                               0,                                                  P},
  /* 39 */ {KT_ATTR(POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT), T::Real64,  Ch, num(0.0),                           kWriteOnly,  R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:VOLT:PROT:DELT:LEV",     0.01,  between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                               0,                                                  P},
  /* 40 */ {KT_ATTR(UNDER_VOLTAGE_PROTECTION_ENABLE),         T::Boolean, Ch, num(0),                             kWriteOnly,  R::None,            W::Boolean,     C::None,        K::None,       nullptr,                                "SOUR:VOLT:PROT:UND:STAT",     0.0,   kNoLimits,                                                                                                0,                                                  P},
  /* 41 */ {KT_ATTR(UNDER_VOLTAGE_PROTECTION_LIMIT),          T::Real64,  Ch, num(0.0),                           kWriteOnly,  R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:VOLT:PROT:UND:LEV",      0.01,  between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                               0,                                                  P},
  /* 42 */ {KT_ATTR(NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT), T::Real64,  Ch, num(0.0),                           kWriteOnly,  R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:VOLT:PROT:DELT:UND:LEV", 0.01,  between(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, MRVKT5810_ATTR_VOLTAGE_SPEC_LOW),                               0,                                                  P},
  /* 43 */ {KT_ATTR(OVER_CURRENT_PROTECTION_LIMIT),           T::Real64,  Ch, num(0.0),                           kNeverCache, R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:CURR:PROT:LEV",          0.001, upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                              0,                                                  P},
  /* 44 */ {KT_ATTR(POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT), T::Real64,  Ch, num(0.0),                           kNeverCache, R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:CURR:PROT:DELT:LEV",     0.001, upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                              0,                                                  P},
  /* 45 */ {KT_ATTR(NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT), T::Real64,  Ch, num(0.0),                           kWriteOnly,  R::None,            W::Real64,      C::SpecLimit,   K::Resolution, nullptr,                                "SOUR:CURR:PROT:DELT:UND:LEV", 0.001, upto(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, 0.0),                                                              0,                                                  P},
  /* 46 */ {KT_ATTR(BATT_OUTPUT_STATE),                       T::Int32,   Ch, num(0),                             kNeverCache, R::EnumByCode,      W::EnumByCode,  C::None,        K::None,       &attrBattOutputStateRangeTable,         "BATT:OUTP",                   0.0,   kNoLimits,                                                                                                0,                                                  P},

  // Instrument limits, charge/discharge group.
  /* 47 */ limit(KT_ATTR(VOLTAGE_SPEC_HIGH),                num(1700.0),   query("SPEC:VOLT:HIGH", 1700.0)),
  /* 48 */ limit(KT_ATTR(VOLTAGE_SPEC_LOW),                 num(0.0),      query("SPEC:VOLT:LOW", 0.0)),
  /* 49 */ limit(KT_ATTR(CURRENT_SPEC_HIGH),                num(400.0),    query("SPEC:CURR", 400.0)),
  /* 50 */ limit(KT_ATTR(POWER_SPEC_HIGH),                  num(220000.0), query("SPEC:POW", 220000.0)),
  /* 51 */ limit(KT_ATTR(CURRENT_SLEW_RATE_SPEC_HIGH),      num(400.0),    query("SPEC:CURR:SLEW", 400.0)),

  // Measurement results.
  /* 52 */ plain(KT_ATTR(OPERATION_STATUS),                T::Int32,  Ch, num(0),      kCacheOnly),
  /* 53 */ plain(KT_ATTR(OPERATION_MODE),                  T::Int32,  Ch, num(0),      kCacheOnly),
  /* 54 */ plain(KT_ATTR(TEMPERATURE_1),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 55 */ plain(KT_ATTR(TEMPERATURE_2),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 56 */ plain(KT_ATTR(TEMPERATURE_3),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 57 */ plain(KT_ATTR(TEMPERATURE_4),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 58 */ plain(KT_ATTR(TEMPERATURE_5),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 59 */ plain(KT_ATTR(TEMPERATURE_6),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 60 */ plain(KT_ATTR(TEMPERATURE_7),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 61 */ plain(KT_ATTR(TEMPERATURE_8),                   T::Real64, Ch, num(27.0),   kCacheOnly),
  /* 62 */ plain(KT_ATTR(MEASURE_VOLTAGE),                 T::Real64, Ch, num(0.0),    kCacheOnly),
  /* 63 */ plain(KT_ATTR(MEASURE_CURRENT),                 T::Real64, Ch, num(0.0),    kCacheOnly),
  /* 64 */ plain(KT_ATTR(MEASURE_POWER),                   T::Real64, Ch, num(0.0),    kCacheOnly),
  /* 65 */ plain(KT_ATTR(MEASURE_CAPACITY),                T::Real64, Ch, num(0.0),    kCacheOnly),
  /* 66 */ plain(KT_ATTR(MEASURE_WORK),                    T::Real64, Ch, num(0.0),    kCacheOnly),
  /* 67 */ plain(KT_ATTR(MEASURE_DCIR),                    T::Real64, Ch, num(0.0),    kCacheOnly),
  /* 68 */ plain(KT_ATTR(ALARM_STATUS),                    T::Int32,  Ch, num(0),      kCacheOnly),
  /* 69 */ plain(KT_ATTR(ERROR_1),                         T::Int32,  Ch, num(0),      kCacheOnly),
  /* 70 */ plain(KT_ATTR(ERROR_2),                         T::Int32,  Ch, num(0),      kCacheOnly),
  /* 71 */ plain(KT_ATTR(ERROR_3),                         T::Int32,  Ch, num(0),      kCacheOnly),
  /* 72 */ plain(KT_ATTR(MEASURE_TIME),                    T::Real64, Ch, num(0.0),    kCacheOnly),

  // Instrument limits, battery simulator group.
  /* 73 */ limit(KT_ATTR(BATT_VOLTAGE_SPEC_HIGH),           num(1700.0),   batteryField(1, 1700.0)),
  /* 74 */ limit(KT_ATTR(BATT_VOLTAGE_SPEC_LOW),            num(0.0),      batteryField(2, 0.0)),
  /* 75 */ limit(KT_ATTR(BATT_CURRENT_SPEC_HIGH),           num(400.0),    batteryField(3, 400.0)),
  /* 76 */ limit(KT_ATTR(BATT_POWER_SPEC_HIGH),             num(220000.0), batteryField(4, 220000.0)),
  /* 77 */ limit(KT_ATTR(BATT_CURRENT_SLEW_RATE_SPEC_HIGH), num(400.0),    batteryField(5, 400.0)),
  /* 78 */ limit(KT_ATTR(BATT_ESR_SPEC_HIGH),               num(1.5),      batteryField(6, 1.5)),
  /* 79 */ limit(KT_ATTR(BATT_ESR_SPEC_LOW),                num(0.005),    batteryField(7, 0.005)),
  /* 80 */ limit(KT_ATTR(BATT_BVH_SPEC_HIGH),               num(1700.0),   batteryField(8, 1700.0)),
  /* 81 */ limit(KT_ATTR(BATT_BVH_SPEC_LOW),                num(0.0),      batteryField(9, 0.0)),
  /* 82 */ limit(KT_ATTR(BATT_BVL_SPEC_HIGH),               num(1700.0),   batteryField(10, 1700.0)),
  /* 83 */ limit(KT_ATTR(BATT_BVL_SPEC_LOW),                num(0.0),      batteryField(11, 0.0)),
  /* 84 */ limit(KT_ATTR(BATT_VH_SPEC_HIGH),                num(1700.0),   batteryField(12, 1700.0)),
  /* 85 */ limit(KT_ATTR(BATT_VH_SPEC_LOW),                 num(0.0),      batteryField(13, 0.0)),
  /* 86 */ limit(KT_ATTR(BATT_VOH_SPEC_HIGH),               num(1700.0),   batteryField(16, 1785.0)),
  /* 87 */ limit(KT_ATTR(BATT_VOH_SPEC_LOW),                num(0.0),      batteryField(17, 0.0)),
  /* 88 */ limit(KT_ATTR(BATT_VOL_SPEC_HIGH),               num(1700.0),   batteryField(18, 1785.0)),
  /* 89 */ limit(KT_ATTR(BATT_VOL_SPEC_LOW),                num(0.0),      batteryField(19, 0.0)),
  /* 90 */ limit(KT_ATTR(BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH), num(170.0),    batteryField(20, 170.0)),
  /* 91 */ limit(KT_ATTR(BATT_VOLTAGE_SLEW_RATE_SPEC_LOW),  num(0.001),    batteryField(21, 0.001)),
  /* 92 */ limit(KT_ATTR(BATT_VL_SPEC_HIGH),                num(1700.0),   batteryField(14, 1700.0)),
  /* 93 */ limit(KT_ATTR(BATT_VL_SPEC_LOW),                 num(0.0),      batteryField(15, 0.0)),

  // Set by driver code only, before an initial capacity or a capacity curve.
  /* 94 */ {KT_ATTR(BATT_PARAMETER_TYPE),                     T::Int32,   Ch, num(0),                             kReadOnly,   R::EnumByCode,      W::EnumByCode,  C::None,        K::None,       &attrBattParameterTypeRangeTable,       "BATT:PARA",                   0.0,   kNoLimits,                                                                                                0,                                                  P},

  // Registered after the invalidation relations.
  plain(KT_ATTR(SIMULATION_RANDOM_STATE),  T::Int32, S, num(1), kInternal, Phase::Late),
  plain(KT_ATTR(APPLYING_DEFAULT_SETUP),  T::Boolean, S, num(0), kInternalState, Phase::Late),
};
// clang-format on
}  // namespace rows

using rows::kAttributeTable;

// Taken from the array itself, so it follows when rows are added or removed. It counts the Late
// rows too: 94 numbered rows and 2 more make 96.
constexpr size_t kAttributeCount = sizeof(kAttributeTable) / sizeof(kAttributeTable[0]);

// The row of an ID the table has, found at compile time; an ID it lacks makes the index run past the table,
// which no constant expression may do.
constexpr const AttributeRow& rowOf(ViAttr id) {
  // A linear search costs nothing at run time when the call is part of a constant expression. The
  // bound is tested before the element is read, so the loop itself never looks past the last row.
  size_t i = 0;
  while (i < kAttributeCount && kAttributeTable[i].id != id) ++i;
  // For an unknown ID i has reached kAttributeCount, one past the last valid index. Only constant
  // evaluation turns that into a compile error, so call this with constant IDs in constant
  // expressions and use findAttribute for an ID that arrives at run time.
  return kAttributeTable[i];
}

// The row of an attribute, or nullptr when the driver has none with that ID.
const AttributeRow* findAttribute(ViAttr id);

}  // namespace kt5810::attributes
