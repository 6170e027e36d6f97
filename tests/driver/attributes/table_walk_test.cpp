// Walks the attribute table, the command map and the range tables for well-formedness, and holds the
// table to the registration list it must follow (order, IDs, names, types, flags, defaults).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "attributes/attribute_table.h"

namespace kt5810::attributes {
namespace {

// One line of a second copy of the registration data, kept apart from kAttributeTable so that a
// change to either one alone fails the comparison.
struct Expected {
  ViAttr id;
  const char* name;
  Type type;
  // Written as plain numbers in the list, so the check does not depend on how the table composes
  // its flags from named constants.
  IviAttrFlags flags;
  double value;  // default (numbers); strings and start-up defaults are checked apart
};

// The # operator takes the argument as it is spelled, so the name always matches the identifier:
// ROW(MRVKT5810_ATTR_VOLTAGE, Real64, 0, 0) yields that attribute's ID, the string
// "MRVKT5810_ATTR_VOLTAGE" and Type::Real64.
#define ROW(id, type, flags, value) \
  { id, #id, Type::type, flags, value }

// The registration list, in order.
const Expected kExpected[] = {
    ROW(MRVKT5810_ATTR_ID_QUERY_RESPONSE, String, 0x10, 0),
    ROW(MRVKT5810_ATTR_OPC_TIMEOUT, Int32, 0x8018, 5000),
    ROW(MRVKT5810_ATTR_OPC_CALLBACK, Addr, 0x8018, 0),
    ROW(MRVKT5810_ATTR_CHECK_STATUS_CALLBACK, Addr, 0x8018, 0),
    ROW(MRVKT5810_ATTR_USER_INTERCHANGE_CHECK_CALLBACK, Addr, 0x8018, 0),
    ROW(MRVKT5810_ATTR_FIRMWARE_VERSION, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_OUTPUT_MODE, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_SOURCE_TYPE, Int32, 0, 0),
    ROW(MRVKT5810_ATTR_CUTOFF_TIME, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_VOLTAGE, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_CURRENT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_POWER, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_CUTOFF_VOLTAGE, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_CUTOFF_CURRENT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_CURRENT_SLEW_RATE, Real64, 0, 10),
    ROW(MRVKT5810_ATTR_OUTPUT_STATE, Int32, 0x20, 0),
    ROW(MRVKT5810_ATTR_BATT_INITIAL_MODE, Int32, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_INITIAL_CAPACITY, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_INITIAL_VOLTAGE, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_TOTAL_CAPACITY, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_OVER_CURRENT_PROTECTION_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_INTERNAL_RESISTANCE, Real64, 0, 1),
    ROW(MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT, Real64, 0, 100),
    ROW(MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_CHRAGE_EFFICIENCY, Real64, 0, 100),
    ROW(MRVKT5810_ATTR_BATT_DISCHRAGE_EFFICIENCY, Real64, 0, 100),
    ROW(MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT, Real64, 0, 100),
    ROW(MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, Real64, 0, 0),
    ROW(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE, Real64, 0, 170),
    ROW(MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, Real64, 0x28, 0),
    ROW(MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, Boolean, 0x28, 0),
    ROW(MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, Real64, 0x28, 0),
    ROW(MRVKT5810_ATTR_POSITIVE_DELTA_VOLTAGE_PROTECTION_LIMIT, Real64, 0x28, 0),
    ROW(MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE, Boolean, 0x28, 0),
    ROW(MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT, Real64, 0x28, 0),
    ROW(MRVKT5810_ATTR_NEGATIVE_DELTA_VOLTAGE_PROTECTION_LIMIT, Real64, 0x28, 0),
    ROW(MRVKT5810_ATTR_OVER_CURRENT_PROTECTION_LIMIT, Real64, 0x20, 0),
    ROW(MRVKT5810_ATTR_POSITIVE_DELTA_CURRENT_PROTECTION_LIMIT, Real64, 0x20, 0),
    ROW(MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT, Real64, 0x28, 0),
    ROW(MRVKT5810_ATTR_BATT_OUTPUT_STATE, Int32, 0x20, 0),
    ROW(MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_VOLTAGE_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_CURRENT_SPEC_HIGH, Real64, 0x58, 400),
    ROW(MRVKT5810_ATTR_POWER_SPEC_HIGH, Real64, 0x58, 220000),
    ROW(MRVKT5810_ATTR_CURRENT_SLEW_RATE_SPEC_HIGH, Real64, 0x58, 400),
    ROW(MRVKT5810_ATTR_OPERATION_STATUS, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_OPERATION_MODE, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_TEMPERATURE_1, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_2, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_3, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_4, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_5, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_6, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_7, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_TEMPERATURE_8, Real64, 0x58, 27),
    ROW(MRVKT5810_ATTR_MEASURE_VOLTAGE, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_MEASURE_CURRENT, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_MEASURE_POWER, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_MEASURE_CAPACITY, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_MEASURE_WORK, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_MEASURE_DCIR, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_ALARM_STATUS, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_ERROR_1, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_ERROR_2, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_ERROR_3, Int32, 0x58, 0),
    ROW(MRVKT5810_ATTR_MEASURE_TIME, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_VOLTAGE_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_CURRENT_SPEC_HIGH, Real64, 0x58, 400),
    ROW(MRVKT5810_ATTR_BATT_POWER_SPEC_HIGH, Real64, 0x58, 220000),
    ROW(MRVKT5810_ATTR_BATT_CURRENT_SLEW_RATE_SPEC_HIGH, Real64, 0x58, 400),
    ROW(MRVKT5810_ATTR_BATT_ESR_SPEC_HIGH, Real64, 0x58, 1.5),
    ROW(MRVKT5810_ATTR_BATT_ESR_SPEC_LOW, Real64, 0x58, 0.005),
    ROW(MRVKT5810_ATTR_BATT_BVH_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_BVH_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_BVL_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_BVL_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_VH_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_VH_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_VOH_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_VOH_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_VOL_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_VOL_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_HIGH, Real64, 0x58, 170),
    ROW(MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE_SPEC_LOW, Real64, 0x58, 0.001),
    ROW(MRVKT5810_ATTR_BATT_VL_SPEC_HIGH, Real64, 0x58, 1700),
    ROW(MRVKT5810_ATTR_BATT_VL_SPEC_LOW, Real64, 0x58, 0),
    ROW(MRVKT5810_ATTR_BATT_PARAMETER_TYPE, Int32, 0x10, 0),
    ROW(MRVKT5810_ATTR_SIMULATION_RANDOM_STATE, Int32, 0x8018, 1),
    ROW(MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP, Boolean, 0x8058, 0),
};
#undef ROW

// Also the index of the first late row: indexes 0 to 93 belong to Phase::Table, and the last two
// rows of the list, 94 and 95, to Phase::Late.
constexpr size_t kRegistered = 94;  // the table proper; the internal state rows follow the invalidations

// True when either direction translates through an enumeration, so a row that is enumerated only
// for reading counts too.
bool IsEnumerated(const AttributeRow& row) {
  return row.read == Read::EnumByToken || row.read == Read::EnumByCode || row.write == Write::EnumByToken ||
         row.write == Write::EnumByCode;
}

// Tells which rows must carry a command header. Read::IdQueryResponse is not among the kinds
// listed, so the row that uses it is expected to have a null command.
bool UsesCommandMap(const AttributeRow& row) {
  return row.read == Read::Real64 || row.write == Write::Real64 || row.write == Write::Real64Whole ||
         row.write == Write::Boolean || IsEnumerated(row);
}

// Entries of a range table up to its closing entry; fails the test when none closes it within limit.
std::vector<IviRangeTableEntry> Entries(const IviRangeTable& table, size_t limit = 64) {
  std::vector<IviRangeTableEntry> entries;
  for (size_t i = 0; i < limit; ++i) {
    // A null cmdString is the end mark, so a real entry without a token has to hold "" instead.
    // The closing entry itself is not returned: the table for OFF, ON, PAUSE and CONTINUE gives
    // four entries.
    if (table.rangeValues[i].cmdString == nullptr) return entries;
    entries.push_back(table.rangeValues[i]);
  }
  // ADD_FAILURE records the failure without leaving the function. The fatal ASSERT macros cannot
  // be used here because they need a function that returns void.
  ADD_FAILURE() << "range table not closed";
  return entries;
}

TEST(AttributeTable, FollowsTheRegistrationListInOrder) {
  // Fatal, because the loop uses one index for both arrays and would run past the shorter one if
  // their sizes differed.
  ASSERT_EQ(std::size(kExpected), kAttributeCount);
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const AttributeRow& row = kAttributeTable[i];
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(kExpected[i].id, row.id);
    EXPECT_STREQ(kExpected[i].name, row.name);
    EXPECT_EQ(kExpected[i].type, row.type);
    EXPECT_EQ(kExpected[i].flags, row.flags);
    // A string default is text, and a start-up default is not the row's number, so the list's
    // value column says nothing about either. Both are checked after the loop.
    if (row.type != Type::String && row.initial.from == DefaultFrom::Row) {
      EXPECT_EQ(kExpected[i].value, row.initial.value);
    }
    // The condition groups as (i < 7 || i >= kRegistered). Rows 0 to 6 are therefore session-wide,
    // rows 7 (source type) to 93 are per channel, and rows 94 and 95 are session-wide again.
    // Inserting a row near either border means moving these numbers.
    EXPECT_EQ(i < 7 || i >= kRegistered ? Scope::Session : Scope::Channel, row.scope);
    EXPECT_EQ(i < kRegistered ? Phase::Table : Phase::Late, row.phase);
  }
  EXPECT_STREQ("Morvale,KT5810,000000,1.00", kAttributeTable[0].initial.text);
  EXPECT_EQ(DefaultFrom::FirmwareVersion, findAttribute(MRVKT5810_ATTR_FIRMWARE_VERSION)->initial.from);
  EXPECT_EQ(DefaultFrom::OutputMode, findAttribute(MRVKT5810_ATTR_OUTPUT_MODE)->initial.from);
}

// The public blocks hold 1 + 19 + 21 IDs and the private block 55, together 96, which is also the
// length of the registration list. With every ID unique and inside a block, no number in the
// blocks is left over, so a new attribute needs a wider block here.
TEST(AttributeTable, IdsAreUniqueAndInTheirBlocks) {
  std::set<ViAttr> ids;
  for (const AttributeRow& row : kAttributeTable) {
    SCOPED_TRACE(row.name);
    // The second member of insert's result is false when the ID was already in the set, which is
    // how a duplicate shows up.
    EXPECT_TRUE(ids.insert(row.id).second);
    const bool isPublic = row.id == 1150001 || (row.id >= 1151001 && row.id <= 1151019) ||
                          (row.id >= 1152001 && row.id <= 1152022 && row.id != 1152003);
    const bool isPrivate = row.id >= 1200001 && row.id <= 1200055;
    EXPECT_TRUE(isPublic || isPrivate);
    // 15 is the length of the prefix without its terminator, so only the start of the name is
    // compared.
    EXPECT_EQ(0, std::strncmp(row.name, "MRVKT5810_ATTR_", 15));
    // Looking up each ID must lead back to a row with that ID, which ties findAttribute to the
    // whole table.
    EXPECT_EQ(row.id, findAttribute(row.id)->id);
  }
  // The one number skipped inside the second public block: an ID without a row yields a null
  // pointer.
  EXPECT_EQ(nullptr, findAttribute(1152003));
}

// Each rule runs one way, from the callback kind to the type: a Real64 read demands a Real64 row,
// but a Real64 row may have no read callback at all.
TEST(AttributeTable, CallbackKindsFitTheType) {
  for (const AttributeRow& row : kAttributeTable) {
    SCOPED_TRACE(row.name);
    const bool real = row.type == Type::Real64;
    if (row.read == Read::Real64) {
      EXPECT_TRUE(real);
    }
    if (row.write == Write::Real64 || row.write == Write::Real64Whole) {
      EXPECT_TRUE(real);
    }
    if (row.write == Write::Boolean) {
      EXPECT_EQ(Type::Boolean, row.type);
    }
    // Enumerated settings travel as integers whatever form the instrument uses, token or code.
    if (IsEnumerated(row)) {
      EXPECT_EQ(Type::Int32, row.type);
    }
    if (row.read == Read::IdQueryResponse) {
      EXPECT_EQ(Type::String, row.type);
    }
    // The check and coerce callbacks take a ViReal64 value, so they can only be attached to real
    // attributes.
    if (row.check != Check::None || row.coerce != Coerce::None) {
      EXPECT_TRUE(real);
    }
    // No session-wide repeated address attribute exists in the engine; none is needed.
    if (row.type == Type::Addr) {
      EXPECT_EQ(Scope::Session, row.scope);
    }
    // Hidden and write-only attributes have no read callback.
    if ((row.flags & IVI_VAL_NOT_USER_READABLE) != 0) {
      EXPECT_EQ(Read::None, row.read);
    }
  }
}

TEST(CommandMap, EverySettingWithIoHasItsHeader) {
  std::set<std::string> headers;
  size_t mapped = 0;
  for (const AttributeRow& row : kAttributeTable) {
    SCOPED_TRACE(row.name);
    // The rule holds in both directions: a row whose callbacks need a header must have one, and
    // any other row must have none.
    if (UsesCommandMap(row)) {
      ASSERT_NE(nullptr, row.command);
      ++mapped;
      const std::string header = row.command;
      EXPECT_FALSE(header.empty());
      // A row has a single header for both reading and writing, so it is stored bare: no question
      // mark, no space before an argument and no line ending.
      EXPECT_NE('?', header.back());
      EXPECT_EQ(std::string::npos, header.find_first_of(" \r\n"));
      // Two rows with the same header would address the same instrument setting, so the set also
      // serves to catch a header copied from another row.
      EXPECT_TRUE(headers.insert(header).second) << header;
    } else {
      EXPECT_EQ(nullptr, row.command);
    }
    // An enumerated row translates between attribute value and instrument form through its range
    // table, so it cannot do without one.
    if (IsEnumerated(row)) {
      ASSERT_NE(nullptr, row.rangeTable);
    }
    if (row.rangeTable != nullptr) {
      EXPECT_EQ(nullptr, row.rangeTable->customInfo) << "the header is the row's, not the range table's";
    }
  }
  // The 40 are the 33 real settings, the 5 enumerated attributes and the 2 protection enables. A
  // new attribute with instrument I/O changes this count.
  EXPECT_EQ(40u, mapped);
  // Swapping the headers of two rows would keep both the count and the uniqueness intact, so a few
  // rows are held to their exact text.
  EXPECT_STREQ("SOUR:MOD", findAttribute(MRVKT5810_ATTR_SOURCE_TYPE)->command);
  EXPECT_STREQ("BATT:PARA", findAttribute(MRVKT5810_ATTR_BATT_PARAMETER_TYPE)->command);
  EXPECT_STREQ("SOUR:TIME:CUTOFF", findAttribute(MRVKT5810_ATTR_CUTOFF_TIME)->command);
  EXPECT_STREQ("BATT:VOLP", findAttribute(MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT)->command);
  EXPECT_STREQ("AH:PROT", findAttribute(MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT)->command);
}

TEST(RangeTables, AreClosedAndSortedAsTheirTypeNeeds) {
  std::set<const IviRangeTable*> seen;
  for (const AttributeRow& row : kAttributeTable) {
    if (row.rangeTable == nullptr) continue;
    SCOPED_TRACE(row.name);
    const IviRangeTable& table = *row.rangeTable;
    // Inserting the address of each table finds a table used by two rows. It also makes the size
    // of the set the number of tables, which is checked at the end.
    EXPECT_TRUE(seen.insert(&table).second) << "tables are not shared between attributes";
    EXPECT_EQ(1, table.hasMin);
    EXPECT_EQ(1, table.hasMax);
    const std::vector<IviRangeTableEntry> entries = Entries(table);
    // Fatal, because the ranged branch below reads entries[0].
    ASSERT_FALSE(entries.empty());
    if (IsEnumerated(row)) {
      ASSERT_EQ(IVI_VAL_DISCRETE, table.type);
      std::set<std::string> tokens;
      for (size_t i = 0; i < entries.size(); ++i) {
        const IviRangeTableEntry& e = entries[i];
        // The attribute value is the entry's position. In the source type table CCC is 0, CVC is 1
        // and REST, the eighth entry, is 7, so inserting an entry in the middle would renumber
        // those after it.
        EXPECT_EQ(static_cast<double>(i), e.discreteOrMinValue) << "values run 0, 1, 2, ...";
        EXPECT_EQ(0.0, e.maxValue);
        EXPECT_EQ(0.0, e.coercedValue);
        // The two enumerated forms use opposite fields. By token, cmdString holds a distinct
        // non-empty word and cmdValue stays 0; otherwise cmdString is empty and cmdValue repeats
        // the position.
        if (row.write == Write::EnumByToken) {
          EXPECT_EQ(0, e.cmdValue);
          // A repeated token would make the way back from the instrument's answer to a value
          // ambiguous.
          EXPECT_TRUE(tokens.insert(e.cmdString).second);
          EXPECT_NE('\0', e.cmdString[0]);
        } else {
          EXPECT_STREQ("", e.cmdString);
          EXPECT_EQ(static_cast<ViInt32>(i), e.cmdValue);
        }
      }
    } else {
      ASSERT_EQ(IVI_VAL_RANGED, table.type);
      EXPECT_EQ(nullptr, table.customInfo);
      // A ranged table is one minimum and maximum pair plus the closing entry. The minimum must be
      // strictly below the maximum, so a range of a single value is refused.
      ASSERT_EQ(1u, entries.size());
      EXPECT_LT(entries[0].discreteOrMinValue, entries[0].maxValue);
      EXPECT_STREQ("", entries[0].cmdString);
      EXPECT_EQ(0, entries[0].cmdValue);
      EXPECT_EQ(0.0, entries[0].coercedValue);
    }
  }
  // 5 enumerated tables and 9 ranged ones. The next test names the same 14.
  EXPECT_EQ(14u, seen.size());
}

TEST(RangeTables, HoldTheInstrumentsValues) {
  // Collects the instrument words of a table in entry order. As values equal positions, comparing
  // the whole list also fixes the value of each word: PAUSE must be 2.
  const auto tokens = [](const IviRangeTable& t) {
    std::vector<std::string> out;
    for (const IviRangeTableEntry& e : Entries(t)) out.push_back(e.cmdString);
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"CCC", "CVC", "CPC", "CCD", "CVD", "CPD", "CVS", "REST"}),
            tokens(attrSourceTypeRangeTable));
  EXPECT_EQ((std::vector<std::string>{"OFF", "ON", "PAUSE", "CONTINUE"}), tokens(attrOutputStateRangeTable));
  // These three are held to their number of entries only, not to their contents.
  EXPECT_EQ(2u, Entries(attrBattInitialModeRangeTable).size());
  EXPECT_EQ(3u, Entries(attrBattOutputStateRangeTable).size());
  EXPECT_EQ(2u, Entries(attrBattParameterTypeRangeTable).size());
  struct Range {
    const IviRangeTable& table;
    double max;
  };
  // All nine ranges start at 0, so the struct carries just the upper bound.
  const Range ranges[] = {{attrCutoffTimeRangeTable, 65535},
                          {attrBattInitialCapacityRangeTable, 100},
                          {attrBattTotalCapacityRangeTable, 9999.99},
                          {attrBattOverSocWarningRangeTable, 100},
                          {attrBattUnderSocWarningRangeTable, 100},
                          {attrBattChargeEfficiencyRangeTable, 100},
                          {attrBattDischargeEfficiencyRangeTable, 100},
                          {attrBattOverSocProtectionRangeTable, 100},
                          {attrBattUnderSocProtectionRangeTable, 100}};
  for (const Range& r : ranges) {
    EXPECT_EQ(0.0, r.table.rangeValues[0].discreteOrMinValue);
    EXPECT_EQ(r.max, r.table.rangeValues[0].maxValue);
  }
}

