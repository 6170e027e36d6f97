// The generic attribute accessors: the channel selection in front of the per-channel instrument settings
// and of nothing else, the empty channel name, the engine's user-access rules and positive statuses.
#include <cstring>
#include <functional>
#include <string>

#include "attributes/attribute_ids.h"
#include "driver_session.h"

namespace kt::test {
namespace {

// ---- What each accessor puts on the wire ------------------------------------------------------------------

struct WireCase {
  // Becomes the last part of the generated test name, so gtest needs it unique in the table and
  // made of letters, digits and underscores.
  const char* name;
  // Runs one accessor on the fixture's session and returns its status. Rows that read a value also
  // check it inside the lambda, because the test body sees the status only.
  std::function<ViStatus(ViSession)> call;
  // The complete expected traffic in order. An empty list means that the call must send nothing at
  // all, so an extra query fails the row just as a missing one does.
  Lines lines;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// WireCase. Without it a failure message would show the raw bytes of the struct.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

class AccessorWire : public LiveSession, public ::testing::WithParamInterface<WireCase> {
 protected:
  // The base set-up runs first, then the replies that the reading rows depend on are scripted. A
  // new row that queries anything else needs its reply added here.
  void SetUp() override {
    LiveSession::SetUp();
    instrument.on("SOUR:CURR?", Reply::line("1.5"));
    instrument.on("BATT:PARA?", Reply::line("1"));
    instrument.on("OUTP:STAT?", Reply::line("PAUSE"));
  }
};

TEST_P(AccessorWire, SelectsTheChannelBeforeChannelSelectedIdsOnly) {
  const WireCase& c = GetParam();
  // Non-fatal, so a wrong status still lets the traffic comparison below run and show how far the
  // call got.
  EXPECT_EQ(0, c.call(vi));
  EXPECT_EQ(c.lines, sent());
}

// These outputs live at namespace scope so that the captureless lambdas in both tables can share
// them. They keep their value from one test to the next within a process.
ViInt32 gInt32 = 0;
ViReal64 gReal64 = 0.0;
ViSession gSession = 0;
ViChar gText[512] = {};

// The closing lambda supplies the name suffix, so the second row runs as
// All/AccessorWire.SelectsTheChannelBeforeChannelSelectedIdsOnly/SetVoltageCH3 and can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(
    All, AccessorWire,
    ::testing::Values(
        WireCase{"SetOutputStateCH2",
                 [](ViSession vi) {
                   // The integer 1 travels as the word ON, so this row covers the translation from
                   // value to command text as well as the selection.
                   return mrvKT5810_SetAttributeViInt32(vi, "CH2", MRVKT5810_ATTR_OUTPUT_STATE, 1);
                 },
                 {"CHAN 2", "OUTP:STAT ON"}},
        WireCase{"SetVoltageCH3",
                 [](ViSession vi) {
                   // Reals are written with three decimals: 12.34 has to arrive as 12.340.
                   return mrvKT5810_SetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_VOLTAGE, 12.34);
                 },
                 {"CHAN 3", "SOUR:VOLT 12.340"}},
        WireCase{"SetProtectionEnableCH1",
                 [](ViSession vi) {
                   return mrvKT5810_SetAttributeViBoolean(
                       vi, "CH1", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE, VI_TRUE);
                 },
                 {"CHAN 1", "SOUR:VOLT:PROT:STAT 1"}},
        WireCase{"SetBatteryInitialModeCH2",
                 [](ViSession vi) {
                   // Unlike the output state, this integer is sent as a plain digit.
                   return mrvKT5810_SetAttributeViInt32(vi, "CH2", MRVKT5810_ATTR_BATT_INITIAL_MODE, 1);
                 },
                 {"CHAN 2", "BATT:INIT 1"}},
        WireCase{"GetCurrentCH1",
                 [](ViSession vi) {
                   ViStatus s = mrvKT5810_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_CURRENT, &gReal64);
                   EXPECT_EQ(1.5, gReal64);
                   return s;
                 },
                 {"CHAN 1", "SOUR:CURR?"}},
        WireCase{"GetOutputStateCH3",
                 [](ViSession vi) {
                   // The scripted reply PAUSE is a word, and the accessor has to turn it back into
                   // the matching constant; this is the reverse of the ON translation in the first
                   // row.
                   ViStatus s =
                       mrvKT5810_GetAttributeViInt32(vi, "CH3", MRVKT5810_ATTR_OUTPUT_STATE, &gInt32);
                   EXPECT_EQ(MRVKT5810_VAL_OUTPUT_STATE_PAUSE, gInt32);
                   return s;
                 },
                 {"CHAN 3", "OUTP:STAT?"}},
        // The battery parameter type is a per-channel setting too: its read reaches the named channel.
        WireCase{"GetBatteryParameterTypeCH2",
                 [](ViSession vi) {
                   ViStatus s =
                       mrvKT5810_GetAttributeViInt32(vi, "CH2", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, &gInt32);
                   EXPECT_EQ(1, gInt32);
                   return s;
                 },
                 {"CHAN 2", "BATT:PARA?"}},
        WireCase{"CheckVoltageCH2",
                 [](ViSession vi) {
                   // A check validates the value without sending it, yet the channel is still
                   // selected, so the selection is the only line expected.
                   return mrvKT5810_CheckAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_VOLTAGE, 5.0);
                 },
                 {"CHAN 2"}},
        WireCase{"CheckSourceTypeCH1",
                 [](ViSession vi) {
                   // 7 is accepted here, while RefusedValueLeavesTheInstrumentAlone shows 8 being
                   // refused for the same attribute.
                   return mrvKT5810_CheckAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_SOURCE_TYPE, 7);
                 },
                 {"CHAN 1"}},
        // Session-wide and engine attributes go to the store without a selection.
        WireCase{"GetIdentityReply",
                 [](ViSession vi) {
                   ViStatus s = mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE,
                                                               sizeof gText, gText);
                   EXPECT_STREQ(kIdnReply, gText);
                   return s;
                 },
                 {"*IDN?"}},
        WireCase{"GetEngineBoolean",
                 [](ViSession vi) {
                   // Starts as false so that the expected VI_TRUE can only come from the call.
                   ViBoolean cache = 0;
                   ViStatus s = mrvKT5810_GetAttributeViBoolean(vi, "", IVI_ATTR_CACHE, &cache);
                   EXPECT_EQ(VI_TRUE, cache);
                   return s;
                 },
                 {}},
        WireCase{"SetEngineBoolean",
                 [](ViSession vi) {
                   // A null channel name is fine for an engine attribute; the same argument on a
                   // per-channel setting is refused, as the EmptyChannelName cases show.
                   return mrvKT5810_SetAttributeViBoolean(vi, VI_NULL, IVI_ATTR_RANGE_CHECK, VI_TRUE);
                 },
                 {}},
        WireCase{"GetIoSession",
                 [](ViSession vi) {
                   // Cleared first so that a handle left by an earlier run cannot satisfy the
                   // comparison with the engine's own I/O session.
                   gSession = 0;
                   ViStatus s = mrvKT5810_GetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, &gSession);
                   EXPECT_EQ(Ivi_IOSession(vi), gSession);
                   return s;
                 },
                 {}},
        WireCase{
            "CheckEngineBoolean",
            [](ViSession vi) { return mrvKT5810_CheckAttributeViBoolean(vi, "", IVI_ATTR_CACHE, VI_FALSE); },
            {}}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// ---- Empty channel name on a per-channel setting: 0xBFFA0044 at once, nothing recorded, nothing sent -----

