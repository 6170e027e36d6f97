// Number text that crosses a wire, a file or a user's parser is written and read in the "C" locale,
// whatever the program's LC_NUMERIC says. A library never calls setlocale: a conversion that goes through
// the C library runs under CLocaleScope, which switches only the calling thread to the C locale object
// and back (two thread-local pointer swaps, no allocation: glibc hands out its static C locale).
#pragma once

#include <locale.h>

namespace kt::runtime {

inline locale_t cLocale() {
  static const locale_t kC = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return kC;
}

class CLocaleScope {
 public:
  CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(nullptr)) {}
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace kt::runtime
