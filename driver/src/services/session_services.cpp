// Session and channel services: holding the session lock across calls, discarding the attribute cache,
// channel names, not-a-number, and raw pass-through I/O. The forwarders return the engine's status
// unchanged, warnings included; they select no channel, so raw bytes reach the channel selected last.
#include <cstring>

#include "ivi.h"
#include "mrvKT5810.h"
#include "core/frame.h"

using namespace kt5810::core;

namespace kt5810::services {
namespace {

// Room for any name of the Channel capability ("CH1" .. "CH3" and far longer).
constexpr ViInt32 kChannelNameArea = 256;

}  // namespace
}  // namespace kt5810::services

extern "C" ViStatus _VI_FUNC mrvKT5810_LockSession(ViSession vi, ViBoolean* callerHasLock) {
  return Ivi_LockSession(vi, callerHasLock);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_UnlockSession(ViSession vi, ViBoolean* callerHasLock) {
  return Ivi_UnlockSession(vi, callerHasLock);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_InvalidateAllAttributes(ViSession vi) {
  return Ivi_InvalidateAllAttributes(vi);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize,
                                                      ViChar channelName[]) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  if (bufferSize < 0) return recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 3, "Buffer Size");
  // A size above 0 promises an area to write into; without one nothing is written.
  if (bufferSize > 0 && channelName == nullptr) return recordNullPointer(vi, 4, "Channel Name");
  ViChar name[kt5810::services::kChannelNameArea] = {};
  status = Ivi_GetNthRepCapName(vi, "Channel", index, sizeof name, name);
  if (status < 0) return status;
  const size_t length = std::strlen(name);
  // Size 0 asks for the size a buffer needs; a short buffer gets the name cut, and still 0.
  if (bufferSize == 0) return static_cast<ViStatus>(length + 1);
  const size_t copied =
      length < static_cast<size_t>(bufferSize) ? length : static_cast<size_t>(bufferSize) - 1;
  std::memcpy(channelName, name, copied);
  channelName[copied] = '\0';
  return 0;
}

extern "C" ViStatus _VI_FUNC mrvKT5810_IsNotANumber(ViSession vi, ViReal64 value, ViBoolean* isNotANumber) {
  SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  if (isNotANumber == nullptr) return recordNullPointer(vi, 3, "Is Not A Number");
  ViInt32 type = IVI_VAL_TYPE_NORMAL;
  status = Ivi_GetViReal64Type(value, &type);
  if (status < 0) return status;
  *isNotANumber = type == IVI_VAL_TYPE_NAN ? VI_TRUE : VI_FALSE;
  return 0;
}

extern "C" ViStatus _VI_FUNC mrvKT5810_viWrite(ViSession vi, ViByte buffer[], ViInt64 count,
                                               ViInt64* returnCount) {
  return Ivi_viWrite(vi, buffer, count, returnCount);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_viRead(ViSession vi, ViInt64 bufferSize, ViByte buffer[],
                                              ViInt64* returnCount) {
  return Ivi_viRead(vi, bufferSize, buffer, returnCount);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_WriteInstrData(ViSession vi, ViConstString writeBuffer) {
  return Ivi_WriteInstrData(vi, writeBuffer);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_ReadInstrData(ViSession vi, ViInt32 numBytes, ViChar rdBuf[],
                                                     ViInt32* bytesRead) {
  return Ivi_ReadInstrData(vi, numBytes, rdBuf, bytesRead);
}
