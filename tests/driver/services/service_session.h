// The services tests' sessions and error records come from the shared test support; the attribute and
// function tests include this header too and spell two of these functions with capitals.
#pragma once

#include "driver_session.h"
#include "error_record.h"

namespace kt::test {

inline ErrorRecord TakeError(ViSession vi) {
  return takeError(vi);
}

inline std::string StatusText(ViStatus code) {
  return statusText(code);
}

}  // namespace kt::test