struct EmptyChannelCase {
  const char* name;
  // The channel is a parameter rather than part of the lambda, so the test can run each accessor
  // with both forms of a missing name.
  std::function<ViStatus(ViSession, ViConstString)> call;
};

void PrintTo(const EmptyChannelCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyChannelName : public LiveSession, public ::testing::WithParamInterface<EmptyChannelCase> {};

TEST_P(EmptyChannelName, IsRefusedUnrecordedAndUnsent) {
  for (ViConstString channel : {static_cast<ViConstString>(""), static_cast<ViConstString>(VI_NULL)}) {
    SCOPED_TRACE(channel == VI_NULL ? "null" : "empty");
    EXPECT_EQ(MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED, GetParam().call(vi, channel));
    // The driver's report of the last error shows none.
    ViStatus code = 1;
    ViChar description[256];
    std::memset(description, 'x', sizeof description);
    EXPECT_EQ(1, mrvKT5810_GetError(vi, VI_NULL, 0, VI_NULL));
    EXPECT_EQ(0, mrvKT5810_GetError(vi, &code, sizeof description, description));
    EXPECT_EQ(0, code);
    EXPECT_STREQ("", description);
  }
  EXPECT_EQ(Lines{}, sent());
}

// A record already there is neither replaced nor cleared by the refusal.
using EmptyChannelRecord = LiveSession;
TEST_F(EmptyChannelRecord, KeepsAnEarlierRecord) {
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_FetchTime(vi, "CH1", nullptr));
  EXPECT_EQ(MRVKT5810_ERROR_CHANNEL_NAME_REQUIRED,
            mrvKT5810_SetAttributeViInt32(vi, "", MRVKT5810_ATTR_OUTPUT_STATE, 1));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(3), "Null address for Time"}),
            takeError(vi));
  EXPECT_EQ(Lines{}, sent());
}

