/*
 * Matches command headers against patterns and converts numbers and booleans between text and
 * values. The functions that take a pattern apart share one splitter, which fills a fixed array of
 * nodes and drops the '?', so telling a query from a command is left to isQueryPattern. Number
 * conversion goes through from_chars and to_chars, which ignore the locale.
 */
#include "scpi.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace emulator::scpi {
namespace {

// The mnemonic is a view into the pattern's text and is valid only as long as that text.
struct Node {
  std::string_view mnemonic;
  bool optional;
};

// Splits a pattern into nodes; returns the count, or -1 when it is malformed.
int splitPattern(const char* pattern, Node* nodes) {
  std::string_view p(pattern);
  if (!p.empty() && p.back() == '?') p.remove_suffix(1);
  int n = 0;
  size_t i = 0;
  while (i < p.size()) {
    bool optional = false;
    if (p[i] == '[') {
      optional = true;
      ++i;
    }
    // The colon may be left out only before the first node. "VOLTage[:LEVel]?" gives VOLTage as
    // required and LEVel as optional.
    if (i < p.size() && p[i] == ':') {
      ++i;
    } else if (n > 0) {
      return -1;
    }
    size_t start = i;
    while (i < p.size() && p[i] != ':' && p[i] != '[' && p[i] != ']') ++i;
    // Refuses an empty node, so callers may read the first character of a mnemonic, and stops
    // before the array overflows.
    if (i == start || n == kMaxNodes) return -1;
    if (optional) {
      if (i >= p.size() || p[i] != ']') return -1;
      nodes[n++] = {p.substr(start, i - start), true};
      ++i;
    } else {
      nodes[n++] = {p.substr(start, i - start), false};
    }
  }
  return n;
}

// Ends at the first lower-case letter: "VOLTage" gives VOLT, and "*RST" is its own short form.
std::string_view shortOf(std::string_view m) {
  size_t k = 0;
  while (k < m.size() && !std::islower(static_cast<unsigned char>(m[k]))) ++k;
  return m.substr(0, k);
}

// Only the two exact spellings count; VOLTA matches neither VOLT nor VOLTAGE.
bool nodeMatches(std::string_view mnemonic, std::string_view part) {
  return equalsNoCase(part, shortOf(mnemonic)) || equalsNoCase(part, mnemonic);
}

// Backtracks over optional nodes, trying each as absent first. For "VOLTage[:LEVel]" and VOLT:LEV,
// skipping LEVel leaves a part over and fails, then consuming it succeeds. Success needs the nodes
// and the parts to run out together.
bool matchFrom(const Node* nodes, int nn, int ni, const std::string_view* parts, int np, int pi) {
  if (ni == nn) return pi == np;
  if (nodes[ni].optional && matchFrom(nodes, nn, ni + 1, parts, np, pi)) return true;
  return pi < np && nodeMatches(nodes[ni].mnemonic, parts[pi]) &&
         matchFrom(nodes, nn, ni + 1, parts, np, pi + 1);
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because toupper is undefined for a negative char.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool isQueryPattern(const char* pattern) {
  std::string_view p(pattern);
  return !p.empty() && p.back() == '?';
}

bool wellFormed(const char* pattern) {
  std::string_view p(pattern);
  // Without a '?', find returns npos, the largest size_t, and passes; a '?' passes only in last
  // place.
  if (p.empty() || p.find('?') < p.size() - 1) return false;
  Node nodes[kMaxNodes];
  int n = splitPattern(pattern, nodes);
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i) {
    std::string_view m = nodes[i].mnemonic;
    size_t k = 0;
    if (m[0] == '*') {
      // A common command such as "*RST" is a single node and cannot be part of a longer path.
      if (i != 0 || n != 1) return false;
      k = 1;
    }
    // Requires a leading capital, so the short form is never empty.
    if (k >= m.size() || !std::isupper(static_cast<unsigned char>(m[k]))) return false;
    bool lower = false;
    for (; k < m.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(m[k]);
      if (std::islower(c)) {
        lower = true;
      } else if (!std::isupper(c) || lower) {
        return false;  // letters only, short form first
      }
    }
  }
  return true;
}

// The pattern's '?' plays no part here, so the caller has to pair queries with query patterns
// itself.
bool matches(const char* pattern, std::string_view header) {
  if (header.empty() || header.size() > kMaxHeader) return false;
  Node nodes[kMaxNodes];
  int nn = splitPattern(pattern, nodes);
  if (nn <= 0) return false;
  std::string_view parts[kMaxNodes];
  int np = 0;
  size_t start = 0;
  // Runs one past the end to close the last part. An empty part, as in VOLT::LEV or after a
  // trailing colon, matches nothing.
  for (size_t i = 0; i <= header.size(); ++i) {
    if (i == header.size() || header[i] == ':') {
      if (i == start || np == kMaxNodes) return false;
      parts[np++] = header.substr(start, i - start);
      start = i + 1;
    }
  }
  return matchFrom(nodes, nn, 0, parts, np, 0);
}

// "VOLTage[:LEVel]" gives VOLT in short form without optional nodes and VOLTAGE:LEVEL in long form
// with them. A malformed pattern gives an empty string.
std::string spelled(const char* pattern, bool longForm, bool withOptional) {
  Node nodes[kMaxNodes];
  int n = splitPattern(pattern, nodes);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (nodes[i].optional && !withOptional) continue;
    if (!out.empty()) out += ':';
    std::string_view m = longForm ? nodes[i].mnemonic : shortOf(nodes[i].mnemonic);
    for (char c : m) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool validHeader(std::string_view header) {
  if (header.empty() || header.back() == ':') return false;
  for (size_t i = 0; i < header.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(header[i]);
    if (c == '*' && i == 0) continue;
    // A colon may not come first or follow another, so the leading colon of a header must be
    // removed beforehand.
    if (c == ':' && i > 0 && header[i - 1] != ':') continue;
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// Checks the grammar by hand first, because from_chars alone would also take "inf" and "nan" and
// stop quietly at trailing text. The value is written only on success.
bool parseNumber(std::string_view t, double& value) {
  size_t i = 0;
  bool negativeExponent = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  // A sign or a point alone is no number. This also turns away empty text before its first
  // character is read below.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    negativeExponent = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != t.size() || t.size() > 64) return false;
  // from_chars reads the same digits whatever the program's locale; it takes no leading '+'.
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (*first == '+') ++first;
  double v = 0;
  auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
  // So 1e-400 reads as 0 while 1e400 is refused.
  if (ec == std::errc::result_out_of_range) {
    // Within 64 characters only a negative exponent can take a number out of range, and then towards
    // zero: the value is zero, as for any decimal text too small to hold.
    if (!negativeExponent) return false;
    v = 0.0;
  } else if (ec != std::errc() || end != last || !std::isfinite(v)) {
    return false;
  }
  value = v;
  return true;
}

bool parseBoolean(std::string_view text, bool& value) {
  if (equalsNoCase(text, "ON")) {
    value = true;
    return true;
  }
  if (equalsNoCase(text, "OFF")) {
    value = false;
    return true;
  }
  double v = 0;
  if (!parseNumber(text, v)) return false;
  // Rounds to the nearest integer before the test: 0.4 is OFF, 0.5 and -1 are ON.
  value = std::lround(v) != 0;
  return true;
}

std::string formatFixed(double v, int decimals) {
  // Anything that would round to zero becomes plain zero: -0.0004 with three decimals prints as
  // 0.000.
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;  // no "-0.000"
  char buf[64];
  // Up to 63 characters as "%.*f" writes them; what does not fit is written as formatReal writes it.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return formatReal(v);
  return std::string(buf, end);
}

std::string formatReal(double v) {
  // The limit is half of the sixth decimal, the last one written below.
  if (std::fabs(v) < 5e-7) v = 0.0;  // no "-0"
  char buf[64];
  // Six decimals without the trailing zeros; beyond 63 characters, six significant digits ("%.6g").
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, 6);
  if (ec != std::errc()) {
    end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6).ptr;
    return std::string(buf, end);
  }
  std::string s(buf, end);
  while (s.back() == '0') s.pop_back();
  // Fixed notation with six decimals has a point, which stops the loop above before it eats zeros
  // of the integer part: 1700.000000 becomes "1700." and then "1700".
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace emulator::scpi
