// viScanf's format language: whitespace matches any run of whitespace, other characters match
// themselves, and the conversions store into the caller's variables with VISA's sizes (%ld into a
// ViInt32 on every platform, %lf into a double, %f into a float). Scanning stops at the first input that
// does not match; the variables of the conversions not reached keep their values.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "c_locale_scope.h"
#include "format.h"
#include "format_directive.h"

namespace visa::fmt {
namespace {

// Positive, so the "st < 0" error tests let it pass; scan turns it into VI_SUCCESS and callers
// never see it.
constexpr ViStatus kMismatch = 1;   // internal: input does not match, stop scanning
// Counts the terminating NUL: callers of collect pass kTokenSize - 1, so at most 127 characters
// are taken.
constexpr size_t kTokenSize = 128;  // longest number text taken

// Looks before it takes, so the first character that is not space stays in the source. The end of
// the input is no error here; whatever reads next deals with it.
ViStatus skipSpace(Source& in) {
  for (;;) {
    int c = 0;
    ViStatus st = in.peek(&c);
    if (st < 0) return st;
    if (c < 0 || !std::isspace(c)) return VI_SUCCESS;
    in.next();
  }
}

// Takes up to max characters accepted by want into token (NUL-terminated).
template <typename Accept>
ViStatus collect(Source& in, size_t max, char* token, size_t* len, Accept want) {
  *len = 0;
  // Terminated before the loop and again after each character, because want is handed the token as
  // a C string and may search it with strpbrk.
  token[0] = '\0';
  while (*len < max) {
    int c = 0;
    ViStatus st = in.peek(&c);
    if (st < 0) return st;
    // A refused character is not taken; the next directive sees it.
    if (c < 0 || !want(c, *len, token)) break;
    token[(*len)++] = static_cast<char>(c);
    token[*len] = '\0';
    in.next();
  }
  token[*len] = '\0';
  return VI_SUCCESS;
}

// A width of zero or less means none was given. With a cap of 127, width 5 gives 5 and width 200
// gives 127.
size_t fieldLimit(const Directive& directive, size_t cap) {
  size_t limit = directive.width > 0 ? static_cast<size_t>(directive.width) : cap;
  return limit < cap ? limit : cap;
}

// Collects the longest text that can belong to the number, then lets strtoull convert it. The sign
// is reported apart from the magnitude, so that storeInteger can apply it without overflow; value
// counts only on VI_SUCCESS.
ViStatus readInteger(Source& in, const Directive& directive, bool* negative, unsigned long long* value) {
  ViStatus st = skipSpace(in);
  if (st < 0) return st;
  // Base 0 leaves the choice to the prefix, in strtoull as in the filter below: for %i "0x1F" is
  // 31 and "017" is 15.
  int base = directive.code == 'x' || directive.code == 'X' ? 16
             : directive.code == 'o'                        ? 8
             : directive.code == 'i'                        ? 0
                                                            : 10;
  char token[kTokenSize];
  size_t len = 0;
  st =
      collect(in, fieldLimit(directive, kTokenSize - 1), token, &len, [base](int c, size_t n, const char* t) {
        if (n == 0 && (c == '+' || c == '-')) return true;
        size_t sign = (n > 0 && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        // Digits so far, without the sign. In "-0x1F" the x arrives with n = 2 and d = 1, right
        // after the leading 0, the one place where it is accepted.
        size_t d = n - sign;
        if ((base == 16 || base == 0) && d == 1 && t[sign] == '0' && (c == 'x' || c == 'X')) return true;
        // Needed for %i, where hexadecimal digits are allowed only once the prefix has been seen.
        // %d never accepts the x, so it reads "0x1F" as 0 and leaves "x1F" in the input.
        bool hexPrefix = d >= 2 && t[sign] == '0' && (t[sign + 1] == 'x' || t[sign + 1] == 'X');
        if (base == 16 || hexPrefix) return std::isxdigit(c) != 0;
        if (base == 8) return c >= '0' && c <= '7';
        return std::isdigit(c) != 0;
      });
  if (st < 0) return st;
  const char* digits = token;
  *negative = false;
  if (*digits == '+' || *digits == '-') *negative = *digits++ == '-';
  // Stops an empty token and a lone sign.
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return kMismatch;
  char* end = nullptr;
  *value = std::strtoull(digits, &end, base);
  return end == digits ? kMismatch : VI_SUCCESS;
}

// The filter admits one character at a time by what came before it; the strto function then judges
// the whole token. The long double only carries the result to storeReal.
ViStatus readReal(Source& in, const Directive& directive, long double* value) {
  ViStatus st = skipSpace(in);
  if (st < 0) return st;
  char token[kTokenSize];
  size_t len = 0;
  st = collect(in, fieldLimit(directive, kTokenSize - 1), token, &len, [](int c, size_t n, const char* t) {
    char prev = n ? t[n - 1] : 0;
    // A sign may open the number or its exponent, as in "-1.5e-3"; anywhere else it ends the
    // token.
    if (c == '+' || c == '-') return n == 0 || prev == 'e' || prev == 'E';
    size_t sign = (n > 0 && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // INF, NAN and INFINITY, as some instruments send them.
    if (n > sign && std::isalpha(static_cast<unsigned char>(t[sign]))) return std::isalpha(c) && n - sign < 8;
    // Only i or n can open a word; the test above then takes further letters up to eight in all,
    // the length of "INFINITY".
    if (n == sign && (c == 'i' || c == 'I' || c == 'n' || c == 'N')) return true;
    if (std::isdigit(c)) return true;
    // One point at most, and none in the exponent: "1.5.2" yields 1.5 and leaves ".2".
    if (c == '.') return std::strpbrk(t, ".eE") == nullptr;
    if (c == 'e' || c == 'E') return n > sign && std::strpbrk(t, "eE") == nullptr;
    return false;
  });
  if (st < 0) return st;
  if (len == 0) return kMismatch;
  // Parsed at the precision of the destination, so that no value is rounded twice.
  char* end = nullptr;
  if (directive.length == 'l') {
    *value = std::strtod(token, &end);
  } else if (directive.length == 'L') {
    *value = std::strtold(token, &end);
  } else {
    *value = std::strtof(token, &end);
  }
  // A lone sign or point, or letters that spell no number, converts nothing. The characters
  // collected are not put back.
  return end == token ? kMismatch : VI_SUCCESS;
}

// dst must be non-null and point to a variable of the size chosen by the length letter. Narrowing
// keeps the low bits, so 4294967295 read with %u fills the 32-bit variable with ones.
void storeInteger(const Directive& directive, void* dst, bool negative, unsigned long long v) {
  // Negated as unsigned, so that the magnitude of the most negative number does not overflow.
  long long s = static_cast<long long>(negative ? 0ULL - v : v);
  switch (directive.length) {
    case 'h':
      *static_cast<ViInt16*>(dst) = static_cast<ViInt16>(s);
      break;
    case 'q':
      *static_cast<ViInt64*>(dst) = s;
      break;
    default:  // none and l: VISA's 32-bit integer
      *static_cast<ViInt32*>(dst) = static_cast<ViInt32>(s);
      break;
  }
}

void storeReal(const Directive& directive, void* dst, long double v) {
  switch (directive.length) {
    case 'l':
      *static_cast<ViReal64*>(dst) = static_cast<ViReal64>(v);
      break;
    case 'L':
      *static_cast<long double*>(dst) = v;
      break;
    default:
      *static_cast<ViReal32*>(dst) = static_cast<ViReal32>(v);
      break;
  }
}

// Must agree with the types written by storeInteger and storeReal, since convert steps through
// arrays by it: three 'h' integers go to offsets 0, 2 and 4.
size_t numberSize(const Directive& directive) {
  if (isRealCode(directive.code))
    return directive.length == 'l' ? 8 : directive.length == 'L' ? sizeof(long double) : 4;
  return directive.length == 'h' ? 2 : directive.length == 'q' ? 8 : 4;
}

// A null dst means a suppressed conversion: the input is read and checked all the same, only the
// store is left out. On a mismatch or an error dst is not touched.
ViStatus readNumber(Source& in, const Directive& directive, void* dst) {
  if (isRealCode(directive.code)) {
    long double v = 0;
    ViStatus st = readReal(in, directive, &v);
    if (st == VI_SUCCESS && dst) storeReal(directive, dst, v);
    return st;
  }
  bool negative = false;
  unsigned long long v = 0;
  ViStatus st = readInteger(in, directive, &negative, &v);
  if (st == VI_SUCCESS && dst) storeInteger(directive, dst, negative, v);
  return st;
}

// Bytes are compared as unsigned, so that those above 127 can match c.
bool inSet(const Directive& directive, int c) {
  bool found = false;
  const char* s = directive.set;
  for (size_t i = 0; i < directive.setLength && !found; ++i) {
    // A '-' is a range only with a character on both sides; first or last in the set it stands for
    // itself.
    if (i + 2 < directive.setLength && s[i + 1] == '-') {
      found = c >= static_cast<unsigned char>(s[i]) && c <= static_cast<unsigned char>(s[i + 2]);
      // With the loop's own step this passes the whole range: in "a-c_" i goes from 0 to 3, and
      // '_' is tested next.
      if (!found) i += 2;
    } else {
      found = static_cast<unsigned char>(s[i]) == c;
    }
  }
  return found != directive.setNegated;
}

// Characters for %s %c %[ %t %T. cap: room in dst (NUL included except for %c), SIZE_MAX for unbounded.
// Characters beyond cap that still belong to the field are read and dropped.
ViStatus readText(Source& in, const Directive& directive, char* dst, size_t cap, size_t* stored) {
  *stored = 0;
  char code = directive.code;
  if (code == 's') {
    ViStatus st = skipSpace(in);
    if (st < 0) return st;
  }
  // One place is kept for the NUL except with %c: a cap of 10 stores 9 characters for %s and 10
  // for %c. cap is at least 1 here, as convert refuses smaller counts, so the subtraction cannot
  // wrap.
  size_t room = code == 'c' ? cap : (cap == SIZE_MAX ? SIZE_MAX : cap - 1);
  size_t limit = directive.width > 0 ? static_cast<size_t>(directive.width) : (code == 'c' ? 1 : SIZE_MAX);
  // For %c the count passed by reference is also the field width; for the other codes it bounds
  // only what is stored.
  if (code == 'c' && directive.widthByRef) limit = cap;
  size_t taken = 0;
  while (taken < limit) {
    int c = 0;
    ViStatus st = in.peek(&c);
    if (st < 0) return st;
    if (c < 0) break;
    if (code == 's' && std::isspace(c)) break;
    if (code == '[' && !inSet(directive, c)) break;
    in.next();
    ++taken;
    if (dst && *stored < room) dst[(*stored)++] = static_cast<char>(c);
    // The line feed belongs to the %T field: it is taken and stored before the loop ends.
    if (code == 'T' && c == '\n') break;
  }
  // %t and %T accept an empty field and store an empty string; for the others it is a mismatch and
  // dst stays as it was.
  if (taken == 0 && code != 't' && code != 'T') return kMismatch;
  if (dst && code != 'c') dst[*stored] = '\0';
  return VI_SUCCESS;
}

// %b: a definite-length block "#<n><length><data>" or an indefinite one "#0<data>" up to the end of the
// message (its final line feed is not data); %y: count raw elements.
ViStatus readBinary(Source& in, const Directive& directive, unsigned char* dst, size_t capElements,
                    size_t* stored) {
  *stored = 0;
  size_t size = elementSize(directive.length);
  size_t bytes = capElements * size;
  bool untilEnd = false;
  // In bytes, not elements. This is the whole rule for %y; a %b block replaces it from its header.
  size_t total = bytes;
  if (directive.code == 'b') {
    ViStatus st = skipSpace(in);
    if (st < 0) return st;
    int c = 0;
    st = in.peek(&c);
    if (st < 0) return st;
    // Also covers the end of the input, where c is negative.
    if (c != '#') return kMismatch;
    in.next();
    st = in.peek(&c);
    if (st < 0) return st;
    if (c < '0' || c > '9') return kMismatch;
    in.next();
    int digits = c - '0';
    if (digits == 0) {
      untilEnd = true;
    } else {
      // "#15hello" has one length digit and 5 bytes of data. Nine digits at most keep total below
      // 10^9.
      total = 0;
      for (int i = 0; i < digits; ++i) {
        st = in.peek(&c);
        if (st < 0) return st;
        if (c < '0' || c > '9') return kMismatch;
        in.next();
        total = total * 10 + static_cast<size_t>(c - '0');
      }
    }
  }
  // Swaps when the order of the data differs from the host's: the two flags are equal exactly
  // then.
  bool swap = size > 1 && directive.littleEndian == hostIsBigEndian();
  size_t n = 0;
  int pendingLf = -1;  // an indefinite block's line feed counts as data only when more bytes follow it
  while (untilEnd || n < total) {
    int c = 0;
    ViStatus st = in.peek(&c);
    if (st < 0) return st;
    // A message that ends early is no error: the elements that came complete are reported.
    if (c < 0) break;
    in.next();
    // Held back until the next byte shows whether it was the last. For "A\nB\n" the first line
    // feed is stored when B arrives, the second is still pending at the end and is dropped: 3
    // bytes.
    if (untilEnd && pendingLf < 0 && c == '\n') {
      pendingLf = c;
      continue;
    }
    auto put = [&](int byte) {
      // Bytes that do not fit are still counted, so the loop takes the whole block and the next
      // directive starts after it.
      if (dst && n < bytes) {
        size_t element = n / size, k = n % size;
        // With 4-byte elements and swap, bytes 4, 5, 6 and 7 go to offsets 7, 6, 5 and 4.
        dst[element * size + (swap ? size - 1 - k : k)] = static_cast<unsigned char>(byte);
      }
      ++n;
    };
    if (pendingLf >= 0) {
      put(pendingLf);
      pendingLf = c == '\n' ? c : -1;
      if (pendingLf >= 0) continue;
    }
    put(c);
  }
  // Only complete elements count: 10 bytes of 4-byte elements give 2.
  size_t whole = (n < bytes ? n : bytes) / size;
  *stored = whole;
  return VI_SUCCESS;
}

// Takes its arguments in a fixed order: the width reference, the array reference, then the
// destination, which a suppressed conversion does not have. ap is a reference so that the next
// directive goes on where this one stopped.
ViStatus convert(Source& in, Directive& directive, va_list& ap, size_t consumed) {
  ViInt32* widthRef = directive.widthByRef ? va_arg(ap, ViInt32*) : nullptr;
  ViInt32* arrayRef = directive.arrayByRef ? va_arg(ap, ViInt32*) : nullptr;
  if ((directive.widthByRef && !widthRef) || (directive.arrayByRef && !arrayRef)) return VI_ERROR_USER_BUF;
  if (directive.array >= 0 || directive.arrayByRef) {
    if (!isSignedCode(directive.code) && !isUnsignedCode(directive.code) && !isRealCode(directive.code))
      return VI_ERROR_INV_FMT;
    // A count of zero or less gives no room: nothing is read and the result is a mismatch.
    size_t cap =
        arrayRef ? static_cast<size_t>(*arrayRef > 0 ? *arrayRef : 0) : static_cast<size_t>(directive.array);
    unsigned char* base = directive.suppress ? nullptr : va_arg(ap, unsigned char*);
    if (!directive.suppress && !base) return VI_ERROR_USER_BUF;
    size_t n = 0;
    ViStatus st = VI_SUCCESS;
    while (n < cap) {
      st = readNumber(in, directive, base ? base + n * numberSize(directive) : nullptr);
      if (st != VI_SUCCESS) break;
      ++n;
      // Leaves before looking for a comma, so one after the last wanted element stays in the input
      // and no further input is waited for.
      if (n == cap) break;
      int c = 0;
      st = in.peek(&c);
      if (st < 0) return st;
      if (c != ',') break;
      in.next();
    }
    if (st < 0) return st;
    // Room on the way in, elements stored on the way out. "1,2,x" gives 2 and succeeds, with the
    // second comma taken; an I/O error returns earlier and leaves the count alone.
    if (arrayRef) *arrayRef = static_cast<ViInt32>(n);
    return n == 0 ? kMismatch : VI_SUCCESS;
  }
  switch (directive.code) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      void* dst = directive.suppress ? nullptr : va_arg(ap, void*);
      if (!directive.suppress && !dst) return VI_ERROR_USER_BUF;
      return readNumber(in, directive, dst);
    }
    case 's':
    case 'c':
    case '[':
    case 't':
    case 'T': {
      char* dst = directive.suppress ? nullptr : va_arg(ap, char*);
      if (!directive.suppress && !dst) return VI_ERROR_USER_BUF;
      // Without a count by reference only the field itself limits what is stored, so the caller's
      // buffer must hold it and its NUL.
      size_t cap = SIZE_MAX;
      if (widthRef) {
        if (*widthRef <= 0) return VI_ERROR_USER_BUF;
        cap = static_cast<size_t>(*widthRef);
      }
      size_t stored = 0;
      ViStatus st = readText(in, directive, dst, cap, &stored);
      // The NUL is not counted. A mismatch passes this test too and writes 0.
      if (widthRef && st >= 0) *widthRef = static_cast<ViInt32>(stored);
      return st;
    }
    case 'b':
    case 'y': {
      unsigned char* dst = directive.suppress ? nullptr : va_arg(ap, unsigned char*);
      if (!directive.suppress && !dst) return VI_ERROR_USER_BUF;
      size_t cap = widthRef               ? static_cast<size_t>(*widthRef > 0 ? *widthRef : 0)
                   : directive.width >= 0 ? static_cast<size_t>(directive.width)
                                          : 0;
      // A destination needs a known size. Suppressed, %b finds its length in the block header,
      // while %y without a count reads nothing.
      if (!widthRef && directive.width < 0 && !directive.suppress) return VI_ERROR_INV_FMT;
      size_t stored = 0;
      ViStatus st = readBinary(in, directive, dst, cap, &stored);
      // In elements, not bytes.
      if (widthRef && st >= 0) *widthRef = static_cast<ViInt32>(stored);
      return st;
    }
    // Takes no input. consumed was read before this directive and includes literals and skipped
    // white space.
    case 'n': {
      if (directive.suppress) return VI_SUCCESS;
      int* dst = va_arg(ap, int*);
      if (!dst) return VI_ERROR_USER_BUF;
      *dst = static_cast<int>(consumed);
      return VI_SUCCESS;
    }
    default:
      return VI_ERROR_NSUP_FMT;
  }
}

// Counts what the conversions take, for %n.
class CountingSource final : public Source {
 public:
  explicit CountingSource(Source& in) : in_(in) {}
  ViStatus peek(int* c) override { return in_.peek(c); }
  // Counts on taking, not on peeking, so a character looked at and left is not included.
  void next() override {
    in_.next();
    ++count_;
  }
  size_t count() const { return count_; }

