// Read and write callbacks: the only place where a setting turns into SCPI text. Each builds one line
// from the attribute's SCPI header (the command column of its row), sends it on the channel the
// instrument has selected and, for reads, parses the one reply line. The exported function behind an
// access has selected the channel already; only while a default setup is applied
// (MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP), when no exported function does, the callbacks select their own
// channel first. The engine sets the need-to-check-status flag around these calls; the callbacks never
// query status.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "attributes/attribute_ids.h"
#include "attributes/attributes.h"
#include "attributes/callbacks.h"
#include "mrvKT5810.h"
#include "core/c_locale.h"
#include "core/frame.h"

namespace kt5810::attributes {
namespace {

using core::kCommandSize;
using core::kResponseSize;

// Scan formats, recorded as they stand when a reply does not parse.
constexpr const char* kRealFormat = "%lf";
constexpr const char* kTokenFormat = "%512[^\r^\n]";
constexpr const char* kCodeFormat = "%ld";

// One line in the fixed command area; a text that does not fit is cut at the area's end.
struct Command {
  char text[kCommandSize];
  size_t length;
};

// "CHAN <n>" for the callback's channel while a default setup is applied; nothing at any other time.
ViStatus selectForDefaultSetup(ViSession vi, ViConstString channelName) {
  ViBoolean applying = VI_FALSE;
  ViStatus status = Ivi_GetAttributeViBoolean(vi, "", MRVKT5810_ATTR_APPLYING_DEFAULT_SETUP, 0, &applying);
  if (status < 0) return status;
  if (applying == VI_FALSE) return VI_SUCCESS;
  ViInt32 n = 0;
  status = Ivi_GetRepCapIndex(vi, "Channel", channelName, &n);
  if (status < 0) return core::recordError(vi, status, 0, nullptr);
  status = core::selectChannel(vi, n);
  return status < 0 ? status : VI_SUCCESS;
}

ViStatus send(ViSession vi, ViSession io, ViConstString channelName, const Command& command) {
  ViStatus status = selectForDefaultSetup(vi, channelName);
  if (status < 0) return status;
  status = core::writeQuery(vi, io, command.text, command.length);
  return status < 0 ? status : VI_SUCCESS;
}

// Sends the query and reads its one reply line.
ViStatus ask(ViSession vi, ViSession io, ViConstString channelName, const Command& query,
             char (&response)[kResponseSize]) {
  ViStatus status = send(vi, io, channelName, query);
  if (status < 0) return status;
  ViUInt32 count = 0;
  status = core::readResponse(vi, io, response, &count);
  return status < 0 ? status : VI_SUCCESS;
}

// Sends "<header>?\n" and reads the reply line.
ViStatus askHeader(ViSession vi, ViSession io, ViConstString channelName, const char* header, Command& query,
                   char (&response)[kResponseSize]) {
  query.length = core::formatBounded(query.text, sizeof query.text, "%s?\n", header);
  return ask(vi, io, channelName, query, response);
}

ViStatus unexpected(ViSession vi, const Command& query, const char* response, const char* scanFormat) {
  if (scanFormat != nullptr)
    core::recordUnexpectedResponseFormat(vi, query.text, response, scanFormat);
  else
    core::recordUnexpectedResponse(vi, query.text, response);
  return MRVKT5810_ERROR_UNEXPECTED_RESPONSE;
}

// The range table of an enumerated setting and its SCPI header.
ViStatus enumTable(ViSession vi, ViConstString channelName, ViAttr id, IviRangeTablePtr* table,
                   const char** header) {
  const ViStatus status = Ivi_GetAttrRangeTable(vi, channelName, id, table);
  if (status < 0) return status;
  if (*table == nullptr) return recordMissingEntry(vi, id, "command");
  return getAttributeCommand(vi, id, header);
}

// The range table of an enumerated setting, and its query sent and answered.
ViStatus askEnum(ViSession vi, ViSession io, ViConstString channelName, ViAttr id, IviRangeTablePtr* table,
                 Command& query, char (&response)[kResponseSize]) {
  const char* header = nullptr;
  const ViStatus status = enumTable(vi, channelName, id, table, &header);
  if (status < 0) return status;
  return askHeader(vi, io, channelName, header, query, response);
}

// A reply scanned as "%ld": one whole number that fits in 32 bits. It is scanned wider first so that
// an out-of-range number is refused the same way on 32-bit and 64-bit builds.
bool scanCode(const char* response, ViInt32* code) {
  int64_t wide = 0;
  if (std::sscanf(response, "%" SCNd64, &wide) != 1) return false;
  if (wide < INT32_MIN || wide > INT32_MAX) return false;
  *code = static_cast<ViInt32>(wide);
  return true;
}

// "<header> <value>\n" with the value as "%.<precision>f" prints it in the C locale. A value that is not
// finite is no setting: it is refused with nothing sent, also when range checking (and with it every check
// callback) is off.
ViStatus writeReal(ViSession vi, ViSession io, ViConstString channelName, ViAttr id, ViReal64 value,
                   int precision) {
  if (!std::isfinite(value)) return recordNotFinite(vi, channelName, id, value);
  const char* header = nullptr;
  const ViStatus status = getAttributeCommand(vi, id, &header);
  if (status < 0) return status;
  Command command;
  const size_t headerLength = std::strlen(header);
  // Header, blank, number, line feed and the terminating 0 of the area; the longest finite number with
  // three decimals takes 314 characters, which leaves room for any header of the table.
  char* const last = command.text + sizeof command.text - 2;
  char* end = nullptr;
  if (headerLength + 1 < sizeof command.text - 2) {
    std::memcpy(command.text, header, headerLength);
    command.text[headerLength] = ' ';
    end = core::formatFixed(command.text + headerLength + 1, last, value, precision);
  }
  if (end == nullptr) {
    return core::recordError(vi, MRVKT5810_ERROR_INVALID_VALUE, 0,
                             "Internal Error: Command does not fit its command area.");
  }
  *end++ = '\n';
  *end = '\0';
  command.length = static_cast<size_t>(end - command.text);
  return send(vi, io, channelName, command);
}

// How an enumerated setting travels: as the entry's token or as its instrument number.
enum class EnumBy { Token, Code };

// Queries an enumerated setting and finds the entry of the reply: a token scanned with "%512[^\r^\n]"
// or a number scanned as "%ld". A reply that does not scan is recorded with its scan format, one that
// matches no entry without.
ViStatus readEnum(ViSession vi, ViSession io, ViConstString channelName, ViAttr id, EnumBy by,
                  ViInt32* value) {
  IviRangeTablePtr table = nullptr;
  Command query;
  char response[kResponseSize];
  ViStatus status = askEnum(vi, io, channelName, id, &table, query, response);
  if (status < 0) return status;
  ViInt32 found = 0;
  if (by == EnumBy::Token) {
    char token[kResponseSize] = {};
    if (std::sscanf(response, kTokenFormat, token) != 1) return unexpected(vi, query, response, kTokenFormat);
    status = Ivi_GetViInt32EntryFromString(token, table, &found, nullptr, nullptr, nullptr, nullptr);
  } else {
    ViInt32 code = 0;
    if (!scanCode(response, &code)) return unexpected(vi, query, response, kCodeFormat);
    status = Ivi_GetViInt32EntryFromCmdValue(code, table, &found, nullptr, nullptr, nullptr, nullptr);
  }
  if (status != VI_SUCCESS) return unexpected(vi, query, response, nullptr);
  *value = found;
  return VI_SUCCESS;
}

// Sends "<header> <token>\n" or "<header> <number>\n"; a value with no entry is the engine's error and
// sends nothing.
ViStatus writeEnum(ViSession vi, ViSession io, ViConstString channelName, ViAttr id, EnumBy by,
                   ViInt32 value) {
  IviRangeTablePtr table = nullptr;
  const char* header = nullptr;
  ViStatus status = enumTable(vi, channelName, id, &table, &header);
  if (status < 0) return status;
  ViString token = nullptr;
  ViInt32 code = 0;
  status = Ivi_GetViInt32EntryFromValue(value, table, nullptr, nullptr, nullptr, nullptr, &token, &code);
  if (status < 0) return status;
  Command command;
  if (by == EnumBy::Token) {
    command.length = core::formatBounded(command.text, sizeof command.text, "%s %s\n", header,
                                         token != nullptr ? token : "");
  } else {
    command.length = core::formatBounded(command.text, sizeof command.text, "%s %" PRId32 "\n", header, code);
  }
  return send(vi, io, channelName, command);
}

}  // namespace

ViStatus real64ReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                            ViReal64* value) {
  const char* header = nullptr;
  ViStatus status = getAttributeCommand(vi, id, &header);
  if (status < 0) return status;
  Command query;
  char response[kResponseSize];
  status = askHeader(vi, io, channelName, header, query, response);
  if (status < 0) return status;
  // A number that is not finite ("nan", "inf", "1e999") is no setting the instrument can hold.
  ViReal64 parsed = 0.0;
  if (!core::scanFiniteReal(response, &parsed)) return unexpected(vi, query, response, kRealFormat);
  *value = parsed;
  return VI_SUCCESS;
}

