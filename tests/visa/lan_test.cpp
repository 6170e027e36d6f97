// Our VISA over VXI-11 and HiSLIP against the emulator's servers on loopback: the exchange with END,
// timeouts and the late reply after one, a hung read aborted, device clear, the status byte, service
// requests as events, device locks between two clients, a lost link and writes longer than the device takes
// in one call or message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "config.h"
#include "instrument.h"
#include "served_instrument.h"
#include "server.h"
#include "visa.h"
#include "visa_session.h"

namespace {

using kt::test::closedPort;
using kt::test::VisaRm;
using kt::test::VisaSession;

const char kIdn[] = "Morvale,KT5810,EMU00001,1.00\n";

// The emulator's instrument served in this process over a raw socket, VXI-11 and HiSLIP, with a
// portmapper on a free port that our VISA is pointed at.
class LanInstrument {
 public:
  LanInstrument() : served_(emulator::Config(), emulator::everyLanProtocolOnFreePorts()) {
    setenv("VISA_PORTMAPPER_PORT", std::to_string(served_.server().portmapperPort()).c_str(), 1);
  }
  ~LanInstrument() { unsetenv("VISA_PORTMAPPER_PORT"); }
  // Calls the VXI-11 abort channel has ended.
  uint32_t aborts() const { return served_.server().vxi11Aborts(); }
  std::string socket() const { return served_.resource(); }
  // The instrument over HiSLIP (hislip true) or VXI-11, by the host name given.
  std::string instr(bool hislip, const char* host = "127.0.0.1") const {
    if (!hislip) return std::string("TCPIP0::") + host + "::inst0::INSTR";
    const std::string a = served_.server().hislipAddress();
    return std::string("TCPIP0::") + host + "::hislip0," + a.substr(a.rfind(':') + 1) + "::INSTR";
  }

 private:
  kt::test::ServedInstrument served_;
};

// A session without a termination character: reads end at END alone.
class EndSession : public VisaSession {
 public:
  explicit EndSession(const std::string& resource, ViUInt32 timeoutMs = 2000)
      : VisaSession(resource, timeoutMs) {
    if (openStatus() == VI_SUCCESS) viSetAttribute(get(), VI_ATTR_TERMCHAR_EN, VI_FALSE);
  }
};

// Arms a fault from the control connection; it hits the next reply on any connection.
void arm(VisaSession& control, const std::string& command, const std::string& armed) {
  std::string reply;
  ASSERT_EQ(control.write(command + ";:EMUL:FAUL?\n"), VI_SUCCESS);
  ASSERT_EQ(control.read(&reply), VI_SUCCESS_TERM_CHAR);
  ASSERT_EQ(reply, armed + "\n");
}

// true: HiSLIP, false: VXI-11.
class VisaLan : public ::testing::TestWithParam<bool> {};

TEST_P(VisaLan, ExchangeEndsAtEnd) {
  LanInstrument emu;
  EndSession s(emu.instr(GetParam()));
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(s.write(""), VI_SUCCESS);  // an empty message: END alone
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, kIdn);
  // A count shorter than the message, then the rest up to END.
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply, 8), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(reply, "Morvale,");
  EXPECT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, "KT5810,EMU00001,1.00\n");
  // With the termination character on, it ends the read first.
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(reply, kIdn);

  // With END suppressed and no termination character, only the count or the timeout ends a read.
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(s.get(), VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_ERROR_TMO);
  EXPECT_EQ(reply, kIdn);

  ViChar text[VI_FIND_BUFLEN];
  EXPECT_EQ(viGetAttribute(s.get(), VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
  EXPECT_EQ(text, emu.instr(GetParam()));
  EXPECT_EQ(viGetAttribute(s.get(), VI_ATTR_TCPIP_ADDR, text), VI_SUCCESS);
  EXPECT_STREQ(text, "127.0.0.1");
}

TEST_P(VisaLan, FormattedQueryOfTheMeasurementRecord) {
  LanInstrument emu;
  VisaSession s(emu.instr(GetParam()));
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  ViInt32 status = -1, time = -1;
  ViChar mode[16] = {};
  EXPECT_EQ(viQueryf(s.get(), "MEAS:ALL?\n", "%d,%d,%15[^,]%*t", &status, &time, mode), VI_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(time, 0);
  EXPECT_STREQ(mode, "STOP");
  EXPECT_EQ(viQueryf(s.get(), "SYST:ERR?\n", "%t", mode), VI_SUCCESS);
  EXPECT_STREQ(mode, "0,\"No error\"\n");
}

TEST_P(VisaLan, WritesLongerThanTheDeviceTakesGoInPieces) {
  LanInstrument emu;
  EndSession s(emu.instr(GetParam()));
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  std::string line;
  for (int i = 0; i < 1000; ++i) line += "*CLS;";
  line += "*IDN?\n";  // 5006 bytes, the device takes 1024 per call
  ViUInt32 sent = 0;
  EXPECT_EQ(
      viWrite(s.get(), reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()), &sent),
      VI_SUCCESS);
  EXPECT_EQ(sent, line.size());
  std::string reply;
  EXPECT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, kIdn);
}