INSTANTIATE_TEST_SUITE_P(
    All, EmptyChannelName,
    ::testing::Values(
        EmptyChannelCase{"SetInt32",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_SetAttributeViInt32(vi, ch, MRVKT5810_ATTR_OUTPUT_STATE, 1);
                         }},
        EmptyChannelCase{"GetInt32",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_GetAttributeViInt32(vi, ch, MRVKT5810_ATTR_BATT_PARAMETER_TYPE,
                                                                &gInt32);
                         }},
        EmptyChannelCase{"CheckInt32",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_CheckAttributeViInt32(vi, ch, MRVKT5810_ATTR_SOURCE_TYPE, 1);
                         }},
        EmptyChannelCase{"SetReal64",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_SetAttributeViReal64(vi, ch,
                                                                 MRVKT5810_ATTR_BATT_VOLTAGE_SLEW_RATE, 1.0);
                         }},
        EmptyChannelCase{"GetReal64",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_GetAttributeViReal64(vi, ch, MRVKT5810_ATTR_BATT_TOTAL_CAPACITY,
                                                                 &gReal64);
                         }},
        EmptyChannelCase{"CheckReal64",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_CheckAttributeViReal64(vi, ch, MRVKT5810_ATTR_CURRENT, 1.0);
                         }},
        EmptyChannelCase{"SetBoolean",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_SetAttributeViBoolean(
                               vi, ch, MRVKT5810_ATTR_UNDER_VOLTAGE_PROTECTION_ENABLE, VI_TRUE);
                         }},
        EmptyChannelCase{"GetString",
                         [](ViSession vi, ViConstString ch) {
                           // The accessor's type does not match this attribute, which is set as a
                           // real elsewhere. The missing channel name is still the error reported,
                           // so the name check depends on the ID and comes before any complaint
                           // about the type. The SetSession and CheckString rows rely on the same
                           // order.
                           return mrvKT5810_GetAttributeViString(vi, ch, MRVKT5810_ATTR_VOLTAGE, sizeof gText,
                                                                 gText);
                         }},
        EmptyChannelCase{"SetSession",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_SetAttributeViSession(vi, ch, MRVKT5810_ATTR_BATT_INITIAL_MODE,
                                                                  1);
                         }},
        EmptyChannelCase{"CheckString",
                         [](ViSession vi, ViConstString ch) {
                           return mrvKT5810_CheckAttributeViString(vi, ch, MRVKT5810_ATTR_SOURCE_TYPE, "CCC");
                         }}),
    [](const ::testing::TestParamInfo<EmptyChannelCase>& info) { return std::string(info.param.name); });

// ---- Refusals ---------------------------------------------------------------------------------------------

using AccessorRefusals = LiveSession;

TEST_F(AccessorRefusals, BatteryParameterTypeIsNotUserWritable) {
  // The reply is 0 while the refused write carries 1, so the read further down can tell the
  // instrument's value from a wrongly stored one.
  instrument.on("BATT:PARA?", Reply::line("0"));
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, 1));
  // The channel is selected before the engine refuses; the setting itself never reaches the instrument.
  EXPECT_EQ(Lines{"CHAN 1"}, sent());
  // Starts at -1, a value that the scripted reply cannot produce.
  ViInt32 type = -1;
  ASSERT_EQ(0, mrvKT5810_GetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_BATT_PARAMETER_TYPE, &type));
  EXPECT_EQ(0, type);
}

TEST_F(AccessorRefusals, HiddenAttributesAreNeitherReadableNorWritable) {
  // The sentinel shows that a refused read leaves the caller's variable untouched.
  ViReal64 limit = -1.0;
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_READABLE,
            mrvKT5810_GetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, &limit));
  EXPECT_EQ(-1.0, limit);
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE_SPEC_HIGH, 5.0));
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_MEASURE_VOLTAGE, 5.0));
  // This timeout is closed to the public accessors in both directions; callbacks_test.cpp changes
  // it through the engine's own Ivi_SetAttributeViInt32 instead.
  ViInt32 timeout = 0;
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_READABLE,
            mrvKT5810_GetAttributeViInt32(vi, "", MRVKT5810_ATTR_OPC_TIMEOUT, &timeout));
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViInt32(vi, "", MRVKT5810_ATTR_OPC_TIMEOUT, 1));
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViInt32(vi, "", MRVKT5810_ATTR_OUTPUT_MODE, 1));
  // Hidden IDs are not instrument settings: no channel is selected for them.
  EXPECT_EQ(Lines{}, sent());
}

