// The attribute model on the wire: live sessions on the scripted instrument, attributes set and read
// through the engine exactly as the driver's functions do, and the lines that reached the instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "attributes/attribute_ids.h"
#include "tests/driver/services/service_session.h"

namespace kt::test {
namespace {

// One set: which attribute on which channel, the value in the attribute's type.
struct Set {
  // The kind picks the engine setter in Apply, and with it the type the value is converted to
  // before the call.
  enum Kind { kReal, kInt, kBool } kind;
  const char* channel;
  ViAttr id;
  // One double carries the value for all three kinds. A 32-bit integer fits in a double exactly,
  // so nothing is lost on the way through.
  double value;
};

// Hands the value straight to the engine's typed setter and returns the engine's status unchanged.
// No channel is selected on this path, so the tests expect the setting's own line alone, without a
// CHAN line in front of it.
ViStatus Apply(ViSession vi, const Set& s) {
  switch (s.kind) {
    case Set::kReal:
      return Ivi_SetAttributeViReal64(vi, s.channel, s.id, 0, s.value);
    case Set::kInt:
      return Ivi_SetAttributeViInt32(vi, s.channel, s.id, 0, static_cast<ViInt32>(s.value));
    case Set::kBool:
      return Ivi_SetAttributeViBoolean(vi, s.channel, s.id, 0, static_cast<ViBoolean>(s.value));
  }
  // Reached only if kind holds none of the three enumerators. The result is negative, so a check
  // for success fails.
  return -1;
}

Set real(const char* ch, ViAttr id, double v) {
  return Set{Set::kReal, ch, id, v};
}
Set Int(const char* ch, ViAttr id, int v) {
  return Set{Set::kInt, ch, id, static_cast<double>(v)};
}
// Takes an int rather than a bool so that a test can pass a true value other than 1, such as 2.
Set Bool(const char* ch, ViAttr id, int v) {
  return Set{Set::kBool, ch, id, static_cast<double>(v)};
}

using AttributeWrites = LiveSession;

// No two cases share both attribute and channel, so no write can be skipped as unchanged. A new
// case must keep to this or its line will not appear.
TEST_F(AttributeWrites, FormatEachKindOfSetting) {
  struct Case {
    Set set;
    const char* line;
  };
  // The real values show rounding to the attribute's resolution, then printing with a fixed number
  // of decimals. Power 1234.56 goes to the nearest 0.1 and is sent as 1234.600; capacity 5.555
  // goes to the nearest 0.01 and is sent as 5.560; a cutoff time of 58.6 becomes 59 with no
  // decimals. Integers become a keyword or a plain number, and the boolean 2 is sent as 1.
  const Case cases[] = {
      {real("CH1", MRVKT5810_ATTR_VOLTAGE, 12.34), "SOUR:VOLT 12.340"},
      {real("CH1", MRVKT5810_ATTR_CUTOFF_TIME, 3600), "SOUR:TIME:CUTOFF 3600"},
      {real("CH2", MRVKT5810_ATTR_CUTOFF_TIME, 58.6), "SOUR:TIME:CUTOFF 59"},
      {real("CH1", MRVKT5810_ATTR_CURRENT, 1.0005), "SOUR:CURR 1.001"},
      {real("CH1", MRVKT5810_ATTR_POWER, 1234.56), "SOUR:POW 1234.600"},
      {real("CH1", MRVKT5810_ATTR_BATT_INITIAL_CAPACITY, 99.96), "BATT:INIT:CAP 100.000"},
      {real("CH1", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, 5.555), "AH:PROT 5.560"},
      {real("CH1", MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, 12.345), "BATT:VOLP 12.350"},
      {real("CH1", MRVKT5810_ATTR_NEGATIVE_DELTA_CURRENT_PROTECTION_LIMIT, 1.5),
       "SOUR:CURR:PROT:DELT:UND:LEV 1.500"},
      {real("CH3", MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE, 0.001), "BATT:VOLT:SLEW 0.001"},
      {Int("CH1", MRVKT5810_ATTR_SOURCE_TYPE, 3), "SOUR:MOD CCD"},
      {Int("CH2", MRVKT5810_ATTR_SOURCE_TYPE, 7), "SOUR:MOD REST"},
      {Int("CH1", MRVKT5810_ATTR_OUTPUT_STATE, 3), "OUTP:STAT CONTINUE"},
      {Int("CH1", MRVKT5810_ATTR_BATT_INITIAL_MODE, 1), "BATT:INIT 1"},
      {Int("CH1", MRVKT5810_ATTR_BATT_OUTPUT_STATE, 2), "BATT:OUTP 2"},
      {Int("CH1", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 1), "BATT:PARA 1"},
      {Bool("CH1", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, 2), "SOUR:VOLT:PROT:STAT 1"},
      {Bool("CH1", MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE, 0), "SOUR:VOLT:PROT:UND:STAT 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(0, Apply(vi, c.set));
    // The comparison holds for every case only because sent() yields the lines since the previous
    // call, not those of the whole session.
    EXPECT_EQ(Lines{c.line}, sent());
  }
}

TEST_F(AttributeWrites, RefusedValuesSendNothing) {
  struct Case {
    Set set;
    ViStatus status;  // 0: any engine error
  };
  // The check looks at the value as given, before rounding: 65535.4 would round to 65535 and
  // 100.04 to 100.0, both acceptable, yet both are refused. The integers 8 and 3 lie outside their
  // attributes' sets of values.
  const Case cases[] = {
      {real("CH1", MRVKT5810_ATTR_VOLTAGE, 1700.001), MRVKT5810_ERROR_INVALID_VALUE},
      {real("CH1", MRVKT5810_ATTR_CURRENT_SLEW_RATE, 0.0005), MRVKT5810_ERROR_INVALID_VALUE},
      {real("CH1", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, -0.01), MRVKT5810_ERROR_INVALID_VALUE},
      {real("CH1", MRVKT5810_ATTR_CUTOFF_TIME, 65535.4), 0},
      {real("CH1", MRVKT5810_ATTR_BATT_INITIAL_CAPACITY, 100.04), 0},
      {Int("CH1", MRVKT5810_ATTR_SOURCE_TYPE, 8), 0},
      {Int("CH1", MRVKT5810_ATTR_BATT_OUTPUT_STATE, 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.set.id << " " << c.set.value);
    const ViStatus status = Apply(vi, c.set);
    if (c.status != 0) {
      // Where the driver's own check refuses the value its exact code is expected; elsewhere a
      // negative status is enough.
      EXPECT_EQ(c.status, status);
    } else {
      EXPECT_LT(status, 0);
    }
    EXPECT_EQ(Lines{}, sent());
    // Drops the error this case recorded so that the next one starts without it.
    Ivi_ClearErrorInfo(vi);
  }
  // The edges themselves pass.
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_CUTOFF_TIME, 65535)));
  // Zero is the lower edge for the current and for the capacity protection limit, so the limits
  // are inclusive at the bottom as well as at the top.
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_CURRENT, 0)));
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, 0)));
  EXPECT_EQ((Lines{"SOUR:TIME:CUTOFF 65535", "SOUR:CURR 0.000", "AH:PROT 0.000"}), sent());
}

