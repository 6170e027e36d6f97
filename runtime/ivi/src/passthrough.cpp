// Pass-through I/O on the session's VISA session. VISA's status comes back unchanged, completion codes
// included; a simulating session does nothing and succeeds.
#include <cstring>

#include "guard.h"
#include "status.h"
#include "registry.h"
#include "visa_library.h"

namespace ivi {

namespace {

constexpr ViUInt32 kLargestTransfer = 0xFFFFFFFFu;

// Runs io on the session's VISA session, or reports success without I/O while simulating.
template <typename F>
ViStatus withVisa(ViSession vi, F&& io, bool* simulated) {
  SessionAccess access(vi);
  if (!access) return access.status();
  Session& s = access.session();
  *simulated = s.simulating();
  if (*simulated) return kSuccess;
  const ViSession instrument = s.sessionValue(IVI_ATTR_IO_SESSION);
  if (instrument == 0) {
    recordError(&s, IVI_ERROR_NOT_INITIALIZED, 0, "The session has no VISA session to the instrument.");
    return IVI_ERROR_NOT_INITIALIZED;
  }
  char elaboration[kElaborationSize];
  const VisaApi* visa = visaLibrary(elaboration, sizeof elaboration);
  if (visa == nullptr) {
    recordError(&s, static_cast<ViStatus>(0xBFFF009E), 0, "%s", elaboration);
    return static_cast<ViStatus>(0xBFFF009E);
  }
  const ViStatus status = io(*visa, instrument);
  if (status < 0) recordError(&s, status, 0, "%s", "");
  return status;
}

// Writes count bytes, in pieces when count exceeds one VISA transfer.
ViStatus writeAll(const VisaApi& visa, ViSession io, const ViByte* buffer, ViInt64 count, ViInt64* written) {
  ViInt64 total = 0;
  ViStatus status = kSuccess;
  do {
    const ViInt64 left = count - total;
    const ViUInt32 piece = left > kLargestTransfer ? kLargestTransfer : static_cast<ViUInt32>(left);
    ViUInt32 done = 0;
    status = visa.write(io, buffer + total, piece, &done);
    total += done;
    if (status < 0 || done == 0) break;
  } while (total < count);
  *written = total;
  return status;
}

// Refuses a negative count, or a null buffer for a positive one.
ViStatus checkTransfer(ViInt64 count, const void* buffer) {
  if (count < 0) return IVI_ERROR_INVALID_VALUE;
  if (buffer == nullptr && count > 0) return IVI_ERROR_NULL_POINTER;
  return kSuccess;
}

ViStatus readOnce(const VisaApi& visa, ViSession io, ViByte* buffer, ViInt64 size, ViInt64* read) {
  const ViUInt32 piece = size > kLargestTransfer ? kLargestTransfer : static_cast<ViUInt32>(size);
  ViUInt32 done = 0;
  const ViStatus status = visa.read(io, buffer, piece, &done);
  *read = done;
  return status;
}

enum class Direction { kWrite, kRead };

// A transfer of count bytes of buffer, checked, by move(visa, io, moved); *moved is the bytes moved, or
// while simulating what a simulated instrument moves: every byte of a write, none of a read.
template <typename Move>
ViStatus transfer(ViSession vi, Direction direction, ViInt64 count, const void* buffer, ViInt64* moved,
                  Move&& move) {
  *moved = 0;
  bool simulated = false;
  const ViStatus status = withVisa(
      vi,
      [&](const VisaApi& visa, ViSession io) {
        const ViStatus checked = checkTransfer(count, buffer);
        return checked < 0 ? checked : move(visa, io, moved);
      },
      &simulated);
  if (simulated && direction == Direction::kWrite && count > 0) *moved = count;
  return status;
}

}  // namespace

}  // namespace ivi

using namespace ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_viWrite(ViSession vi, ViByte buffer[], ViInt64 count, ViInt64* returnCount) {
  return guarded([&] {
    ViInt64 written = 0;
    const ViStatus status = transfer(vi, Direction::kWrite, count, buffer, &written,
                                     [&](const VisaApi& visa, ViSession io, ViInt64* moved) {
                                       return writeAll(visa, io, buffer, count, moved);
                                     });
    if (returnCount != nullptr) *returnCount = written;
    return status;
  });
}

ViStatus _VI_FUNC Ivi_viRead(ViSession vi, ViInt64 bufferSize, ViByte buffer[], ViInt64* returnCount) {
  return guarded([&] {
    ViInt64 read = 0;
    const ViStatus status = transfer(vi, Direction::kRead, bufferSize, buffer, &read,
                                     [&](const VisaApi& visa, ViSession io, ViInt64* moved) {
                                       return readOnce(visa, io, buffer, bufferSize, moved);
                                     });
    if (returnCount != nullptr) *returnCount = read;
    return status;
  });
}

ViStatus _VI_FUNC Ivi_WriteInstrData(ViSession vi, ViConstString writeBuffer) {
  return guarded([&] {
    bool simulated = false;
    return withVisa(
        vi,
        [&](const VisaApi& visa, ViSession io) {
          if (writeBuffer == nullptr) return IVI_ERROR_NULL_POINTER;
          ViInt64 written = 0;
          return writeAll(visa, io, reinterpret_cast<const ViByte*>(writeBuffer),
                          static_cast<ViInt64>(std::strlen(writeBuffer)), &written);
        },
        &simulated);
  });
}

ViStatus _VI_FUNC Ivi_ReadInstrData(ViSession vi, ViInt32 numBytes, ViChar readBuffer[], ViInt32* bytesRead) {
  return guarded([&] {
    ViInt64 read = 0;
    const ViStatus status =
        transfer(vi, Direction::kRead, numBytes, readBuffer, &read,
                 [&](const VisaApi& visa, ViSession io, ViInt64* moved) {
                   return readOnce(visa, io, reinterpret_cast<ViByte*>(readBuffer), numBytes, moved);
                 });
    if (bytesRead != nullptr) *bytesRead = static_cast<ViInt32>(read);
    return status;
  });
}

}  // extern "C"
