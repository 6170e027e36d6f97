/*
 * Formats through a stream imbued with the classic locale or through std::to_chars, so the host's
 * global locale has no effect.
 */
#include "number_text.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace kt5810run {

std::string number(double v) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << v;
  return o.str();
}

std::string exact(double v) {
  char out[64];
  return std::string(out, std::to_chars(out, out + sizeof out, v).ptr);
}

}  // namespace kt5810run
