// Driver sessions for tests: a live session on the scripted instrument over 127.0.0.1, with a transcript
// that ends at a marker so a test knows nothing else was sent, and a simulated session.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_record.h"
#include "ivi.h"
#include "mrvKT5810.h"
#include "scripted_instrument.h"
#include "visa.h"

namespace kt::test {

using Lines = std::vector<std::string>;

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

// A session opened without reset on the scripted instrument; the start-up lines are dropped. Every
// session is closed at the end of the test, and must close cleanly.
class LiveSession : public ::testing::Test {
 protected:
  void SetUp() override { open(""); }
  void TearDown() override { EXPECT_EQ(0, close()); }

  void open(const char* options, ViBoolean idQuery = VI_FALSE) {
    close();
    ASSERT_EQ(0, mrvKT5810_InitWithOptions(instrument.resource().c_str(), idQuery, VI_FALSE, options, &vi));
    instrument.clearLines();
  }
  // Closes the session if one is open; the status of mrvKT5810_close (0 when none was open).
  ViStatus close() {
    ViStatus status = 0;
    if (vi != VI_NULL) status = mrvKT5810_close(vi);
    vi = VI_NULL;
    return status;
  }

  ViSession io() const { return Ivi_IOSession(vi); }

  void setTimeout(ViUInt32 milliseconds) const {
    ASSERT_EQ(0, viSetAttribute(io(), VI_ATTR_TMO_VALUE, milliseconds));
  }

  // Every line the driver sent since the last clear, up to a marker written behind them on the same VISA
  // session: what arrives before the marker is all that was sent.
  Lines sent() {
    static const char kMarker[] = "MARK\n";
    EXPECT_EQ(0, viWrite(io(), reinterpret_cast<ViConstBuf>(kMarker), sizeof kMarker - 1, VI_NULL));
    Lines lines;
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

}  // namespace kt::test
