// The frame of every exported function: no exception leaves the engine through its C interface.
#pragma once

#include <new>

#include "ivi.h"

namespace ivi {

template <typename F>
ViStatus guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return IVI_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return IVI_ERROR_CANNOT_RECOVER;
  }
}

// For the queries that return a value: 0 when anything goes wrong.
template <typename T, typename F>
T guardedValue(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return T{};
  }
}

}  // namespace ivi
