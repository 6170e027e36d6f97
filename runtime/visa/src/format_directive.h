// One conversion of a VISA format string, as viPrintf and viScanf share it:
//   %[flags][width][.precision][,array][length]code
// flags: - + space # 0, @1 @2 @3 @H @Q @B (488.2 number forms), !ol / !ob (byte order of binary data);
// width, precision and array count may be * (printf: taken from the next argument) and width and array
// count may be # (scanf: the next argument points to the capacity, which gets the count stored).
#pragma once

#include <cstddef>

#include "visa.h"

namespace visa::fmt {

constexpr int kFromArgument = -2;

struct Directive {
  char flags[8] = {};
  int width = -1;
  int precision = -1;
  int array = -1;
  char length = 0;  // 'h', 'l', 'q' (ll), 'L', 'z' (32-bit real), 'Z' (64-bit real)
  char modifier = 0;
  bool littleEndian = false;
  bool suppress = false;    // scanf: *
  bool widthByRef = false;  // scanf: #
  bool arrayByRef = false;  // scanf: ,#
  char code = 0;
  const char* set = nullptr;  // scanf %[...]: the characters between the brackets
  size_t setLength = 0;
  bool setNegated = false;
};

// Parses the conversion at *p (which points at '%') and moves *p past it.
ViStatus parseSpec(const char** p, Directive* directive, bool scanning);

// The byte a literal at p stands for (backslash escapes \n \r \t \\ \" and \ooo octal); returns the
// position after it.
const char* literalByte(const char* p, char* c);

inline bool isSignedCode(char c) {
  return c == 'd' || c == 'i';
}
inline bool isUnsignedCode(char c) {
  return c == 'u' || c == 'o' || c == 'x' || c == 'X';
}
inline bool isRealCode(char c) {
  return c == 'f' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
}

// Bytes per element of %b, %B and %y.
inline size_t elementSize(char length) {
  switch (length) {
    case 'h':
      return 2;
    case 'l':
    case 'z':
      return 4;
    case 'q':
    case 'Z':
      return 8;
    default:
      return 1;
  }
}

inline bool hostIsBigEndian() {
  const unsigned one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 0;
}

}  // namespace visa::fmt
