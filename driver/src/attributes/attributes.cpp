// Registration of the attribute table and the lookups by ID that the callbacks share.
#include "attributes/attributes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "attributes/attribute_table.h"
#include "attributes/callbacks.h"
#include "core/frame.h"
#include "attributes/identity_callbacks.h"

namespace kt5810::attributes {
namespace {

constexpr ViConstString kChannel = "Channel";

// Rows sorted by ID, built at compile time, for binary search.
struct IdIndex {
  // The key that both the sort and the binary search compare.
  ViAttr id;
  // Position in kAttributeTable, not in the sorted index, so a hit leads straight back to the full
  // row.
  uint16_t row;
};

// Insertion sort written out by hand, because std::sort can run at compile time only from C++20
// on. Its quadratic cost falls on the build and not on the driver's start-up. Equal IDs end up
// side by side, which idsAreUnique relies on.
constexpr std::array<IdIndex, kAttributeCount> buildIndex() {
  std::array<IdIndex, kAttributeCount> index{};
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const IdIndex entry{kAttributeTable[i].id, static_cast<uint16_t>(i)};
    size_t j = i;
    // Moves larger entries one place up until the new one fits. With 10, 30 already placed and 20
    // arriving, 30 moves to place 2 and 20 lands in place 1.
    for (; j > 0 && index[j - 1].id > entry.id; --j) index[j] = index[j - 1];
    index[j] = entry;
  }
  return index;
}
constexpr auto kIndex = buildIndex();

// Comparing neighbours is enough because kIndex is sorted, so this must not be pointed at the
// unsorted table.
constexpr bool idsAreUnique() {
  for (size_t i = 1; i < kIndex.size(); ++i)
    if (kIndex[i - 1].id == kIndex[i].id) return false;
  return true;
}
// Without this stop, the later of two rows with one ID would overwrite the earlier in kDirect, and
// its command and callbacks would silently win.
static_assert(idsAreUnique(), "two rows of the attribute table share an ID");

// Rows by the ID's offset from the specific public and the specific private base, built at compile time,
// so that the lookup behind every check and coerce callback is one load. Other IDs take the index.
constexpr ViAttr kPublicBase = IVI_SPECIFIC_PUBLIC_ATTR_BASE;
constexpr ViAttr kPrivateBase = IVI_SPECIFIC_PRIVATE_ATTR_BASE;
// Width of the public range, used as the limit for offsets from either base. An offset from the
// public base that reaches it belongs to the private range.
constexpr ViAttr kDirectLimit = kPrivateBase - kPublicBase;
// Marks a slot whose ID has no row. Row numbers have to stay below it, or a real row would read as
// absent.
constexpr uint16_t kNoRow = 0xFFFF;

// One past the largest offset of the table's IDs from base (offsets below kDirectLimit only).
constexpr size_t spanFrom(ViAttr base) {
  size_t span = 0;
  for (const AttributeRow& row : kAttributeTable) {
    // ViAttr is unsigned, so an ID below the base wraps to a huge offset and fails the limit test.
    // With base 1000 and limit 500, IDs 1003 and 1010 give a span of 11, while 990 wraps to
    // 4294967286 and is passed over.
    const ViAttr offset = row.id - base;
    if (offset < kDirectLimit && offset + 1 > span) span = offset + 1;
  }
  return span;
}
constexpr size_t kPublicSpan = spanFrom(kPublicBase);
constexpr size_t kPrivateSpan = spanFrom(kPrivateBase);
// The array grows with the largest offset and not with the number of rows, so a single new
// attribute with a far-off ID can trip this.
static_assert(kPublicSpan + kPrivateSpan <= 8192, "the direct lookup would outgrow a few kilobytes");

// Public slots come first and private ones follow: with a public span of 40, private offset 3 is
// slot 43. One unsigned comparison tests both ends of a range. buildDirect and findAttribute both
// go through this mapping, so filling and lookup cannot disagree.
constexpr int directSlot(ViAttr id) {
  if (id - kPublicBase < kPublicSpan) return static_cast<int>(id - kPublicBase);
  if (id - kPrivateBase < kPrivateSpan) return static_cast<int>(kPublicSpan + (id - kPrivateBase));
  return -1;
}

constexpr std::array<uint16_t, kPublicSpan + kPrivateSpan> buildDirect() {
  std::array<uint16_t, kPublicSpan + kPrivateSpan> direct{};
  // Row 0 is a real row, so the zeros of the initialiser cannot stand for an empty slot.
  for (uint16_t& row : direct) row = kNoRow;
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const int slot = directSlot(kAttributeTable[i].id);
    // An ID without a slot is left out here and is found through kIndex instead.
    if (slot >= 0) direct[static_cast<size_t>(slot)] = static_cast<uint16_t>(i);
  }
  return direct;
}
constexpr auto kDirect = buildDirect();

