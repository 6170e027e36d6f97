// Table-driven configuration functions. Every per-channel configure function of the driver (source modes,
// protections, battery parameters, output states) is one ConfigureRow: its value parameters, an optional
// cross-check between them, and up to three attribute sets in order, each with the parameter position and
// the elaboration recorded when it fails. configure() runs a row inside the export frame; the exported
// functions are one-line wrappers made with KT_CONFIGURE_FUNCTION_1 / _2.
#pragma once

#include <cstddef>

#include "ivi.h"
#include "mrvKT5810.h"

namespace kt5810::core {

// How an attribute set hands its value to the engine.
enum class ValueType { kReal64, kInt32, kBoolean };

// Where a set takes its value from: a constant of the row, or the first or second value parameter
// (parameter positions 3 and 4 of the exported function).
enum class ValueFrom { kConstant, kFirst, kSecond };

struct AttributeSet {
  ViAttr attribute;  // 0 closes the list of a row
  ValueType type;
  ValueFrom from;
  ViReal64 constant;        // the value when from is kConstant
  ViInt32 position;         // parameter position recorded on failure, 0 for none
  const char* elaboration;  // recorded on failure
  bool onlyWhenFirstSet;    // skipped when the first value parameter is zero (protection enables)
};

// Which result of Ivi_CompareWithPrecision(6, lhs, rhs) refuses the call.
enum class Refuse { kNever, kBelow, kAbove };

struct CrossCheck {
  Refuse refuse;
  bool secondFirst;     // compare the second parameter with the first instead of first with second
  const char* message;  // elaboration of the refusal (MRVKT5810_ERROR_INVALID_VALUE, no parameter position)
};

constexpr size_t kMaxSets = 3;

struct ConfigureRow {
  const char* function;       // exported name without the mrvKT5810_ prefix
  const char* parameters[2];  // value parameter names, nullptr when the function has one
  CrossCheck check;
  AttributeSet sets[kMaxSets];
};

// The value parameters of one call, converted without loss (ViInt32 and ViBoolean fit a double exactly).
struct Values {
  ViReal64 first;
  ViReal64 second;
};

// Lock, select the channel, cross-check, set the row's attributes in order, check status, unlock.
ViStatus configure(ViSession vi, ViConstString channelName, const ConfigureRow& row, Values values);

// Row builders, so that a table row reads like its description.
constexpr CrossCheck noCheck() {
  return {Refuse::kNever, false, nullptr};
}
constexpr CrossCheck firstNotBelowSecond(const char* message) {
  return {Refuse::kBelow, false, message};
}
constexpr CrossCheck firstNotAboveSecond(const char* message) {
  return {Refuse::kAbove, false, message};
}
constexpr CrossCheck secondNotAboveFirst(const char* message) {
  return {Refuse::kAbove, true, message};
}

constexpr AttributeSet real(ViAttr attribute, ValueFrom from, ViInt32 position, const char* elaboration) {
  return {attribute, ValueType::kReal64, from, 0.0, position, elaboration, false};
}
constexpr AttributeSet int32(ViAttr attribute, ValueFrom from, ViInt32 position, const char* elaboration) {
  return {attribute, ValueType::kInt32, from, 0.0, position, elaboration, false};
}
// A set of a fixed value that belongs to no parameter (preliminary zeroing, mode switches).
constexpr AttributeSet realConstant(ViAttr attribute, ViReal64 value, const char* elaboration) {
  return {attribute, ValueType::kReal64, ValueFrom::kConstant, value, 0, elaboration, false};
}
constexpr AttributeSet int32Constant(ViAttr attribute, ViInt32 value, const char* elaboration) {
  return {attribute, ValueType::kInt32, ValueFrom::kConstant, static_cast<ViReal64>(value), 0, elaboration,
          false};
}
constexpr AttributeSet boolean(ViAttr attribute, ValueFrom from, ViInt32 position, const char* elaboration) {
  return {attribute, ValueType::kBoolean, from, 0.0, position, elaboration, false};
}
constexpr AttributeSet whenFirstSet(AttributeSet set) {
  set.onlyWhenFirstSet = true;
  return set;
}

// A function of one value parameter that sets one attribute.
constexpr ConfigureRow single(const char* function, const char* parameter, AttributeSet set) {
  return {function, {parameter, nullptr}, noCheck(), {set}};
}

constexpr bool sameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Finds a function's row at compile time; nullptr when the table has none.
template <size_t N>
constexpr const ConfigureRow* findRow(const ConfigureRow (&rows)[N], const char* function) {
  for (size_t i = 0; i < N; ++i) {
    if (sameName(rows[i].function, function)) return &rows[i];
  }
  return nullptr;
}

}  // namespace kt5810::core

// The exported wrappers: each forwards its value parameters to the row of the same name in `table`.
#define KT_CONFIGURE_FUNCTION_1(table, name, Type1, first)                                                 \
  extern "C" ViStatus _VI_FUNC mrvKT5810_##name(ViSession vi, ViConstString channelName, Type1 first) {    \
    static constexpr const ::kt5810::core::ConfigureRow* kRow = ::kt5810::core::findRow(table, #name);     \
    static_assert(kRow != nullptr, #name " has no row in " #table);                                        \
    static_assert(::kt5810::core::sameName(kRow->parameters[0], #first) && kRow->parameters[1] == nullptr, \
                  #name ": the row names other value parameters");                                         \
    return ::kt5810::core::configure(vi, channelName, *kRow, {static_cast<ViReal64>(first), 0.0});         \
  }

#define KT_CONFIGURE_FUNCTION_2(table, name, Type1, first, Type2, second)                                    \
  extern "C" ViStatus _VI_FUNC mrvKT5810_##name(ViSession vi, ViConstString channelName, Type1 first,        \
                                                Type2 second) {                                              \
    static constexpr const ::kt5810::core::ConfigureRow* kRow = ::kt5810::core::findRow(table, #name);       \
    static_assert(kRow != nullptr, #name " has no row in " #table);                                          \
    static_assert(::kt5810::core::sameName(kRow->parameters[0], #first) && kRow->parameters[1] != nullptr && \
                      ::kt5810::core::sameName(kRow->parameters[1], #second),                                \
                  #name ": the row names other value parameters");                                           \
    return ::kt5810::core::configure(vi, channelName, *kRow,                                                 \
                                     {static_cast<ViReal64>(first), static_cast<ViReal64>(second)});         \
  }
