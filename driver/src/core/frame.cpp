#include "core/frame.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mrvKT5810.h"
#include "core/c_locale.h"

namespace kt5810::core {
namespace {

constexpr char kEventStatusQuery[] = "*ESR?\n";
// Query error, device-dependent error, execution error and command error of the standard event register.
constexpr unsigned kEventErrorBits = 0x3C;
constexpr ViConstString kChannelRepCap = "Channel";
constexpr ViConstString kChannelNameText = "Channel Name";

// Copies text into a 512-byte area with every CR shown as "<CR>" and every LF as "<LF>". The copy holds at
// most 511 characters; an escape that would not fit whole is left out with everything after it.
void escapeLineEnds(const char* text, char (&out)[kCommandSize]) {
  size_t used = 0;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    const char* piece = *p == '\r' ? "<CR>" : *p == '\n' ? "<LF>" : nullptr;
    const size_t length = piece != nullptr ? 4 : 1;
    if (used + length > kCommandSize - 1) break;
    if (piece != nullptr) {
      std::memcpy(out + used, piece, length);
    } else {
      out[used] = *p;
    }
    used += length;
  }
  out[used] = '\0';
}

void recordUnexpected(ViSession vi, const char* command, const char* response, const char* scanFormat) {
  char escapedCommand[kCommandSize];
  char escapedResponse[kCommandSize];
  char elaboration[kCommandSize];
  escapeLineEnds(command, escapedCommand);
  escapeLineEnds(response, escapedResponse);
  if (scanFormat != nullptr) {
    formatBounded(elaboration, sizeof elaboration, "Command: %s, Response: %s, Scan format: %s",
                  escapedCommand, escapedResponse, scanFormat);
  } else {
    formatBounded(elaboration, sizeof elaboration, "Command: %s, Response: %s", escapedCommand,
                  escapedResponse);
  }
  recordError(vi, MRVKT5810_ERROR_UNEXPECTED_RESPONSE, 0, elaboration);
}

using Clock = std::chrono::steady_clock;

// The mark of an I/O session whose input holds the unread rest of a reply line, kept in the session's
// VI_ATTR_USER_DATA: the driver opened that session and is its only user, and the mark lives and dies
// with it from the first exchange of the start-up on.
constexpr ViAttrState kInputStale = 1;

bool inputStale(ViSession io) {
  ViAttrState mark = 0;
  return viGetAttribute(io, VI_ATTR_USER_DATA, &mark) >= 0 && mark == kInputStale;
}

void markInput(ViSession io, bool stale) {
  viSetAttribute(io, VI_ATTR_USER_DATA, stale ? kInputStale : 0);
}

// True when the last line of a write is a query (holds a '?'), so that a reply is due after it.
bool expectsReply(const char* command, size_t length) {
  size_t at = length;
  if (at > 0 && command[at - 1] == '\n') --at;
  while (at > 0) {
    const char c = command[--at];
    if (c == '?') return true;
    if (c == '\n') return false;
  }
  return false;
}

enum class Drain {
  kLineEnded,      // the line feed was read
  kQuiet,          // nothing arrived in the whole time given: the rest of the line is not coming
  kStillArriving,  // bytes arrived but the line had not ended by the deadline
  kFailed,         // a VISA failure other than the timeout
};

// Reads and drops input up to and including the next line feed, in reads of kReadLimit bytes, until the
// deadline: each read gets the time left as the session's timeout (timeoutMs, the session's own value, is
// restored after). A session whose timeout is VI_TMO_INFINITE waits for the line feed as long as it takes.
// Reads end at the line feed (VI_ATTR_TERMCHAR_EN), so nothing after it is touched.
Drain drainLine(ViSession io, Clock::time_point deadline, ViUInt32 timeoutMs, bool received,
                ViStatus* failure) {
  const bool bounded = timeoutMs != VI_TMO_INFINITE;
  char scratch[kReadLimit];
  Drain result = Drain::kStillArriving;
  for (;;) {
    ViUInt32 left = VI_TMO_INFINITE;
    if (bounded) {
      const Clock::time_point now = Clock::now();
      left =
          now >= deadline
              ? 0
              : static_cast<ViUInt32>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      viSetAttribute(io, VI_ATTR_TMO_VALUE, left);
    }
    ViUInt32 count = 0;
    const ViStatus status = viRead(io, reinterpret_cast<ViPBuf>(scratch), kReadLimit, &count);
    received = received || count > 0;
    if (status == VI_SUCCESS_TERM_CHAR || (status >= 0 && count > 0 && scratch[count - 1] == '\n')) {
      result = Drain::kLineEnded;
      break;
    }
    if (status == VI_ERROR_TMO) {
      result = received ? Drain::kStillArriving : Drain::kQuiet;
      break;
    }
    if (status < 0) {
      *failure = status;
      result = Drain::kFailed;
      break;
    }
    // A read with no time left took what was waiting; the deadline has passed.
    if (left == 0) break;
  }
  if (bounded) viSetAttribute(io, VI_ATTR_TMO_VALUE, timeoutMs);
  return result;
}

// The session's VISA timeout; read only on the paths that drain.
ViUInt32 sessionTimeout(ViSession io) {
  ViUInt32 timeoutMs = VI_TMO_INFINITE;
  if (viGetAttribute(io, VI_ATTR_TMO_VALUE, &timeoutMs) < 0) timeoutMs = VI_TMO_INFINITE;
  return timeoutMs;
}

Clock::time_point deadlineAfter(Clock::time_point start, ViUInt32 timeoutMs) {
  return start + std::chrono::milliseconds(timeoutMs == VI_TMO_INFINITE ? 0 : timeoutMs);
}

// The rest of a line whose first kReadLimit bytes were read, dropped up to its line feed within the
// session's timeout counted from the start of the exchange (start). A line that has not ended by then
// marks the input stale; the caller already has its reply either way.
void discardRestOfLine(ViSession io, Clock::time_point start) {
  const ViUInt32 timeoutMs = sessionTimeout(io);
  ViStatus failure = VI_SUCCESS;
  if (drainLine(io, deadlineAfter(start, timeoutMs), timeoutMs, true, &failure) != Drain::kLineEnded) {
    markInput(io, true);
  }
}

// The event status register's value from its reply. Wider than the register so that any reply that fits
// 64 bits parses; the caller tests the low byte.
bool parseEventStatus(const char* response, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(response, &end, 10);
  if (end == response || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

}  // namespace

size_t formatBounded(char* area, size_t size, const char* format, ...) {
  if (size == 0) return 0;
  const CLocaleScope cLocale;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(area, size, format, args);
  va_end(args);
  if (n < 0) {
    area[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

ViStatus recordError(ViSession vi, ViStatus status, ViInt32 position, const char* elaboration) {
  const ViStatus secondary = position > 0 ? Ivi_ParamPositionError(position) : VI_SUCCESS;
  Ivi_SetErrorInfo(vi, VI_FALSE, status, secondary, elaboration);
  return status;
}

ViStatus recordNullPointer(ViSession vi, ViInt32 position, const char* what) {
  char elaboration[kCommandSize];
  formatBounded(elaboration, sizeof elaboration, "Null address for %s", what != nullptr ? what : "");
  return recordError(vi, MRVKT5810_ERROR_NULL_POINTER, position, elaboration);
}

ViStatus writeCommand(ViSession vi, const char* command, size_t length) {
  if (Ivi_Simulating(vi)) return VI_SUCCESS;
  const ViStatus flag = Ivi_SetNeedToCheckStatus(vi, VI_TRUE);
  if (flag < 0) return flag;
  return writeQuery(vi, Ivi_IOSession(vi), command, length);
}

ViStatus writeCommand(ViSession vi, const char* command) {
  return writeCommand(vi, command, std::strlen(command));
}

ViStatus prepareForReply(ViSession vi, ViSession io) {
  if (inputStale(io)) {
    const ViUInt32 timeoutMs = sessionTimeout(io);
    ViStatus failure = VI_SUCCESS;
    switch (drainLine(io, deadlineAfter(Clock::now(), timeoutMs), timeoutMs, false, &failure)) {
      case Drain::kLineEnded:
      case Drain::kQuiet:
        markInput(io, false);
        break;
      case Drain::kStillArriving:
        return recordError(vi, VI_ERROR_TMO, 0, nullptr);
      case Drain::kFailed:
        return recordError(vi, failure, 0, nullptr);
    }
  }
  const ViStatus status = viFlush(io, VI_IO_IN_BUF_DISCARD);
  if (status < 0) return recordError(vi, status, 0, nullptr);
  return VI_SUCCESS;
}

ViStatus writeQuery(ViSession vi, ViSession io, const char* command, size_t length) {
  if (expectsReply(command, length)) {
    const ViStatus prepared = prepareForReply(vi, io);
    if (prepared < 0) return prepared;
  }
  const ViStatus status =
      viWrite(io, reinterpret_cast<ViConstBuf>(command), static_cast<ViUInt32>(length), VI_NULL);
  if (status < 0) recordError(vi, status, 0, nullptr);
  return status;
}

ViStatus readResponse(ViSession vi, ViSession io, char (&response)[kResponseSize], ViUInt32* count) {
  const Clock::time_point start = Clock::now();
  ViUInt32 received = 0;
  const ViStatus status = viRead(io, reinterpret_cast<ViPBuf>(response), kReadLimit, &received);
  if (status < 0) {
    // A line the timeout cut: its rest may still be on its way.
    if (status == VI_ERROR_TMO && received > 0) markInput(io, true);
    response[0] = '\0';
    recordError(vi, status, 0, nullptr);
    return status;
  }
  if (received > kReadLimit) received = kReadLimit;
  response[received] = '\0';
  if (received == kReadLimit && response[kReadLimit - 1] != '\n' && status != VI_SUCCESS_TERM_CHAR) {
    discardRestOfLine(io, start);
  }
  if (count != nullptr) *count = received;
  return status;
}

ViStatus checkStatusAfterCall(ViSession vi) {
  if (!Ivi_QueryInstrStatus(vi) || !Ivi_NeedToCheckStatus(vi) || Ivi_Simulating(vi)) return VI_SUCCESS;
  const ViStatus status = queryEventStatus(vi, Ivi_IOSession(vi));
  if (status < 0) return status;
  return result(Ivi_SetNeedToCheckStatus(vi, VI_FALSE));
}

extern "C" ViStatus queryEventStatus(ViSession vi, ViSession io) {
  ViStatus status = writeQuery(vi, io, kEventStatusQuery, sizeof kEventStatusQuery - 1);
  if (status < 0) return status;
  char response[kResponseSize];
  status = readResponse(vi, io, response, nullptr);
  if (status < 0) return status;
  long long value = 0;
  if (!parseEventStatus(response, &value)) {
    recordUnexpectedResponse(vi, kEventStatusQuery, response);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  if ((static_cast<unsigned long long>(value) & 0xFFu & kEventErrorBits) != 0) {
    return recordError(vi, MRVKT5810_ERROR_INSTRUMENT_STATUS, 0, nullptr);
  }
  return VI_SUCCESS;
}

// "CHAN <n>\n" into area (at least 18 bytes), as "CHAN %d\n" formats it; returns its length.
size_t formatChannelSelection(char* area, ViInt32 n) {
  constexpr char kPrefix[] = "CHAN ";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  std::memcpy(area, kPrefix, kPrefixLength);
  // Eleven characters hold any 32-bit number with its sign.
  char* const end = std::to_chars(area + kPrefixLength, area + kPrefixLength + 11, n).ptr;
  *end = '\n';
  return static_cast<size_t>(end + 1 - area);
}

ViStatus selectChannel(ViSession vi, ViInt32 n) {
  if (Ivi_Simulating(vi)) return VI_SUCCESS;
  char command[kCommandSize];
  return writeCommand(vi, command, formatChannelSelection(command, n));
}

void recordUnexpectedResponse(ViSession vi, const char* command, const char* response) {
  recordUnexpected(vi, command, response, nullptr);
}

void recordUnexpectedResponseFormat(ViSession vi, const char* command, const char* response,
                                    const char* scanFormat) {
  recordUnexpected(vi, command, response, scanFormat != nullptr ? scanFormat : "");
}

ViStatus queryReal64(ViSession vi, ViSession io, const char* command, ViReal64* value) {
  char query[kCommandSize];
  const int length = std::snprintf(query, sizeof query, "%s?\n", command);
  if (length < 0 || static_cast<size_t>(length) >= sizeof query) {
    return recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0,
                       "Internal Error: Query does not fit its command area.");
  }
  ViStatus status = writeQuery(vi, io, query, static_cast<size_t>(length));
  if (status < 0) return status;
  char response[kResponseSize];
  status = readResponse(vi, io, response, nullptr);
  if (status < 0) return status;
  ViReal64 parsed = 0.0;
  // A non-finite number ("nan", "inf", "1e999") is no instrument value: no limit may become one.
  if (!scanFiniteReal(response, &parsed)) {
    recordUnexpectedResponse(vi, query, response);
    return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
  }
  if (value != nullptr) *value = parsed;
  return VI_SUCCESS;
}

ViStatus resolveChannel(ViSession vi, ViConstString channelName, ViInt32* n) {
  const ViStatus status =
      Ivi_GetRepCapIndex(vi, kChannelRepCap, channelName != nullptr ? channelName : "", n);
  if (status < 0) recordError(vi, status, 2, kChannelNameText);
  return status;
}

ViStatus selectChannelByName(ViSession vi, ViConstString channelName) {
  ViInt32 n = 0;
  ViStatus status = resolveChannel(vi, channelName, &n);
  if (status < 0) return status;
  status = selectChannel(vi, n);
  if (status < 0) recordError(vi, status, 2, kChannelNameText);
  return status;
}

ViStatus selectChannelAndWrite(ViSession vi, ViSession io, ViConstString channelName, const char* command) {
  ViInt32 n = 0;
  ViStatus status = resolveChannel(vi, channelName, &n);
  if (status < 0) return status;
  char lines[kCommandSize];
  const size_t selection = formatChannelSelection(lines, n);
  const size_t length = std::strlen(command);
  if (selection + length >= sizeof lines) {
    status = selectChannel(vi, n);
    if (status < 0) return recordError(vi, status, 2, kChannelNameText);
    return writeCommand(vi, command, length);
  }
  std::memcpy(lines + selection, command, length);
  // writeCommand without its simulation test, which the caller made.
  status = Ivi_SetNeedToCheckStatus(vi, VI_TRUE);
  if (status >= 0) status = writeQuery(vi, io, lines, selection + length);
  if (status < 0) recordError(vi, status, 2, kChannelNameText);
  return status;
}

SessionLock::SessionLock(ViSession vi) : vi_(vi), status_(Ivi_LockSession(vi, VI_NULL)) {}

SessionLock::~SessionLock() {
  Ivi_UnlockSession(vi_, VI_NULL);
}

}  // namespace kt5810::core
