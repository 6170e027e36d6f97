// The driver's attribute model: registration of the attribute table on a new session and the command
// map that the I/O callbacks read.
#pragma once

#include "ivi.h"
#include "attributes/attribute_ids.h"

namespace kt5810::attributes {

// Registers every attribute of the table on the session, in table order, with its check and coerce
// callbacks, then the cache-invalidation relations, then the simulation generator's state. The firmware
// number and the output mode that start-up worked out become the defaults of
// MRVKT5810_ATTR_FIRMWARE_VERSION and MRVKT5810_ATTR_OUTPUT_MODE. Needs the "Channel" repeated capability.
// Stops at the first negative engine status and returns it; nothing registered is removed.
ViStatus initAttributes(ViSession vi, ViInt32 firmwareVersion, ViInt32 outputMode);

// The SCPI header of a real or boolean setting. An unmapped ID records MRVKT5810_ERROR_INVALID_VALUE with
// "Internal Error: Cannot find command for attribute '<name>'." and returns it.
ViStatus getAttributeCommand(ViSession vi, ViAttr id, const char** command);

// Records MRVKT5810_ERROR_INVALID_VALUE with "Internal Error: Cannot find <what> for attribute '<name>'." and
// returns it; when the engine cannot name the attribute, returns the engine's status with nothing recorded.
ViStatus recordMissingEntry(ViSession vi, ViAttr id, const char* what);

// Records MRVKT5810_ERROR_INVALID_VALUE with "Value <inf|-inf|nan> is not valid for attribute <name>[ on
// <channel>]." and returns it: a value that is not finite never becomes a setting.
ViStatus recordNotFinite(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value);

}  // namespace kt5810::attributes
