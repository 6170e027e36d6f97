// Opening, resetting and closing a session.
#include "session/init.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "visa.h"
#include "mrvKT5810.h"
#include "attributes/attribute_ids.h"
#include "attributes/attributes.h"
#include "core/frame.h"
#include "functions/measure/instrument_limits.h"
#include "attributes/identity_callbacks.h"

namespace kt5810::session {

using namespace kt5810::core;
using attributes::driverRevisionReadCallback;
using attributes::firmwareRevisionReadCallback;
using attributes::manufacturerReadCallback;
using attributes::modelReadCallback;
using attributes::operationCompleteCallback;

// Brings an instrument session up, resets it and tears it down, pairing an IVI engine session with
// the VISA session that carries the traffic. mrvKT5810_InitWithOptions resolves the name, creates
// the engine session and hands it to startInstrumentSession, whose startUp runs steps that depend
// on earlier ones and stops at the first negative status. Cleanup is layered: the VISA session is
// closed first, then disposeFailedSession saves the error and disposes of the engine session. The
// VISA handle is shared through IVI_ATTR_IO_SESSION, where mrvKT5810_close finds it again.
const IviStringValueEntry outputModeTable[] = {
    {MRVKT5810_VAL_OUTPUT_MODE_CHARGE_DISCHARGE, "CHARGE_DISCHARGE"},
    {MRVKT5810_VAL_OUTPUT_MODE_BATTERY_SIMULATOR, "BATTERY_SIMULATOR"},
    {0, VI_NULL},
};

namespace {

constexpr ViConstString kDriverPrefix = "mrvKT5810";
// Serves both as the model list the driver reports and as the exact, case-sensitive text the
// identity reply must carry.
constexpr ViConstString kSupportedModel = "KT5810";
// Stands in when no identity query is made; it equals what firmwareVersionNumber gives for "1.0".
constexpr ViInt32 kFirmwareWithoutQuery = 100000;
constexpr size_t kNameAreaSize = 256;  // resolved resource name and option string
constexpr ViConstString kOutputModeOption = "OutputMode";

// The command arrays are sent with sizeof minus 1, so the newline goes out and the terminating NUL
// does not.
constexpr char kIdentityQuery[] = "*IDN?\n";
constexpr char kResetCommand[] = "*RST\n";
constexpr char kClearStatusCommand[] = "*CLS\n";
constexpr char kEventEnableCommand[] = "*ESE 61\n";
// Model (field 2) and firmware revision (field 4) of the identity reply; each target holds 256 + 1 bytes.
constexpr char kIdentityFormat[] = "%*[^,],%256[^,],%*[^,],%256[^\n]";
// Must stay one above the 256 in the scan widths of kIdentityFormat and kOutputModeFormat, because
// sscanf adds a NUL after the characters it stores.
constexpr size_t kFieldSize = 257;
constexpr char kOutputModeFormat[] = "%*[^:]:%256[^;]";

// The resource descriptor may be written once by start-up and never by the caller.
constexpr IviAttrFlags kDescriptorFlagsKept = 0xFFEB;
// Applied after the mask above, which drops bits 0x04 and 0x10 from the low sixteen, so the result
// does not depend on how those two bits stood before.
constexpr IviAttrFlags kDescriptorFlagsAdded = IVI_VAL_NOT_USER_WRITABLE;

// VISA session settings, applied in this order right after the session opens.
struct IoSetting {
  bool buffers;  // viSetBuf(mask, value) instead of viSetAttribute(attribute, value)
  ViAttr attribute;
  ViUInt16 mask;
  ViUInt32 value;
};
// The timeout is in milliseconds. Flush-on-access makes formatted writes go out at the end of each
// call instead of waiting in the buffer. The termination character is the newline that also ends
// the commands, and it is set before it is enabled.
constexpr IoSetting kIoSettings[] = {
    {false, VI_ATTR_TMO_VALUE, 0, 2000},
    {true, 0, VI_READ_BUF | VI_WRITE_BUF, 1024},
    {false, VI_ATTR_WR_BUF_OPER_MODE, 0, VI_FLUSH_ON_ACCESS},
    {false, VI_ATTR_RD_BUF_OPER_MODE, 0, VI_FLUSH_ON_ACCESS},
    {false, VI_ATTR_TERMCHAR, 0, 0x0A},
    {false, VI_ATTR_TERMCHAR_EN, 0, VI_TRUE},
};

// Inherent attributes that describe the driver, set in this order.
enum class InherentKind { kReadCallback, kInt32, kString, kSimulatedReadCallback, kCallbackAddress };
// The kind decides which one value field is read: number for kInt32, text for kString,
// readCallback for the two read-callback kinds, callback for kCallbackAddress. The others are left
// 0 or null in the table.
struct InherentSetting {
  InherentKind kind;
  ViAttr attribute;
  ViInt32 number;
  ViConstString text;
  ReadAttrViString_CallbackPtr readCallback;
  IviCheckStatusCallbackPtr callback;
};
constexpr InherentSetting kInherentSettings[] = {
    {InherentKind::kReadCallback, IVI_ATTR_SPECIFIC_DRIVER_REVISION, 0, nullptr, driverRevisionReadCallback,
     nullptr},
    {InherentKind::kInt32, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, 1, nullptr, nullptr, nullptr},
    {InherentKind::kInt32, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, 0, nullptr, nullptr, nullptr},
    {InherentKind::kString, IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, 0, kSupportedModel, nullptr, nullptr},
    {InherentKind::kSimulatedReadCallback, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, 0, nullptr,
     firmwareRevisionReadCallback, nullptr},
    {InherentKind::kSimulatedReadCallback, IVI_ATTR_INSTRUMENT_MANUFACTURER, 0, nullptr,
     manufacturerReadCallback, nullptr},
    {InherentKind::kSimulatedReadCallback, IVI_ATTR_INSTRUMENT_MODEL, 0, nullptr, modelReadCallback, nullptr},
    {InherentKind::kString, IVI_ATTR_SPECIFIC_DRIVER_VENDOR, 0, "Morvale", nullptr, nullptr},
    {InherentKind::kString, IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION, 0, "Regnerative Battery Pack Test System",
     nullptr, nullptr},
    {InherentKind::kCallbackAddress, IVI_ATTR_OPC_CALLBACK, 0, nullptr, nullptr, operationCompleteCallback},
    {InherentKind::kCallbackAddress, IVI_ATTR_CHECK_STATUS_CALLBACK, 0, nullptr, nullptr, queryEventStatus},
    {InherentKind::kString, IVI_ATTR_GROUP_CAPABILITIES, 0, "None", nullptr, nullptr},
};

// On return *io is nonzero exactly when viOpen succeeded, even if a later step failed;
// startInstrumentSession relies on this to decide whether there is a session to close.
ViStatus openIo(ViConstRsrc resourceName, ViSession vi, ViSession* io) {
  ViSession rm = 0;
  ViStatus status = Ivi_GetAttributeViSession(vi, VI_NULL, IVI_ATTR_VISA_RM_SESSION, 0, &rm);
  if (status < 0) return status;
  status = viOpen(rm, resourceName, VI_NULL, 0, io);
  if (status < 0) {
    *io = 0;
    return recordError(vi, status, 0, nullptr);
  }
  // Stored before the settings are applied, so code that asks the engine for the I/O session gets
  // this handle.
  status = Ivi_SetAttributeViSession(vi, VI_NULL, IVI_ATTR_IO_SESSION, 0, *io);
  if (status < 0) return status;
  for (const IoSetting& setting : kIoSettings) {
    status = setting.buffers ? viSetBuf(*io, setting.mask, setting.value)
                             : viSetAttribute(*io, setting.attribute, setting.value);
    // VISA calls report through their return value only, so the status is recorded in the engine
    // session here for disposeFailedSession to pick up.
    if (status < 0) return recordError(vi, status, 0, nullptr);
  }
  return VI_SUCCESS;
}

// Reads the firmware number as well as checking the model, so skipping the query also means the
// attribute table is built with kFirmwareWithoutQuery.
ViStatus queryIdentity(ViSession vi, ViSession io, ViInt32* firmware) {
  ViStatus status = writeCommand(vi, kIdentityQuery, sizeof kIdentityQuery - 1);
  if (status < 0) return status;
  char reply[kResponseSize];
  status = readResponse(vi, io, reply, nullptr);
  if (status < 0) return status;
  char model[kFieldSize] = {};
  char revision[kFieldSize] = {};
  // Suppressed fields are not counted, so a complete reply yields 2: "A,KT5810,B,1.05" gives model
  // "KT5810" and revision "1.05". A scan set needs at least one character, so an empty field
  // anywhere among the four ends the scan early and is reported as an unexpected response.
  if (std::sscanf(reply, kIdentityFormat, model, revision) != 2) {
    recordUnexpectedResponse(vi, kIdentityQuery, reply);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  *firmware = firmwareVersionNumber(revision);
  if (std::strcmp(model, kSupportedModel) != 0) {
    char elaboration[kCommandSize];
    formatBounded(elaboration, sizeof elaboration, "Returned model name is %s", model);
    return recordError(vi, MRVKT5810_ERROR_ID_QUERY_FAILED, 0, elaboration);
  }
  return VI_SUCCESS;
}

// Takes the mode from the DriverSetup text. An absent option is no error and gives
// charge/discharge; an option that is present but has no usable value fails start-up.
ViStatus readOutputMode(ViSession vi, ViInt32* mode) {
  char setup[kCommandSize] = {};
  const ViStatus status = Ivi_GetAttributeViString(vi, VI_NULL, IVI_ATTR_DRIVER_SETUP, 0,
                                                   static_cast<ViInt32>(sizeof setup), setup);
  if (status < 0) return status;
  const char* option = std::strstr(setup, kOutputModeOption);
  *mode = MRVKT5810_VAL_OUTPUT_MODE_CHARGE_DISCHARGE;
  if (option == nullptr) return VI_SUCCESS;
  // Empty unless a colon is followed by at least one character before a semicolon.
  char value[kFieldSize] = {};
  // With "OutputMode:BATTERY_SIMULATOR;..." the scan skips through the colon and stores
  // "BATTERY_SIMULATOR", stopping at the semicolon.
  if (std::sscanf(option, kOutputModeFormat, value) != 1) value[0] = '\0';
  // The text must match a table entry; an empty value matches none and so takes the error path
  // too.
  if (Ivi_GetValueFromTable(outputModeTable, value, mode) != VI_SUCCESS) {
    char elaboration[kCommandSize];
    formatBounded(elaboration, sizeof elaboration, "Bad value for %s option in DriverSetup: %s",
                  kOutputModeOption, value);
    return recordError(vi, MRVKT5810_ERROR_BAD_OPTION_VALUE, 0, elaboration);
  }
  return VI_SUCCESS;
}

// The attribute value itself is sent as the command's number, so the values in outputModeTable are
// also what the instrument receives.
ViStatus writeOutputMode(ViSession vi, ViInt32 mode) {
  char command[kCommandSize];
  const size_t length = formatBounded(command, sizeof command, "%s %" PRId32 "\n", "OUTP:MOD", mode);
  return writeCommand(vi, command, length);
}

ViStatus describeDriver(ViSession vi) {
  for (const InherentSetting& setting : kInherentSettings) {
    ViStatus status = VI_SUCCESS;
    switch (setting.kind) {
      case InherentKind::kSimulatedReadCallback: {
        // The flag is merged into the existing ones so that the read callback also runs while
        // simulating; writing it alone would drop the attribute's other flags.
        IviAttrFlags flags = 0;
        status = Ivi_GetAttributeFlags(vi, setting.attribute, &flags);
        if (status >= 0)
          status = Ivi_SetAttributeFlags(vi, setting.attribute, flags | IVI_VAL_USE_CALLBACKS_FOR_SIMULATION);
        if (status >= 0)
          status = Ivi_SetAttrReadCallbackViString(vi, setting.attribute, setting.readCallback);
        break;
      }
      case InherentKind::kReadCallback:
        status = Ivi_SetAttrReadCallbackViString(vi, setting.attribute, setting.readCallback);
        break;
      case InherentKind::kInt32:
        status = Ivi_SetAttributeViInt32(vi, "", setting.attribute, 0, setting.number);
        break;
      case InherentKind::kString:
        status = Ivi_SetAttributeViString(vi, "", setting.attribute, 0, setting.text);
        break;
      case InherentKind::kCallbackAddress:
        status =
            Ivi_SetAttributeViAddr(vi, "", setting.attribute, 0, reinterpret_cast<ViAddr>(setting.callback));
        break;
    }
    // Stops at the first failure, leaving earlier settings in place; the session is disposed of in
    // that case, so nothing is rolled back.
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

// Runs on a fresh engine session and leaves cleanup to its callers. While simulating, no VISA
// session is opened, the identity is not queried and no output mode is sent, but the engine-side
// setup still runs in full.
ViStatus startUp(ViConstRsrc resourceName, ViBoolean IDQuery, ViBoolean resetDevice, ViSession vi,
                 bool simulating, ViSession* io) {
  ViStatus status = VI_SUCCESS;
  if (!simulating) {
    status = openIo(resourceName, vi, io);
    if (status < 0) return status;
  }
  // Both branches end up in applyInstrumentDefaults. This comes before the output mode is written,
  // since a reset sent afterwards could undo that mode.
  status = resetDevice ? mrvKT5810_reset(vi) : applyInstrumentDefaults(vi);
  if (status < 0) return status;
  ViInt32 firmware = kFirmwareWithoutQuery;
  if (IDQuery && !simulating) {
    status = queryIdentity(vi, *io, &firmware);
    if (status < 0) return status;
  }
  // The option is read and checked even while simulating, so a bad value fails there too, and the
  // mode is needed below for the attribute table.
  ViInt32 mode = MRVKT5810_VAL_OUTPUT_MODE_CHARGE_DISCHARGE;
  status = readOutputMode(vi, &mode);
  if (status < 0) return status;
  if (!simulating) {
    status = writeOutputMode(vi, mode);
    if (status < 0) return status;
  }
  // Defines the channel names before later steps use them, such as the limits loaded for "CH1".
  status = Ivi_BuildRepCapTable(vi, "Channel", "CH1, CH2, CH3");
  if (status < 0) return status;
  status = describeDriver(vi);
  if (status < 0) return status;
  status = kt5810::attributes::initAttributes(vi, firmware, mode);
  if (status < 0) return status;
  status = kt5810::measure::loadSpecificationLimits(vi, "CH1");
  if (status < 0) return status;
  // Catches instrument errors caused by the commands sent above, so they fail start-up and do not
  // surface in the caller's first call.
  return result(checkStatusAfterCall(vi));
}

// A failed start-up leaves nothing but its error: the record moves to the thread's record of errors
// without a session (where mrvKT5810_GetError(VI_NULL, ...) finds it) before the session is disposed of.
void disposeFailedSession(ViSession vi, ViStatus status) {
  ViStatus primary = 0;
  ViStatus secondary = 0;
  ViChar elaboration[256] = {};
  // Reading also clears the session's record. If it cannot be read or holds no primary error, the
  // status that stopped start-up is used alone, without a secondary code or elaboration.
  if (Ivi_GetErrorInfo(vi, &primary, &secondary, elaboration) < 0 || primary == 0) {
    primary = status;
    secondary = 0;
    elaboration[0] = '\0';
  }
  // An empty elaboration is passed as null. This has to happen before the disposal below, which
  // takes the session's own record with it.
  Ivi_SetErrorInfo(VI_NULL, VI_FALSE, primary, secondary, elaboration[0] != '\0' ? elaboration : VI_NULL);
  Ivi_Dispose(vi);
}

// Reports a null argument when no session exists to hold the error, using the calling thread's
// record. The position code becomes the secondary error; its last digit is the argument's place in
// the parameter list, for example 4 for newVi in mrvKT5810_init.
ViStatus recordNoSessionNullPointer(ViStatus position, const char* what) {
  char elaboration[kCommandSize];
  formatBounded(elaboration, sizeof elaboration, "Null address for %s", what);
  Ivi_SetErrorInfo(VI_NULL, VI_FALSE, MRVKT5810_ERROR_NULL_POINTER, position, elaboration);
  return MRVKT5810_ERROR_NULL_POINTER;
}

}  // namespace

// The minor part is read as a whole number, not as a decimal fraction: "2.13" gives 200000 + 1300
// = 201300, and "1.05" gives 100500. Text after the second number is ignored, so "2.13.4" also
// gives 201300.
ViInt32 firmwareVersionNumber(const char* revision) {
  // "%d.%d" with defined results: parts that are absent count 0, and no step can overflow.
  long long major = 0;
  long long minor = 0;
  char* end = nullptr;
  const long long first = std::strtoll(revision, &end, 10);
  // strtoll leaves end at the start when it finds no number, so "abc" gives 0. The minor part is
  // looked for only when a point directly follows the major digits.
  if (end != revision) {
    major = first;
    if (*end == '.') {
      const char* rest = end + 1;
      const long long second = std::strtoll(rest, &end, 10);
      if (end != rest) minor = second;
    }
  }
  // strtoll saturates at the 64-bit limits, so each part is cut to 32 bits before the
  // multiplication; the largest product is then about 2.1e14. The final clamp brings the sum back
  // into the range of ViInt32.
  constexpr long long kLimit = 2147483647LL;
  auto clamp = [](long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; };
  major = clamp(major, -kLimit - 1, kLimit);
  minor = clamp(minor, -kLimit - 1, kLimit);
  // Both parts fit 32 bits, so the sum fits 64 bits comfortably.
  return static_cast<ViInt32>(clamp(major * 100000 + minor * 100, -kLimit - 1, kLimit));
}

ViStatus startInstrumentSession(ViConstRsrc resourceName, ViBoolean IDQuery, ViBoolean resetDevice,
                                ViSession vi) {
  const bool simulating = Ivi_Simulating(vi) != VI_FALSE;
  ViSession io = 0;
  const ViStatus status = startUp(resourceName, IDQuery, resetDevice, vi, simulating, &io);
  // io is still 0 if viOpen was not reached or failed, so only a session that was really opened is
  // closed. On success it stays open and belongs to the engine session until mrvKT5810_close.
  if (status < 0 && !simulating && io != 0) viClose(io);
  return status;
}

ViStatus applyInstrumentDefaults(ViSession vi) {
  // Cached values may no longer match the instrument after a reset or on a new connection, so they
  // are dropped first, while simulating as well.
  ViStatus status = Ivi_InvalidateAllAttributes(vi);
  if (status < 0 || Ivi_Simulating(vi)) return status;
  // Clears status events left over from earlier use, so that a later status check does not report
  // them as new errors.
  status = writeCommand(vi, kClearStatusCommand, sizeof kClearStatusCommand - 1);
  if (status < 0) return status;
  return writeCommand(vi, kEventEnableCommand, sizeof kEventEnableCommand - 1);
}

ViStatus applyDefaultSetup(ViSession vi) {
  // The flag is driver state, so it is set in the cache only and causes no instrument traffic.
  ViStatus status = Ivi_SetAttributeViBoolean(vi, "", MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP,
                                              IVI_VAL_SET_CACHE_ONLY, VI_TRUE);
  if (status < 0) return status;
  status = Ivi_ApplyDefaultSetup(vi);
  // Runs even when the setup failed; a flag left true would affect later attribute writes.
  const ViStatus cleared = Ivi_SetAttributeViBoolean(vi, "", MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP,
                                                     IVI_VAL_SET_CACHE_ONLY, VI_FALSE);
  // A setup failure takes precedence over a failure to clear the flag. The clearing status is
  // returned only when the setup did not fail, and a setup warning survives a successful clear.
  return status < 0 || cleared >= 0 ? status : cleared;
}

}  // namespace kt5810::session

using namespace kt5810::core;
using namespace kt5810::session;

extern "C" ViStatus _VI_FUNC mrvKT5810_init(ViConstRsrc resourceName, ViBoolean IDQuery,
                                            ViBoolean resetDevice, ViSession* newVi) {
  // Checked here although the called function checks it too, because newVi is argument 4 here and
  // argument 5 there, and the recorded position must match the function the caller used.
  if (newVi == nullptr)
    return recordNoSessionNullPointer(static_cast<ViStatus>(0xBFFC0004), "Instrument Handle");
  return result(mrvKT5810_InitWithOptions(resourceName, IDQuery, resetDevice, "", newVi));
}

extern "C" ViStatus _VI_FUNC mrvKT5810_InitWithOptions(ViConstRsrc resourceName, ViBoolean IDQuery,
                                                       ViBoolean resetDevice, ViConstString optionString,
                                                       ViSession* newVi) {
  // This check comes first because *newVi is set to 0 right after it; from then on the caller sees
  // 0 after any failure.
  if (newVi == nullptr)
    return recordNoSessionNullPointer(static_cast<ViStatus>(0xBFFC0005), "Instrument Handle");
  *newVi = 0;
  if (resourceName == nullptr)
    return recordNoSessionNullPointer(static_cast<ViStatus>(0xBFFC0001), "Resource Name");

  char newResourceName[kNameAreaSize] = {};
  char newOptionString[kNameAreaSize] = {};
  ViBoolean isLogicalName = VI_FALSE;
  // The engine only reads the two texts; its prototype predates const.
  ViStatus status = Ivi_GetInfoFromResourceName(
      const_cast<ViRsrc>(resourceName), const_cast<ViString>(optionString != nullptr ? optionString : ""),
      newResourceName, newOptionString, &isLogicalName);
  // No engine session exists yet, so there is nothing to dispose of.
  if (status < 0) return status;
  ViSession vi = 0;
  status = Ivi_SpecificDriverNew(kDriverPrefix, newOptionString, &vi);
  if (status < 0) {
    // The engine may have created a handle before failing; it is released here because the caller
    // never receives it.
    if (vi != 0) Ivi_Dispose(vi);
    return status;
  }
  // A direct resource name has to be stored in the session by the driver. The flags are changed
  // before the value is written, and a failure in either step skips start-up and goes to the
  // common disposal below.
  if (!isLogicalName) {
    IviAttrFlags flags = 0;
    status = Ivi_GetAttributeFlags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, &flags);
    if (status >= 0) {
      status = Ivi_SetAttributeFlags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR,
                                     (flags & kDescriptorFlagsKept) | kDescriptorFlagsAdded);
    }
    if (status >= 0)
      status = Ivi_SetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, newResourceName);
  }
  if (status >= 0) status = startInstrumentSession(newResourceName, IDQuery, resetDevice, vi);
  // The default setup is applied only for logical names, and only after start-up, because its
  // entries need the attributes and channels created there.
  if (status >= 0 && isLogicalName) {
    status = applyDefaultSetup(vi);
    // Start-up succeeded, so the VISA session is open: close it before the engine session goes.
    if (status < 0 && !Ivi_Simulating(vi)) {
      // startInstrumentSession closes the VISA session only for its own failures, so this later
      // failure has to do it here.
      const ViSession io = Ivi_IOSession(vi);
      if (io != 0) viClose(io);
    }
  }
  if (status < 0) {
    disposeFailedSession(vi, status);
    return status;
  }
  *newVi = vi;
  // The handle is published only after everything has succeeded; a positive warning status from
  // the steps above is not passed on.
  return VI_SUCCESS;
}