// A value that is not finite, or whose steps of resolution are not, never reaches the wire, with range
// checking on or off.
TEST_F(AttributeWrites, NonFiniteValuesAreRefusedWithNothingSent) {
  // 1e308 is finite itself, but counted in steps of 0.01 it is 1e310, beyond the largest double of
  // about 1.8e308, so the division gives infinity.
  const Set cases[] = {
      real("CH2", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, INFINITY),
      real("CH2", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, 1e308),
      real("CH2", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, NAN),
      real("CH1", MRVKT5810_ATTR_VOLTAGE, -INFINITY),
      real("CH1", MRVKT5810_ATTR_CUTOFF_TIME, INFINITY),
      real("CH3", MRVKT5810_ATTR_BATT_INITIAL_CAPACITY, NAN),
      real("CH1", MRVKT5810_ATTR_CURRENT, 1e308),
  };
  // The second round matters most: with range checking off, the limits can no longer refuse 1e308
  // or infinity, so the refusal has to come from the check for finite values.
  for (const char* options : {"", "RangeCheck=0"}) {
    open(options);
    for (const Set& c : cases) {
      SCOPED_TRACE(testing::Message() << options << " " << c.id << " " << c.value);
      EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, Apply(vi, c));
      EXPECT_EQ(Lines{}, sent());
      Ivi_ClearErrorInfo(vi);
    }
  }
  // The exported accessor selects the channel, and the value goes no further.
  EXPECT_EQ(
      MRVKT5810_ERROR_INVALID_VALUE,
      mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_OVER_CAPACITY_PROTECTION_LIMIT, INFINITY));
  // The channel line is sent before the value is examined, so it is the one trace of the refused
  // call on the wire.
  EXPECT_EQ(Lines{"CHAN 2"}, sent());
}

