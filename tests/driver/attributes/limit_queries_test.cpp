// The instrument's own limits: loading at start-up in both output modes and the nine query
// functions (values, null pointers, channel, status check).
#include <gtest/gtest.h>

#include <string>

#include "tests/driver/services/service_session.h"

namespace kt::test {
namespace {

using QueryFunction = ViStatus (*)(ViSession, ViConstString, ViReal64*, ViReal64*);

// One query function with the limits it should give. The functions write the maximum through the
// third argument and the minimum through the fourth.
struct query {
  const char* name;
  QueryFunction function;
  double max;  // simulated charge/discharge session, any channel
  double min;
};

const query kQueries[] = {
    {"Voltage", mrvKT5810_QueryVoltageSpecification, 1700.0, 0.0},
    {"Current", mrvKT5810_QueryCurrentSpecification, 400.0, 0.0},
    {"Power", mrvKT5810_QueryPowerSpecification, 220000.0, 0.0},
    {"CurrentSlewRate", mrvKT5810_QueryCurrentSlewRateSpecification, 400.0, 0.001},
    {"BatteryVoltage", mrvKT5810_QueryBatteryVoltageSpecification, 1700.0, 0.0},
    {"BatteryCurrent", mrvKT5810_QueryBatteryCurrentSpecification, 400.0, 0.0},
    {"BatteryResistance", mrvKT5810_QueryBatteryResistanceSpecification, 1.5, 0.005},
    {"BatteryVoltageProtection", mrvKT5810_QueryBatteryVoltageProtectionSpecification, 1700.0, 0.0},
    {"BatteryVoltageSlewRate", mrvKT5810_QueryBatteryVoltageSlewRateSpecification, 170.0, 0.001},
};

// No expected limit is negative, so a result that still holds this value was never written.
constexpr double kUntouched = -99.0;

// One query that succeeds with these limits.
void ExpectLimits(QueryFunction query, ViSession vi, const char* channel, double max, double min) {
  // The channel is added to failure messages because callers loop over channels. A failed ASSERT
  // below leaves only this helper; the calling test goes on with its next check.
  SCOPED_TRACE(channel);
  ViReal64 gotMax = kUntouched;
  ViReal64 gotMin = kUntouched;
  ASSERT_EQ(0, query(vi, channel, &gotMax, &gotMin));
  EXPECT_EQ(max, gotMax);
  EXPECT_EQ(min, gotMin);
}

using SpecificationQueries = SimulatedSession;

TEST_F(SpecificationQueries, GiveTheLimitsOfEveryChannel) {
  for (const query& q : kQueries) {
    SCOPED_TRACE(q.name);
    // None of the defaults depends on the channel, so one row of the table serves all three.
    for (const char* channel : {"CH1", "CH2", "CH3"}) ExpectLimits(q.function, vi, channel, q.max, q.min);
  }
}

TEST_F(SpecificationQueries, RefuseNullPointersAndUnknownChannels) {
  for (const query& q : kQueries) {
    SCOPED_TRACE(q.name);
    ViReal64 max = kUntouched;
    ViReal64 min = kUntouched;
    EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, q.function(vi, "CH1", nullptr, &min));
    EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, VI_ERROR_PARAMETER3, "Null address for Max"}),
              TakeError(vi));
    // With both pointers null the maximum is reported, so the arguments are checked in order.
    EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, q.function(vi, "CH1", nullptr, nullptr));
    EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, VI_ERROR_PARAMETER3, "Null address for Max"}),
              TakeError(vi));
    EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, q.function(vi, "CH1", &max, nullptr));
    EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, VI_ERROR_PARAMETER4, "Null address for Min"}),
              TakeError(vi));
    // Only three channels exist, so CH4 is refused. The secondary code names the second argument,
    // and both results keep their marker through all four failed calls.
    EXPECT_LT(q.function(vi, "CH4", &max, &min), 0);
    const ErrorRecord channel = TakeError(vi);
    EXPECT_EQ(VI_ERROR_PARAMETER2, channel.secondary);
    EXPECT_EQ("Channel Name", channel.elaboration);
    EXPECT_EQ(kUntouched, max);
    EXPECT_EQ(kUntouched, min);
  }
}

TEST_F(SpecificationQueries, BatterySimulatorModeLoadsTheFirstChannelOnly) {
  // The output mode is chosen when a session is opened, so the fixture's session is replaced by
  // one in the other mode under the same handle variable.
  mrvKT5810_close(vi);
  vi = VI_NULL;
  ASSERT_EQ(0, mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE,
                                         "Simulate=1, DriverSetup=OutputMode:BATTERY_SIMULATOR", &vi));
  // 1785 shows that CH1 was loaded for this mode; CH2 still gives the default 1700.
  ExpectLimits(mrvKT5810_QueryBatteryVoltageProtectionSpecification, vi, "CH1", 1785.0, 0.0);
  ExpectLimits(mrvKT5810_QueryBatteryVoltageProtectionSpecification, vi, "CH2", 1700.0, 0.0);
}

using LiveSpecification = LiveSession;

