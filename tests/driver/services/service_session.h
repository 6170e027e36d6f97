// Sessions for the services tests: a live session on the scripted instrument and a simulated one, the
// engine's error record, and a transcript that ends at a marker so a test knows nothing else was sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivi.h"
#include "visa.h"
#include "mrvKT5810.h"
#include "scripted_instrument.h"

namespace kt::test {

struct ErrorRecord {
  ViStatus primary = 0;
  ViStatus secondary = 0;
  std::string elaboration;
};

// Reads and clears the error record the engine holds for vi (0: the calling thread's own).
inline ErrorRecord TakeError(ViSession vi) {
  ErrorRecord record;
  ViChar elaboration[256] = {};
  EXPECT_EQ(0, Ivi_GetErrorInfo(vi, &record.primary, &record.secondary, elaboration));
  record.elaboration = elaboration;
  return record;
}

inline bool operator==(const ErrorRecord& a, const ErrorRecord& b) {
  return a.primary == b.primary && a.secondary == b.secondary && a.elaboration == b.elaboration;
}

inline std::ostream& operator<<(std::ostream& os, const ErrorRecord& r) {
  return os << "{0x" << std::hex << static_cast<unsigned>(r.primary) << ", 0x"
            << static_cast<unsigned>(r.secondary) << std::dec << ", \"" << r.elaboration << "\"}";
}

inline const ErrorRecord kNoError{};

// The engine's text for a status code, as the driver's reports show it.
inline std::string StatusText(ViStatus code) {
  ViChar text[256] = {};
  EXPECT_EQ(0, Ivi_GetSpecificDriverStatusDesc(VI_NULL, code, text, VI_NULL));
  return text;
}

class SimulatedSession : public ::testing::Test {
 protected:
  virtual const char* options() const { return "Simulate=1"; }
  void SetUp() override {
    ASSERT_EQ(0,
              mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_TRUE, VI_FALSE, options(), &vi));
  }
  void TearDown() override {
    if (vi != VI_NULL) mrvKT5810_close(vi);
  }
  ViSession vi = VI_NULL;
};

class LiveSession : public ::testing::Test {
 protected:
  void SetUp() override { open(""); }
  void TearDown() override { close(); }

  void open(const char* options) {
    close();
    ASSERT_EQ(0, mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_FALSE, VI_FALSE, options, &vi));
    instrument.clearLines();
  }
  void close() {
    if (vi != VI_NULL) mrvKT5810_close(vi);
    vi = VI_NULL;
  }

  ViSession io() const { return Ivi_IOSession(vi); }

  void setTimeout(ViUInt32 milliseconds) const {
    ASSERT_EQ(0, viSetAttribute(io(), VI_ATTR_TMO_VALUE, milliseconds));
  }

  // Every line the driver sent since the last clear, up to a marker written behind them on the same VISA
  // session: what arrives before the marker is all that was sent.
  std::vector<std::string> sent() {
    static const char kMarker[] = "MARK\n";
    EXPECT_EQ(0, viWrite(io(), reinterpret_cast<ViConstBuf>(kMarker), sizeof kMarker - 1, VI_NULL));
    std::vector<std::string> lines;
    for (size_t count = 1;; ++count) {
      if (!instrument.waitForLines(count)) {
        ADD_FAILURE() << "marker not received";
        return instrument.lines();
      }
      lines = instrument.lines();
      if (lines.back() == "MARK") break;
    }
    lines.pop_back();
    instrument.clearLines();
    return lines;
  }

  ScriptedInstrument instrument;
  ViSession vi = VI_NULL;
};

using Lines = std::vector<std::string>;

}  // namespace kt::test
