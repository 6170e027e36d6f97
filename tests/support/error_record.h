// The error records tests compare: the engine's record of a session (primary and secondary code and the
// elaboration), the engine's text for a status code, and the driver's own report of the last error.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ivi.h"
#include "mrvKT5810.h"

namespace kt::test {

struct ErrorRecord {
  ViStatus primary = 0;
  ViStatus secondary = 0;
  std::string elaboration;
};

inline bool operator==(const ErrorRecord& a, const ErrorRecord& b) {
  return a.primary == b.primary && a.secondary == b.secondary && a.elaboration == b.elaboration;
}

inline std::ostream& operator<<(std::ostream& os, const ErrorRecord& r) {
  return os << "{0x" << std::hex << static_cast<unsigned>(r.primary) << ", 0x"
            << static_cast<unsigned>(r.secondary) << std::dec << ", \"" << r.elaboration << "\"}";
}

inline const ErrorRecord kNoError{};

// Reads and clears the error record the engine holds for vi (0: the calling thread's record of errors
// without a session).
inline ErrorRecord takeError(ViSession vi) {
  ErrorRecord record;
  ViChar elaboration[256] = {};
  EXPECT_EQ(0, Ivi_GetErrorInfo(vi, &record.primary, &record.secondary, elaboration));
  record.elaboration = elaboration;
  return record;
}

// The engine's text for a status code, as the driver's reports show it.
inline std::string statusText(ViStatus code) {
  ViChar text[256] = {};
  EXPECT_EQ(0, Ivi_GetSpecificDriverStatusDesc(VI_NULL, code, text, VI_NULL));
  return text;
}

// The text mrvKT5810_GetError gives for the session's last error (and clears it), for failure messages.
inline std::string errorText(ViSession vi) {
  ViStatus code = 0;
  ViChar text[2048] = "";
  mrvKT5810_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
  return text;
}

}  // namespace kt::test
