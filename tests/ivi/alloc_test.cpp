// After registration, the hot paths of the attribute store touch no heap: cached gets and sets of a real,
// range checks, coercions (recorded ones included) and repeated-capability lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "engine_fixture.h"

namespace {

// Counts operator new calls of the calling thread while counting is on. Replaces the global operator new
// of this test program, which the engine's library uses as well.
thread_local bool tCounting = false;
thread_local unsigned long tAllocations = 0;

void* allocate(std::size_t size) {
  if (tCounting) ++tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// The nothrow forms too: every form that the deletes below release must come from the same malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (tCounting) ++tAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (tCounting) ++tAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kt::ivi_test {
namespace {

TEST(HotPaths, AllocateNothingAfterRegistration) {
  EngineSession session("Simulate=1, RecordCoercions=1");
  ASSERT_EQ(session.status(), VI_SUCCESS);
  const ViSession vi = session.vi();
  registerTestDriver(vi);
  ViReal64 value = 0.0;
  ViInt32 index = 0;
  ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "CH2", kPlain, 0, 1.5), VI_SUCCESS);

  tAllocations = 0;
  tCounting = true;
  for (int i = 0; i < 100; ++i) {
    Ivi_SetAttributeViReal64(vi, "CH2", kPlain, 0, 1.5);                      // cached set
    Ivi_GetAttributeViReal64(vi, "CH2", kPlain, 0, &value);                   // cached get
    Ivi_SetAttributeViReal64(vi, "CH1", kRanged, 0, i % 10);                  // range check
    Ivi_SetAttributeViReal64(vi, "CH3", kChecked, 0, i + 0.25);               // coercion with a record
    Ivi_SetAttributeViInt32(vi, "CH1", kCoercedTable, 0, i % 20);             // coerced table
    Ivi_SetAttributeViReal64(vi, "CH1", kHidden, IVI_VAL_SET_CACHE_ONLY, i);  // cache-only store
    Ivi_GetRepCapIndex(vi, "Channel", "CH3", &index);
    Ivi_LockSession(vi, VI_NULL);
    Ivi_UnlockSession(vi, VI_NULL);
  }
  tCounting = false;
  EXPECT_EQ(tAllocations, 0ul);
  EXPECT_DOUBLE_EQ(value, 1.5);
}

}  // namespace
}  // namespace kt::ivi_test