TEST_P(VisaLan, TimeoutThenTheLateReplyIsDropped) {
  LanInstrument emu;
  VisaSession control(emu.socket());
  EndSession s(emu.instr(GetParam()), 150);
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  std::string reply;
  ASSERT_NO_FATAL_FAILURE(arm(control, "EMUL:FAUL:DROP", "DROP"));
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_ERROR_TMO);
  EXPECT_EQ(reply, "");

  // A reply held back beyond the timeout arrives after it; the next query gets its own answer.
  ASSERT_NO_FATAL_FAILURE(arm(control, "EMUL:FAUL:DEL 300", "DELAY"));
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_ERROR_TMO);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(s.write("SYST:ERR?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, "0,\"No error\"\n");
}

// A device stuck on a reply keeps a VXI-11 read waiting past its timeout: the client aborts the call on the
// abort channel when its own wait ends, and the link goes on. HiSLIP has no such channel: the read times out.
TEST_P(VisaLan, HungReadIsAbortedThenTheLinkWorks) {
  LanInstrument emu;
  VisaSession control(emu.socket());
  EndSession s(emu.instr(GetParam()), 200);
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  std::string reply;
  ASSERT_NO_FATAL_FAILURE(arm(control, "EMUL:FAUL:HANG", "HANG"));
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_ERROR_TMO);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(emu.aborts(), GetParam() ? 0u : 1u);
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, kIdn);
}

TEST_P(VisaLan, ClearDropsThePendingReply) {
  LanInstrument emu;
  EndSession s(emu.instr(GetParam()), 150);
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(viClear(s.get()), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(s.read(&reply), VI_ERROR_TMO);
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, kIdn);
}

TEST_P(VisaLan, StatusByteFromTheDevice) {
  LanInstrument emu;
  EndSession s(emu.instr(GetParam()));
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(s.get(), &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);
  // Event summary (bit 5) and, enabled for it, the request for service (bit 6); a queued error (bit 2).
  ASSERT_EQ(s.write("*ESE 32;*SRE 32;EMUL:ESR 32;BOGUS\n"), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(s.get(), &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x20 | 0x40 | 0x04);
  EXPECT_EQ(viReadSTB(s.get(), nullptr), VI_ERROR_INV_PARAMETER);
}

// *OPC sets the operation-complete bit of the event register, *ESE 1 lets it into the summary bit 5 of the
// status byte, and *SRE 32 makes that a request for service (bit 6): the device signals it, and the
// waiting client gets the event.
TEST_P(VisaLan, ServiceRequestIsAnEvent) {
  LanInstrument emu;
  EndSession s(emu.instr(GetParam()));
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  ViEventType type = 0;
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_NENABLED);
  ASSERT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
  ASSERT_EQ(s.write("*SRE 32;*ESE 1;*OPC\n"), VI_SUCCESS);
  ViEvent event = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  ViEventType attr = 0;
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_EVENT_TYPE, &attr), VI_SUCCESS);
  EXPECT_EQ(attr, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  EXPECT_EQ(viClose(event), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(s.get(), &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x60);
  // The request stands until the event register is read: no second one.
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 150, &type, VI_NULL), VI_ERROR_TMO);
  std::string reply;
  ASSERT_EQ(s.write("*ESR?\n"), VI_SUCCESS);
  ASSERT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, "129\n");  // power on and operation complete
  // The next *OPC raises another, in before the reply to the line that raised it; discarding drops it.
  ASSERT_EQ(s.write("*OPC;*OPC?\n"), VI_SUCCESS);
  ASSERT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, "1\n");
  EXPECT_EQ(viDiscardEvents(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_TMO);
  ASSERT_EQ(s.write("*ESR?\n"), VI_SUCCESS);
  ASSERT_EQ(s.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, "1\n");
  ASSERT_EQ(s.write("*OPC\n"), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 2000, &type, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_EVENT_DIS);
  EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_NENABLED);
}