TEST_F(AttributeWrites, LimitsComeFromTheFirstChannelsLoadedValuesAndTheDefaults) {
  // The reply has to be in place before open(), because the limits are read while the session
  // starts.
  instrument.on("SPEC:VOLT:HIGH?", Reply::line("1500"));
  open("");
  // CH1 takes the instrument's 1500 as its inclusive maximum, so 1500.001 fails. The under-voltage
  // protection limit is held to the same maximum, which is why 1600 fails there too.
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_VOLTAGE, 1500)));
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, Apply(vi, real("CH1", MRVKT5810_ATTR_VOLTAGE, 1500.001)));
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE,
            Apply(vi, real("CH1", MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_LIMIT, 1600)));
  // CH2 and CH3 keep the default maximum of 1700. 1699.996 is inside it and rounds to 1700.000 on
  // the wire, while 1700.001 is outside before any rounding.
  EXPECT_EQ(0, Apply(vi, real("CH2", MRVKT5810_ATTR_VOLTAGE, 1699.996)));
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, Apply(vi, real("CH3", MRVKT5810_ATTR_VOLTAGE, 1700.001)));
  EXPECT_EQ((Lines{"SOUR:VOLT 1500.000", "SOUR:VOLT 1700.000"}), sent());
}

// The expected texts follow from adding half a step and then dropping the fraction. For -2.7 with
// a step of 1 that is -2.2, so -2; for -0.015 with a step of 0.01 it is -1.5 + 0.5 = -1 step, so
// -0.010; for -0.004 it is 0.1 step, so 0.000 without a minus sign. Rounding to the nearest step
// would give -3 for the first.
TEST_F(AttributeWrites, CoercionMovesNegativeValuesTowardZero) {
  // Range checking is off so that negative values get past the limits and reach the rounding.
  open("RangeCheck=0");
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_CUTOFF_TIME, -2.7)));
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_VOLTAGE, -0.015)));
  EXPECT_EQ(0, Apply(vi, real("CH2", MRVKT5810_ATTR_VOLTAGE, -0.004)));
  EXPECT_EQ((Lines{"SOUR:TIME:CUTOFF -2", "SOUR:VOLT -0.010", "SOUR:VOLT 0.000"}), sent());
  // Starts at a value the test does not expect. What is read back is the rounded -0.01 that was
  // sent, not the -0.015 that was passed in.
  ViReal64 cached = 1;
  ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 0, &cached));
  EXPECT_EQ(-0.01, cached);
}

using AttributeCache = LiveSession;

TEST_F(AttributeCache, UnchangedWriteIsSkippedAndNeverCachedIsAlwaysWritten) {
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_VOLTAGE, 5)));
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_VOLTAGE, 5)));
  EXPECT_EQ(0, Apply(vi, real("CH2", MRVKT5810_ATTR_VOLTAGE, 5)));
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, 10)));
  EXPECT_EQ(0, Apply(vi, real("CH1", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, 10)));
  EXPECT_EQ(0, Apply(vi, Int("CH1", MRVKT5810_ATTR_OUTPUT_STATE, 1)));
  EXPECT_EQ(0, Apply(vi, Int("CH1", MRVKT5810_ATTR_OUTPUT_STATE, 1)));
  // Seven writes give six lines. The second 5 V write on CH1 is dropped, CH2 still gets its own
  // because each channel is cached apart, and the protection limit and output state go out both
  // times.
  EXPECT_EQ((Lines{"SOUR:VOLT 5.000", "SOUR:VOLT 5.000", "SOUR:VOLT:PROT:LEV 10.000",
                   "SOUR:VOLT:PROT:LEV 10.000", "OUTP:STAT ON", "OUTP:STAT ON"}),
            sent());
}