// Callback kinds of the table to the engine's callback pointers; a kind that does not fit the type
// gives none.
ReadAttrViInt32_CallbackPtr int32Reader(Read kind) {
  switch (kind) {
    case Read::EnumByToken:
      return enumByTokenReadCallback;
    case Read::EnumByCode:
      return enumByCodeReadCallback;
    // A kind meant for another type, such as Read::Real64 on an Int32 row, also ends here and
    // raises no error, so the type and the kinds of a row have to be changed together.
    default:
      return nullptr;
  }
}

WriteAttrViInt32_CallbackPtr int32Writer(Write kind) {
  switch (kind) {
    case Write::EnumByToken:
      return enumByTokenWriteCallback;
    case Write::EnumByCode:
      return enumByCodeWriteCallback;
    default:
      return nullptr;
  }
}

ReadAttrViReal64_CallbackPtr real64Reader(Read kind) {
  return kind == Read::Real64 ? real64ReadCallback : nullptr;
}

// The two kinds differ in the digits sent: 12.4 goes out as "12.400" with Real64 and as "12" with
// Real64Whole.
WriteAttrViReal64_CallbackPtr real64Writer(Write kind) {
  switch (kind) {
    case Write::Real64:
      return real64WriteCallback;
    case Write::Real64Whole:
      return real64WholeWriteCallback;
    default:
      return nullptr;
  }
}

WriteAttrViBoolean_CallbackPtr booleanWriter(Write kind) {
  return kind == Write::Boolean ? booleanWriteCallback : nullptr;
}

ReadAttrViString_CallbackPtr stringReader(Read kind) {
  return kind == Read::IdQueryResponse ? idQueryResponseReadCallback : nullptr;
}

CheckAttrViReal64_CallbackPtr real64Checker(Check kind) {
  switch (kind) {
    case Check::SpecLimit:
      return specLimitCheckCallback;
    case Check::NonNegative:
      return nonNegativeCheckCallback;
    default:
      return nullptr;
  }
}

ViInt32 int32Default(const Default& d, ViInt32 firmwareVersion, ViInt32 outputMode) {
  // Two defaults are known only once start-up has talked to the session, so the row names their
  // source and the number in the row is then ignored.
  switch (d.from) {
    case DefaultFrom::FirmwareVersion:
      return firmwareVersion;
    case DefaultFrom::OutputMode:
      return outputMode;
    default:
      return static_cast<ViInt32>(d.value);
  }
}

// Adds one attribute, then its check and coerce callbacks (check first).
ViStatus registerRow(ViSession vi, const AttributeRow& row, ViInt32 firmwareVersion, ViInt32 outputMode) {
  const bool repeated = row.scope == Scope::Channel;
  switch (row.type) {
    case Type::Int32: {
      const ViInt32 d = int32Default(row.initial, firmwareVersion, outputMode);
      return repeated ? Ivi_AddRepeatedAttributeViInt32(vi, kChannel, row.id, row.name, d, row.flags,
                                                        int32Reader(row.read), int32Writer(row.write),
                                                        row.rangeTable)
                      : Ivi_AddAttributeViInt32(vi, row.id, row.name, d, row.flags, int32Reader(row.read),
                                                int32Writer(row.write), row.rangeTable);
    }
    case Type::Real64: {
      ViStatus status = repeated ? Ivi_AddRepeatedAttributeViReal64(
                                       vi, kChannel, row.id, row.name, row.initial.value, row.flags,
                                       real64Reader(row.read), real64Writer(row.write), row.rangeTable, 0)
                                 : Ivi_AddAttributeViReal64(vi, row.id, row.name, row.initial.value,
                                                            row.flags, real64Reader(row.read),
                                                            real64Writer(row.write), row.rangeTable, 0);
      // The attribute has to exist before a callback can be attached to it. Testing for negative
      // values lets engine warnings through, while an error skips the remaining steps and is
      // returned. The check and coerce columns are read for Real64 rows only.
      if (status >= 0 && row.check != Check::None)
        status = Ivi_SetAttrCheckCallbackViReal64(vi, row.id, real64Checker(row.check));
      if (status >= 0 && row.coerce == Coerce::Resolution)
        status = Ivi_SetAttrCoerceCallbackViReal64(vi, row.id, resolutionCoerceCallback);
      return status;
    }
    case Type::Boolean: {
      // Table defaults are numeric for this type too; anything but 0 becomes VI_TRUE.
      const ViBoolean d = row.initial.value != 0.0 ? VI_TRUE : VI_FALSE;
      return repeated ? Ivi_AddRepeatedAttributeViBoolean(vi, kChannel, row.id, row.name, d, row.flags,
                                                          nullptr, booleanWriter(row.write))
                      : Ivi_AddAttributeViBoolean(vi, row.id, row.name, d, row.flags, nullptr,
                                                  booleanWriter(row.write));
    }
    // String attributes get no write callback, whatever the row's write kind says.
    case Type::String:
      return repeated ? Ivi_AddRepeatedAttributeViString(vi, kChannel, row.id, row.name, row.initial.text,
                                                         row.flags, stringReader(row.read), nullptr)
                      : Ivi_AddAttributeViString(vi, row.id, row.name, row.initial.text, row.flags,
                                                 stringReader(row.read), nullptr);
    case Type::Addr:
      // Scope and default are not consulted: an address attribute is added once for the session
      // and starts as null.
      return Ivi_AddAttributeViAddr(vi, row.id, row.name, nullptr, row.flags, nullptr, nullptr);
  }
  // Reached only by a type value that none of the cases handles.
  return IVI_ERROR_INVALID_PARAMETER;
}

}  // namespace

