// Session and channel services: channel names with the buffer-size protocol, not-a-number, the lock
// forwarders, invalidate-all and the raw pass-through I/O.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "driver_session.h"

namespace kt::test {
namespace {

// ---- Channel names ----------------------------------------------------------------------------------------

using ChannelName = SimulatedSession;

// The index runs from 1 to 3 while the array counts from 0, so channel 1 is compared with
// expected[0]. The buffer is new and zeroed in each round, so a name from the round before cannot
// satisfy the comparison.
TEST_F(ChannelName, NamesEachChannelByItsOneBasedIndex) {
  const char* expected[] = {"CH1", "CH2", "CH3"};
  for (ViInt32 index = 1; index <= 3; ++index) {
    ViChar name[16] = {};
    ASSERT_EQ(0, mrvKT5810_GetChannelName(vi, index, sizeof name, name));
    EXPECT_STREQ(expected[index - 1], name);
  }
}

// Size 0 with a null pointer asks for the size needed: 4 for CH2, three characters and the
// terminator. With a real size the call returns 0, even when the name has to be cut to fit.
TEST_F(ChannelName, BufferSizeProtocol) {
  EXPECT_EQ(4, mrvKT5810_GetChannelName(vi, 2, 0, VI_NULL));
  // The fill has no terminator, so the string comparisons below hold only if the driver writes one
  // itself.
  ViChar name[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // Size 3 leaves room for C, H and the terminator at indexes 0 to 2. The x still at index 3 shows
  // that nothing was written past the stated size.
  EXPECT_EQ(0, mrvKT5810_GetChannelName(vi, 2, 3, name));
  EXPECT_STREQ("CH", name);
  EXPECT_EQ('x', name[3]);
  // Size 1 holds the terminator alone, so the result is an empty string.
  EXPECT_EQ(0, mrvKT5810_GetChannelName(vi, 2, 1, name));
  EXPECT_STREQ("", name);
  EXPECT_EQ(0, mrvKT5810_GetChannelName(vi, 2, 4, name));
  EXPECT_STREQ("CH2", name);
  // Neither the size request nor a cut name counts as a failure, so no error may be left on the
  // session.
  EXPECT_EQ(kNoError, takeError(vi));
}

TEST_F(ChannelName, NegativeBufferSizeIsAnInvalidValue) {
  ViChar name[8] = "keep";
  EXPECT_EQ(MRVKT5810_ERROR_INVALID_VALUE, mrvKT5810_GetChannelName(vi, 2, -1, name));
  // Positions count from the session handle as 1, which makes the buffer size argument 3.
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_INVALID_VALUE, Ivi_ParamPositionError(3), "Buffer Size"}),
            takeError(vi));
  EXPECT_STREQ("keep", name);
}

// A null name is allowed only together with size 0, where nothing is written. Here the size
// promises 16 characters, so the same pointer is refused.
TEST_F(ChannelName, NullNameWithRoomPromisedIsANullPointer) {
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_GetChannelName(vi, 1, 16, VI_NULL));
  EXPECT_EQ(
      (ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(4), "Null address for Channel Name"}),
      takeError(vi));
}

TEST_F(ChannelName, IndexOutsideTheChannelsIsRefused) {
  ViChar name[8] = "keep";
  // 0 and 4 lie just outside the valid range 1 to 3. The check asks only for a negative status and
  // leaves open which code it is; the name must stay untouched.
  for (ViInt32 index : {0, 4, -1}) {
    EXPECT_GT(0, mrvKT5810_GetChannelName(vi, index, sizeof name, name)) << index;
    EXPECT_STREQ("keep", name);
  }
}

// ---- Not a number -----------------------------------------------------------------------------------------

using NotANumber = SimulatedSession;

TEST_F(NotANumber, ClassifiesValues) {
  struct Case {
    ViReal64 value;
    ViBoolean isNaN;
  };
  // Infinities have the same all-ones exponent as not-a-number, so a check of the exponent alone
  // would fail on them. The negated value covers a set sign bit.
  const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), VI_TRUE},
                        {-std::numeric_limits<double>::quiet_NaN(), VI_TRUE},
                        {1.0, VI_FALSE},
                        {0.0, VI_FALSE},
                        {std::numeric_limits<double>::infinity(), VI_FALSE},
                        {-std::numeric_limits<double>::infinity(), VI_FALSE}};
  for (const Case& c : cases) {
    // 7 is neither VI_TRUE nor VI_FALSE, so a result that was never written fails the comparison
    // below.
    ViBoolean result = 7;
    ASSERT_EQ(0, mrvKT5810_IsNotANumber(vi, c.value, &result)) << c.value;
    EXPECT_EQ(c.isNaN, result) << c.value;
  }
}

