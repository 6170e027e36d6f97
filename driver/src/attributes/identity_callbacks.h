// Engine callbacks that start-up attaches to inherent attributes and to the identity reply: the driver
// revision text, the instrument's firmware revision, manufacturer and model taken from the identity reply,
// the identity reply itself, and the operation-complete wait. They run inside the engine's attribute
// access and take no lock of their own.
#pragma once

#include "ivi.h"

namespace kt5810::attributes {

// "Driver: mrvKT5810 1.0, Compiler: <name> <major.minor>, Components: IVIEngine 20.00, VISA-Spec 5.70".
ViStatus driverRevisionReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId,
                                    const ViConstString cacheValue);
// Fields 4, 1 and 2 of MRVKT5810_ATTR_ID_QUERY_RESPONSE; a missing field gives "".
ViStatus firmwareRevisionReadCallback(ViSession vi, ViSession io, ViConstString channelName,
                                      ViAttr attributeId, const ViConstString cacheValue);
ViStatus manufacturerReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId,
                                  const ViConstString cacheValue);
ViStatus modelReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId,
                           const ViConstString cacheValue);
// "*IDN?" on the instrument; the reply without its line feed.
ViStatus idQueryResponseReadCallback(ViSession vi, ViSession io, ViConstString channelName,
                                     ViAttr attributeId, const ViConstString cacheValue);
// Waits for the instrument's operation-complete service request, at most MRVKT5810_ATTR_OPC_TIMEOUT ms.
ViStatus operationCompleteCallback(ViSession vi, ViSession io);

}  // namespace kt5810::attributes
