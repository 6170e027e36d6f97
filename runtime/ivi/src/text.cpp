/*
 * Formats, copies, compares and trims short texts without allocating memory. Results go into areas
 * the caller owns, and the writing functions share one rule: a null or zero-sized area is left
 * alone, except in handOutText, which reports such cases through its status. formatInto wraps
 * formatIntoV, while handOutText and formatReal finish through copyBounded.
 */
#include "text.h"
#include "status.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace ivi {

void formatIntoV(char* area, size_t size, const char* format, va_list args) {
  if (area == nullptr || size == 0) return;
  const int written = std::vsnprintf(area, size, format, args);
  if (written < 0) area[0] = '\0';
}

void formatInto(char* area, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatIntoV(area, size, format, args);
  va_end(args);
}

void copyBounded(char* area, size_t size, std::string_view text) {
  if (area == nullptr || size == 0) return;
  // One byte is kept for the NUL: with size 8, a text of 10 bytes is cut to 7.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(area, text.data(), n);
  area[n] = '\0';
}

ViStatus handOutText(std::string_view text, ViInt32 bufferSize, ViChar* buffer) {
  const ViInt32 needed = static_cast<ViInt32>(text.size() + 1);
  // Tested before the pointer, so a caller may ask for the size with a null buffer.
  if (bufferSize == 0) return needed;
  if (bufferSize < 0) return IVI_ERROR_INVALID_VALUE;
  if (buffer == nullptr) return IVI_ERROR_NULL_POINTER;
  copyBounded(buffer, static_cast<size_t>(bufferSize), text);
  // A cut text returns a positive size, not an error: "abc" with bufferSize 3 stores "ab" and
  // returns 4.
  return bufferSize >= needed ? kSuccess : needed;
}

void formatReal(char* area, size_t size, double value) {
  if (area == nullptr || size == 0) return;
  // to_chars with a precision rounds exactly as "%.*g" in the C locale, whatever LC_NUMERIC says.
  char text[32];
  std::to_chars_result written{};
  for (int digits = 15; digits <= 17; ++digits) {
    written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    double back = 0.0;
    // NaN never equals itself, so it runs through to 17 digits and keeps that last text.
    if (std::from_chars(text, written.ptr, back).ptr == written.ptr && back == value) break;
  }
  copyBounded(area, size, std::string_view(text, static_cast<size_t>(written.ptr - text)));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace ivi