// Returns a pointer into the static table, which the caller must not free, or null for an ID the
// table lacks.
const AttributeRow* findAttribute(ViAttr id) {
  const int slot = directSlot(id);
  if (slot >= 0) {
    const uint16_t row = kDirect[static_cast<size_t>(slot)];
    // An empty slot is a final answer: each table ID that has a slot was stored in it, so
    // searching kIndex as well could find nothing.
    return row != kNoRow ? &kAttributeTable[row] : nullptr;
  }
  const auto it = std::lower_bound(kIndex.begin(), kIndex.end(), id,
                                   [](const IdIndex& e, ViAttr key) { return e.id < key; });
  // lower_bound yields the first ID not below the key, which may be a different one: among 10, 20,
  // 30 a search for 25 stops at 30 and gives null. A search for 40 yields end(), which must be
  // ruled out before it is dereferenced.
  return it != kIndex.end() && it->id == id ? &kAttributeTable[it->row] : nullptr;
}

ViStatus initAttributes(ViSession vi, ViInt32 firmwareVersion, ViInt32 outputMode) {
  ViStatus status = VI_SUCCESS;
  for (const AttributeRow& row : kAttributeTable) {
    if (row.phase != Phase::Table) continue;
    status = registerRow(vi, row, firmwareVersion, outputMode);
    if (status < 0) return status;
  }
  // Late rows are not registered yet at this point, so a row that invalidates another belongs in
  // the Table phase.
  for (const AttributeRow& row : kAttributeTable) {
    if (row.invalidates == 0) continue;
    status = Ivi_AddAttributeInvalidation(vi, row.id, row.invalidates, VI_TRUE);
    if (status < 0) return status;
  }
  for (const AttributeRow& row : kAttributeTable) {
    if (row.phase != Phase::Late) continue;
    status = registerRow(vi, row, firmwareVersion, outputMode);
    if (status < 0) return status;
  }
  // Positive engine statuses met on the way are dropped.
  return VI_SUCCESS;
}

// An unknown ID and a row without a header fail alike, and *command is then left untouched. On
// success it points to the table's own text.
ViStatus getAttributeCommand(ViSession vi, ViAttr id, const char** command) {
  const AttributeRow* row = findAttribute(id);
  if (row != nullptr && row->command != nullptr) {
    *command = row->command;
    return VI_SUCCESS;
  }
  return recordMissingEntry(vi, id, "command");
}

ViStatus recordMissingEntry(ViSession vi, ViAttr id, const char* what) {
  ViChar name[512] = {};
  // The engine is asked for the name because the ID may be one that the table does not contain.
  const ViStatus status = Ivi_GetAttributeName(vi, id, sizeof name, name);
  if (status < 0) return status;
  char text[512];
  // A long name is cut at the end of the area.
  if (std::snprintf(text, sizeof text, "Internal Error: Cannot find %s for attribute '%s'.", what, name) < 0)
    text[0] = '\0';
  return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0, text);
}

// Expects a value already found not finite; 5.0 would be reported as "inf". An ID without a row
// leaves the name blank, and the error is still recorded.
ViStatus recordNotFinite(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value) {
  const AttributeRow* row = findAttribute(id);
  // NaN has to be tested first, since it compares false with 0 and would otherwise be shown as
  // "inf".
  const char* shown = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  const bool channel = channelName != nullptr && channelName[0] != '\0';
  char text[core::kCommandSize];
  core::formatBounded(text, sizeof text, "Value %s is not valid for attribute %s%s%s.", shown,
                      row != nullptr ? row->name : "", channel ? " on " : "", channel ? channelName : "");
  return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0, text);
}

}  // namespace kt5810::attributes
