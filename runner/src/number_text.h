// Numbers as text in the C locale's form, whatever locale the host program has set.
#pragma once

#include <string>

namespace kt5810run {

// As the events and messages show a number: up to six significant digits ("4.2", "1e+20").
std::string number(double v);
// The shortest text that reads back to v, NaN and infinities included ("nan", "inf").
std::string exact(double v);

}  // namespace kt5810run
