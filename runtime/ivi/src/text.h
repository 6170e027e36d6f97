// Bounded text helpers shared by the engine: formatting into fixed areas and the IVI buffer rule.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "ivi.h"
#include "status.h"

namespace ivi {

// vsnprintf into a fixed area; the text is cut to fit and always terminated.
void formatInto(char* area, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void formatIntoV(char* area, size_t size, const char* format, va_list args);

// Copies text into area (size bytes), cut to fit and terminated.
void copyBounded(char* area, size_t size, std::string_view text);

// The IVI buffer rule for a text result: bufferSize 0 gives the size needed (NUL included); a buffer that
// holds the text gets it and kSuccess; a shorter one gets the cut text and the size needed. A negative
// size or a null buffer with a positive size is refused.
ViStatus handOutText(std::string_view text, ViInt32 bufferSize, ViChar* buffer);

// Shortest "%.*g" form (15 to 17 digits) of a real that reads back to the same value, as the C locale
// writes it whatever LC_NUMERIC says.
void formatReal(char* area, size_t size, double value);

// text == name for a text without NUL characters (names, identifiers), inline and without measuring name
// first: the loop stops at the end of either.
inline bool equalsText(std::string_view text, const char* name) {
  const size_t length = text.size();
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != name[i]) return false;
  }
  return name[length] == '\0';
}

// Compares two texts without regard to ASCII letter case.
bool equalsNoCase(std::string_view a, std::string_view b);

// Removes blanks (spaces, tabs, line ends) at both ends.
std::string_view trimBlanks(std::string_view text);

}  // namespace ivi
