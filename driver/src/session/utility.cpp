// The instrument utility functions: reset with defaults, disable, self-test, revision query, error query
// and error message. None of them selects a channel itself (a default setup's entries select their own).
#include <cinttypes>
#include <cstring>

#include "ivi.h"
#include "visa.h"
#include "mrvKT5810.h"
#include "core/frame.h"
#include "session/init.h"
#include "core/status_texts.h"

namespace kt5810::session {

using namespace kt5810::core;
namespace {

// Every text output of these functions is a caller area of this size.
constexpr ViInt32 kTextAreaSize = 256;

constexpr char kDisableCommand[] = "OUTP:STAT OFF\n";
constexpr char kErrorQuery[] = "SYST:ERR?\n";
// The reply is a code, a comma and a quoted message. The code goes into a 32-bit integer; the message is
// bounded to 255 characters so that it always fits the caller's 256-byte area with its NUL.
constexpr char kErrorReplyFormat[] = "%" SCNd32 ",\"%255[^\"]";
constexpr char kSimulatedErrorMessage[] = "No error.";

// The two outputs of self-test, revision query and error query, at positions 2 and 3: null checks before
// anything is sent or written.
struct Output {
  const void* address;
  const char* name;
};

ViStatus checkOutputs(ViSession vi, Output second, Output third) {
  if (second.address == nullptr) return recordNullPointer(vi, 2, second.name);
  if (third.address == nullptr) return recordNullPointer(vi, 3, third.name);
  return 0;
}

// The text of a status code: the driver's own table (which adds nothing) and then the engine's lists.
ViStatus describeStatus(ViSession vi, ViStatus code, ViChar message[]) {
  if (message == nullptr) return recordNullPointer(vi, 3, "Error Message");
  return result(Ivi_GetSpecificDriverStatusDesc(vi, code, message, kt5810::services::kDriverStatusTexts));
}

}  // namespace
}  // namespace kt5810::session

using namespace kt5810::core;
using namespace kt5810::session;

extern "C" ViStatus _VI_FUNC mrvKT5810_ResetWithDefaults(ViSession vi) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0) status = mrvKT5810_reset(vi);
  // An instrument error caused by a default-setup value is reported here, not by the next call.
  if (status >= 0) status = applyDefaultSetup(vi);
  if (status >= 0) status = checkStatusAfterCall(vi);
  return result(status);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_Disable(ViSession vi) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  // The command acts on whichever channel the instrument has selected; nothing is selected here. While
  // simulating writeCommand sends nothing and the status check has nothing to query.
  if (status >= 0) status = writeCommand(vi, kDisableCommand, sizeof kDisableCommand - 1);
  if (status >= 0) status = checkStatusAfterCall(vi);
  return result(status);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[]) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0) status = checkOutputs(vi, {testResult, "Test Result"}, {testMessage, "Test Message"});
  if (status < 0) return status;
  // The instrument has no self-test: the warning is the answer, and neither output is touched.
  return recordError(vi, MRVKT5810_WARN_NSUP_SELF_TEST, 0, nullptr);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[]) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0)
    status = checkOutputs(vi, {driverRev, "Driver Revision"}, {instrRev, "Instrument Revision"});
  if (status < 0) return status;
  status = Ivi_GetAttributeViString(vi, "", IVI_ATTR_SPECIFIC_DRIVER_REVISION, 0, kTextAreaSize, driverRev);
  if (status >= 0) {
    status =
        Ivi_GetAttributeViString(vi, "", IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, 0, kTextAreaSize, instrRev);
  }
  return result(status);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_error_query(ViSession vi, ViInt32* errCode, ViChar errMessage[]) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status >= 0) status = checkOutputs(vi, {errCode, "Error Code"}, {errMessage, "Error Message"});
  if (status < 0) return status;
  // Both outputs are defined before the reply is scanned, so a reply without a quoted message (or with an
  // empty one) leaves code 0 or the scanned code and an empty text rather than whatever the caller had.
  *errCode = 0;
  errMessage[0] = '\0';
  if (Ivi_Simulating(vi)) {
    std::memcpy(errMessage, kSimulatedErrorMessage, sizeof kSimulatedErrorMessage);
    return 0;
  }
  // The error query is a status query of its own: it does not set need-to-check-status and no status
  // check follows it.
  // It is written through formatted I/O, not writeQuery, so it clears the way for its reply itself.
  const ViSession io = Ivi_IOSession(vi);
  status = prepareForReply(vi, io);
  if (status < 0) return status;
  status = viPrintf(io, kErrorQuery);
  if (status >= 0) status = viScanf(io, kErrorReplyFormat, errCode, errMessage);
  if (status < 0) return recordError(vi, status, 0, nullptr);
  return result(status);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_error_message(ViSession vi, ViStatus errorCode,
                                                     ViChar errorMessage[]) {
  // Without a session there is nothing to lock; the engine then describes the code on its own.
  if (vi == VI_NULL) return describeStatus(vi, errorCode, errorMessage);
  SessionLock lock(vi);
  if (lock.status() < 0) return lock.status();
  return describeStatus(vi, errorCode, errorMessage);
}