TEST_F(AccessorRefusals, ReadOnlyAndWriteOnlyAttributes) {
  // Both string writes pass an empty channel name and get the engine's refusal, not the
  // channel-name error, because these IDs are not per-channel settings.
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, "Other,KT5810,1,1.00"));
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_WRITABLE,
            mrvKT5810_SetAttributeViString(vi, "", IVI_ATTR_INSTRUMENT_MODEL, "KT5810"));
  // This limit is a per-channel setting that cannot be read back, so the channel is selected
  // before the engine refuses. That selection is the only traffic of the whole test.
  ViReal64 limit = -1.0;
  EXPECT_EQ(IVI_ERROR_IVI_ATTR_NOT_READABLE,
            mrvKT5810_GetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_LIMIT, &limit));
  EXPECT_EQ(Lines{"CHAN 3"}, sent());
}

TEST_F(AccessorRefusals, UnknownChannelIsRefusedUnsent) {
  // Errors are negative statuses, so these checks accept any error and do not pin the code. The
  // lower-case ch1 shows that channel names are case-sensitive.
  EXPECT_GT(0, mrvKT5810_SetAttributeViReal64(vi, "CH4", MRVKT5810_ATTR_VOLTAGE, 1.0));
  EXPECT_GT(0, mrvKT5810_GetAttributeViReal64(vi, "ch1", MRVKT5810_ATTR_VOLTAGE, &gReal64));
  EXPECT_EQ(Lines{}, sent());
}

TEST_F(AccessorRefusals, RefusedValueLeavesTheInstrumentAlone) {
  EXPECT_GT(0, mrvKT5810_SetAttributeViInt32(vi, "CH1", MRVKT5810_ATTR_SOURCE_TYPE, 8));
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE,
            mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 1700.001));
  EXPECT_GT(0, mrvKT5810_CheckAttributeViInt32(vi, "CH2", MRVKT5810_ATTR_BATT_OUTPUT_STATE, 3));
  // One selection for each call, even though the first two name the same channel: the selection is
  // repeated, not remembered. No setting command follows any of them.
  EXPECT_EQ((Lines{"CHAN 1", "CHAN 1", "CHAN 2"}), sent());
}

TEST_F(AccessorRefusals, InstrumentErrorAfterADirectSetIsReported) {
  // Opens the session again with status checking on. The sessions in the wire table send no *ESR?
  // after a set, so this test needs the option.
  open("QueryInstrStatus=1");
  instrument.setEsr(32);
  EXPECT_EQ(MRVKT5810_ERROR_INSTRUMENT_STATUS,
            mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_CURRENT, 2.0));
  // The value has already been sent when the status is read, so this error does not mean that the
  // setting was withheld.
  EXPECT_EQ((Lines{"CHAN 2", "SOUR:CURR 2.000", "*ESR?"}), sent());
}

// ---- Positive statuses become 0
// -----------------------------------------------------------------------------

using AccessorWarnings = SimulatedSession;

TEST_F(AccessorWarnings, ShortStringBufferGivesTheCutTextAndZero) {
  // Filled without a terminator, so the NUL has to come from the call. Four bytes leave room for
  // three characters, which gives Mor.
  ViChar text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0, mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof text, text));
  EXPECT_STREQ("Mor", text);
  // A size of zero with no buffer also has to give 0, so callers cannot learn the needed length
  // from this status.
  EXPECT_EQ(0, mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, 0, VI_NULL));
  ViChar whole[64] = {};
  EXPECT_EQ(0, mrvKT5810_GetAttributeViString(vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof whole, whole));
  EXPECT_STREQ("Morvale,KT5810,000000,1.00", whole);
}

TEST_F(AccessorWarnings, SimulatedPerChannelSetSucceedsAndIsCached) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_VOLTAGE, 12.345));
  ViReal64 volts = 0.0;
  ASSERT_EQ(0, mrvKT5810_GetAttributeViReal64(vi, "CH2", MRVKT5810_ATTR_VOLTAGE, &volts));
  // The value read back is the rounded one, 12.345 becoming 12.35, so the store does not simply
  // keep what the caller passed.
  EXPECT_DOUBLE_EQ(12.35, volts);
}

}  // namespace
}  // namespace kt::test
