// The frame every exported driver function follows, and the small operations all of them share: status
// recording, the instrument status check, channel selection, exact-length writes, bounded reads and
// the discarding of stale input before a query.
#pragma once

#include <cstddef>

#include "ivi.h"
#include "visa.h"

namespace kt5810::core {

constexpr size_t kCommandSize = 512;   // command area
constexpr size_t kResponseSize = 513;  // response area: at most kReadLimit bytes and their terminating 0
constexpr ViUInt32 kReadLimit = 512;   // at most this many bytes per read

// The status check at the end of an operation: "*ESR?" only when status checking is on, something was
// written since the last good check and the session does not simulate.
ViStatus checkStatusAfterCall(ViSession vi);
// "*ESR?" and its bits 2 to 5; also the session's check-status callback.
extern "C" ViStatus queryEventStatus(ViSession vi, ViSession io);
// Writes "CHAN <n>\n" (n one-based); nothing while simulating.
ViStatus selectChannel(ViSession vi, ViInt32 n);
// Record MRVKT5810_ERROR_UNEXPECTED_RESPONSE: "Command: %s, Response: %s" (line ends <CR>/<LF>), same with
// ", Scan format: %s" appended.
void recordUnexpectedResponse(ViSession vi, const char* command, const char* response);
void recordUnexpectedResponseFormat(ViSession vi, const char* command, const char* response,
                                    const char* scanFormat);
// "<command>?\n" and one finite real number in reply, scanned in the C locale; value untouched unless the
// reply parses.
ViStatus queryReal64(ViSession vi, ViSession io, const char* command, ViReal64* value);
// Records status with overwrite false: secondary Ivi_ParamPositionError(position) when position > 0,
// else 0; elaboration may be nullptr. Returns status.
ViStatus recordError(ViSession vi, ViStatus status, ViInt32 position, const char* elaboration);
// MRVKT5810_ERROR_NULL_POINTER, position, "Null address for <what>". Returns MRVKT5810_ERROR_NULL_POINTER.
ViStatus recordNullPointer(ViSession vi, ViInt32 position, const char* what);
// Sets need-to-check-status (returns its failure unsent), writes the exact bytes, records a VISA
// failure (secondary 0, no elaboration) and returns it. No-op success while simulating.
ViStatus writeCommand(ViSession vi, const char* command, size_t length);
ViStatus writeCommand(ViSession vi, const char* command);  // strlen
// Same without touching need-to-check-status (status queries, error query). A write whose last line is a
// query (holds a '?') first calls prepareForReply; other writes leave waiting input alone.
ViStatus writeQuery(ViSession vi, ViSession io, const char* command, size_t length);
// Clears the way for the reply to a query about to be written: the rest of a stale reply line is dropped up
// to its line feed within the session's timeout (VI_ERROR_TMO, recorded, when it is still arriving then,
// and the input stays marked; taken as ended when nothing came for the whole timeout), then input already
// waiting (a late or unsolicited line) is discarded with one viFlush(VI_IO_IN_BUF_DISCARD), which does not
// wait. Failures are recorded (secondary 0, no elaboration).
ViStatus prepareForReply(ViSession vi, ViSession io);
// One viRead of at most kReadLimit bytes into response, ended by a 0 after what arrived (the area is ""
// after a failure); records a VISA failure. A reply that fills the area without a line feed has the rest
// of its line read and dropped up to its line feed, however long it is, within the session's timeout
// counted from the start of this read; a line that has not ended by then, or one the timeout cut
// before, leaves the session's input marked stale for the next query to clear.
ViStatus readResponse(ViSession vi, ViSession io, char (&response)[kResponseSize], ViUInt32* count);
// Ivi_GetRepCapIndex on "Channel"; a failure is recorded with position 2 and "Channel Name".
ViStatus resolveChannel(ViSession vi, ViConstString channelName, ViInt32* n);
// resolveChannel + selectChannel, failures recorded with position 2 and "Channel Name".
ViStatus selectChannelByName(ViSession vi, ViConstString channelName);
// selectChannelByName followed by writeCommand(command) on a session that does not simulate, the two
// lines sent to io in one write so that the selection costs the wire no packet of its own. Every failure
// is recorded as the two writes would record it (a failed write keeps its own record, which comes first).
ViStatus selectChannelAndWrite(ViSession vi, ViSession io, ViConstString channelName, const char* command);

// vsnprintf into area in the C locale (a real number always has a decimal point, whatever the program's
// locale), cut to size - 1 characters; returns the length written.
size_t formatBounded(char* area, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// An exported call's session lock: locked in the constructor (status()), always unlocked in the destructor.
class SessionLock {
 public:
  explicit SessionLock(ViSession vi);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
  ViStatus status() const { return status_; }

 private:
  ViSession vi_;
  ViStatus status_;
};

// The status an exported call returns: an error as it is, a warning (positive) turned into 0.
constexpr ViStatus result(ViStatus s) {
  return s > 0 ? 0 : s;
}

}  // namespace kt5810::core