ViStatus real64WriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                             ViReal64 value) {
  return writeReal(vi, io, channelName, id, value, 3);
}

ViStatus real64WholeWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                  ViReal64 value) {
  return writeReal(vi, io, channelName, id, value, 0);
}

ViStatus booleanWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                              ViBoolean value) {
  const char* header = nullptr;
  const ViStatus status = getAttributeCommand(vi, id, &header);
  if (status < 0) return status;
  Command command;
  command.length = core::formatBounded(command.text, sizeof command.text, "%s %" PRId32 "\n", header,
                                       static_cast<ViInt32>(value != 0 ? 1 : 0));
  return send(vi, io, channelName, command);
}

ViStatus enumByTokenReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                 ViInt32* value) {
  return readEnum(vi, io, channelName, id, EnumBy::Token, value);
}

ViStatus enumByTokenWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                  ViInt32 value) {
  return writeEnum(vi, io, channelName, id, EnumBy::Token, value);
}

ViStatus enumByCodeReadCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                ViInt32* value) {
  return readEnum(vi, io, channelName, id, EnumBy::Code, value);
}

ViStatus enumByCodeWriteCallback(ViSession vi, ViSession io, ViConstString channelName, ViAttr id,
                                 ViInt32 value) {
  return writeEnum(vi, io, channelName, id, EnumBy::Code, value);
}

}  // namespace kt5810::attributes
