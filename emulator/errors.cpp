/*
 * Turns an error code into its text and its event status bit. errorText() searches the table for
 * the code, while esrBitFor() works from the number's range alone, so a new code in an existing
 * class needs an enum value and a table row but no new bit rule.
 */
#include "errors.h"

namespace emulator {

const ErrorInfo kErrorTable[] = {
    {ErrorCode::kNone, "No error"},
    {ErrorCode::kCommandError, "Command error"},
    {ErrorCode::kSyntaxError, "Syntax error"},
    {ErrorCode::kDataTypeError, "Data type error"},
    {ErrorCode::kParameterNotAllowed, "Parameter not allowed"},
    {ErrorCode::kMissingParameter, "Missing parameter"},
    {ErrorCode::kHeaderSeparatorError, "Header separator error"},
    {ErrorCode::kUndefinedHeader, "Undefined header"},
    {ErrorCode::kExecutionError, "Execution error"},
    {ErrorCode::kSettingsConflict, "Settings conflict"},
    {ErrorCode::kDataOutOfRange, "Data out of range"},
    {ErrorCode::kIllegalParameterValue, "Illegal parameter value"},
    {ErrorCode::kDeviceSpecificError, "Device-specific error"},
    {ErrorCode::kQueueOverflow, "Queue overflow"},
    {ErrorCode::kInputBufferOverrun, "Input buffer overrun"},
    {ErrorCode::kQueryInterrupted, "Query INTERRUPTED"},
    {ErrorCode::kQueryUnterminated, "Query UNTERMINATED"},
    {ErrorCode::kQueryDeadlocked, "Query DEADLOCKED"},
};
const int kErrorTableSize = static_cast<int>(sizeof(kErrorTable) / sizeof(kErrorTable[0]));

const char* errorText(ErrorCode code) {
  for (const ErrorInfo& e : kErrorTable) {
    if (e.code == code) return e.text;
  }
  // Reached for a code without a table row, so callers get a printable string and not null.
  return "Unknown error";
}

// For example, -350 lies between -300 and -400 and gives kEsrDeviceError, 0x08. kNone and numbers
// outside -100 to -499 give 0, which sets no bit.
std::uint8_t esrBitFor(ErrorCode code) {
  int c = static_cast<int>(code);
  if (c <= -100 && c > -200) return kEsrCommandError;
  if (c <= -200 && c > -300) return kEsrExecutionError;
  if (c <= -300 && c > -400) return kEsrDeviceError;
  if (c <= -400 && c > -500) return kEsrQueryError;
  return 0;
}

}  // namespace emulator