// Also called by startUp and by mrvKT5810_ResetWithDefaults, the latter with the lock already
// held, so it depends on the session lock being nestable. The status check comes last, after the
// cache has been invalidated and the status registers set up.
extern "C" ViStatus _VI_FUNC mrvKT5810_reset(ViSession vi) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0) status = writeCommand(vi, kResetCommand, sizeof kResetCommand - 1);
  if (status >= 0) status = applyInstrumentDefaults(vi);
  if (status >= 0) status = checkStatusAfterCall(vi);
  return result(status);
}

// The VISA session is closed and the engine session disposed of while this thread holds the session lock:
// a call on another thread waits for the lock and then finds the handle gone (the engine's invalid-session
// status), never a session without its VISA session. The disposal releases the lock.
extern "C" ViStatus _VI_FUNC mrvKT5810_close(ViSession vi) {
  // No matching unlock follows: after the disposal the handle is no longer valid, so unlocking
  // through it must not be added.
  const ViStatus status = Ivi_LockSession(vi, VI_NULL);
  if (status < 0) return status;
  ViSession io = 0;
  const ViStatus ioStatus = Ivi_GetAttributeViSession(vi, VI_NULL, IVI_ATTR_IO_SESSION, 0, &io);
  // Cleared before viClose, so the engine does not keep a handle that is already closed.
  Ivi_SetAttributeViSession(vi, VI_NULL, IVI_ATTR_IO_SESSION, 0, 0);
  if (io != 0) viClose(io);
  Ivi_Dispose(vi);
  // Teardown runs to the end even if the handle could not be read; that read's status is the one
  // returned, while the outcomes of viClose and the disposal are not reported.
  return result(ioStatus);
}
