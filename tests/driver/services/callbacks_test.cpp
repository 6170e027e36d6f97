// The engine callbacks start-up attaches: the identity-derived inherent attributes (live from one
// identity query, then from the cache; simulated from the default reply) and the operation-complete wait.
#include <string>

#include "attributes/attribute_ids.h"
#include "driver_session.h"

namespace kt::test {
namespace {

std::string ReadText(ViSession vi, ViAttr id) {
  // Larger than the longest text read in this file, the 511 characters of the full read area, so
  // no result is cut here.
  ViChar text[600] = {};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(0, mrvKT5810_GetAttributeViString(vi, "", id, sizeof text, text)) << id;
  return text;
}

// ---- Identity ---------------------------------------------------------------------------------------------

using IdentityLive = LiveSession;

TEST_F(IdentityLive, OneIdentityQueryServesEveryDerivedAttribute) {
  instrument.on("*IDN?", Reply::line("Morvale,KT5810,SN000042,2.15"));
  // The first pass fills the cache and the second reads from it: eight reads in all, one query on
  // the wire.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ("Morvale", ReadText(vi, IVI_ATTR_INSTRUMENT_MANUFACTURER));
    EXPECT_EQ("KT5810", ReadText(vi, IVI_ATTR_INSTRUMENT_MODEL));
    EXPECT_EQ("2.15", ReadText(vi, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION));
    EXPECT_EQ("Morvale,KT5810,SN000042,2.15", ReadText(vi, MRVKT5810_ATTR_ID_QUERY_RESPONSE));
  }
  EXPECT_EQ(Lines{"*IDN?"}, sent());
}

TEST_F(IdentityLive, FirmwareStopsAtACarriageReturn) {
  // The line feed ends the reply and is dropped, but the carriage return stays in the stored text.
  // Only the firmware field is cut before it.
  instrument.on("*IDN?", Reply::raw("Morvale,KT5810,SN000042,1.05\r\n"));
  EXPECT_EQ("1.05", ReadText(vi, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION));
  EXPECT_EQ("Morvale,KT5810,SN000042,1.05\r", ReadText(vi, MRVKT5810_ATTR_ID_QUERY_RESPONSE));
}

TEST_F(IdentityLive, InvalidateAllAsksTheInstrumentAgain) {
  EXPECT_EQ("KT5810", ReadText(vi, IVI_ATTR_INSTRUMENT_MODEL));
  // Without this call the second read would be answered from the cache and only one query would be
  // sent.
  ASSERT_EQ(0, mrvKT5810_InvalidateAllAttributes(vi));
  EXPECT_EQ("KT5810", ReadText(vi, IVI_ATTR_INSTRUMENT_MODEL));
  EXPECT_EQ((Lines{"*IDN?", "*IDN?"}), sent());
}

TEST_F(IdentityLive, ReplyFillingTheReadAreaLosesItsLastCharacter) {
  // 512 bytes before the line feed: one read takes them all, and the last byte gives way to the NUL.
  const std::string head = "Morvale,KT5810,SN000042,";
  // The head is 24 characters long, so 488 nines bring the line to exactly 512.
  const std::string reply = head + std::string(512 - head.size(), '9');
  instrument.once("*IDN?", Reply::line(reply));
  EXPECT_EQ(reply.substr(0, 511), ReadText(vi, MRVKT5810_ATTR_ID_QUERY_RESPONSE));
  // The rest of that line never reaches the next query.
  instrument.on("SYST:ERR?", Reply::line("-113,\"Undefined header\""));
  // Leftover bytes of the long line would be read as the answer to this query, and the code would
  // not be -113.
  ViInt32 code = 0;
  ViChar message[256] = {};
  ASSERT_EQ(0, mrvKT5810_error_query(vi, &code, message));
  EXPECT_EQ(-113, code);
}

TEST_F(IdentityLive, SilentInstrumentGivesVisaTimeout) {
  instrument.on("*IDN?", Reply::silent());
  // Shortened so that the silent reply does not hold up the run.
  setTimeout(150);
  ViChar text[64] = "keep";
  EXPECT_EQ(VI_ERROR_TMO,
            mrvKT5810_GetAttributeViString(vi, "", IVI_ATTR_INSTRUMENT_MODEL, sizeof text, text));
  EXPECT_EQ(VI_ERROR_TMO, takeError(vi).primary);
}

using IdentitySimulated = SimulatedSession;

TEST_F(IdentitySimulated, DerivedFromTheDefaultReply) {
  EXPECT_EQ("Morvale", ReadText(vi, IVI_ATTR_INSTRUMENT_MANUFACTURER));
  EXPECT_EQ("KT5810", ReadText(vi, IVI_ATTR_INSTRUMENT_MODEL));
  EXPECT_EQ("1.00", ReadText(vi, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION));
  // The serial field 000000 shows up only in the full reply; none of the attributes read above is
  // taken from it.
  EXPECT_EQ("Morvale,KT5810,000000,1.00", ReadText(vi, MRVKT5810_ATTR_ID_QUERY_RESPONSE));
  EXPECT_EQ("Morvale", ReadText(vi, IVI_ATTR_SPECIFIC_DRIVER_VENDOR));
  EXPECT_EQ("KT5810", ReadText(vi, IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS));
}

// ---- Operation complete -----------------------------------------------------------------------------------

class OperationComplete : public LiveSession {
 protected:
  // Fetches the callback's address from the engine attribute and calls it directly, so the tests
  // exercise exactly what start-up attached. A null address fails the test and returns an error
  // instead of being called.
  ViStatus wait() {
    ViAddr address = nullptr;
    EXPECT_EQ(0, Ivi_GetAttributeViAddr(vi, "", IVI_ATTR_OPC_CALLBACK, 0, &address));
    EXPECT_NE(nullptr, address);
    if (address == nullptr) return VI_ERROR_SYSTEM_ERROR;
    return reinterpret_cast<IviOPCCallbackPtr>(address)(vi, io());
  }
  // With this protocol VISA reads a socket's status byte by sending *STB?, which the wait depends
  // on. The function returns void because ASSERT_EQ requires it.
  void use4882Strings() { ASSERT_EQ(0, viSetAttribute(io(), VI_ATTR_IO_PROT, VI_PROT_4882_STRS)); }
};

TEST_F(OperationComplete, SocketWithoutServiceRequestsIsRefusedAndRecorded) {
  // The socket keeps its default protocol here, and the wait has to fail before *OPC is sent.
  EXPECT_EQ(VI_ERROR_INV_EVENT, wait());
  EXPECT_EQ((ErrorRecord{VI_ERROR_INV_EVENT, 0, ""}), takeError(vi));
  EXPECT_EQ(Lines{}, sent());
}

TEST_F(OperationComplete, RequestBitEndsTheWait) {
  use4882Strings();
  // 64 is bit 6 of the status byte, the service request bit.
  instrument.on("*STB?", Reply::line("64"));
  ASSERT_EQ(0, wait());
  const Lines lines = sent();
  // The shortest valid run is *OPC, one *STB? that sees the bit, *CLS and a final *STB?. Being
  // fatal, this also protects the indexing below.
  ASSERT_LE(4u, lines.size());
  EXPECT_EQ("*OPC", lines.front());
  EXPECT_EQ("*CLS", lines[lines.size() - 2]);
  EXPECT_EQ("*STB?", lines.back());
  // Everything between *OPC and the last two lines must be polling. The number of polls depends on
  // timing, so it is not fixed; with four lines only index 1 is checked.
  for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ("*STB?", lines[i]) << i;
  EXPECT_EQ(kNoError, takeError(vi));
}

TEST_F(OperationComplete, InstrumentThatNeverRequestsTimesOut) {
  use4882Strings();
  // Set through the engine because the driver's public accessor refuses to write this ID.
  ASSERT_EQ(0, Ivi_SetAttributeViInt32(vi, "", MRVKT5810_ATTR_OPC_TIMEOUT, 0, 200));
  EXPECT_EQ(VI_ERROR_TMO, wait());
  EXPECT_EQ((ErrorRecord{VI_ERROR_TMO, 0, ""}), takeError(vi));
  const Lines lines = sent();
  ASSERT_LE(1u, lines.size());
  EXPECT_EQ("*OPC", lines.front());
  // No *CLS is expected after a timeout, unlike after a completed wait.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ("*STB?", lines[i]) << i;
  // The events were discarded and disabled: the next wait starts afresh.
  instrument.on("*STB?", Reply::line("64"));
  EXPECT_EQ(0, wait());
}

}  // namespace
}  // namespace kt::test
