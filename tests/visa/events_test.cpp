// Status byte and service requests on sockets: refused in the normal protocol mode, emulated by polling
// "*STB?" in 488.2-strings mode.
#include <chrono>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace kt::test {
namespace {

// VI_ATTR_IO_PROT is left as the session starts, so these refusals are the default behaviour. The
// status byte and the trigger are refused as unsupported operations, the calls on service requests
// as an invalid event. viClear is the exception: it succeeds, yet it too puts no line on the wire.
TEST(VisaEvents, NormalModeRefusesStatusByteAndServiceRequests) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(s.get(), &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 10, nullptr, nullptr), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viDiscardEvents(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viAssertTrigger(s.get(), VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viClear(s.get()), VI_SUCCESS);
  EXPECT_TRUE(inst.lines().empty());  // nothing was sent for any of them
}

// Once the protocol attribute is switched, viReadSTB becomes a text query and viAssertTrigger a
// text command. The answer is parsed as a signed decimal, so "+96" yields 96.
TEST(VisaEvents, StatusByteIn4882StringsMode) {
  ScriptedInstrument inst;
  inst.on("*STB?", Reply::line("+96"));
  VisaSession s(inst.resource());
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(s.get(), &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 96);
  EXPECT_EQ(viAssertTrigger(s.get(), VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // "*TRG" has no answer to wait for, so the call can return before the instrument has logged the
  // line; comparing at once would be a race.
  ASSERT_TRUE(inst.waitForLines(2));
  EXPECT_EQ(inst.lines(), (std::vector<std::string>{"*STB?", "*TRG"}));
  EXPECT_EQ(viSetAttribute(s.get(), VI_ATTR_IO_PROT, VI_PROT_HS488), VI_ERROR_NSUP_ATTR_STATE);
}

// The three scripted answers are used in order: 0, then 16, then 80 for every later poll. 16 is
// not zero but lacks bit 6 (64), so the wait has to test that bit and go on; 80 is 64 + 16 and
// ends it.
TEST(VisaEvents, ServiceRequestSeenThroughStatusBytePolling) {
  ScriptedInstrument inst;
  inst.once("*STB?", Reply::line("0"));
  inst.once("*STB?", Reply::line("16"));
  inst.on("*STB?", Reply::line("80"));  // bit 6 set: the instrument requests service
  VisaSession s(inst.resource());
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  // Enabling twice is a success with its own code, not an error. Handlers are refused, which
  // leaves the queue as the mechanism these tests use.
  EXPECT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
  EXPECT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_ERROR_NSUP_MECH);
  ASSERT_EQ(viPrintf(s.get(), "*OPC\n"), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent context = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 2000, &type, &context), VI_SUCCESS);
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  // The event context is an object with attributes of its own, and the caller has to close it.
  ViEventType ctxType = 0;
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_EVENT_TYPE, &ctxType), VI_SUCCESS);
  EXPECT_EQ(ctxType, VI_EVENT_SERVICE_REQ);
  EXPECT_EQ(viClose(context), VI_SUCCESS);
  // Exactly three polls follow "*OPC", one for each of 0, 16 and 80.
  EXPECT_EQ(inst.lines(), (std::vector<std::string>{"*OPC", "*STB?", "*STB?", "*STB?"}));
  // A status byte read while requests are enabled queues the request it shows.
  ViUInt16 stb = 0;
  ASSERT_EQ(viReadSTB(s.get(), &stb), VI_SUCCESS);
  // The answer 80 to the read above left one entry, so the first discard finds it and the second
  // reports an empty queue.
  EXPECT_EQ(viDiscardEvents(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
  EXPECT_EQ(viDisableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_EVENT_DIS);
  // With the event disabled, a wait fails at once as not enabled instead of running into its
  // timeout.
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 10, nullptr, nullptr), VI_ERROR_NENABLED);
}

TEST(VisaEvents, WaitWithoutServiceRequestTimesOut) {
  ScriptedInstrument inst;  // "*STB?" answers 0
  VisaSession s(inst.resource());
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 120, nullptr, nullptr), VI_ERROR_TMO);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the full 120 ms are waited out; the upper one is wide to allow for
  // a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(120));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  // Each poll is one "*STB?" and its answer: nothing is left behind for the next query.
  inst.on("X?", Reply::line("x"));
  char reply[8] = "";
  ASSERT_EQ(viQueryf(s.get(), "X?\n", "%7s", reply), VI_SUCCESS);
  EXPECT_STREQ(reply, "x");
  // How many polls fit into 120 ms depends on timing, so each line is checked instead of an exact
  // list.
  for (const std::string& line : inst.lines()) EXPECT_TRUE(line == "*STB?" || line == "X?") << line;
  // An immediate wait polls once.
  inst.clearLines();
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_ERROR_TMO);
  EXPECT_EQ(inst.lines(), std::vector<std::string>{"*STB?"});
}

}  // namespace
}  // namespace kt::test
