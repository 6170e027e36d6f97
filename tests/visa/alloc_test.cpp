// No allocation on the read and write paths once a session is open: every allocation made by the calling
// thread is counted while queries run against a live peer.
#include <atomic>
#include <cstdlib>
#include <new>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace {
// Per thread, so allocations by the instrument's serving thread are left out of the count.
thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};
}  // namespace

// Replaces the global operator for the whole program. Zero bytes become one because malloc(0) may
// return null, which this operator must not.
void* operator new(size_t n) {
  if (tCounting) ++gAllocations;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Forwards, so an array allocation is counted once, in the operator above.
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (tCounting) ++gAllocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept {
  return operator new(n, tag);
}
// All the replaced forms of new take memory from malloc, so each form of delete must hand it to
// free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace kt::test {
namespace {

TEST(VisaAllocation, ReadAndWritePathsDoNotAllocate) {
  ScriptedInstrument inst;
  inst.on("MEAS:VOLT?", Reply::line("+12.500"));
  inst.on("SYST:ERR?", Reply::line("-113,\"Undefined header\""));
  VisaSession s(inst.resource());
  // Buffers are sized and modes set before counting starts, so allocations made here do not count.
  viSetBuf(s.get(), VI_READ_BUF | VI_WRITE_BUF, 1024);
  viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
  viSetAttribute(s.get(), VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
  // Failures are tallied in an int because a failing EXPECT builds its message on the heap and
  // would disturb the count.
  int failures = 0;
  tCounting = true;
  for (int i = 0; i < 50; ++i) {
    ViUInt32 n = 0;
    char reply[513];
    if (viWrite(s.get(), reinterpret_cast<ViConstBuf>("MEAS:VOLT?\n"), 11, &n) != VI_SUCCESS) ++failures;
    if (viRead(s.get(), reinterpret_cast<ViPBuf>(reply), 512, &n) != VI_SUCCESS_TERM_CHAR) ++failures;
    ViInt32 code = 0;
    char message[256];
    if (viPrintf(s.get(), "SYST:ERR?\n") != VI_SUCCESS) ++failures;
    // The reply gives -113 and the quoted text; the width 255 leaves room for the terminating null
    // in message.
    if (viScanf(s.get(), "%ld,\"%255[^\"]\"", &code, message) != VI_SUCCESS || code != -113) ++failures;
    ViReal64 v = 0;
    if (viQueryf(s.get(), "%s\n", "%lf", "MEAS:VOLT?", &v) != VI_SUCCESS) ++failures;
    ViUInt32 tmo = 0;
    if (viGetAttribute(s.get(), VI_ATTR_TMO_VALUE, &tmo) != VI_SUCCESS) ++failures;
    if (viSetAttribute(s.get(), VI_ATTR_TMO_VALUE, 2000) != VI_SUCCESS) ++failures;
  }
  // A timed-out query and the discard of its late reply take the same buffers.
  viSetAttribute(s.get(), VI_ATTR_TMO_VALUE, 20);
  ViReal64 none = 0;
  // No rule or default matches this query, so the instrument stays silent and the 20 ms timeout
  // expires.
  if (viQueryf(s.get(), "%s\n", "%lf", "SILENT?", &none) != VI_ERROR_TMO) ++failures;
  viSetAttribute(s.get(), VI_ATTR_TMO_VALUE, 2000);
  if (viQueryf(s.get(), "%s\n", "%lf", "MEAS:VOLT?", &none) != VI_SUCCESS) ++failures;
  // Switched off before the checks, which may allocate themselves.
  tCounting = false;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(gAllocations.load(), 0);
}

}  // namespace
}  // namespace kt::test
