// Shared helpers of the start-up and status tests: opening sessions against the scripted instrument and
// reading the engine's error records and hidden attributes directly.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ivi.h"
#include "visa.h"
#include "mrvKT5810.h"
#include "attributes/attribute_ids.h"
#include "driver_session.h"
#include "error_record.h"
#include "scripted_instrument.h"

namespace kt5810::spine_test {

using kt::test::Reply;
using kt::test::ScriptedInstrument;

// The driver's codes, spelled out so that a changed value in the header shows here.
constexpr ViStatus kInstrumentStatus = static_cast<ViStatus>(0xBFFA0001);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA000F);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004C);
constexpr ViStatus kUnexpectedResponse = static_cast<ViStatus>(0xBFFA0059);
constexpr ViStatus kIdQueryFailed = static_cast<ViStatus>(0xBFFA005E);

using kt::test::ErrorRecord;
using kt::test::takeError;

inline ViInt32 hiddenInt32(ViSession vi, ViAttr id) {
  ViInt32 value = -1;
  EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", id, 0, &value), 0);
  return value;
}

inline std::string stringAttribute(ViSession vi, ViAttr id) {
  ViChar text[512] = {};
  EXPECT_GE(Ivi_GetAttributeViString(vi, "", id, 0, sizeof text, text), 0);
  return text;
}

// The lines start-up sends for the given switches.
inline std::vector<std::string> startupLines(bool reset, bool idQuery, int mode, bool statusChecking) {
  std::vector<std::string> lines;
  if (reset) lines.push_back("*RST");
  lines.push_back("*CLS");
  lines.push_back("*ESE 61");
  if (reset && statusChecking) lines.push_back("*ESR?");
  if (idQuery) lines.push_back("*IDN?");
  lines.push_back("OUTP:MOD " + std::to_string(mode));
  lines.push_back("CHAN 1");
  if (mode == 0) {
    for (const kt::test::SpecQuery& q : kt::test::kSpecQueries) lines.push_back(q.query);
  } else {
    lines.push_back(kt::test::kBattSpecQuery);
  }
  if (statusChecking) lines.push_back("*ESR?");
  return lines;
}

// A test name made of the letters and digits of text, '-' spelled out ("-113" gives "minus113").
inline std::string testName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (c == '-') {
      name += "minus";
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else {
      name += '_';
    }
  }
  return name;
}

// Every line the instrument has received once `count` of them arrived (at most a few seconds).
inline std::vector<std::string> linesAfter(kt::test::ScriptedInstrument& instrument, size_t count) {
  instrument.waitForLines(count);
  return instrument.lines();
}

}  // namespace kt5810::spine_test
