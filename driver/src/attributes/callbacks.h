// Check, coerce, read and write callbacks of the driver's attributes. The engine calls them inside an
// attribute access, under the session lock; none checks instrument status, and only the read and write
// callbacks select a channel, their own, and only while a default setup is applied.
#pragma once

#include "ivi.h"

namespace kt5810::attributes {

// Value rules.
ViStatus SpecLimit_CheckCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value);
ViStatus NonNegative_CheckCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value);
ViStatus Resolution_CoerceCallback(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value,
                                   ViReal64* coerced);

// Instrument I/O.
ViStatus Real64_ReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                             ViReal64* value);
ViStatus Real64_WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                              ViReal64 value);
ViStatus Real64Whole_WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                   ViReal64 value);
ViStatus Boolean_WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                               ViBoolean value);
ViStatus EnumByToken_ReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                  ViInt32* value);
ViStatus EnumByToken_WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                   ViInt32 value);
ViStatus EnumByCode_ReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                 ViInt32* value);
ViStatus EnumByCode_WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                  ViInt32 value);

}  // namespace kt5810::attributes
