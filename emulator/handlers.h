// The handlers of the command table's rows: each carries out one command form on the instrument, with
// its values parsed and range-checked, and appends a query's reply. The token lists of the rows whose
// handlers read a token by its position are here beside them.
#pragma once

#include "command.h"

namespace emulator {

extern const char* const kSourceTypeTokens[];   // SourceType order
extern const char* const kOutputStateTokens[];  // OFF, ON, PAUSE, CONTINUE
extern const char* const kTimerTokens[];        // OFF, ON, CLEAR
// Fixed replies (*OPC?, *TST?, SYST:VERS?): the first entry of the row's token list.
extern const char* const kReplyOne[];
extern const char* const kReplyZero[];
extern const char* const kReplyVersion[];

// Registers and instrument-wide numbers of setRegister and queryInteger: the row's `arg` says which.
enum Register {
  kRegEse,
  kRegSre,
  kRegStb,
  kRegEsrBits,
  kRegErrorCount,
  kRegChannel,
  kRegOutputMode,
  kRegBattOutput
};

// The emulator-only numbers of setWorld and queryWorld: the row's `arg` says which.
enum World { kWorldTime, kWorldTimeScale, kWorldLoad, kWorldAmbient, kWorldSoc };

namespace handlers {

ErrorCode idn(Context& c);
ErrorCode rst(Context& c);
ErrorCode cls(Context& c);
ErrorCode esrQuery(Context& c);
ErrorCode opc(Context& c);
ErrorCode setRegister(Context& c);
ErrorCode queryInteger(Context& c);
ErrorCode replyFixed(Context& c);
ErrorCode nothing(Context& c);
ErrorCode systErr(Context& c);
ErrorCode chanSet(Context& c);
ErrorCode outpModSet(Context& c);
ErrorCode setSetting(Context& c);
ErrorCode querySetting(Context& c);
ErrorCode outpStatSet(Context& c);
ErrorCode outpStatQuery(Context& c);
ErrorCode battOutpSet(Context& c);
ErrorCode battCurve(Context& c);
ErrorCode battCurveCount(Context& c);
ErrorCode timerSet(Context& c);
ErrorCode timerQuery(Context& c);
ErrorCode protClear(Context& c);
ErrorCode measAll(Context& c);
ErrorCode specQuery(Context& c);
ErrorCode battSpecAll(Context& c);
ErrorCode emulStep(Context& c);
ErrorCode setWorld(Context& c);
ErrorCode queryWorld(Context& c);
ErrorCode emulPackDefine(Context& c);
ErrorCode emulPackQuery(Context& c);
ErrorCode emulFaultDelay(Context& c);
ErrorCode emulFault(Context& c);
ErrorCode emulFaultQuery(Context& c);

}  // namespace handlers
}  // namespace emulator
