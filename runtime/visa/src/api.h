// Helpers for the exported C frames: no exception and no C++ type crosses the C boundary, every
// operation runs under its object's mutex.
#pragma once

#include <mutex>
#include <new>

#include "locks.h"
#include "objects.h"
#include "session.h"

#define VISA_EXPORT extern "C" __attribute__((visibility("default")))

namespace visa {

template <typename F>
ViStatus guarded(F f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

enum class Access { Any, Io };

// Runs f on an open instrument session under its mutex; Io also refuses a resource another session locked.
template <typename F>
ViStatus withInstrument(ViSession vi, Access access, F f) noexcept {
  return guarded([&]() -> ViStatus {
    std::shared_ptr<Instrument> s = Registry::instance().find<Instrument>(vi, ObjectKind::Instrument);
    if (!s) return VI_ERROR_INV_OBJECT;
    std::lock_guard<std::mutex> guard(s->mutex);
    if (!s->transport) return VI_ERROR_INV_OBJECT;
    if (access == Access::Io) {
      ViStatus st = locks::checkAccess(*s);
      if (st < 0) return st;
    }
    return f(*s);
  });
}

}  // namespace visa
