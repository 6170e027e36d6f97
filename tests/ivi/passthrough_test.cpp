// Pass-through I/O on the session's VISA session, against the scripted instrument on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "scripted_instrument.h"
#include "visa.h"

namespace kt::ivi_test {
namespace {

// A live engine session whose IVI_ATTR_IO_SESSION is a VISA session to the scripted instrument, opened on
// the engine's resource manager as the driver's start-up does.
class PassThrough : public ::testing::Test {
 protected:
  // The order matters: the engine session supplies the resource manager, viOpen needs that handle,
  // and the engine is given io_ once its timeout and terminator are set. A failed ASSERT here
  // skips the test body, though TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(hex(session_.status()), hex(VI_SUCCESS));
    ViSession rm = 0;
    ASSERT_EQ(Ivi_GetAttributeViSession(vi(), "", IVI_ATTR_VISA_RM_SESSION, 0, &rm), VI_SUCCESS);
    ASSERT_EQ(hex(viOpen(rm, instrument_.resource().c_str(), VI_NULL, 0, &io_)), hex(VI_SUCCESS));
    ASSERT_EQ(viSetAttribute(io_, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(io_, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);
    // With the terminator enabled a read ends at '\n' and reports VI_SUCCESS_TERM_CHAR, the status
    // the full reads below expect.
    ASSERT_EQ(viSetAttribute(io_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViSession(vi(), "", IVI_ATTR_IO_SESSION, 0, io_), VI_SUCCESS);
    ASSERT_EQ(Ivi_IOSession(vi()), io_);
  }
  // Runs after a failed SetUp too, when io_ may still be 0. The fixture closes the VISA session
  // itself, before session_ is destroyed.
  void TearDown() override {
    if (io_ != 0) viClose(io_);
  }
  ViSession vi() const { return session_.vi(); }

  // Declared first so that it is destroyed last: the instrument outlives the engine session that
  // talks to it.
  kt::test::ScriptedInstrument instrument_;
  EngineSession session_{""};
  ViSession io_ = 0;
};

TEST_F(PassThrough, WriteAndReadReachTheInstrumentWithVisaStatuses) {
  ViByte query[] = "*IDN?\n";
  ViInt64 written = -1;
  // Six bytes are the five characters of the query and the newline; the array's terminating zero
  // is not sent.
  ASSERT_EQ(hex(Ivi_viWrite(vi(), query, 6, &written)), hex(VI_SUCCESS));
  EXPECT_EQ(written, 6);
  ViByte reply[128] = {};
  ViInt64 read = -1;
  EXPECT_EQ(hex(Ivi_viRead(vi(), sizeof reply, reply, &read)), hex(VI_SUCCESS_TERM_CHAR));
  // The text is cut by the returned count, so a wrong count fails here as well as wrong bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(read)),
            std::string(kt::test::kIdnReply) + "\n");
  // The instrument runs alongside the test, so its list of lines is read after the wait. It holds
  // lines without their newline.
  ASSERT_TRUE(instrument_.waitForLines(1));
  EXPECT_EQ(instrument_.lines(), std::vector<std::string>{"*IDN?"});
}

TEST_F(PassThrough, ReadStoppingAtTheCountGivesVisasCompletionCode) {
  ASSERT_EQ(Ivi_WriteInstrData(vi(), "*IDN?\n"), VI_SUCCESS);
  ViChar part[5] = {};
  ViInt32 count = -1;
  // Four is less than the reply's length, so the read stops at the count and the rest stays queued
  // for the next read.
  EXPECT_EQ(hex(Ivi_ReadInstrData(vi(), 4, part, &count)), hex(VI_SUCCESS_MAX_CNT));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(part, 4), "Morv");
  char rest[128] = {};
  // This read goes on at the fifth character, hence kIdnReply + 4; a lost or repeated byte would
  // shift the text.
  EXPECT_EQ(hex(Ivi_ReadInstrData(vi(), sizeof rest - 1, rest, &count)), hex(VI_SUCCESS_TERM_CHAR));
  EXPECT_EQ(std::string(rest, static_cast<size_t>(count)), std::string(kt::test::kIdnReply + 4) + "\n");
}

TEST_F(PassThrough, TimeoutComesBackUnchanged) {
  // Replaces the 2000 ms of SetUp so that the expected timeout comes quickly.
  ASSERT_EQ(viSetAttribute(io_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  instrument_.on("SILENT?", kt::test::Reply::silent());
  ASSERT_EQ(Ivi_WriteInstrData(vi(), "SILENT?\n"), VI_SUCCESS);
  char reply[16];
  ViInt32 count = -1;
  EXPECT_EQ(hex(Ivi_ReadInstrData(vi(), sizeof reply, reply, &count)), hex(VI_ERROR_TMO));
  // The count starts at -1, so 0 shows that it is stored even when the read fails.
  EXPECT_EQ(count, 0);
}

TEST_F(PassThrough, BadArgumentsAreRefusedWithoutIo) {
  ViInt64 count = -1;
  EXPECT_EQ(Ivi_viWrite(vi(), VI_NULL, 4, &count), IVI_ERROR_NULL_POINTER);
  // Both the size and the buffer are bad here; the status shows that the negative size is the one
  // reported.
  EXPECT_EQ(Ivi_viRead(vi(), -1, VI_NULL, &count), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(Ivi_WriteInstrData(vi(), VI_NULL), IVI_ERROR_NULL_POINTER);
  EXPECT_TRUE(instrument_.lines().empty());
}

TEST(PassThroughSimulated, DoesNothingAndSucceeds) {
  EngineSession session("Simulate=1");
  ViByte bytes[] = "*RST\n";
  ViInt64 count = -1;
  EXPECT_EQ(Ivi_viWrite(session.vi(), bytes, 5, &count), VI_SUCCESS);
  // No I/O session was set, yet a simulated write reports all five bytes as written and a read
  // reports none.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(Ivi_viRead(session.vi(), sizeof bytes, bytes, &count), VI_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Ivi_WriteInstrData(session.vi(), "*RST\n"), VI_SUCCESS);
  ViInt32 read = -1;
  EXPECT_EQ(Ivi_ReadInstrData(session.vi(), 4, reinterpret_cast<ViChar*>(bytes), &read), VI_SUCCESS);
  EXPECT_EQ(read, 0);
}

// The session opens without simulation but is never given an I/O session, so there is nothing to
// write to.
TEST(PassThroughLive, WithoutAnIoSessionIsRefused) {
  EngineSession session("");
  EXPECT_EQ(Ivi_WriteInstrData(session.vi(), "*RST\n"), IVI_ERROR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace kt::ivi_test
