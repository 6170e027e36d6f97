// The wire trace: with VISA_TRACE set to a file path (or "-" for standard error), every open, write, read,
// timeout and close becomes one line:
//   <monotonic µs> <session> <resource> <direction> "<bytes, escaped>" <status name>
// Off by default; when off, a call costs one branch.
#pragma once

#include <atomic>
#include <cstddef>

#include "visa.h"

namespace visa::trace {

extern std::atomic<int> gTraceFd;

inline bool enabled() {
  return gTraceFd.load(std::memory_order_relaxed) >= 0;
}

// Reads VISA_TRACE again (called when a resource manager session opens).
void configure();

void write(ViSession vi, const char* resource, const char* direction, const ViByte* data, size_t size,
           ViStatus status);

inline void log(ViSession vi, const char* resource, const char* direction, const ViByte* data, size_t size,
                ViStatus status) {
  if (enabled()) write(vi, resource, direction, data, size, status);
}

}  // namespace visa::trace
