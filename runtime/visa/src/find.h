// viFindRsrc: the resources this library can name (serial ports present, VISA_RESOURCES) matched
// against a VISA search expression.
#pragma once

#include <string>
#include <vector>

#include "visa.h"

namespace visa::find {

// VI_SUCCESS with the matches in *out (possibly none), VI_ERROR_INV_EXPR for a malformed expression.
ViStatus match(const char* expr, std::vector<std::string>* out);

// The serial ports of this machine as resource names.
std::vector<std::string> serialPorts();

}  // namespace visa::find