TEST_F(NotANumber, NullResultIsRecorded) {
  EXPECT_EQ(MRVKT5810_ERROR_NULL_POINTER, mrvKT5810_IsNotANumber(vi, 1.0, VI_NULL));
  EXPECT_EQ((ErrorRecord{MRVKT5810_ERROR_NULL_POINTER, Ivi_ParamPositionError(3),
                         "Null address for Is Not A Number"}),
            takeError(vi));
}

// ---- Lock forwarders
// ----------------------------------------------------------------------------------------

using LockForwarders = SimulatedSession;

// The flag tells the driver whether this caller already holds the lock: locking turns it to
// VI_TRUE, unlocking back to VI_FALSE, and a call that finds it already in the wanted state still
// succeeds.
TEST_F(LockForwarders, FollowTheCallerFlag) {
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(0, mrvKT5810_LockSession(vi, &hasLock));
  EXPECT_EQ(VI_TRUE, hasLock);
  ASSERT_EQ(0, mrvKT5810_LockSession(vi, &hasLock));  // already held: nothing more taken
  ASSERT_EQ(0, mrvKT5810_UnlockSession(vi, &hasLock));
  EXPECT_EQ(VI_FALSE, hasLock);
  // The flag is already VI_FALSE, so there is nothing to release, and the call must not report an
  // error.
  ASSERT_EQ(0, mrvKT5810_UnlockSession(vi, &hasLock));
  EXPECT_EQ(VI_FALSE, hasLock);
  // Without a flag the driver cannot tell whether the lock is held, so the caller has to pair each
  // lock with an unlock.
  ASSERT_EQ(0, mrvKT5810_LockSession(vi, VI_NULL));
  ASSERT_EQ(0, mrvKT5810_UnlockSession(vi, VI_NULL));
}

// A handle the engine never issued (or that was closed): every function returns the engine's refusal and
// touches none of its outputs.
TEST(StaleHandle, EveryServiceReturnsTheEngineRefusal) {
  const ViSession stale = 0xFFFFFF0u;
  // The outputs start with recognisable values and are shared by the calls below, so a write by
  // one of them shows in the checks at the end.
  ViInt16 result = 5;
  ViInt32 number = 5;
  ViReal64 real = 5.0;
  ViBoolean flag = 5;
  ViChar text[16] = "keep";
  // A braced list is evaluated from left to right, so the calls run in the order written and the
  // index in a failure message, counted from 0, identifies the call.
  const ViStatus statuses[] = {
      mrvKT5810_ResetWithDefaults(stale),
      mrvKT5810_Disable(stale),
      mrvKT5810_self_test(stale, &result, text),
      mrvKT5810_revision_query(stale, text, text),
      mrvKT5810_error_query(stale, &number, text),
      mrvKT5810_error_message(stale, VI_ERROR_TMO, text),
      mrvKT5810_GetAttributeViInt32(stale, "CH1", MRVKT5810_ATTR_SOURCE_TYPE, &number),
      mrvKT5810_GetAttributeViReal64(stale, "CH1", MRVKT5810_ATTR_VOLTAGE, &real),
      mrvKT5810_SetAttributeViReal64(stale, "CH2", MRVKT5810_ATTR_VOLTAGE, 1.0),
      mrvKT5810_GetAttributeViBoolean(stale, "", IVI_ATTR_CACHE, &flag),
      mrvKT5810_GetAttributeViString(stale, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof text, text),
      mrvKT5810_IsNotANumber(stale, 1.0, &flag),
      mrvKT5810_GetChannelName(stale, 1, sizeof text, text),
  };
  for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
    EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, statuses[i]) << "call " << i;
  }
  EXPECT_EQ(5, result);
  EXPECT_EQ(5, number);
  EXPECT_EQ(5.0, real);
  EXPECT_EQ(5, flag);
  EXPECT_STREQ("keep", text);
}

TEST(LockForwardersNoSession, ReturnTheEngineStatus) {
  ViBoolean hasLock = VI_FALSE;
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_LockSession(0xFFFFFF0u, &hasLock));
  // A flag set here would make the caller believe it holds a lock that was never taken.
  EXPECT_EQ(VI_FALSE, hasLock);
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, mrvKT5810_InvalidateAllAttributes(0xFFFFFF0u));
}

// ---- Invalidate all
// ------------------------------------------------------------------------------------------

using InvalidateAll = LiveSession;

