// viPrintf's format language: C conversions with VISA's sizes (%ld and %lu are 32-bit on every platform,
// %lld 64-bit), the 488.2 number forms (@1 @2 @3 @H @Q @B), comma arrays, and the block and raw binary
// codes %b %B %y.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "format_spec.h"

namespace visa::fmt {
namespace {

constexpr int kMaxField = 256;  // widths and precisions above this are refused

// Formats one value with the spec's flags, width and precision and the given C conversion.
ViStatus emitNumber(Sink& out, const Spec& spec, const char* conv, ...) {
  char cfmt[32];
  int n = std::snprintf(cfmt, sizeof cfmt, "%%%s", spec.flags);
  if (spec.width >= 0) n += std::snprintf(cfmt + n, sizeof cfmt - n, "%d", spec.width);
  if (spec.precision >= 0) n += std::snprintf(cfmt + n, sizeof cfmt - n, ".%d", spec.precision);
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
  if (static_cast<size_t>(len) >= sizeof text) len = sizeof text - 1;
  return out.put(text, static_cast<size_t>(len));
}

ViStatus emitRadix(Sink& out, char modifier, unsigned long long v) {
  char text[72];
  size_t n = 0;
  text[n++] = '#';
  text[n++] = modifier;
  unsigned base = modifier == 'H' ? 16 : modifier == 'Q' ? 8 : 2;
  char digits[66];
  size_t d = 0;
  do {
    digits[d++] = "0123456789ABCDEF"[v % base];
    v /= base;
  } while (v);
  while (d) text[n++] = digits[--d];
  return out.put(text, n);
}

ViStatus emitSigned(Sink& out, const Spec& spec, long long v) {
  switch (spec.modifier) {
    case '2':
      return emitNumber(out, spec, "f", static_cast<double>(v));
    case '3':
      return emitNumber(out, spec, "E", static_cast<double>(v));
    case 'H':
    case 'Q':
    case 'B':
      return emitRadix(out, spec.modifier, static_cast<unsigned long long>(v));
    default:
      return emitNumber(out, spec, "lld", v);
  }
}

ViStatus emitUnsigned(Sink& out, const Spec& spec, unsigned long long v) {
  if (spec.modifier == 'H' || spec.modifier == 'Q' || spec.modifier == 'B')
    return emitRadix(out, spec.modifier, v);
  char conv[4] = {'l', 'l', spec.code, '\0'};
  return emitNumber(out, spec, conv, v);
}

ViStatus emitReal(Sink& out, const Spec& spec, long double v) {
  switch (spec.modifier) {
    case '1':
      return emitNumber(out, spec, "lld", static_cast<long long>(std::llround(static_cast<double>(v))));
    case '2':
      return emitNumber(out, spec, "Lf", v);
    case '3':
      return emitNumber(out, spec, "LE", v);
    case 'H':
    case 'Q':
    case 'B':
      return VI_ERROR_NSUP_FMT;
    default: {
      char conv[3] = {'L', spec.code, '\0'};
      return emitNumber(out, spec, conv, v);
    }
  }
}

// One element of a comma array: integer arrays hold ViInt32 (h: ViInt16, ll: ViInt64), real arrays
// ViReal32 (l: ViReal64, L: long double).
ViStatus emitElement(Sink& out, const Spec& spec, const void* base, int i) {
  if (isRealCode(spec.code)) {
    long double v = spec.length == 'l'   ? static_cast<const ViReal64*>(base)[i]
                    : spec.length == 'L' ? static_cast<const long double*>(base)[i]
                                         : static_cast<const ViReal32*>(base)[i];
    return emitReal(out, spec, v);
  }
  long long v = spec.length == 'h'   ? static_cast<const ViInt16*>(base)[i]
                : spec.length == 'q' ? static_cast<const ViInt64*>(base)[i]
                                     : static_cast<const ViInt32*>(base)[i];
  if (isSignedCode(spec.code)) return emitSigned(out, spec, v);
  unsigned long long u = spec.length == 'h'   ? static_cast<const ViUInt16*>(base)[i]
                         : spec.length == 'q' ? static_cast<const ViUInt64*>(base)[i]
                                              : static_cast<const ViUInt32*>(base)[i];
  return emitUnsigned(out, spec, u);
}

// Text padded to the field width (right-aligned unless the - flag).
ViStatus emitPadded(Sink& out, const Spec& spec, const char* s, size_t len) {
  size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > len ? spec.width - len : 0;
  bool left = std::strchr(spec.flags, '-') != nullptr;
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

ViStatus emitString(Sink& out, const Spec& spec, const char* s) {
  if (!s) return VI_ERROR_USER_BUF;
  size_t len = spec.precision >= 0 ? strnlen(s, static_cast<size_t>(spec.precision)) : std::strlen(s);
  return emitPadded(out, spec, s, len);
}

// %b (definite-length block "#<n><length>"), %B (indefinite "#0", ended by a line feed) and %y (raw):
// count elements of 1, 2, 4 or 8 bytes, sent big-endian unless !ol asks for little-endian.
ViStatus emitBinary(Sink& out, const Spec& spec, size_t count, const void* data) {
  if (!data && count) return VI_ERROR_USER_BUF;
  size_t size = elementSize(spec.length);
  size_t total = count * size;
  ViStatus st = VI_SUCCESS;
  if (spec.code == 'b') {
    char len[24];
    int digits = std::snprintf(len, sizeof len, "%zu", total);
    char head[32];
    int n = std::snprintf(head, sizeof head, "#%d%s", digits, len);
    st = out.put(head, static_cast<size_t>(n));
  } else if (spec.code == 'B') {
    st = out.put("#0", 2);
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  bool swap = size > 1 && spec.littleEndian == hostIsBigEndian();
  for (size_t i = 0; st >= 0 && i < count; ++i) {
    char e[8];
    for (size_t k = 0; k < size; ++k) e[k] = static_cast<char>(p[i * size + (swap ? size - 1 - k : k)]);
    st = out.put(e, size);
  }
  if (st >= 0 && spec.code == 'B') {
    st = out.put("\n", 1);
    if (st >= 0) st = out.endOfLine();
  }
  return st;
}

ViStatus convert(Sink& out, Spec& spec, va_list& ap) {
  if (spec.width == kFromArgument) spec.width = va_arg(ap, int);
  if (spec.precision == kFromArgument) spec.precision = va_arg(ap, int);
  if (spec.array == kFromArgument) spec.array = va_arg(ap, int);
  if (spec.width > kMaxField || spec.precision > kMaxField) return VI_ERROR_NSUP_FMT;
  if (spec.width < -1 || spec.array < -1 || spec.array == 0) return VI_ERROR_INV_FMT;
  if (spec.array > 0) {
    if (!isSignedCode(spec.code) && !isUnsignedCode(spec.code) && !isRealCode(spec.code))
      return VI_ERROR_INV_FMT;
    const void* base = va_arg(ap, const void*);
    if (!base) return VI_ERROR_USER_BUF;
    for (int i = 0; i < spec.array; ++i) {
      if (i > 0) {
        ViStatus st = out.put(",", 1);
        if (st < 0) return st;
      }
      ViStatus st = emitElement(out, spec, base, i);
      if (st < 0) return st;
    }
    return VI_SUCCESS;
  }
  switch (spec.code) {
    case 'd':
    case 'i': {
      long long v = spec.length == 'q' ? va_arg(ap, ViInt64) : static_cast<ViInt32>(va_arg(ap, int));
      if (spec.length == 'h') v = static_cast<short>(v);
      return emitSigned(out, spec, v);
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned long long v =
          spec.length == 'q' ? va_arg(ap, ViUInt64) : static_cast<ViUInt32>(va_arg(ap, unsigned));
      if (spec.length == 'h') v = static_cast<unsigned short>(v);
      return emitUnsigned(out, spec, v);
    }
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      long double v = spec.length == 'L' ? va_arg(ap, long double) : va_arg(ap, double);
      return emitReal(out, spec, v);
    }
    case 'c': {
      char c = static_cast<char>(va_arg(ap, int));
      return emitPadded(out, spec, &c, 1);
    }
    case 's':
      return emitString(out, spec, va_arg(ap, const char*));
    case 'b':
    case 'B':
    case 'y': {
      if (spec.width < 0) return VI_ERROR_INV_FMT;
      const void* data = va_arg(ap, const void*);
      return emitBinary(out, spec, static_cast<size_t>(spec.width), data);
    }
    default:
      return VI_ERROR_NSUP_FMT;
  }
}

}  // namespace

ViStatus print(Sink& out, const char* format, va_list& ap) {
  if (!format) return VI_ERROR_INV_FMT;
  const char* p = format;
  while (*p) {
    if (*p == '%') {
      if (p[1] == '%') {
        ViStatus st = out.put("%", 1);
        if (st < 0) return st;
        p += 2;
        continue;
      }
      Spec spec;
      ViStatus st = parseSpec(&p, &spec, false);
      if (st < 0) return st;
      st = convert(out, spec, ap);
      if (st < 0) return st;
      continue;
    }
    char c = 0;
    p = literalByte(p, &c);
    ViStatus st = out.put(&c, 1);
    if (st >= 0 && c == '\n') st = out.endOfLine();
    if (st < 0) return st;
  }
  return VI_SUCCESS;
}

}  // namespace visa::fmt
