// Number text that does not depend on the program's locale. The driver writes numbers onto the wire and
// reads them back; a program that calls setlocale(LC_ALL, "") on a machine whose decimal separator is a
// comma must still send "2.500" and read "2.5" as 2.5. Nothing here touches the program's global locale:
// the printf and scanf families run under a C locale object that only the calling thread uses, and
// the hot paths use std::to_chars and std::from_chars, which know no locale at all.
#pragma once

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "c_locale_scope.h"

namespace kt5810::core {

// The C locale as an object of its own, and a scope that switches the calling thread to it (shared with
// the VISA, which formats and scans numbers the same way).
using kt::runtime::cLocale;
using kt::runtime::CLocaleScope;

// A finite value as "%.*f" prints it in the C locale (the same digits and rounding), written into
// [first, last) without a terminating 0. Returns the end of the text, or nullptr when it does not fit.
inline char* formatFixed(char* first, char* last, double value, int precision) {
  const std::to_chars_result result = std::to_chars(first, last, value, std::chars_format::fixed, precision);
  return result.ec == std::errc{} ? result.ptr : nullptr;
}

// One number at the start of text as sscanf's "%lf" reads it in the C locale (leading blanks, a sign,
// decimal or hex digits, an exponent; what follows the number is ignored). Only a finite number counts:
// "nan", "inf" and "1e999" are no instrument value. value is written only on success.
inline bool scanFiniteReal(const char* text, double* value) {
  double parsed = 0.0;
  int scanned = 0;
  {
    const CLocaleScope cLocale;
    scanned = std::sscanf(text, "%lf", &parsed);
  }
  if (scanned != 1 || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace kt5810::core
