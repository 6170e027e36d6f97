// Shared pieces of the engine tests: a session that disposes itself, and a small test driver that
// registers attributes whose callbacks count their calls.
#pragma once

#include <string>

#include "ivi.h"

namespace kt::ivi_test {

// Engine status texts of the tests.
std::string hex(ViStatus status);

// Opens an engine session with the given options and disposes of it at the end of the test.
class EngineSession {
 public:
  explicit EngineSession(const char* options, const char* prefix = "kttest");
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  ViSession vi() const { return vi_; }
  ViStatus status() const { return status_; }

 private:
  ViSession vi_ = 0;
  ViStatus status_ = VI_SUCCESS;
};

// Attributes of the test driver (repeated on "Channel" = "CH1, CH2, CH3" unless noted).
enum TestAttribute : ViAttr {
  kPlain = IVI_SPECIFIC_PUBLIC_ATTR_BASE + 101,  // ViReal64, read and write callbacks
  kRanged,                                       // ViReal64, ranged table 0..10
  kDiscrete,                                     // ViInt32, discrete table 0, 1, 2
  kCoercedTable,                                 // ViInt32, coerced table 0..9 -> 5, 10..20 -> 15
  kNeverCached,                                  // ViReal64, IVI_VAL_NEVER_CACHE
  kDependent,                                    // ViReal64, invalidated by kPlain on the same channel
  kSessionWide,                                  // ViReal64, session-wide
  kNoStatusCheck,                                // ViReal64, IVI_VAL_DONT_CHECK_STATUS
  kHidden,                                       // ViReal64, 0x0058 like the driver's limits
  kSimulated,                                    // ViReal64, IVI_VAL_USE_CALLBACKS_FOR_SIMULATION
  kText,                                         // ViString, session-wide, read callback
  kPrecise,                                      // ViReal64, compare precision 6, read gives 4.2000001
  kChecked,                                      // ViReal64, check and coerce callbacks
  kFlag,                                         // ViBoolean, write callback
  kCount = kFlag - kPlain + 1
};

// What the callbacks saw. Reset by registerTestDriver.
struct Calls {
  int writes[kCount];
  int reads[kCount];
  int checks;
  int coerces;
  int statusChecks;
  double checkedValue;  // the value the check callback of kChecked saw
  double writtenValue;  // the last value a real write callback got
  std::string writtenChannel;
  ViStatus writeResult;    // what the write callbacks return
  ViStatus statusResult;   // what the check-status callback returns
  std::string textToRead;  // what the read callback of kText hands over
};
extern Calls gCalls;

// Builds the "Channel" capability and registers the test attributes and the check-status callback.
void registerTestDriver(ViSession vi);

int writesOf(ViAttr id);
int readsOf(ViAttr id);

}  // namespace kt::ivi_test
