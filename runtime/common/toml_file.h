// Reads a small hand-written TOML file (a configuration store, a profile, an emulator's configuration)
// within bounds, so that no file can take the parser where it cannot come back from: a regular file only
// (regular_file.h), at most a given number of bytes, no NUL byte, and tables, arrays and dotted keys nested
// no deeper than a given number of levels. toml++ descends recursively once per level, so a dotted key of
// millions of segments would exhaust the stack before it could refuse it; the depth is therefore measured
// here first, without the parser and without recursion.
//
// Every refusal carries the line it concerns (0 for the file as a whole) and why, and reads
// "FILE: line N: why" (or "FILE: why").
#pragma once

#include "toml_header_only.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regular_file.h"

namespace kt::runtime {

struct TomlLimits {
  size_t largestBytes = 1u << 20;  // a hand-written file: a megabyte is far beyond any of them
  int deepest = 32;                // levels of tables, arrays and dotted keys
};

enum class TomlFault { None, CannotOpen, NotRegular, CannotRead, TooLarge, NulByte, TooDeep, Syntax };

struct TomlError {
  TomlFault fault = TomlFault::None;
  uint32_t line = 0;  // 0: the file as a whole
  std::string why;

  // "FILE: line N: why", "FILE: why" for the file as a whole; without a file, "line N: why".
  std::string text(const std::string& file) const {
    std::string out = file;
    if (line > 0) out += (out.empty() ? "line " : ": line ") + std::to_string(line);
    return out + (out.empty() ? "" : ": ") + why;
  }
};

namespace toml_detail {

// The one place each refusal's text is made. detail: the kind of file found, or the parser's description.
inline TomlError refusal(TomlFault fault, uint32_t line, const TomlLimits& limits, std::string_view detail) {
  std::string why;
  switch (fault) {
    case TomlFault::None:
      break;
    case TomlFault::CannotOpen:
    case TomlFault::CannotRead:
      why = "cannot read the file";
      break;
    case TomlFault::NotRegular:
      why = "expected a regular file, found " + std::string(detail);
      break;
    case TomlFault::TooLarge:
      why = "expected at most " + std::to_string(limits.largestBytes) + " bytes";
      break;
    case TomlFault::NulByte:
      why = "expected text, found a NUL byte";
      break;
    case TomlFault::TooDeep:
      why = "expected tables, arrays and dotted keys nested at most " + std::to_string(limits.deepest) +
            " deep";
      break;
    case TomlFault::Syntax:
      why = std::string(detail);
      break;
  }
  return {fault, line, why};
}

// Where a string of the text that starts at its opening quote ends (one past its closing quote, or the end
// of the line for an unterminated one-line string). Multi-line strings ("""...""" and '''...''') may end in
// up to two quotes of their own, so a closing run takes up to five quotes.
inline size_t skipString(std::string_view text, size_t at, uint32_t* line) {
  const char quote = text[at];
  const bool escapes = quote == '"';
  if (text.substr(at, 3) == (escapes ? std::string_view("\"\"\"") : std::string_view("'''"))) {
    for (size_t i = at + 3; i < text.size(); ++i) {
      if (text[i] == '\n') ++*line;
      if (escapes && text[i] == '\\') {
        if (i + 1 < text.size() && text[i + 1] == '\n') ++*line;
        ++i;
      } else if (text[i] == quote) {
        size_t run = 0;
        while (i + run < text.size() && text[i + run] == quote && run < 5) ++run;
        if (run >= 3) return i + run;
        i += run - 1;
      }
    }
    return text.size();
  }
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\n') return i;
    if (escapes && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace toml_detail

// The line at which the text nests deeper than deepest levels, or 0. The depth of a value is that of its
// table (the segments of the last table header, one more for an array of tables) plus the segments of its
// dotted key, plus one for every array and inline table around it, plus the segments of the keys inside
// those inline tables. Quoted keys and strings are skipped whole, comments to the end of the line, and
// dots count only in keys (not in numbers or dates).
inline uint32_t tomlTooDeep(std::string_view text, int deepest) {
  struct Level {
    int depth;  // the depth of the array or inline table itself
    bool inlineTable;
  };
  std::vector<Level> levels;
  levels.reserve(static_cast<size_t>(std::max(deepest, 0)) + 1);
  int tableDepth = 0;  // the segments of the last table header
  int base = 0;        // the depth of the table whose key is being read
  int segments = 1;    // the segments of the key read so far
  bool inKey = true;   // reading a key (else a value)
  bool statementStart = true;
  uint32_t line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = toml_detail::skipString(text, i, &line) - 1;
      statementStart = false;
      continue;
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      ++line;
      if (levels.empty()) {  // a statement ends at the end of its line unless an array or table is open
        inKey = true;
        statementStart = true;
        base = tableDepth;
        segments = 1;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (inKey && levels.empty() && statementStart && c == '[') {
      // A table header, [a.b] or [[a.b]]: it sets the depth of the keys that follow it, one more for an
      // array of tables, whose elements lie one level below it.
      const bool arrayOfTables = i + 1 < text.size() && text[i + 1] == '[';
      int headerSegments = arrayOfTables ? 2 : 1;
      for (i += arrayOfTables ? 2 : 1; i < text.size() && text[i] != '\n' && text[i] != ']'; ++i) {
        if (text[i] == '"' || text[i] == '\'') {
          i = toml_detail::skipString(text, i, &line) - 1;
        } else if (text[i] == '.' && ++headerSegments > deepest) {
          return line;
        }
      }
      tableDepth = headerSegments;
      base = tableDepth;
      statementStart = false;
      if (i < text.size() && text[i] == '\n') --i;  // the line end is counted by the loop
      continue;
    }
    statementStart = false;
    if (inKey) {
      if (c == '.') {
        if (base + ++segments > deepest) return line;
      } else if (c == '=') {
        inKey = false;
        base += segments;  // the depth of the value
        segments = 1;
      } else if (c == '}' && !levels.empty() && levels.back().inlineTable) {  // an empty inline table
        base = levels.back().depth;
        levels.pop_back();
        inKey = false;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (static_cast<int>(levels.size()) >= deepest || base + 1 > deepest) return line;
      levels.push_back({base, c == '{'});
      if (c == '[') base += 1;  // an element lies one level below its array; a key adds its own segments
      inKey = c == '{';
      segments = 1;
    } else if ((c == ']' || c == '}') && !levels.empty()) {
      base = levels.back().depth;
      levels.pop_back();
    } else if (c == ',' && !levels.empty()) {
      const Level& around = levels.back();
      base = around.inlineTable ? around.depth : around.depth + 1;
      inKey = around.inlineTable;
      segments = 1;
    }
  }
  return 0;
}

// Reads the file whole into text: a regular file of at most limits.largestBytes, opened without blocking.
inline bool readTomlFileText(const std::string& path, const TomlLimits& limits, std::string& text,
                             TomlError& error) {
  const char* kind = "";
  const FileFault fault = readRegularFile(path, limits.largestBytes, text, &kind);
  const TomlFault faults[] = {TomlFault::None, TomlFault::CannotOpen, TomlFault::NotRegular,
                              TomlFault::CannotRead, TomlFault::TooLarge};
  error = toml_detail::refusal(faults[static_cast<int>(fault)], 0, limits, kind);
  return fault == FileFault::None;
}

// Parses text (the whole of a file named name, NUL bytes included) into table once it is within limits.
// The parser's own refusals keep its description and line.
inline bool parseTomlText(const std::string& name, const std::string& text, const TomlLimits& limits,
                          toml::table& table, TomlError& error) {
  using toml_detail::refusal;
  error = {};
  if (text.size() > limits.largestBytes) {
    error = refusal(TomlFault::TooLarge, 0, limits, "");
    return false;
  }
  // TOML allows a NUL byte nowhere, and a C string's end would cut the text short there.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    const auto lines = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    error = refusal(TomlFault::NulByte, static_cast<uint32_t>(1 + lines), limits, "");
    return false;
  }
  if (const uint32_t line = tomlTooDeep(text, limits.deepest); line != 0) {
    error = refusal(TomlFault::TooDeep, line, limits, "");
    return false;
  }
  toml::parse_result parsed = toml::parse(text, name);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    error = refusal(TomlFault::Syntax, e.source().begin.line, limits, e.description());
    return false;
  }
  table = std::move(parsed.table());
  return true;
}

// readTomlFileText, then parseTomlText.
inline bool parseTomlFile(const std::string& path, const TomlLimits& limits, toml::table& table,
                          TomlError& error) {
  std::string text;
  return readTomlFileText(path, limits, text, error) && parseTomlText(path, text, limits, table, error);
}

}  // namespace kt::runtime
