// Error, coercion and interchange reports. getError turns the session's error information into one
// readable description, handed out by the IVI buffer-size protocol; the other five hand the call to the
// engine and return its status unchanged, buffer-size answers included.
#include <cstdio>
#include <cstring>

#include "ivi.h"
#include "mrvKT5810.h"
#include "core/frame.h"
#include "core/status_texts.h"

namespace kt5810::services {

const IviErrorMessageEntry kDriverStatusTexts[] = {
    {MRVKT5810_ERROR_CANNOT_LOAD_ENGINE_FUNCTION,
     "The IVI engine cannot be loaded or lacks a required function."},
    {0, VI_NULL}};

namespace {

// The description holds at most two status lines and the elaboration line, each well under 300
// characters, so this area always has room for all of it.
constexpr size_t kDescriptionArea = 1024;
// Elaborations and status texts are taken up to 255 characters.
constexpr ViInt32 kTextArea = 256;

// The lines of a description, in the order they appear.
constexpr char kPrimaryErrorLine[] = "Primary Error: (Hex 0x%08X) %s\n";
constexpr char kWarningLine[] = "Warning: (Hex 0x%08X) %s\n";
constexpr char kSecondaryErrorLine[] = "Secondary Error: (Hex 0x%08X) %s\n";
constexpr char kElaborationLine[] = "Elaboration: %s";

// The description being composed; appends are bounded by the area and never overrun it.
class Description {
 public:
  template <typename... Args>
  void append(const char* format, Args... args) {
    if (length_ >= sizeof text_ - 1) return;
    const int written = std::snprintf(text_ + length_, sizeof text_ - length_, format, args...);
    if (written < 0) return;
    length_ += static_cast<size_t>(written);
    if (length_ > sizeof text_ - 1) length_ = sizeof text_ - 1;
  }
  const char* text() const { return text_; }
  size_t length() const { return length_; }

 private:
  char text_[kDescriptionArea] = {};
  size_t length_ = 0;
};

// The engine's text for a status code. A session's lookup runs under the session lock; the record of
// no session (vi 0) belongs to the calling thread and needs none.
ViStatus lookUpStatusText(ViSession vi, ViStatus code, ViChar (&text)[kTextArea]) {
  if (vi == VI_NULL) return Ivi_GetSpecificDriverStatusDesc(vi, code, text, kDriverStatusTexts);
  kt5810::core::SessionLock lock(vi);
  if (lock.status() < 0) return lock.status();
  return Ivi_GetSpecificDriverStatusDesc(vi, code, text, kDriverStatusTexts);
}

// Reads the error information without clearing it, for a caller that first asks for the size: the
// engine's three error attributes, which for vi 0 read the calling thread's record of no session.
ViStatus peekErrorInfo(ViSession vi, ViStatus* primary, ViStatus* secondary,
                       ViChar (&elaboration)[kTextArea]) {
  ViStatus status = Ivi_GetAttributeViString(vi, "", IVI_ATTR_ERROR_ELABORATION, 0, kTextArea, elaboration);
  if (status >= 0) status = Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_SECONDARY_ERROR, 0, secondary);
  if (status >= 0) status = Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_PRIMARY_ERROR, 0, primary);
  return status;
}

ViStatus composeDescription(ViSession vi, ViStatus primary, ViStatus secondary, const ViChar* elaboration,
                            Description& description) {
  ViChar text[kTextArea] = {};
  if (primary != 0) {
    const ViStatus status = lookUpStatusText(vi, primary, text);
    if (status < 0) return status;
    description.append(primary < 0 ? kPrimaryErrorLine : kWarningLine, static_cast<unsigned>(primary), text);
  }
  if (secondary != 0) {
    std::memset(text, 0, sizeof text);
    const ViStatus status = lookUpStatusText(vi, secondary, text);
    if (status < 0) return status;
    description.append(kSecondaryErrorLine, static_cast<unsigned>(secondary), text);
  }
  if (elaboration[0] != '\0') description.append(kElaborationLine, elaboration);
  return 0;
}

ViStatus getError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar description[]) {
  ViStatus primary = 0;
  ViStatus secondary = 0;
  ViChar elaboration[kTextArea] = {};
  ViStatus status = 0;
  if (bufferSize != 0) {
    if (errorCode == nullptr) return core::recordNullPointer(vi, 2, "Error");
    if (description == nullptr) return core::recordNullPointer(vi, 4, "Description");
    status = Ivi_GetErrorInfo(vi, &primary, &secondary, elaboration);
  } else {
    status = peekErrorInfo(vi, &primary, &secondary, elaboration);
  }
  if (status < 0) return status;
  elaboration[kTextArea - 1] = '\0';

  Description composed;
  status = composeDescription(vi, primary, secondary, elaboration, composed);
  if (status < 0) return status;

  const size_t size = composed.length() + 1;
  ViStatus result = 0;
  if (bufferSize == 0) {
    result = static_cast<ViStatus>(size);
  } else if (bufferSize > 0 && static_cast<size_t>(bufferSize) < size) {
    std::memcpy(description, composed.text(), static_cast<size_t>(bufferSize) - 1);
    description[bufferSize - 1] = '\0';
    result = static_cast<ViStatus>(size);
  } else {
    // A size that fits, or a negative one: the caller vouches for room for the whole description.
    std::memcpy(description, composed.text(), size);
  }
  if (errorCode != nullptr) *errorCode = primary;
  return result;
}

}  // namespace
}  // namespace kt5810::services

extern "C" ViStatus _VI_FUNC mrvKT5810_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize,
                                                ViChar description[]) {
  // The lock is held from before the error information is read until the description is handed out, so
  // the read-and-clear cannot interleave with another thread's error on the same session.
  ViBoolean callerHasLock = VI_FALSE;
  ViStatus status = 0;
  if (vi != VI_NULL) status = Ivi_LockSession(vi, &callerHasLock);
  if (status >= 0) status = kt5810::services::getError(vi, errorCode, bufferSize, description);
  if (vi != VI_NULL) Ivi_UnlockSession(vi, &callerHasLock);
  return status;
}

extern "C" ViStatus _VI_FUNC mrvKT5810_ClearError(ViSession vi) {
  return Ivi_ClearErrorInfo(vi);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize,
                                                             ViChar record[]) {
  return Ivi_GetNextCoercionString(vi, bufferSize, record);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize,
                                                                 ViChar warnString[]) {
  return Ivi_GetNextInterchangeCheckString(vi, bufferSize, warnString);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_ResetInterchangeCheck(ViSession vi) {
  return Ivi_ResetInterchangeCheck(vi);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_ClearInterchangeWarnings(ViSession vi) {
  return Ivi_ClearInterchangeWarnings(vi);
}
