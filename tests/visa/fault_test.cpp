// Faults injected through the system-call seam under a live loopback session: short writes, EINTR and a
// connection reset in the middle of a reply.
#include <cerrno>
#include <cstring>

#include "scripted_instrument.h"
#include "sys.h"
#include "visa_session.h"

namespace kt::test {
namespace {

using visa::sys::ops;
using visa::sys::realOps;

std::atomic<int> gInterrupts{0};
std::atomic<int> gRecvCalls{0};

class VisaFault : public ::testing::Test {
 protected:
  void SetUp() override {
    gInterrupts = 0;
    gRecvCalls = 0;
  }
  void TearDown() override { ops() = realOps(); }
};

TEST_F(VisaFault, ShortWritesStillSendTheWholeMessage) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  ops().send = [](int fd, const void* buf, size_t n, int flags) -> ssize_t {
    return realOps().send(fd, buf, n > 3 ? 3 : n, flags);  // at most three bytes per call
  };
  ASSERT_EQ(s.write("SOUR:CURR 10.000\n"), VI_SUCCESS);
  ASSERT_EQ(viPrintf(s.get(), "CHAN %ld\n", static_cast<ViInt32>(3)), VI_SUCCESS);
  ASSERT_TRUE(inst.waitForLines(2));
  EXPECT_EQ(inst.lines(), (std::vector<std::string>{"SOUR:CURR 10.000", "CHAN 3"}));
}

TEST_F(VisaFault, InterruptedCallsAreRetried) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::line("answer"));
  VisaSession s(inst.resource());
  // Every other call is interrupted by a signal before it does anything.
  ops().send = [](int fd, const void* buf, size_t n, int flags) -> ssize_t {
    if (gInterrupts++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return realOps().send(fd, buf, n, flags);
  };
  ops().recv = [](int fd, void* buf, size_t n, int flags) -> ssize_t {
    if (gInterrupts++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return realOps().recv(fd, buf, n, flags > 0 ? flags : 0);
  };
  ops().poll = [](pollfd* fds, nfds_t n, int timeout) -> int {
    if (gInterrupts++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return realOps().poll(fds, n, timeout);
  };
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "answer\n");
  EXPECT_GT(gInterrupts.load(), 3);
}

TEST_F(VisaFault, ResetInTheMiddleOfAReply) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::line("0123456789"));
  VisaSession s(inst.resource());
  // The first bytes to arrive are handed over four at most; the connection is reset after that.
  ops().recv = [](int fd, void* buf, size_t n, int flags) -> ssize_t {
    if (gRecvCalls > 0) {
      errno = ECONNRESET;
      return -1;
    }
    ssize_t r = realOps().recv(fd, buf, n > 4 ? 4 : n, flags);
    if (r > 0) ++gRecvCalls;
    return r;
  };
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got), VI_ERROR_CONN_LOST);
  EXPECT_EQ(got, "0123");
}

TEST_F(VisaFault, OtherSocketFailuresAreIoErrors) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  ops().send = [](int, const void*, size_t, int) -> ssize_t {
    errno = ENOBUFS;
    return -1;
  };
  EXPECT_EQ(s.write("Q?\n"), VI_ERROR_IO);
  ops().send = [](int, const void*, size_t, int) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  EXPECT_EQ(s.write("Q?\n"), VI_ERROR_CONN_LOST);
}

std::atomic<int> gRecvFlags{0};

// Dropping waiting input costs one non-blocking receive when nothing is waiting, and against a peer whose
// bytes do not run out, no more receives than fill the input buffer (4096 bytes, 100 per call: 41).
TEST_F(VisaFault, FlushDrainIsOneCheckWhenIdleAndBoundedAgainstEndlessInput) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  ops().recv = [](int fd, void* buf, size_t n, int flags) -> ssize_t {
    ++gRecvCalls;
    gRecvFlags = flags;
    return realOps().recv(fd, buf, n, flags);
  };
  EXPECT_EQ(viFlush(s.get(), VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(gRecvCalls.load(), 1);
  EXPECT_EQ(gRecvFlags.load(), MSG_DONTWAIT);
  gRecvCalls = 0;
  ops().recv = [](int, void* buf, size_t n, int) -> ssize_t {
    if (++gRecvCalls > 10000) {  // ends a drain that would otherwise never stop
      errno = EAGAIN;
      return -1;
    }
    size_t k = n < 100 ? n : 100;
    memset(buf, 'x', k);
    return static_cast<ssize_t>(k);
  };
  EXPECT_EQ(viFlush(s.get(), VI_IO_IN_BUF), VI_SUCCESS);
  EXPECT_EQ(gRecvCalls.load(), 41);
}

}  // namespace
}  // namespace kt::test
