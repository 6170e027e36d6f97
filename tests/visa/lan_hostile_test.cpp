// Every VISA call over VXI-11 and HiSLIP returns by its timeout plus the stated margin (runtime/visa's
// README: 500 ms for a reply over the network), against a peer that keeps sending or answers at once
// with nothing: the call's deadline holds through every RPC and message of the call, and the loops that
// pass over stale replies, empty reads and unsolicited messages end at it.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "lan_peer.h"
#include "mrvKT5810.h"
#include "visa.h"
#include "visa_session.h"

namespace kt::test {
namespace {

using lan::Fault;
using Clock = std::chrono::steady_clock;

constexpr ViUInt32 kTimeoutMs = 200;
constexpr long kMarginMs = 500;       // what the README states
constexpr long kSchedulingMs = 1000;  // a loaded machine under a sanitizer

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

enum class Call { kQuery, kWrite, kReadStb };

struct HostileCase {
  const char* name;
  bool hislip;
  Fault fault;
  Call call;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class VisaLanHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(VisaLanHostile, TheCallEndsAtItsTimeout) {
  const HostileCase& c = GetParam();
  lan::LanPeer peer(c.hislip, c.fault);
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kTimeoutMs), VI_SUCCESS);
  ViUInt32 n = 0;
  ViStatus st = VI_SUCCESS;
  const Clock::time_point start = Clock::now();
  switch (c.call) {
    case Call::kQuery: {
      ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
      char buf[64];
      st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
      EXPECT_EQ(n, 0u);
      break;
    }
    case Call::kWrite:
      st = viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
      EXPECT_LT(n, 6u);  // the device took one byte a call, too slowly for all six
      break;
    case Call::kReadStb: {
      ViUInt16 stb = 0;
      st = viReadSTB(vi, &stb);
      break;
    }
  }
  const long took = msSince(start);
  EXPECT_EQ(st, VI_ERROR_TMO);
  EXPECT_LT(took, kTimeoutMs + kMarginMs + kSchedulingMs);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VisaLanHostile,
    ::testing::Values(HostileCase{"Vxi11EmptyReads", false, Fault::kEmptyReads, Call::kQuery},
                      HostileCase{"Vxi11HugeFragment", false, Fault::kHugeFragment, Call::kQuery},
                      HostileCase{"Vxi11EndlessFragments", false, Fault::kEndlessFragments, Call::kQuery},
                      HostileCase{"Vxi11WrongXids", false, Fault::kWrongXids, Call::kQuery},
                      HostileCase{"Vxi11SlowOneByteWrites", false, Fault::kSlowOneByteWrites, Call::kWrite},
                      HostileCase{"HislipEmptyData", true, Fault::kEmptyData, Call::kQuery},
                      HostileCase{"HislipRequestsAtStatus", true, Fault::kRequestsAtStatus, Call::kReadStb}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A session on a well-behaved peer answers, so the faults above are the peer's alone.
TEST(VisaLanHostilePeer, WellBehavedPeerAnswers) {
  for (bool hislip : {false, true}) {
    lan::LanPeer peer(hislip, Fault::kNone);
    VisaRm rm;
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm.get(), peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
    char buf[64];
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "KT\n");
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x42);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
}

// Service requests without end, with events on: viReadSTB ends at its timeout, and the wait for an event
// then takes those already counted and a bounded number more instead of reading the flood for ever.
TEST(VisaLanHostilePeer, RequestFloodWhileWaitingForAnEvent) {
  lan::LanPeer peer(true, Fault::kRequestsAtStatus);
  VisaRm rm;
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kTimeoutMs), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_TMO);
  const Clock::time_point start = Clock::now();
  ViEventType type = 0;
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, kTimeoutMs, &type, VI_NULL), VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  EXPECT_LT(msSince(start), kTimeoutMs + kSchedulingMs);
  EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// Service requests without end while the session opens: viOpen gives up at its timeout, and so does the
// driver's initialization, which opens with the resource manager's timeout (2000 ms).
TEST(VisaLanHostilePeer, RequestFloodDuringOpen) {
  {
    lan::LanPeer peer(true, Fault::kRequestsAtOpen);
    VisaRm rm;
    ViSession vi = 0x1234;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(viOpen(rm.get(), peer.resource().c_str(), VI_NULL, kTimeoutMs, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_LT(msSince(start), kTimeoutMs + kSchedulingMs);
    EXPECT_EQ(vi, VI_NULL);
  }
  lan::LanPeer peer(true, Fault::kRequestsAtOpen);
  ViSession vi = VI_NULL;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(mrvKT5810_InitWithOptions(peer.resource().c_str(), VI_FALSE, VI_FALSE, "", &vi),
            VI_ERROR_RSRC_NFOUND);
  EXPECT_LT(msSince(start), 2000 + kSchedulingMs);
  if (vi != VI_NULL) mrvKT5810_close(vi);
}

}  // namespace
}  // namespace kt::test
