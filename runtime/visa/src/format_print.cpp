// viPrintf's format language: C conversions with VISA's sizes (%ld and %lu are 32-bit on every platform,
// %lld 64-bit), the 488.2 number forms (@1 @2 @3 @H @Q @B), comma arrays, and the block and raw binary
// codes %b %B %y.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "c_locale_scope.h"
#include "format.h"
#include "format_directive.h"

namespace visa::fmt {
namespace {

constexpr int kMaxField = 256;  // widths and precisions above this are refused

// Formats one value with the directive's flags, width and precision and the given C conversion.
ViStatus emitNumber(Sink& out, const Directive& directive, const char* conv, ...) {
  // Rebuilds a C format from the directive. With flags "-", width 8 and precision 2, conv "Lf"
  // gives "%-8.2Lf". A width or precision below zero counts as not given and is left out. The
  // caller must pass exactly one value whose type matches conv (long long for "lld", double for
  // "f", long double for "Lf"), since nothing checks it here.
  char cfmt[32];
  int n = std::snprintf(cfmt, sizeof cfmt, "%%%s", directive.flags);
  if (directive.width >= 0) n += std::snprintf(cfmt + n, sizeof cfmt - n, "%d", directive.width);
  if (directive.precision >= 0) n += std::snprintf(cfmt + n, sizeof cfmt - n, ".%d", directive.precision);
  std::snprintf(cfmt + n, sizeof cfmt - n, "%s", conv);
  char text[2 * kMaxField + 64];
  va_list ap;
  va_start(ap, conv);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int len = std::vsnprintf(text, sizeof text, cfmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (len < 0) return VI_ERROR_INV_FMT;
  // vsnprintf returns the length the whole text would have had, which a huge real printed with f
  // can push past the buffer. The clamp keeps put from reading beyond text; the excess digits are
  // dropped.
  if (static_cast<size_t>(len) >= sizeof text) len = sizeof text - 1;
  return out.put(text, static_cast<size_t>(len));
}

// Writes 255 as #HFF, 8 as #Q10 and 5 as #B101. It receives only the modifier, so flags, width and
// precision have no effect on these forms. The buffers hold the longest case, 64 binary digits
// plus the two-character prefix.
ViStatus emitRadix(Sink& out, char modifier, unsigned long long v) {
  char text[72];
  size_t n = 0;
  text[n++] = '#';
  text[n++] = modifier;
  unsigned base = modifier == 'H' ? 16 : modifier == 'Q' ? 8 : 2;
  char digits[66];
  size_t d = 0;
  // Digits come out lowest first and are copied back in reverse. The test sits at the end so that
  // zero still yields one digit, as in #H0.
  do {
    digits[d++] = "0123456789ABCDEF"[v % base];
    v /= base;
  } while (v);
  while (d) text[n++] = digits[--d];
  return out.put(text, n);
}

ViStatus emitSigned(Sink& out, const Directive& directive, long long v) {
  switch (directive.modifier) {
    // The cast to double is required by the "f" and "E" conversions, which read a double from the
    // argument list. 5 becomes 5.000000 with @2 and 5.000000E+00 with @3.
    case '2':
      return emitNumber(out, directive, "f", static_cast<double>(v));
    case '3':
      return emitNumber(out, directive, "E", static_cast<double>(v));
    case 'H':
    case 'Q':
    case 'B':
      return emitRadix(out, directive.modifier, static_cast<unsigned long long>(v));
    default:
      return emitNumber(out, directive, "lld", v);
  }
}

ViStatus emitUnsigned(Sink& out, const Directive& directive, unsigned long long v) {
  if (directive.modifier == 'H' || directive.modifier == 'Q' || directive.modifier == 'B')
    return emitRadix(out, directive.modifier, v);
  // The ll is fixed whatever length the directive had, because v arrives here already widened to
  // 64 bits; only the code letter (u, o, x or X) varies.
  char conv[4] = {'l', 'l', directive.code, '\0'};
  return emitNumber(out, directive, conv, v);
}

ViStatus emitReal(Sink& out, const Directive& directive, long double v) {
  switch (directive.modifier) {
    case '1':
      // Rounds to the nearest integer with halves going away from zero, so 2.5 prints as 3 and
      // -2.5 as -3.
      return emitNumber(out, directive, "lld", static_cast<long long>(std::llround(static_cast<double>(v))));
    case '2':
      return emitNumber(out, directive, "Lf", v);
    case '3':
      return emitNumber(out, directive, "LE", v);
    case 'H':
    case 'Q':
    case 'B':
      return VI_ERROR_NSUP_FMT;
    default: {
      char conv[3] = {'L', directive.code, '\0'};
      return emitNumber(out, directive, conv, v);
    }
  }
}

// One element of a comma array: integer arrays hold ViInt32 (h: ViInt16, ll: ViInt64), real arrays
// ViReal32 (l: ViReal64, L: long double).
ViStatus emitElement(Sink& out, const Directive& directive, const void* base, int i) {
  if (isRealCode(directive.code)) {
    long double v = directive.length == 'l'   ? static_cast<const ViReal64*>(base)[i]
                    : directive.length == 'L' ? static_cast<const long double*>(base)[i]
                                              : static_cast<const ViReal32*>(base)[i];
    return emitReal(out, directive, v);
  }
  long long v = directive.length == 'h'   ? static_cast<const ViInt16*>(base)[i]
                : directive.length == 'q' ? static_cast<const ViInt64*>(base)[i]
                                          : static_cast<const ViInt32*>(base)[i];
  if (isSignedCode(directive.code)) return emitSigned(out, directive, v);
  // The element is read again through the unsigned type so that it is zero-extended. A 16-bit
  // element with all bits set must give 65535, where the signed read above gives -1.
  unsigned long long u = directive.length == 'h'   ? static_cast<const ViUInt16*>(base)[i]
                         : directive.length == 'q' ? static_cast<const ViUInt64*>(base)[i]
                                                   : static_cast<const ViUInt32*>(base)[i];
  return emitUnsigned(out, directive, u);
}

// Text padded to the field width (right-aligned unless the - flag).
ViStatus emitPadded(Sink& out, const Directive& directive, const char* s, size_t len) {
  // The width is tested for being positive before the cast, since -1 (no width) would turn into a
  // huge size_t. Width 10 with 4 bytes of text gives 6 spaces; text longer than the width is sent
  // whole.
  size_t pad = directive.width > 0 && static_cast<size_t>(directive.width) > len ? directive.width - len : 0;
  bool left = std::strchr(directive.flags, '-') != nullptr;
  static const char kSpaces[] = "                                ";
  auto padOut = [&](size_t n) -> ViStatus {
    while (n) {
      size_t k = n < sizeof kSpaces - 1 ? n : sizeof kSpaces - 1;
      ViStatus st = out.put(kSpaces, k);
      if (st < 0) return st;
      n -= k;
    }
    return VI_SUCCESS;
  };
  ViStatus st = left ? VI_SUCCESS : padOut(pad);
  if (st >= 0) st = out.put(s, len);
  if (st >= 0 && left) st = padOut(pad);
  return st;
}

ViStatus emitString(Sink& out, const Directive& directive, const char* s) {
  if (!s) return VI_ERROR_USER_BUF;
  // With a precision, strnlen looks at no more than that many bytes, so the text needs no
  // terminator within them. "%5.3s" with VOLTS sends two spaces and VOL.
  size_t len =
      directive.precision >= 0 ? strnlen(s, static_cast<size_t>(directive.precision)) : std::strlen(s);
  return emitPadded(out, directive, s, len);
}

// %b (definite-length block "#<n><length>"), %B (indefinite "#0", ended by a line feed) and %y (raw):
// count elements of 1, 2, 4 or 8 bytes, sent big-endian unless !ol asks for little-endian.
ViStatus emitBinary(Sink& out, const Directive& directive, size_t count, const void* data) {
  if (!data && count) return VI_ERROR_USER_BUF;
  size_t size = elementSize(directive.length);
  size_t total = count * size;
  ViStatus st = VI_SUCCESS;
  if (directive.code == 'b') {
    char len[24];
    // The header counts bytes, not elements: 100 elements of 4 bytes are 400 bytes, a number of 3
    // digits, so the header is #3400. An empty block gives #10.
    int digits = std::snprintf(len, sizeof len, "%zu", total);
    char head[32];
    int n = std::snprintf(head, sizeof head, "#%d%s", digits, len);
    st = out.put(head, static_cast<size_t>(n));
  } else if (directive.code == 'B') {
    st = out.put("#0", 2);
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Bytes are reversed only when the wanted order differs from the host's. On a little-endian host
  // without !ol both sides are false, hence equal, and the 16-bit value 0x0102, stored as 02 01,
  // goes out as 01 02.
  bool swap = size > 1 && directive.littleEndian == hostIsBigEndian();
  for (size_t i = 0; st >= 0 && i < count; ++i) {
    char e[8];
    for (size_t k = 0; k < size; ++k) e[k] = static_cast<char>(p[i * size + (swap ? size - 1 - k : k)]);
    st = out.put(e, size);
  }
  if (st >= 0 && directive.code == 'B') {
    // An indefinite block carries no length, so the reader can find its end only from the line
    // feed and the end of the message that endOfLine signals.
    st = out.put("\n", 1);
    if (st >= 0) st = out.endOfLine();
  }
  return st;
}

// Takes the arguments of one conversion. ap is a reference so that the next conversion in print
// continues where this one stopped, and the starred counts must be taken in this order, ahead of
// the value.
ViStatus convert(Sink& out, Directive& directive, va_list& ap) {
  if (directive.width == kFromArgument) directive.width = va_arg(ap, int);
  if (directive.precision == kFromArgument) directive.precision = va_arg(ap, int);
  if (directive.array == kFromArgument) directive.array = va_arg(ap, int);
  if (directive.width > kMaxField || directive.precision > kMaxField) return VI_ERROR_NSUP_FMT;
  // Runs after the starred values are in place, so it covers counts from the arguments as well as
  // those in the format. -1 passes because it marks a field that was not given.
  if (directive.width < -1 || directive.array < -1 || directive.array == 0) return VI_ERROR_INV_FMT;
  if (directive.array > 0) {
    if (!isSignedCode(directive.code) && !isUnsignedCode(directive.code) && !isRealCode(directive.code))
      return VI_ERROR_INV_FMT;
    // A comma array takes a single pointer from the arguments, and flags, width and precision
    // apply to each element: "%,3d" on 1, 2, 3 sends 1,2,3.
    const void* base = va_arg(ap, const void*);
    if (!base) return VI_ERROR_USER_BUF;
    for (int i = 0; i < directive.array; ++i) {
      if (i > 0) {
        ViStatus st = out.put(",", 1);
        if (st < 0) return st;
      }
      ViStatus st = emitElement(out, directive, base, i);
      if (st < 0) return st;
    }
    return VI_SUCCESS;
  }
  switch (directive.code) {
    case 'd':
    case 'i': {
      long long v = directive.length == 'q' ? va_arg(ap, ViInt64) : static_cast<ViInt32>(va_arg(ap, int));
      // A short is passed as int through variable arguments, so it is read as int and then
      // narrowed: 70000 with h prints as 4464.
      if (directive.length == 'h') v = static_cast<short>(v);
      return emitSigned(out, directive, v);
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned long long v =
          directive.length == 'q' ? va_arg(ap, ViUInt64) : static_cast<ViUInt32>(va_arg(ap, unsigned));
      if (directive.length == 'h') v = static_cast<unsigned short>(v);
      return emitUnsigned(out, directive, v);
    }
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      // A float argument is promoted to double by the call, so only L needs a different read.
      // Array elements are not promoted, which is why emitElement reads ViReal32 by default.
      long double v = directive.length == 'L' ? va_arg(ap, long double) : va_arg(ap, double);
      return emitReal(out, directive, v);
    }
    case 'c': {
      char c = static_cast<char>(va_arg(ap, int));
      return emitPadded(out, directive, &c, 1);
    }
    case 's':
      return emitString(out, directive, va_arg(ap, const char*));
    case 'b':
    case 'B':
    case 'y': {
      // For the binary codes the width is the element count, and it has to be given.
      if (directive.width < 0) return VI_ERROR_INV_FMT;
      const void* data = va_arg(ap, const void*);
      return emitBinary(out, directive, static_cast<size_t>(directive.width), data);
    }
    default:
      return VI_ERROR_NSUP_FMT;
  }
}

}  // namespace

// Output goes to the sink piece by piece, so when a later conversion fails, what came before it
// has already been put. Negative statuses stop the loop; positive ones, which are warnings in
// VISA, do not.
ViStatus print(Sink& out, const char* format, va_list& ap) {
  if (!format) return VI_ERROR_INV_FMT;
  // '.' as the decimal point whatever the program's locale: the conversions go through vsnprintf.
  kt::runtime::CLocaleScope cLocale;
  const char* p = format;
  while (*p) {
    if (*p == '%') {
      if (p[1] == '%') {
        ViStatus st = out.put("%", 1);
        if (st < 0) return st;
        p += 2;
        continue;
      }
      Directive directive;
      // parseSpec leaves p after the conversion, so the loop continues without advancing it.
      ViStatus st = parseSpec(&p, &directive, false);
      if (st < 0) return st;
      st = convert(out, directive, ap);
      if (st < 0) return st;
      continue;
    }
    char c = 0;
    p = literalByte(p, &c);
    ViStatus st = out.put(&c, 1);
    // Only a line feed from the format, raw or escaped, ends the message; one inside a %s argument
    // is sent as plain data. It is put first so that it belongs to the message being ended.
    if (st >= 0 && c == '\n') st = out.endOfLine();
    if (st < 0) return st;
  }
  return VI_SUCCESS;
}

}  // namespace visa::fmt