// The first set sends the channel selection and the value. The second finds 3.0 in the cache and
// sends only CHAN 1. After the invalidation the same 3.0 has to go out again.
TEST_F(InvalidateAll, NextSetOfTheSameValueReachesTheInstrument) {
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 3.0));
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 3.0));
  EXPECT_EQ((Lines{"CHAN 1", "SOUR:VOLT 3.000", "CHAN 1"}), sent());
  ASSERT_EQ(0, mrvKT5810_InvalidateAllAttributes(vi));
  // Invalidating only forgets cached values; it causes no traffic of its own.
  EXPECT_EQ(Lines{}, sent());
  ASSERT_EQ(0, mrvKT5810_SetAttributeViReal64(vi, "CH1", MRVKT5810_ATTR_VOLTAGE, 3.0));
  EXPECT_EQ((Lines{"CHAN 1", "SOUR:VOLT 3.000"}), sent());
}

// ---- Pass-through I/O
// -----------------------------------------------------------------------------------------

using PassThrough = LiveSession;

TEST_F(PassThrough, RawWriteSendsExactBytesWithoutChannelSelection) {
  // The array has 13 bytes but the count passed is 12, which ends with the newline. The X would
  // show up in the sent lines if the count were ignored.
  ViByte bytes[] = {'S', 'O', 'U', 'R', ':', 'V', 'O', 'L', 'T', ' ', '1', '\n', 'X'};
  ViInt64 written = -1;
  ASSERT_EQ(0, mrvKT5810_viWrite(vi, bytes, 12, &written));
  EXPECT_EQ(12, written);
  ASSERT_EQ(0, mrvKT5810_WriteInstrData(vi, "OUTP:STAT ON\n"));
  EXPECT_EQ((Lines{"SOUR:VOLT 1", "OUTP:STAT ON"}), sent());
}

TEST_F(PassThrough, RawReadReturnsTheCompletionStatusUnchanged) {
  instrument.on("SOUR:VOLT?", Reply::line("12.5"));
  ViByte query[] = {'S', 'O', 'U', 'R', ':', 'V', 'O', 'L', 'T', '?', '\n'};
  // The count pointer is optional for a write.
  ASSERT_EQ(0, mrvKT5810_viWrite(vi, query, sizeof query, VI_NULL));
  ViByte reply[64] = {};
  ViInt64 count = -1;
  // The read stops at the newline, which is reported as a positive completion status and not
  // flattened to 0. The count of 5 is the four characters of 12.5 and the newline.
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, mrvKT5810_viRead(vi, sizeof reply, reply, &count));
  EXPECT_EQ(5, count);
  EXPECT_EQ(0, std::memcmp("12.5\n", reply, 5));

  ASSERT_EQ(0, mrvKT5810_viWrite(vi, query, sizeof query, VI_NULL));
  // Two bytes fill up before the newline arrives, so the read ends on the count and reports that
  // instead.
  ViByte shortArea[2] = {};
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, mrvKT5810_viRead(vi, sizeof shortArea, shortArea, &count));
  EXPECT_EQ(2, count);
}

TEST_F(PassThrough, ReadInstrDataGivesTheBytesRead) {
  instrument.on("SYST:ERR?", Reply::line("0,\"No error\""));
  ASSERT_EQ(0, mrvKT5810_WriteInstrData(vi, "SYST:ERR?\n"));
  ViChar reply[64] = {};
  ViInt32 count = -1;
  // Reading one byte less than the area keeps the last zero as terminator for the string
  // comparison. Completion codes may be positive, so success is anything from 0 up. The 13 bytes
  // are 12 characters of reply and the newline.
  EXPECT_LE(0, mrvKT5810_ReadInstrData(vi, sizeof reply - 1, reply, &count));
  EXPECT_EQ(13, count);
  EXPECT_STREQ("0,\"No error\"\n", reply);
}

TEST_F(PassThrough, ReadTimeoutIsVisasTimeout) {
  // No query is sent first, so no reply can arrive and the read has to run into this timeout.
  setTimeout(150);
  ViChar reply[16] = {};
  ViInt32 count = -1;
  EXPECT_EQ(VI_ERROR_TMO, mrvKT5810_ReadInstrData(vi, sizeof reply, reply, &count));
}

using PassThroughSimulated = SimulatedSession;

TEST_F(PassThroughSimulated, SucceedsWithoutIo) {
  EXPECT_EQ(0, mrvKT5810_WriteInstrData(vi, "*RST\n"));
  ViByte bytes[] = {'*', 'C', 'L', 'S', '\n'};
  // The raw write may give a positive completion status, so only a negative one counts as failure.
  EXPECT_LE(0, mrvKT5810_viWrite(vi, bytes, sizeof bytes, VI_NULL));
}

}  // namespace
}  // namespace kt::test
