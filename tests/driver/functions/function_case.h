// Golden transcripts of the instrument functions: a case is one exported call on a fresh live session
// (status checking on), the exact lines it puts on the wire, its status and the error record it leaves.
#pragma once

#include <locale.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/driver/services/service_session.h"

namespace kt::test {

// For its lifetime the calling thread prints and scans numbers in the C locale, so that expected wire text
// built with snprintf is the instrument's notation under any locale the program runs in.
class CNumbers {
 public:
  CNumbers() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))), previous_(uselocale(c_)) {}
  ~CNumbers() {
    uselocale(previous_);
    freelocale(c_);
  }
  CNumbers(const CNumbers&) = delete;
  CNumbers& operator=(const CNumbers&) = delete;

 private:
  locale_t c_;
  locale_t previous_;
};

// The program's locale set to name for the lifetime of the scope and the one before it (usually "C") set
// again afterwards, as a program that calls setlocale itself runs the driver.
class ProgramLocale {
 public:
  explicit ProgramLocale(const char* name)
      : previous_(setlocale(LC_ALL, nullptr)), set_(setlocale(LC_ALL, name) != nullptr) {}
  ~ProgramLocale() { setlocale(LC_ALL, previous_.c_str()); }
  ProgramLocale(const ProgramLocale&) = delete;
  ProgramLocale& operator=(const ProgramLocale&) = delete;
  bool set() const { return set_; }

 private:
  std::string previous_;
  bool set_;
};

// Status checking on, so every transcript shows whether "*ESR?" ended the call.
inline constexpr const char* kCheckingOptions = "QueryInstrStatus=1";

// For refusals whose primary status is the engine's (range tables, channel lookup): the record's primary
// must equal what the call returned, whatever code the engine chose.
inline constexpr ViStatus kEngineStatus = 1;

struct Case {
  const char* name;
  std::function<ViStatus(ViSession)> call;
  ViStatus status;    // kEngineStatus: a negative status of the engine's choosing
  Lines lines;        // everything the call sent
  ErrorRecord error;  // the record left behind (kNoError for a success)
  std::function<void(ViSession)> before = nullptr;            // earlier calls; their lines are not asserted
  std::function<void(ScriptedInstrument&)> script = nullptr;  // instrument script before the session opens
  int esr = 0;  // the instrument's event status register once the session is open
};

inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}
inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Position-and-name record of a failing argument.
inline ErrorRecord ArgumentError(ViStatus primary, ViInt32 position, const char* elaboration) {
  return ErrorRecord{primary, Ivi_ParamPositionError(position), elaboration};
}
inline ErrorRecord CheckError(const char* message) {
  return ErrorRecord{MRVKT5810_ERROR_INVALID_VALUE, 0, message};
}

class Transcript : public LiveSession, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (GetParam().script) GetParam().script(instrument);
    open(kCheckingOptions);
    instrument.setEsr(GetParam().esr);
  }

  void run() {
    const Case& c = GetParam();
    if (c.before) {
      c.before(vi);
      sent();
      TakeError(vi);
    }
    ViStatus status = c.call(vi);
    EXPECT_EQ(c.lines, sent());
    ErrorRecord record = TakeError(vi);
    if (c.status == kEngineStatus) {
      EXPECT_LT(status, 0);
      ErrorRecord expected = c.error;
      expected.primary = status;
      EXPECT_EQ(expected, record);
    } else {
      EXPECT_EQ(c.status, status);
      EXPECT_EQ(c.error, record);
    }
  }
};

}  // namespace kt::test
