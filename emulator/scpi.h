// SCPI lexical rules: command patterns with short and long forms, header matching, program data
// (numbers, booleans, tokens) and the splitting of a line into units and parameters.
//
// A pattern is written the SCPI way: the upper-case part of a mnemonic is its short form, the whole of it
// the long form ("VOLTage" matches VOLT and VOLTAGE, in any letter case); "[:LEVel]" is an optional node;
// a trailing '?' marks the query form.
#pragma once

#include <string>
#include <string_view>

namespace emulator::scpi {

constexpr int kMaxNodes = 8;       // nodes of a pattern or a header
constexpr size_t kMaxHeader = 96;  // longer headers match nothing

// True when `pattern` is well formed: nodes of letters (upper-case first), '*' only at the start of a
// common command, optional nodes in brackets, '?' only at the end.
bool wellFormed(const char* pattern);
bool isQueryPattern(const char* pattern);

// Matches a header, without its leading colon and its '?', against a pattern of the same kind.
bool matches(const char* pattern, std::string_view header);

// The pattern spelled with every mnemonic in its short (or long) form and every optional node present
// (withOptional) or absent, without the '?'.
std::string spelled(const char* pattern, bool longForm, bool withOptional);

// A header is letters, digits, '_', '*' and ':'; anything else is a syntax error.
bool validHeader(std::string_view header);

// SCPI decimal numeric program data: [+|-]digits[.digits][E[+|-]digits] (".5" too); nothing else.
bool parseNumber(std::string_view text, double& value);
// ON/OFF (any case) or a number, non-zero being ON.
bool parseBoolean(std::string_view text, bool& value);
bool equalsNoCase(std::string_view a, std::string_view b);

std::string_view trim(std::string_view s);

// Numbers are read and written with '.' as the decimal point whatever the host program's locale: the
// emulator also runs inside test programs that set one.
//
// Replies: reals as plain decimals without trailing zeros ("12.5", "1700", "0.005").
std::string formatReal(double v);
// A real with a fixed number of decimals, as "%.*f" writes it in the C locale ("3.700", "0.0000").
std::string formatFixed(double v, int decimals);

}  // namespace emulator::scpi