// No event when the request came while events were off, or when *SRE does not let the summary through.
TEST_P(VisaLan, NoServiceRequestWhileOffOrMasked) {
  struct Case {
    const char* what;
    const char* commands;
    bool offWhileItComes;
  };
  const Case cases[] = {
      {"events off when it comes", "*SRE 32;*ESE 1;*OPC;*OPC?\n", true},
      {"masked by *SRE", "*SRE 4;*ESE 1;*OPC;*OPC?\n", false},
  };
  for (const Case& c : cases) {
    LanInstrument emu;
    EndSession s(emu.instr(GetParam()));
    ASSERT_EQ(s.openStatus(), VI_SUCCESS) << c.what;
    ASSERT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS) << c.what;
    if (c.offWhileItComes) {
      ASSERT_EQ(viDisableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS) << c.what;
    }
    std::string reply;
    ASSERT_EQ(s.write(c.commands), VI_SUCCESS) << c.what;
    ASSERT_EQ(s.read(&reply), VI_SUCCESS) << c.what;
    ASSERT_EQ(reply, "1\n") << c.what;
    if (c.offWhileItComes) {
      ASSERT_EQ(viEnableEvent(s.get(), VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS) << c.what;
    }
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(s.get(), VI_EVENT_SERVICE_REQ, 150, &type, VI_NULL), VI_ERROR_TMO) << c.what;
    EXPECT_EQ(type, 0u) << c.what;
  }
}

TEST_P(VisaLan, DeviceLockKeepsOtherClientsOut) {
  LanInstrument emu;
  // Two names of one device: two resources to this process, two clients of the device.
  EndSession a(emu.instr(GetParam()));
  EndSession b(emu.instr(GetParam(), "localhost"), 500);
  ASSERT_EQ(a.openStatus(), VI_SUCCESS);
  ASSERT_EQ(b.openStatus(), VI_SUCCESS);
  ASSERT_EQ(viLock(a.get(), VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(a.get(), VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  // A VXI-11 device refuses other links' calls while locked (the HiSLIP lock only orders lock requests).
  ViUInt16 stb = 0;
  if (!GetParam()) {
    EXPECT_EQ(b.write("*IDN?\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viReadSTB(b.get(), &stb), VI_ERROR_RSRC_LOCKED);
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  std::string reply;
  ASSERT_EQ(a.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(a.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, kIdn);
  EXPECT_EQ(viUnlock(a.get()), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);

  // A lock wait ends when the holder lets go.
  std::thread release([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    viUnlock(a.get());
  });
  EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
  release.join();
  if (!GetParam()) {
    EXPECT_EQ(a.write("*IDN?\n"), VI_ERROR_RSRC_LOCKED);
  }
  EXPECT_EQ(viUnlock(b.get()), VI_SUCCESS);
  EXPECT_EQ(viUnlock(b.get()), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(a.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(a.read(&reply), VI_SUCCESS);
  EXPECT_EQ(reply, kIdn);
}

TEST_P(VisaLan, ClosingALinkReleasesItsLock) {
  LanInstrument emu;
  EndSession b(emu.instr(GetParam(), "localhost"));
  {
    EndSession a(emu.instr(GetParam()));
    ASSERT_EQ(viLock(a.get(), VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
  }
  EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 1000, VI_NULL, VI_NULL), VI_SUCCESS);
}

TEST_P(VisaLan, LostLink) {
  LanInstrument emu;
  VisaSession control(emu.socket());
  EndSession s(emu.instr(GetParam()));
  ASSERT_EQ(s.openStatus(), VI_SUCCESS);
  std::string reply;
  ASSERT_NO_FATAL_FAILURE(arm(control, "EMUL:FAUL:CLOS", "CLOSE"));
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&reply), VI_ERROR_CONN_LOST);
  EXPECT_EQ(s.write("*IDN?\n"), VI_ERROR_CONN_LOST);
  EXPECT_EQ(s.read(&reply), VI_ERROR_CONN_LOST);
}

TEST_P(VisaLan, OpenRefusals) {
  LanInstrument emu;
  VisaRm rm;
  ViSession vi = 0x1234;
  // A device the instrument does not have; no server at the port asked.
  const std::string missing = GetParam()
                                  ? "TCPIP0::127.0.0.1::hislip0," + std::to_string(closedPort()) + "::INSTR"
                                  : "TCPIP0::127.0.0.1::gpib0,3::INSTR";
  EXPECT_EQ(viOpen(rm.get(), missing.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, VI_NULL);
  if (!GetParam()) {
    setenv("VISA_PORTMAPPER_PORT", std::to_string(closedPort()).c_str(), 1);
    EXPECT_EQ(viOpen(rm.get(), emu.instr(false).c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, VisaLan, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Hislip" : "Vxi11";
                         });

}  // namespace
