// The one table of VISA completion and error codes: value, symbolic name and description.
#pragma once

#include "visa.h"

namespace visa {

struct StatusEntry {
  ViStatus code;
  const char* name;
  const char* text;
};

// Entry for code, or nullptr when the code is not one of ours.
const StatusEntry* findStatus(ViStatus code);

// Symbolic name ("VI_ERROR_TMO"); codes outside the table give "VI_STATUS_UNKNOWN".
const char* statusName(ViStatus code);

// Fills desc (at least 256 bytes) with the description; returns VI_WARN_UNKNOWN_STATUS for a code outside
// the table, VI_SUCCESS otherwise.
ViStatus describeStatus(ViStatus code, ViChar* desc);

}  // namespace visa
