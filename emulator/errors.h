// The SCPI error codes the instrument reports, with their texts, and how each class maps onto the standard
// event status register.
#pragma once

#include <cstdint>

namespace emulator {

enum class ErrorCode : int {
  kNone = 0,
  kCommandError = -100,
  kSyntaxError = -102,
  kDataTypeError = -104,
  kParameterNotAllowed = -108,
  kMissingParameter = -109,
  kHeaderSeparatorError = -111,
  kUndefinedHeader = -113,
  kExecutionError = -200,
  kSettingsConflict = -221,
  kDataOutOfRange = -222,
  kIllegalParameterValue = -224,
  kDeviceSpecificError = -300,
  kQueueOverflow = -350,
  kInputBufferOverrun = -363,
  kQueryInterrupted = -410,
  kQueryUnterminated = -420,
  kQueryDeadlocked = -430,
};

struct ErrorInfo {
  ErrorCode code;
  const char* text;
};

// Every code the instrument can report and its text; errorText() reads this table.
extern const ErrorInfo kErrorTable[];
extern const int kErrorTableSize;

const char* errorText(ErrorCode code);

// Standard event status register bits (IEEE 488.2).
constexpr std::uint8_t kEsrOperationComplete = 0x01;
constexpr std::uint8_t kEsrQueryError = 0x04;
constexpr std::uint8_t kEsrDeviceError = 0x08;
constexpr std::uint8_t kEsrExecutionError = 0x10;
constexpr std::uint8_t kEsrCommandError = 0x20;
constexpr std::uint8_t kEsrPowerOn = 0x80;

// The event status bit an error sets: -1xx command, -2xx execution, -3xx device-specific, -4xx query.
std::uint8_t esrBitFor(ErrorCode code);

}  // namespace emulator
