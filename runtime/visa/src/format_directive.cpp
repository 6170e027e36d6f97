/*
 * Turns the text of a VISA format string into conversions and bytes and does no I/O. parseSpec
 * reads one conversion from left to right into a Directive, which must arrive freshly
 * default-constructed because fields the text does not mention are left alone, and it moves the
 * caller's pointer only on success. literalByte decodes the bytes between conversions.
 */
#include "format_directive.h"

#include <cctype>
#include <cstring>

namespace visa::fmt {
namespace {

// Digits, or the argument marker (* in printf, # in scanf).
bool number(const char** p, int* value, bool scanning, bool* byRef) {
  const char* q = *p;
  if (!scanning && *q == '*') {
    *value = kFromArgument;
    *p = q + 1;
    return true;
  }
  // The value is left untouched here; the flag alone records that an argument supplies the
  // capacity.
  if (scanning && *q == '#') {
    *byRef = true;
    *p = q + 1;
    return true;
  }
  if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*q))) {
    v = v * 10 + (*q++ - '0');
    // Checked after each digit, so v cannot overflow: 1000000 passes, 1000001 is refused.
    if (v > 1000000) return false;
  }
  *value = static_cast<int>(v);
  *p = q;
  return true;
}

}  // namespace

const char* literalByte(const char* p, char* c) {
  if (*p != '\\' || !p[1]) {
    *c = *p;
    return p + 1;
  }
  switch (p[1]) {
    case 'n':
      *c = '\n';
      return p + 2;
    case 'r':
      *c = '\r';
      return p + 2;
    case 't':
      *c = '\t';
      return p + 2;
    case '\\':
    case '"':
      *c = p[1];
      return p + 2;
    default:
      break;
  }
  if (p[1] >= '0' && p[1] <= '7') {
    int v = 0;
    const char* q = p + 1;
    // Takes at most three octal digits: \101 goes through 1 and 8 to 65, which is 'A'.
    for (int i = 0; i < 3 && *q >= '0' && *q <= '7'; ++i) v = v * 8 + (*q++ - '0');
    *c = static_cast<char>(v & 0xFF);
    return q;
  }
  *c = '\\';
  // Only the backslash of an unknown escape is consumed; the character after it is left for the
  // caller.
  return p + 1;
}

ViStatus parseSpec(const char** pp, Directive* directive, bool scanning) {
  const char* p = *pp + 1;
  size_t nflags = 0;
  if (scanning && *p == '*') {
    directive->suppress = true;
    ++p;
  }
  for (;;) {
    if (*p && std::strchr("-+ #0", *p) && !(scanning && *p == '#')) {
      // The last byte of flags stays zero, because emitNumber prints the array as a C string.
      if (nflags + 1 < sizeof directive->flags && !std::strchr(directive->flags, *p))
        directive->flags[nflags++] = *p;
      ++p;
    } else if (*p == '@') {
      // strchr also finds the terminating zero, hence the separate test of p[1].
      if (!std::strchr("123HQB", p[1]) || !p[1]) return VI_ERROR_INV_FMT;
      directive->modifier = p[1];
      p += 2;
    } else if (*p == '!') {
      if (p[1] == 'o' && p[2] == 'l') {
        directive->littleEndian = true;
      } else if (!(p[1] == 'o' && p[2] == 'b')) {
        return VI_ERROR_INV_FMT;
      }
      p += 3;
    } else {
      break;
    }
  }
  if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '#') {
    if (!number(&p, &directive->width, scanning, &directive->widthByRef)) return VI_ERROR_INV_FMT;
  }
  if (*p == '.') {
    ++p;
    bool unused = false;
    // A lone point means precision 0, not an absent one.
    directive->precision = 0;
    if ((std::isdigit(static_cast<unsigned char>(*p)) || *p == '*') &&
        !number(&p, &directive->precision, false, &unused))
      return VI_ERROR_INV_FMT;
  }
  if (*p == ',') {
    ++p;
    if (!number(&p, &directive->array, scanning, &directive->arrayByRef)) return VI_ERROR_INV_FMT;
  }
  switch (*p) {
    case 'h':
      directive->length = 'h';
      ++p;
      break;
    case 'l':
      directive->length = 'l';
      ++p;
      if (*p == 'l') {
        directive->length = 'q';
        ++p;
      }
      break;
    case 'L':
    case 'z':
    case 'Z':
      directive->length = *p++;
      break;
    default:
      break;
  }
  if (!*p) return VI_ERROR_INV_FMT;
  directive->code = *p++;
  if (directive->code == '[') {
    if (!scanning) return VI_ERROR_NSUP_FMT;
    if (*p == '^') {
      directive->setNegated = true;
      ++p;
    }
    const char* start = p;
    if (*p == ']') ++p;  // a leading ] belongs to the set
    while (*p && *p != ']') ++p;
    if (*p != ']') return VI_ERROR_INV_FMT;
    directive->set = start;
    // The set points into the format string and has no terminator of its own, so setLength bounds
    // it: for %[]a] it is 2.
    directive->setLength = static_cast<size_t>(p - start);
    ++p;
  }
  *pp = p;
  return VI_SUCCESS;
}

}  // namespace visa::fmt