TEST_F(AttributeCache, ReadsAreCachedExceptForTheNeverCachedStates) {
  instrument.on("SOUR:CURR?", Reply::line("2.5"));
  instrument.on("OUTP:STAT?", Reply::line("ON"));
  ViReal64 current = 0;
  ViInt32 state = -1;
  // Two rounds tell the two kinds apart: the current is asked for once and then served from the
  // cache, while the output state is asked for in each round.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, 0, &current));
    ASSERT_EQ(0, Ivi_GetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_OUTPUT_STATE, 0, &state));
  }
  EXPECT_EQ(2.5, current);
  EXPECT_EQ(1, state);
  EXPECT_EQ((Lines{"SOUR:CURR?", "OUTP:STAT?", "OUTP:STAT?"}), sent());
}

// Runs each pair through three stages: fill the cache, write the first attribute and see which
// copies of the second were dropped, then check that nothing is left to send.
TEST_F(AttributeCache, InvalidationRunsOneWayOnTheSameChannel) {
  struct pair {
    Set first;              // written: invalidates second
    const char* firstLine;  // on the wire
    Set second;
    const char* secondLine;
  };
  // No attribute appears in two pairs, so each pair starts with nothing cached by an earlier one
  // and its first writes reach the wire.
  const pair pairs[] = {
      {real("CH1", MRVKT5810_ATTR_CUTOFF_VOLTAGE, 1), "SOUR:VOLT:CUTOFF 1.000",
       real("CH1", MRVKT5810_ATTR_VOLTAGE, 5), "SOUR:VOLT 5.000"},
      {real("CH1", MRVKT5810_ATTR_BATT_OVER_SOC_WARNING_LIMIT, 80), "BATT:BCH 80.000",
       real("CH1", MRVKT5810_ATTR_BATT_UNDER_SOC_WARNING_LIMIT, 20), "BATT:BCL 20.000"},
      {real("CH1", MRVKT5810_ATTR_BATT_OVER_VOLTAGE_WARNING_LIMIT, 14), "BATT:BVH 14.000",
       real("CH1", MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_WARNING_LIMIT, 10), "BATT:BVL 10.000"},
      {real("CH1", MRVKT5810_ATTR_BATT_FULL_STATE_VOLTAGE, 14.4), "BATT:VH 14.400",
       real("CH1", MRVKT5810_ATTR_BATT_EMPTY_STATE_VOLTAGE, 9), "BATT:VL 9.000"},
      {real("CH1", MRVKT5810_ATTR_BATT_OVER_SOC_PROTECTION_LIMIT, 90), "BATT:BOH 90.000",
       real("CH1", MRVKT5810_ATTR_BATT_UNDER_SOC_PROTECTION_LIMIT, 10), "BATT:BOL 10.000"},
      {real("CH1", MRVKT5810_ATTR_BATT_OVER_VOLTAGE_PROTECTION_LIMIT, 15), "BATT:VOH 15.000",
       real("CH1", MRVKT5810_ATTR_BATT_UNDER_VOLTAGE_PROTECTION_LIMIT, 8), "BATT:VOLP 8.000"},
  };
  for (const pair& p : pairs) {
    SCOPED_TRACE(p.firstLine);
    // A copy of the second setting on CH2, which serves as the control: its cached value has to
    // survive the write on CH1.
    Set otherChannel = p.second;
    otherChannel.channel = "CH2";
    // Both cached on CH1, the second also on CH2.
    ASSERT_EQ(0, Apply(vi, p.second));
    ASSERT_EQ(0, Apply(vi, otherChannel));
    ASSERT_EQ(0, Apply(vi, p.first));
    EXPECT_EQ((Lines{p.secondLine, p.secondLine, p.firstLine}), sent());
    // Writing the first invalidated the second on CH1 only.
    ASSERT_EQ(0, Apply(vi, p.second));
    ASSERT_EQ(0, Apply(vi, otherChannel));
    // One line rather than two: CH1 had lost its cached value and was written again, while the
    // same value on CH2 was still cached and skipped.
    EXPECT_EQ(Lines{p.secondLine}, sent());
    // Writing the second invalidates nothing; a skipped write of the first invalidates nothing either.
    ASSERT_EQ(0, Apply(vi, p.first));
    ASSERT_EQ(0, Apply(vi, p.second));
    // Had writing the second dropped the first, the first would have been sent again here; had the
    // skipped first dropped the second, the second would have been.
    EXPECT_EQ(Lines{}, sent());
  }
}