 private:
  Source& in_;
  size_t count_ = 0;
};

}  // namespace

// Walks the format once. Negative statuses go back to the caller, while a mismatch ends the scan
// with VI_SUCCESS, so the status does not tell how many conversions were stored.
ViStatus scan(Source& source, const char* format, va_list& ap) {
  if (!format) return VI_ERROR_INV_FMT;
  // Numbers and white space as the C locale has them, whatever the program's: strtod and the character
  // classes follow the calling thread's locale.
  kt::runtime::CLocaleScope cLocale;
  CountingSource in(source);
  const char* p = format;
  while (*p) {
    if (*p == '%' && p[1] != '%') {
      Directive directive;
      // parseSpec has to move p past the directive; nothing else in this branch does.
      ViStatus st = parseSpec(&p, &directive, true);
      if (st < 0) return st;
      st = convert(in, directive, ap, in.count());
      if (st < 0) return st;
      if (st == kMismatch) return VI_SUCCESS;
      continue;
    }
    char c = 0;
    if (*p == '%') {
      c = '%';
      p += 2;
    } else {
      p = literalByte(p, &c);
    }
    // Matches an empty run as well, so a space in the format never fails for want of one in the
    // input.
    if (std::isspace(static_cast<unsigned char>(c))) {
      ViStatus st = skipSpace(in);
      if (st < 0) return st;
      continue;
    }
    int got = 0;
    ViStatus st = in.peek(&got);
    if (st < 0) return st;
    // The end of the input is negative and equals no byte, so it stops here too. The character
    // that differs is not taken.
    if (got != static_cast<unsigned char>(c)) return VI_SUCCESS;
    in.next();
  }
  return VI_SUCCESS;
}

}  // namespace visa::fmt
