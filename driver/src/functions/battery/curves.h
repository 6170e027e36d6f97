// Upload of the simulated battery's characteristic curves ("BATT:CURV").
#pragma once

#include <cstddef>

#include "ivi.h"

namespace kt5810::battery {

constexpr size_t kCurveAreaSize = 4096;  // the point list and the command line each get an area this size
constexpr ViInt32 kMaxCurvePoints = 150;

// Formats "BATT:CURV <kind>,<count>,<p1>,...,<pn>\n" in fixed areas, each point as "%.3f" prints it in the
// C locale, and writes it with one write. A list or line that would not fit is refused
// (MRVKT5810_ERROR_INVALID_VALUE, recorded) and nothing is sent. Nothing happens while the session
// simulates. The caller holds the lock and has checked count and points (every one finite).
ViStatus sendBatteryCurve(ViSession vi, ViInt32 kind, ViInt32 count, const ViReal64* points);

}  // namespace kt5810::battery