using AttributeReads = LiveSession;

TEST_F(AttributeReads, ParseRepliesAndRecordWhatDoesNotParse) {
  enum Kind { kReal, kInt };
  struct Case {
    Kind kind;
    ViAttr id;
    const char* query;
    const char* reply;        // raw bytes
    double value;             // when the reply parses
    const char* elaboration;  // nullptr: parses
  };
  // The elaboration tells two failures apart. If the scan itself fails, as for an empty line or ON
  // read as a number, the scan format is included; if the text scans but is no known value, as for
  // XYZ or 5, it is not. CCC^X gives 0 because the second ^ in the scan set is an ordinary
  // excluded character, so reading stops after CCC. 2147483648 is one more than a 32-bit integer
  // holds, and 1e999 overflows a double; both count as scan failures.
  const Case cases[] = {
      {kInt, MRVKT5810_ATTR_SOURCE_TYPE, "SOUR:MOD?", "CVD\n", 4, nullptr},
      {kInt, MRVKT5810_ATTR_SOURCE_TYPE, "SOUR:MOD?", "REST\n", 7, nullptr},
      {kInt, MRVKT5810_ATTR_SOURCE_TYPE, "SOUR:MOD?", "CCC^X\n", 0, nullptr},
      {kInt, MRVKT5810_ATTR_SOURCE_TYPE, "SOUR:MOD?", "\n", 0,
       "Command: SOUR:MOD?<LF>, Response: <LF>, Scan format: %512[^\r^\n]"},
      {kInt, MRVKT5810_ATTR_SOURCE_TYPE, "SOUR:MOD?", "XYZ\n", 0,
       "Command: SOUR:MOD?<LF>, Response: XYZ<LF>"},
      {kInt, MRVKT5810_ATTR_OUTPUT_STATE, "OUTP:STAT?", "PAUSE\r\n", 2, nullptr},
      {kInt, MRVKT5810_ATTR_BATT_OUTPUT_STATE, "BATT:OUTP?", "2\n", 2, nullptr},
      {kInt, MRVKT5810_ATTR_BATT_OUTPUT_STATE, "BATT:OUTP?", "5\n", 0,
       "Command: BATT:OUTP?<LF>, Response: 5<LF>"},
      {kInt, MRVKT5810_ATTR_BATT_OUTPUT_STATE, "BATT:OUTP?", "-113\n", 0,
       "Command: BATT:OUTP?<LF>, Response: -113<LF>"},
      {kInt, MRVKT5810_ATTR_BATT_OUTPUT_STATE, "BATT:OUTP?", "4294967295\n", 0,
       "Command: BATT:OUTP?<LF>, Response: 4294967295<LF>, Scan format: %ld"},
      {kInt, MRVKT5810_ATTR_BATT_OUTPUT_STATE, "BATT:OUTP?", "2147483648\n", 0,
       "Command: BATT:OUTP?<LF>, Response: 2147483648<LF>, Scan format: %ld"},
      {kInt, MRVKT5810_ATTR_BATT_OUTPUT_STATE, "BATT:OUTP?", "ON\n", 0,
       "Command: BATT:OUTP?<LF>, Response: ON<LF>, Scan format: %ld"},
      {kInt, MRVKT5810_ATTR_BATT_INITIAL_MODE, "BATT:INIT?", "1\n", 1, nullptr},
      {kInt, MRVKT5810_ATTR_BATT_PARAMETER_TYPE, "BATT:PARA?", "1\n", 1, nullptr},
      {kReal, MRVKT5810_ATTR_VOLTAGE, "SOUR:VOLT?", "12.5V\n", 12.5, nullptr},
      {kReal, MRVKT5810_ATTR_CUTOFF_TIME, "SOUR:TIME:CUTOFF?", "3600\n", 3600, nullptr},
      {kReal, MRVKT5810_ATTR_VOLTAGE, "SOUR:VOLT?", "ERR\n", 0,
       "Command: SOUR:VOLT?<LF>, Response: ERR<LF>, Scan format: %lf"},
      {kReal, MRVKT5810_ATTR_VOLTAGE, "SOUR:VOLT?", "nan\n", 0,
       "Command: SOUR:VOLT?<LF>, Response: nan<LF>, Scan format: %lf"},
      {kReal, MRVKT5810_ATTR_VOLTAGE, "SOUR:VOLT?", "inf\n", 0,
       "Command: SOUR:VOLT?<LF>, Response: inf<LF>, Scan format: %lf"},
      {kReal, MRVKT5810_ATTR_VOLTAGE, "SOUR:VOLT?", "1e999\r\n", 0,
       "Command: SOUR:VOLT?<LF>, Response: 1e999<CR><LF>, Scan format: %lf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query << " " << c.reply);
    instrument.on(c.query, Reply::raw(c.reply));
    // Several cases read the same attribute, so the value cached by an earlier one has to go or no
    // query would be sent.
    ASSERT_EQ(0, Ivi_InvalidateAttribute(vi, "CH1", c.id));
    ViStatus status = 0;
    double value = 0;
    if (c.kind == kReal) {
      ViReal64 v = -1;
      status = Ivi_GetAttributeViReal64(vi, "CH1", c.id, 0, &v);
      value = v;
    } else {
      ViInt32 v = -1;
      status = Ivi_GetAttributeViInt32(vi, "CH1", c.id, 0, &v);
      value = v;
    }
    EXPECT_EQ(Lines{c.query}, sent());
    // A good reply must also leave no error recorded, not merely return 0.
    if (c.elaboration == nullptr) {
      EXPECT_EQ(0, status);
      EXPECT_EQ(c.value, value);
      EXPECT_EQ(kNoError, TakeError(vi));
    } else {
      EXPECT_EQ(MRVKT5810_ERROR_UNEXPECTED_RESPONSE, status);
      EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_UNEXPECTED_RESPONSE, 0, c.elaboration}), TakeError(vi));
    }
  }
}

