// The instrument status check at the end of an operation: the event status bits that count as an error,
// replies that do not parse, the flag that makes a failed check run again, and no query when checking is
// off. mrvKT5810_reset is the operation: it writes "*RST", "*CLS" and "*ESE 61" and then checks.
#include <ostream>
#include <string>
#include <vector>

#include "spine_session.h"

namespace kt5810::spine_test {
namespace {

const std::vector<std::string> kResetLines = {"*RST", "*CLS", "*ESE 61", "*ESR?"};

// Each test opens its session with the options it checks.
class StatusCheck : public kt::test::LiveSession {
 protected:
  void SetUp() override {}
  void open(const char* options) {
    ASSERT_EQ(mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_FALSE, VI_FALSE, options, &vi), 0);
    const bool checking = std::string(options) == "QueryInstrStatus=1";
    instrument.waitForLines(startupLines(false, false, 0, checking).size());
    instrument.clearLines();
    takeError(vi);
  }
};

struct EsrCase {
  const char* reply;
  ViStatus status;
};
void PrintTo(const EsrCase& c, std::ostream* os) {
  *os << c.reply;
}

// A reply whose low byte has none of the error bits, and one that has some.
EsrCase clean(const char* reply) {
  return EsrCase{reply, 0};
}
EsrCase errorBits(const char* reply) {
  return EsrCase{reply, kInstrumentStatus};
}

class EventStatus : public StatusCheck, public ::testing::WithParamInterface<EsrCase> {};

// Bits 2 to 5 of the low byte are errors; everything else is ignored. Replies wider than 16 or 32 bits are
// read whole before the low byte is taken, so both builds agree.
TEST_P(EventStatus, LowByteBitsTwoToFive) {
  open("QueryInstrStatus=1");
  instrument.on("*ESR?", Reply::line(GetParam().reply));
  EXPECT_EQ(mrvKT5810_reset(vi), GetParam().status);
  EXPECT_EQ(linesAfter(instrument, kResetLines.size()), kResetLines);
  const ErrorRecord record = takeError(vi);
  EXPECT_EQ(record.primary, GetParam().status);
  EXPECT_EQ(record.secondary, 0);
  EXPECT_EQ(record.elaboration, "");
  // A failed check leaves the session marked, so the next operation checks again.
  EXPECT_EQ(Ivi_NeedToCheckStatus(vi), GetParam().status != 0 ? VI_TRUE : VI_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Replies, EventStatus,
                         ::testing::Values(errorBits("4"), clean("1"), clean("64"), errorBits("300"),
                                           clean("256"), clean("40000"), errorBits("33284"),
                                           errorBits("-113"), errorBits("4294967295"), clean("2147483648")),
                         [](const auto& info) { return testName(info.param.reply); });

TEST_F(StatusCheck, ReplyThatIsNoNumberIsRecordedEscaped) {
  open("QueryInstrStatus=1");
  instrument.on("*ESR?", Reply::line("ERR"));
  EXPECT_EQ(mrvKT5810_reset(vi), kUnexpectedResponse);
  const ErrorRecord record = takeError(vi);
  EXPECT_EQ(record.primary, kUnexpectedResponse);
  EXPECT_EQ(record.secondary, 0);
  EXPECT_EQ(record.elaboration, "Command: *ESR?<LF>, Response: ERR<LF>");
}

TEST_F(StatusCheck, LongRunOfCarriageReturnsIsCutAtWholeEscapes) {
  open("QueryInstrStatus=1");
  instrument.on("*ESR?", Reply::line(std::string(200, '\r')));
  EXPECT_EQ(mrvKT5810_reset(vi), kUnexpectedResponse);
  const ErrorRecord record = takeError(vi);
  const std::string head = "Command: *ESR?<LF>, Response: ";
  ASSERT_EQ(record.elaboration.rfind(head, 0), 0u);
  const std::string escaped = record.elaboration.substr(head.size());
  std::string expected;
  while (expected.size() < escaped.size()) expected += "<CR>";
  EXPECT_EQ(escaped, expected.substr(0, escaped.size()));
}

TEST_F(StatusCheck, FailedCheckRunsAgainAndAGoodOneClearsTheMark) {
  open("QueryInstrStatus=1");
  instrument.setEsr(16);
  EXPECT_EQ(mrvKT5810_reset(vi), kInstrumentStatus);
  EXPECT_EQ(Ivi_NeedToCheckStatus(vi), VI_TRUE);
  instrument.setEsr(0);
  EXPECT_EQ(mrvKT5810_reset(vi), 0);
  EXPECT_EQ(Ivi_NeedToCheckStatus(vi), VI_FALSE);
  std::vector<std::string> twice = kResetLines;
  twice.insert(twice.end(), kResetLines.begin(), kResetLines.end());
  EXPECT_EQ(linesAfter(instrument, twice.size()), twice);
}

// A reply longer than the 512-byte read is parsed from what was read; the rest of its line is dropped, so
// the next check reads its own reply and not that tail.
TEST_F(StatusCheck, TailOfAnOverLongReplyIsNotTheNextReply) {
  open("QueryInstrStatus=1");
  instrument.once("*ESR?", Reply::line("0" + std::string(700, ' ')));
  instrument.setEsr(4);
  EXPECT_EQ(mrvKT5810_reset(vi), 0);
  EXPECT_EQ(mrvKT5810_reset(vi), kInstrumentStatus);
  EXPECT_EQ(takeError(vi).primary, kInstrumentStatus);
}

// Channel selection through a per-channel function: the one-based position of the name, sent alone, and a
// name outside the table refused at position 2 with nothing sent.
TEST_F(StatusCheck, ChannelsAreSelectedByTheirOneBasedPosition) {
  open("QueryInstrStatus=0");
  ViReal64 max = 0.0, min = 0.0;
  for (const char* channel : {"CH3", "CH1", "CH2"}) {
    EXPECT_EQ(mrvKT5810_QueryVoltageSpecification(vi, channel, &max, &min), 0) << channel;
  }
  EXPECT_EQ(linesAfter(instrument, 3), (std::vector<std::string>{"CHAN 3", "CHAN 1", "CHAN 2"}));
  instrument.clearLines();
  for (const char* channel : {"CH4", "ch1", "", static_cast<const char*>(nullptr)}) {
    EXPECT_LT(mrvKT5810_QueryVoltageSpecification(vi, channel, &max, &min), 0);
    const ErrorRecord record = takeError(vi);
    EXPECT_LT(record.primary, 0);
    EXPECT_EQ(record.secondary, static_cast<ViStatus>(0xBFFC0002));
    EXPECT_EQ(record.elaboration, "Channel Name");
  }
  EXPECT_EQ(mrvKT5810_reset(vi), 0);  // the next line the instrument sees is the reset's
  EXPECT_EQ(linesAfter(instrument, 1).front(), "*RST");
}

TEST_F(StatusCheck, NoQueryWhenCheckingIsOff) {
  open("QueryInstrStatus=0");
  instrument.setEsr(4);
  EXPECT_EQ(mrvKT5810_reset(vi), 0);
  // A line after the reset shows that nothing more came of it.
  EXPECT_EQ(mrvKT5810_reset(vi), 0);
  EXPECT_EQ(linesAfter(instrument, 6),
            (std::vector<std::string>{"*RST", "*CLS", "*ESE 61", "*RST", "*CLS", "*ESE 61"}));
}

}  // namespace
}  // namespace kt5810::spine_test
