// Check, coerce, read and write callbacks of the driver's attributes. The engine calls them inside an
// attribute access, under the session lock; none checks instrument status, and only the read and write
// callbacks select a channel, their own, and only while a default setup is applied.
#pragma once

#include "ivi.h"

namespace kt5810::attributes {

// Value rules.
ViStatus specLimitCheckCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value);
ViStatus nonNegativeCheckCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value);
ViStatus resolutionCoerceCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value,
                                  ViReal64* coerced);

// Instrument I/O.
ViStatus real64ReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                            ViReal64* value);
ViStatus real64WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                             ViReal64 value);
ViStatus real64WholeWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                  ViReal64 value);
ViStatus booleanWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                              ViBoolean value);
ViStatus enumByTokenReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                 ViInt32* value);
ViStatus enumByTokenWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                  ViInt32 value);
ViStatus enumByCodeReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                ViInt32* value);
ViStatus enumByCodeWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                 ViInt32 value);

}  // namespace kt5810::attributes