TEST_F(AttributeReads, OverLongReplyIsParsedAndItsTailNeverAnswersTheNextQuery) {
  // The reply is 704 characters before its newline, and all the added digits are zeros, so the
  // value is 12.5 however much of the tail is kept.
  instrument.on("SOUR:VOLT?", Reply::raw("12.5" + std::string(700, '0') + "\n"));
  instrument.on("SOUR:CURR?", Reply::line("2.5"));
  ViReal64 volts = -1;
  ViReal64 amps = -1;
  ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 0, &volts));
  ASSERT_EQ(0, Ivi_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, 0, &amps));
  EXPECT_EQ(12.5, volts);
  // If the tail were left unread, this query would pick up the leftover zeros and give 0 instead
  // of 2.5.
  EXPECT_EQ(2.5, amps);
  EXPECT_EQ((Lines{"SOUR:VOLT?", "SOUR:CURR?"}), sent());
}

TEST_F(AttributeReads, VisaFailureIsRecordedWithoutElaboration) {
  // A short timeout keeps the wait for the silent instrument brief.
  setTimeout(100);
  instrument.on("SOUR:POW?", Reply::silent());
  ViReal64 v = -1;
  // The VISA status comes back as it is, not turned into the driver's unexpected-response error,
  // since there is no reply to quote.
  EXPECT_EQ(VI_ERROR_TMO, Ivi_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_POWER, 0, &v));
  EXPECT_EQ((ErrorRecord{VI_ERROR_TMO, 0, ""}), TakeError(vi));
}

}  // namespace
}  // namespace kt::test
