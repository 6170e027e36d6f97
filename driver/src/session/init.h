// Session start-up and the default instrument setup shared by start-up and reset.
#pragma once

#include "ivi.h"

namespace kt5810::session {

// DriverSetup "OutputMode" texts and their values, closed by {0, VI_NULL}.
extern const IviStringValueEntry outputModeTable[];

// The start-up sequence on a new engine session: VISA session, reset or default setup, identity check,
// output mode, channels, inherent attributes, attribute table, specification limits, status check. A
// failure closes the VISA session it opened; the caller disposes of the engine session.
ViStatus startInstrumentSession(ViConstRsrc resourceName, ViBoolean IDQuery, ViBoolean resetDevice,
                                ViSession vi);
// Invalidates the attribute cache and, unless simulating, sends "*CLS" and "*ESE 61".
ViStatus applyInstrumentDefaults(ViSession vi);
// Ivi_ApplyDefaultSetup with MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP true for its duration, so that each
// entry reaches its own channel; the flag is false again afterwards whatever the outcome.
ViStatus applyDefaultSetup(ViSession vi);

// Firmware version number of an identity reply's revision field: major * 100000 + minor * 100 from "%d.%d",
// a missing part counting 0, clamped to the 32-bit range.
ViInt32 firmwareVersionNumber(const char* revision);

}  // namespace kt5810::session
