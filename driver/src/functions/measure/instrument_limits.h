// The limits the instrument reports about itself: loaded once at the end of start-up into the hidden
// per-channel limit attributes, read back by the limit check of the settings and by the nine exported
// Query*Specification functions.
#pragma once

#include "ivi.h"

namespace kt5810::measure {

// Selects the channel and loads the limit group of the session's output mode (MRVKT5810_ATTR_OUTPUT_MODE):
// the five SPEC:*? queries in charge/discharge mode, the 21 values of BATT:SPEC:ALL? in battery simulator
// mode, the fixed simulated values while simulating. The values are stored cache-only on channelName;
// a null or empty name means the first channel ("CH1"). Returns the first negative status, else 0.
ViStatus loadSpecificationLimits(ViSession vi, ViConstString channelName);

}  // namespace kt5810::measure