TEST(ValueRuleTables, ResolutionsAndLimitsCoverTheirAttributes) {
  std::map<double, size_t> byResolution;
  size_t limited = 0;
  for (const AttributeRow& row : kAttributeTable) {
    SCOPED_TRACE(row.name);
    if (row.coerce == Coerce::Resolution) {
      // The map's operator[] starts a missing count at 0. Using a double as key works because the
      // resolutions are compared as stored, with no arithmetic in between that could make two
      // equal steps differ.
      ++byResolution[row.resolution];
    } else {
      EXPECT_EQ(0.0, row.resolution);
    }
    if (row.check == Check::SpecLimit) {
      ++limited;
      // limits.high is the ID of another attribute, not a number. The limit is read from that
      // attribute at check time, which is why it must exist, be real and be held per channel like
      // the setting it bounds.
      const AttributeRow* high = findAttribute(row.limits.high);
      ASSERT_NE(nullptr, high);
      EXPECT_EQ(Type::Real64, high->type);
      EXPECT_EQ(Scope::Channel, high->scope);
      EXPECT_EQ(kCacheOnly, high->flags);
      // A low ID of 0 means that no attribute holds the lower limit. The row's lowConstant serves
      // for such a setting, as the current slew rate shows at the end of this test.
      if (row.limits.low != 0) {
        EXPECT_EQ(row.limits.high + 1, row.limits.low) << "the low limit follows the high one";
        ASSERT_NE(nullptr, findAttribute(row.limits.low));
        EXPECT_EQ(kCacheOnly, findAttribute(row.limits.low)->flags);
      }
    } else {
      // Rows without the limit check must leave both IDs at 0, so that no limit is filled in that
      // nothing would apply.
      EXPECT_EQ(0u, row.limits.high);
      EXPECT_EQ(0u, row.limits.low);
    }
    // Over-capacity is the one setting with neither a range table nor a limit attribute, so a
    // lower bound of zero is all its check can hold it to.
    if (row.check == Check::NonNegative) {
      EXPECT_EQ(MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, row.id);
    }
    // A real setting bounded by a table has no check callback, and the other way round.
    if (row.type == Type::Real64 && row.rangeTable != nullptr) {
      EXPECT_EQ(Check::None, row.check);
    }
  }
  // The counts add up to 9 + 15 + 8 + 1 = 33, one resolution for each real setting.
  EXPECT_EQ((std::map<double, size_t>{{0.001, 9}, {0.01, 15}, {0.1, 8}, {1.0, 1}}), byResolution);
  // The same 33 settings split by how they are bounded: 23 by limit attributes, 9 by a range table
  // and 1 by the non-negative check. Moving a setting from one kind to another changes this
  // number.
  EXPECT_EQ(23u, limited);
  // A slew rate of 0.001 is thus the smallest accepted, and 0.0005 is refused.
  EXPECT_EQ(0.001, findAttribute(MRVKT5810_ATTR_CURRENT_SLEW_RATE)->limits.lowConstant);
}

// A row names at most one attribute that its change invalidates, with 0 meaning none. The pairs
// are collected in table order, so the comparison covers which rows have one, their targets and
// their sequence.
TEST(Invalidations, AreTheSixOneWayPairsInOrder) {
  std::vector<std::pair<ViAttr, ViAttr>> pairs;
  for (const AttributeRow& row : kAttributeTable)
    if (row.invalidates != 0) pairs.emplace_back(row.id, row.invalidates);
  // Each pair runs from the first attribute to the second only. An added reverse link, such as
  // voltage back to cutoff voltage, would appear as a seventh pair and fail the test.
  const std::vector<std::pair<ViAttr, ViAttr>> expected = {
      {MRVKT5810_ATTR_CUTOFF_VOLTAGE, MRVKT5810_ATTR_VOLTAGE},
      {MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT, MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT},
      {MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT, MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT},
      {MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE, MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE},
      {MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT, MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT},
      {MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT, MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT},
  };
  EXPECT_EQ(expected, pairs);
}

}  // namespace
}  // namespace kt5810::attributes
