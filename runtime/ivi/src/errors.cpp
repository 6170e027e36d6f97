// Error records (per session, per thread for session 0), status descriptions and the record queues.
#include <cstdarg>
#include <cstring>

#include "guard.h"
#include "status.h"
#include "registry.h"
#include "session.h"
#include "status_texts.h"
#include "text.h"
#include "visa_library.h"

namespace ivi {

// Keeps the latest failure for each session, or for the calling thread when no session is given,
// and turns status codes into text. Engine code reports through recordError and callers through
// Ivi_SetErrorInfo; both end in this method, which lets an error replace a warning but not an
// earlier error unless overwriting is asked for. Ivi_GetErrorInfo hands the record out and clears
// it, making room for the next failure. Coercion records and interchange warnings wait in separate
// per-session queues, read oldest first.
void ErrorRecord::set(bool overwrite, ViStatus newPrimary, ViStatus newSecondary,
                      const char* newElaboration) {
  if (!overwrite) {
    if (primary < 0) return;                     // the first error stays
    if (primary > 0 && newPrimary >= 0) return;  // the first warning stays unless an error comes
    // A success is not recorded here, so a secondary code or elaboration passed with it is dropped
    // too. Only an overwriting call can store one.
    if (newPrimary == kSuccess) return;
  }
  primary = newPrimary;
  secondary = newSecondary;
  copyBounded(elaboration, sizeof elaboration, newElaboration == nullptr ? "" : newElaboration);
}

ErrorRecord& threadErrorRecord() {
  thread_local ErrorRecord record;
  return record;
}

// The text is formatted into a local buffer before the record is touched, so an argument may point
// into the record's own elaboration. An error already recorded stays, and this message is then
// discarded.
void recordError(Session* session, ViStatus primary, ViStatus secondary, const char* format, ...) {
  char text[kElaborationSize];
  va_list args;
  va_start(args, format);
  formatIntoV(text, sizeof text, format, args);
  va_end(args);
  ErrorRecord& record = session != nullptr ? session->error : threadErrorRecord();
  record.set(false, primary, secondary, text);
}

void TextQueue::push(const char* text) {
  if (count_ == kCapacity) {  // full: the oldest record makes room
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  // After the step above, a full ring writes into the slot just given up: the new head_ plus
  // kCapacity - 1 wraps round to the old head_.
  Slot& slot = slots_[(head_ + count_) % kCapacity];
  copyBounded(slot.data(), slot.size(), text);
  ++count_;
}

ViStatus TextQueue::pop(ViInt32 bufferSize, ViChar* buffer) {
  const char* text = count_ == 0 ? "" : slots_[head_].data();
  const ViStatus status = handOutText(text, bufferSize, buffer);
  // The record leaves the queue only once it was handed out with kSuccess. After any other status
  // it stays at the head, and the next call offers it again.
  if (status == kSuccess && count_ > 0) {
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  return status;
}

namespace {

// No size travels with the buffers passed to describe, so each must hold this many bytes,
// including the one a caller gives to Ivi_GetSpecificDriverStatusDesc.
constexpr size_t kDescriptionSize = 256;

// Codes from VI_ERROR_PARAMETER1 on name the invalid parameter's position (Ivi_ParamPositionError).
bool describeParameterPosition(ViStatus code, char* buffer) {
  // Compared as unsigned bits, because these codes are negative as ViStatus. Positions 1 to 255
  // match: 0xBFFC0003 gives "Parameter 3 is invalid."
  const uint32_t raw = static_cast<uint32_t>(code);
  if (raw <= 0xBFFC0000u || raw > 0xBFFC00FFu) return false;
  formatInto(buffer, kDescriptionSize, "Parameter %u is invalid.", raw - 0xBFFC0000u);
  return true;
}

// VISA describes its own codes (a vendor's VISA included). Uses the session's resource manager, or a
// short-lived one when the session has none.
bool describeByVisa(ViSession rm, ViStatus code, char* buffer) {
  char ignored[kElaborationSize];
  const VisaApi* visa = visaLibrary(ignored, sizeof ignored);
  if (visa == nullptr) return false;
  ViSession object = rm;
  if (object == 0 && visa->openDefaultRM(&object) < 0) return false;
  char text[kDescriptionSize] = {};
  const ViStatus status = visa->statusDesc(object, code, text);
  // Closes only a resource manager opened above; the session's own stays open.
  if (object != rm) visa->close(object);
  // A warning counts as no description, since VISA answers an unknown code with a warning and a
  // generic text.
  if (status != kSuccess || text[0] == '\0') return false;
  text[kDescriptionSize - 1] = '\0';
  copyBounded(buffer, kDescriptionSize, text);
  return true;
}

// The driver's table comes first, so its wording wins over the engine's for the same code; an
// entry with a null description ends it. VISA is asked last because that may mean opening a
// resource manager. Some text is written in every case.
void describe(ViSession rm, ViStatus code, ViChar* buffer, const IviErrorMessageEntry* driverTable) {
  if (driverTable != nullptr) {
    for (const IviErrorMessageEntry* e = driverTable; e->description != nullptr; ++e) {
      if (e->value == code) {
        copyBounded(buffer, kDescriptionSize, e->description);
        return;
      }
    }
  }
  if (const char* text = engineStatusText(code)) {
    copyBounded(buffer, kDescriptionSize, text);
    return;
  }
  if (describeParameterPosition(code, buffer)) return;
  if (describeByVisa(rm, code, buffer)) return;
  formatInto(buffer, kDescriptionSize, "Unknown status code (Hex 0x%08X).", static_cast<unsigned>(code));
}

// Runs body on the record of session vi, or on the thread's record for session 0.
template <typename F>
ViStatus withRecord(ViSession vi, F&& body) {
  if (vi == 0) return body(threadErrorRecord(), nullptr);
  // Must outlive the call to body, which works on a record inside the session.
  SessionAccess access(vi);
  if (!access) return access.status();
  return body(access.session().error, access.get());
}

}  // namespace

}  // namespace ivi

using namespace ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_SetErrorInfo(ViSession vi, ViBoolean overWrite, ViStatus primaryError,
                                   ViStatus secondaryError, ViConstString errorElaboration) {
  return guarded([&] {
    return withRecord(vi, [&](ErrorRecord& record, Session*) {
      record.set(overWrite != VI_FALSE, primaryError, secondaryError, errorElaboration);
      return kSuccess;
    });
  });
}

ViStatus _VI_FUNC Ivi_GetErrorInfo(ViSession vi, ViStatus* primaryError, ViStatus* secondaryError,
                                   ViChar errorElaboration[]) {
  return guarded([&] {
    return withRecord(vi, [&](ErrorRecord& record, Session*) {
      if (primaryError != nullptr) *primaryError = record.primary;
      if (secondaryError != nullptr) *secondaryError = record.secondary;
      if (errorElaboration != nullptr) copyBounded(errorElaboration, kElaborationSize, record.elaboration);
      // Clears even when all three outputs are null, so a second call finds nothing of this
      // failure.
      record.clear();
      return kSuccess;
    });
  });
}

ViStatus _VI_FUNC Ivi_ClearErrorInfo(ViSession vi) {
  return guarded([&] {
    return withRecord(vi, [](ErrorRecord& record, Session*) {
      record.clear();
      return kSuccess;
    });
  });
}

ViStatus _VI_FUNC Ivi_ParamPositionError(ViInt32 paramPosition) {
  // A position outside 1 to 0xFFFF yields kSuccess, not an error code.
  if (paramPosition < 1 || paramPosition > 0xFFFF) return kSuccess;
  return static_cast<ViStatus>(0xBFFC0000u + static_cast<uint32_t>(paramPosition));
}

ViStatus _VI_FUNC Ivi_GetSpecificDriverStatusDesc(ViSession vi, ViStatus statusCode, ViChar buffer[],
                                                  const IviErrorMessageEntry driverTable[]) {
  return guarded([&] {
    if (buffer == nullptr) {
      if (vi == 0)
        recordError(nullptr, IVI_ERROR_NULL_POINTER, 0, "Null address for the description buffer.");
      return IVI_ERROR_NULL_POINTER;
    }
    ViSession rm = 0;
    // The access ends with this block, so only the copied handle is carried into describe. For
    // session 0 it stays 0, which makes describeByVisa open its own.
    if (vi != 0) {
      SessionAccess access(vi);
      if (!access) return access.status();
      rm = access.session().sessionValue(IVI_ATTR_VISA_RM_SESSION);
    }
    describe(rm, statusCode, buffer, driverTable);
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_GetNextCoercionString(ViSession vi, ViInt32 bufferSize, ViChar coercionRecord[]) {
  return withSession(vi, [&](Session& s) { return s.coercions.pop(bufferSize, coercionRecord); });
}

ViStatus _VI_FUNC Ivi_GetNextInterchangeCheckString(ViSession vi, ViInt32 bufferSize,
                                                    ViChar interchangeWarning[]) {
  return withSession(vi,
                     [&](Session& s) { return s.interchangeWarnings.pop(bufferSize, interchangeWarning); });
}

ViStatus _VI_FUNC Ivi_ResetInterchangeCheck(ViSession vi) {
  // A specific driver without a class keeps no set-by-user history to forget.
  return withSession(vi, [](Session&) { return kSuccess; });
}

ViStatus _VI_FUNC Ivi_ClearInterchangeWarnings(ViSession vi) {
  return withSession(vi, [&](Session& s) {
    s.interchangeWarnings.clear();
    return kSuccess;
  });
}

ViStatus _VI_FUNC Ivi_ClearCoercionRecords(ViSession vi) {
  return withSession(vi, [&](Session& s) {
    s.coercions.clear();
    return kSuccess;
  });
}

}  // extern "C"
