// Faults injected through the system-call seam under a live loopback session: short writes, EINTR and a
// connection reset in the middle of a reply, a VXI-11 peer whose bytes never run out; and the system
// calls a LAN query costs.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "lan_peer.h"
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

std::atomic<int> gSends{0};
std::atomic<int> gPolls{0};
std::atomic<int> gSetsockopts{0};

// A query over VXI-11 costs what its raw frames do: two sends and two receives (the call and its reply,
// each read whole by one blocking recv), over HiSLIP one and one; no poll, and the receive timeout, set at
// the first query, is not set again.
TEST_F(VisaFault, LanQueryCostsTheSystemCallsOfItsFrames) {
  struct Case {
    bool hislip;
    int sends;
    int recvs;
  };
  for (const Case& c : {Case{false, 2, 2}, Case{true, 1, 1}}) {
    lan::LanPeer peer(c.hislip, lan::Fault::kNone);
    VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    const auto query = [vi] {
      ViUInt32 n = 0;
      EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
      char buf[64];
      EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);
      EXPECT_EQ(std::string(buf, n), "KT\n");
    };
    query();
    gSends = gRecvCalls = gPolls = gSetsockopts = 0;
    ops().send = [](int fd, const void* buf, size_t n, int flags) -> ssize_t {
      ++gSends;
      return realOps().send(fd, buf, n, flags);
    };
    ops().recv = [](int fd, void* buf, size_t n, int flags) -> ssize_t {
      ++gRecvCalls;
      return realOps().recv(fd, buf, n, flags);
    };
    ops().poll = [](pollfd* fds, nfds_t n, int timeout) -> int {
      ++gPolls;
      return realOps().poll(fds, n, timeout);
    };
    ops().setsockopt = [](int fd, int level, int name, const void* value, socklen_t len) -> int {
      ++gSetsockopts;
      return realOps().setsockopt(fd, level, name, value, len);
    };
    constexpr int kQueries = 10;
    for (int i = 0; i < kQueries; ++i) query();
    ops() = realOps();
    EXPECT_EQ(gSends.load(), c.sends * kQueries) << (c.hislip ? "HiSLIP" : "VXI-11");
    EXPECT_EQ(gRecvCalls.load(), c.recvs * kQueries) << (c.hislip ? "HiSLIP" : "VXI-11");
    EXPECT_EQ(gPolls.load(), 0);
    EXPECT_EQ(gSetsockopts.load(), 0);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
}

// What the seam hands over in place of the peer's bytes, for kSupplyMs from when it is put in: a stream
// that never runs out, so that no recv would ever block.
std::atomic<uint64_t> gSupplied{0};
std::atomic<int> gPattern{0};
std::chrono::steady_clock::time_point gSupplyEnd;
constexpr int kSupplyMs = 3000;

ssize_t endlessStream(int fd, void* buf, size_t n, int flags) {
  if (std::chrono::steady_clock::now() > gSupplyEnd) return realOps().recv(fd, buf, n, flags);
  // 0: one fragment of 2^31-1 bytes, then its bytes; 1: 8-byte fragments, none of them the last, whose
  // units never complete a reply.
  static const std::string huge = lan::u32(0x7FFFFFFFu);
  static const std::string small = lan::u32(4) + lan::u32(0xFFFFFFFFu);
  auto* p = static_cast<char*>(buf);
  for (size_t i = 0; i < n; ++i, ++gSupplied) {
    const uint64_t at = gSupplied;
    p[i] = gPattern == 0 ? (at < 4 ? huge[at] : 'x') : small[at % small.size()];
  }
  return static_cast<ssize_t>(n);
}

// A device_read answered by bytes that never run out, as one huge fragment or as endless fragments:
// viRead ends at its timeout plus the margin (500 ms), with VI_ERROR_TMO.
TEST_F(VisaFault, EndlessVxi11ReplyEndsAtTheDeadline) {
  for (int pattern : {0, 1}) {
    lan::LanPeer peer(false, lan::Fault::kNone);
    VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
    gSupplied = 0;
    gPattern = pattern;
    const auto start = std::chrono::steady_clock::now();
    gSupplyEnd = start + std::chrono::milliseconds(kSupplyMs);
    ops().recv = endlessStream;
    char buf[64];
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO) << pattern;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ops() = realOps();
    EXPECT_LT(took, 200 + 500 + 1000) << pattern;
    EXPECT_GT(gSupplied.load(), 0u);
    viClose(vi);
  }
}

}  // namespace
}  // namespace kt::test
