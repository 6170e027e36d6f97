// Serial sessions over a pseudo-terminal pair: the test holds the master side as the instrument.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "visa_session.h"

namespace kt::test {
namespace {

// Plays a serial instrument, so that sessions can be tested without hardware. The library opens
// the slave side by the name in resource(), while the test reads commands and sends replies on the
// master side. The tests cover termination, line settings, timeout, hang-up and flushing. A
// PtyPair is declared before the resource manager in each test, so it outlives the manager. The
// pair also keeps its own slave descriptor, through which a test can look at the terminal settings
// the library made.
class PtyPair {
 public:
  PtyPair() {
    char name[256];
    EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slaveName_ = name;
  }
  // The slave is closed only if it was opened; the master may already have been closed by
  // closeMaster.
  ~PtyPair() {
    close(master_);
    if (slave_ >= 0) close(slave_);
  }
  std::string resource() const { return "ASRL" + slaveName_ + "::INSTR"; }
  int slave() const { return slave_; }
  void closeMaster() {
    close(master_);
    // Forgetting the number keeps the destructor from closing a descriptor that the system has
    // since given to something else.
    master_ = -1;
  }
  // Bytes the instrument received, until a line feed or 2 s without data.
  std::string receiveLine() {
    std::string got;
    char c;
    pollfd p{master_, POLLIN, 0};
    // Reading one byte at a time leaves whatever follows the line feed in the terminal for the
    // next call. The 2 s wait starts afresh with each byte, and on a timeout the part received so
    // far is returned.
    while (poll(&p, 1, 2000) == 1 && read(master_, &c, 1) == 1) {
      got += c;
      if (c == '\n') break;
    }
    return got;
  }
  // Serves commands that do not end in a line feed, for which receiveLine would wait out its
  // timeout. Fewer than n bytes come back if the line goes quiet, so the caller's comparison shows
  // the failure.
  std::string receive(size_t n) {
    std::string got;
    char c;
    pollfd p{master_, POLLIN, 0};
    while (got.size() < n && poll(&p, 1, 2000) == 1 && read(master_, &c, 1) == 1) got += c;
    return got;
  }
  // A failed ASSERT_EQ leaves only this function: the failure is recorded, but the calling test
  // carries on.
  void send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

TEST(VisaSerial, QueryAndReplyWithTheConfiguredTermination) {
  PtyPair pty;
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), pty.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt16 type = 0;
  viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type);
  EXPECT_EQ(type, VI_INTF_ASRL);
  // Termination by carriage return both ways: the END of each write is the termination character.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
  // The write below passes 5 bytes and the instrument gets 6, because the carriage return is added
  // as the END.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, nullptr), VI_SUCCESS);
  EXPECT_EQ(pty.receive(6), "*IDN?\r");
  // Both replies are sent at once. The first read has to stop after its carriage return and keep
  // "extra\r" for the second one.
  pty.send("Morvale,KT5810,SN9,1.00\rextra\r");
  char buf[64];
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(buf, n), "Morvale,KT5810,SN9,1.00\r");
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(buf, n), "extra\r");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST(VisaSerial, FormattedQueryWithLineFeed) {
  PtyPair pty;
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), pty.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viPrintf(vi, "MEAS:VOLT? %d\n", 3), VI_SUCCESS);
  // The line feed arrives without a carriage return in front of it, so the terminal must not
  // translate output.
  EXPECT_EQ(pty.receiveLine(), "MEAS:VOLT? 3\n");
  pty.send("+12.500\n");
  ViReal64 v = 0;
  ASSERT_EQ(viScanf(vi, "%lf", &v), VI_SUCCESS);
  // 12.5 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(v, 12.5);
  viClose(vi);
}

TEST(VisaSerial, LineSettingsReachTheTerminal) {
  PtyPair pty;
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), pty.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt32 baud = 0;
  viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud);
  EXPECT_EQ(baud, 9600u);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
  // Some pseudo-terminals take only 8 data bits without parity; a refused setting changes nothing.
  ViStatus bits = viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 7);
  ViStatus parity = viSetAttribute(vi, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
  // Both slave descriptors refer to one terminal, so settings the library made through its own
  // descriptor can be read here.
  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  ViUInt16 dataBits = 0, par = 9;
  viGetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, &dataBits);
  viGetAttribute(vi, VI_ATTR_ASRL_PARITY, &par);
  // Either outcome is accepted, but the attribute must tell the same story as the status: 7 after
  // success, still 8 after a refusal. Parity is treated alike below.
  if (bits == VI_SUCCESS) {
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(dataBits, 7);
  } else {
    EXPECT_EQ(bits, VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(dataBits, 8);
  }
  if (parity == VI_SUCCESS) {
    // Even parity is PARENB set with PARODD clear; PARENB alone would not tell it from odd.
    EXPECT_TRUE((t.c_cflag & PARENB) && !(t.c_cflag & PARODD));
    EXPECT_EQ(par, VI_ASRL_PAR_EVEN);
  } else {
    EXPECT_EQ(parity, VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(par, VI_ASRL_PAR_NONE);
  }
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 12345), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 9), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5), VI_ERROR_NSUP_ATTR_STATE);
  // The attribute itself does not apply to a serial session, which is a different error from an
  // unsupported value of a known attribute.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_TRUE), VI_ERROR_NSUP_ATTR);
  // The refused rate of 12345 must leave the earlier 115200 in place.
  viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud);
  EXPECT_EQ(baud, 115200u);
  viClose(vi);
}

TEST(VisaSerial, EndInNoneNeedsTheTermCharAttribute) {
  PtyPair pty;
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), pty.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  // With END_NONE the line feed no longer ends a read, and the test does not enable the
  // termination character. The 5 bytes do not fill the 16-byte buffer, so the read can only end by
  // the 100 ms timeout, and it still has to deliver those 5 bytes and their count.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  pty.send("AB\nCD");
  char buf[16];
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO);
  EXPECT_EQ(std::string(buf, n), "AB\nCD");
  viClose(vi);
}

TEST(VisaSerial, HangUpGivesConnectionLost) {
  PtyPair pty;
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), pty.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  // Closing the master hangs up the line even though the pair still holds the slave open. The read
  // must report the loss and not a timeout.
  pty.closeMaster();
  char buf[16];
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_CONN_LOST);
  viClose(vi);
}

// On a serial line too, viFlush drops a line that is waiting, shows it in the trace, and the next query
// reads its own reply.
TEST(VisaSerial, FlushDropsAWaitingLine) {
  PtyPair pty;
  // The capture is set up before the resource manager opens, and the inner block closes the
  // manager before the trace is examined.
  TraceCapture trace;
  {
    VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), pty.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    pty.send("STALE\n");
    // A flush can drop only what has arrived, so the bytes get 20 ms to cross the terminal.
    usleep(20000);
    EXPECT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("Q?\n"), 3, nullptr), VI_SUCCESS);
    EXPECT_EQ(pty.receiveLine(), "Q?\n");
    pty.send("OWN\n");
    char buf[16];
    ViUInt32 n = 0;
    // Had the flush missed the old line, this read would return "STALE\n" instead.
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(buf, n), "OWN\n");
    viClose(vi);
  }
  EXPECT_EQ(trace.lines("discard"), std::vector<std::string>{"discard \"STALE\\n\" VI_SUCCESS"});
}

}  // namespace
}  // namespace kt::test