TEST_F(LiveSpecification, ChargeDischargeLimitsComeFromTheInstrumentOnTheFirstChannel) {
  // The replies are set before open() because the limits are read once at start-up; the queries
  // below answer from what was stored.
  instrument.on("SPEC:VOLT:HIGH?", Reply::line("1500"));
  instrument.on("SPEC:VOLT:LOW?", Reply::line("2.5"));
  open("");
  ExpectLimits(mrvKT5810_QueryVoltageSpecification, vi, "CH1", 1500.0, 2.5);
  ExpectLimits(mrvKT5810_QueryVoltageSpecification, vi, "CH2", 1700.0, 0.0);
  ExpectLimits(mrvKT5810_QueryVoltageSpecification, vi, "CH3", 1700.0, 0.0);
  // Only the channel selection reaches the instrument; status checking is off.
  EXPECT_EQ((Lines{"CHAN 1", "CHAN 2", "CHAN 3"}), sent());
}

TEST_F(LiveSpecification, StatusCheckFailureLeavesTheResultsUntouched) {
  open("QueryInstrStatus=1");
  ExpectLimits(mrvKT5810_QueryCurrentSlewRateSpecification, vi, "CH2", 400.0, 0.001);
  EXPECT_EQ((Lines{"CHAN 2", "*ESR?"}), sent());

  // Set after start-up and after one good query, so the failure can come only from the status
  // check of the next call.
  instrument.setEsr(16);  // execution error
  ViReal64 max = kUntouched;
  ViReal64 min = kUntouched;
  EXPECT_EQ(MRVKT5810_ERROR_INSTRUMENT_STATUS,
            mrvKT5810_QueryBatteryResistanceSpecification(vi, "CH3", &max, &min));
  // The limits are known before the status is read, yet they are handed out only once that check
  // has passed.
  EXPECT_EQ(kUntouched, max);
  EXPECT_EQ(kUntouched, min);
  EXPECT_EQ((Lines{"CHAN 3", "*ESR?"}), sent());
}

TEST_F(LiveSpecification, BatteryLimitsComeFromOneReplyOfTwentyOneValues) {
  close();
  // The values are taken by position: 1 and 2 are the battery voltage limits, 3 the current
  // maximum, 6 and 7 the resistance, 16 and 17 the voltage protection, 20 and 21 the slew rate.
  // The current has no minimum in the reply, so 0 is expected for it.
  instrument.on(kBattSpecQuery, Reply::line("1600.5,1.25,300,200000,350,1.4,0.01,1650,0.5,1640,0.4,1630,0.3,"
                                            "1620,0.2,1780,0.1,1770,0.05,160,0.002"));
  instrument.clearLines();
  ASSERT_EQ(0, mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_FALSE, VI_FALSE,
                                         "DriverSetup=OutputMode:BATTERY_SIMULATOR", &vi));
  const Lines startup = instrument.lines();
  // Stops the test before end() - 2 could point in front of the first element.
  ASSERT_GE(startup.size(), 2u);
  EXPECT_EQ((Lines{"CHAN 1", kBattSpecQuery}), Lines(startup.end() - 2, startup.end()));
  instrument.clearLines();

  struct Case {
    QueryFunction function;
    double max;
    double min;
  };
  const Case cases[] = {
      {mrvKT5810_QueryBatteryVoltageSpecification, 1600.5, 1.25},
      {mrvKT5810_QueryBatteryCurrentSpecification, 300, 0.0},
      {mrvKT5810_QueryBatteryResistanceSpecification, 1.4, 0.01},
      {mrvKT5810_QueryBatteryVoltageProtectionSpecification, 1780, 0.1},
      {mrvKT5810_QueryBatteryVoltageSlewRateSpecification, 160, 0.002},
      {mrvKT5810_QueryVoltageSpecification, 1700.0, 0.0},  // the other group keeps its defaults
  };
  for (const Case& c : cases) ExpectLimits(c.function, vi, "CH1", c.max, c.min);
}

TEST_F(LiveSpecification, UnusableLimitRepliesFailTheStartUp) {
  close();
  struct Case {
    const char* options;
    const char* query;
    const char* reply;
  };
  // The first reply has 20 values instead of 21, the second has all 21 but the twentieth is not a
  // number, and the third is text where the other mode expects a number.
  const Case cases[] = {
      {"DriverSetup=OutputMode:BATTERY_SIMULATOR", kBattSpecQuery,
       "1700,0,400,220000,400,1.5,0.005,1700,0,1700,0,1700,0,1700,0,1785,0,1785,0,170"},
      {"DriverSetup=OutputMode:BATTERY_SIMULATOR", kBattSpecQuery,
       "1700,0,400,220000,400,1.5,0.005,1700,0,1700,0,1700,0,1700,0,1785,0,1785,0,nan,0.001"},
      {"", "SPEC:CURR?", "ERR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    instrument.on(c.query, Reply::line(c.reply));
    // A nonzero start value shows that a failed start-up sets the handle to VI_NULL itself.
    ViSession failed = 12345;
    EXPECT_EQ(
        MRVKT5810_ERROR_UNEXPECTED_RESPONSE,
        mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_FALSE, VI_FALSE, c.options, &failed));
    EXPECT_EQ(VI_NULL, failed);
    // A failed start-up has to drop its connection too, as the caller gets no handle to close.
    EXPECT_TRUE(instrument.waitForDisconnect());
    // Puts a usable reply back so that a later case can fail only through its own.
    instrument.on(c.query, Reply::line(std::string(c.query) == kBattSpecQuery ? kBattSpecReply : "400.0"));
  }
}

}  // namespace
}  // namespace kt::test
