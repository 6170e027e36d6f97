// Replaces the C library's allocation functions in the test program so that a test can count every
// allocation the calling thread makes, whichever library makes it (operator new ends up here too).
#include "counting_allocator.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {
__thread bool counting __attribute__((tls_model("initial-exec"))) = false;
__thread unsigned long allocations __attribute__((tls_model("initial-exec"))) = 0;

inline void note() {
  if (counting) ++allocations;
}
}  // namespace

namespace kt::test {
void startCountingAllocations() {
  allocations = 0;
  counting = true;
}
unsigned long stopCountingAllocations() {
  counting = false;
  return allocations;
}
}  // namespace kt::test

extern "C" {
void* malloc(size_t size) {
  note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  note();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  note();
  *pointer = __libc_memalign(alignment, size);
  return *pointer ? 0 : 12;  // ENOMEM
}
void free(void* pointer) {
  __libc_free(pointer);
}
}
