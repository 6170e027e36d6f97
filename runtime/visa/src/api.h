// Helpers for the exported C frames: no exception and no C++ type crosses the C boundary, every
// operation runs under its object's mutex.
#pragma once

#include <mutex>
#include <new>

#include "last_handle_cache.h"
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

// The instrument session a thread used last (see last_handle_cache.h).
using ThreadInstrumentCache = kt::runtime::LastHandleCache<ViSession, Instrument>;
inline thread_local ThreadInstrumentCache threadInstrumentCache
    __attribute__((tls_model("initial-exec"))){VI_NULL, nullptr, 0, false};

struct InstrumentHandles {
  using Handle = ViSession;
  using Object = Instrument;
  static ThreadInstrumentCache& cache() { return threadInstrumentCache; }
  static bool live(const Instrument& instrument) {
    return instrument.registered.load(std::memory_order_acquire);
  }
  static std::shared_ptr<Instrument> find(ViSession vi) {
    return Registry::instance().find<Instrument>(vi, ObjectKind::Instrument);
  }
};

// The open instrument session of a handle for the lifetime of the object, without its mutex; nullptr
// for an unknown or closed handle or another kind of object. A closed session stays allocated until the
// cache lets it go.
using InstrumentRef = kt::runtime::HandleRef<InstrumentHandles>;

// Runs f on an open instrument session under its mutex; Io also refuses a resource another session locked.
template <typename F>
ViStatus withInstrument(ViSession vi, Access access, F f) noexcept {
  return guarded([&]() -> ViStatus {
    InstrumentRef ref(vi);
    Instrument* s = ref.get();
    if (!s) return VI_ERROR_INV_OBJECT;
    std::lock_guard guard(s->mutex);
    if (!s->transport) return VI_ERROR_INV_OBJECT;
    if (access == Access::Io) {
      ViStatus st = locks::checkAccess(*s, *s->lock);
      if (st < 0) return st;
    }
    return f(*s);
  });
}

// Runs f on the object of any handle under its mutex; an instrument session must be open. The instrument
// session the thread used last is found through the thread's cache, as the I/O operations find it, so
// that the attribute a driver reads between its writes and reads costs no registry lookup (its mutex and
// a shared_ptr count: about 140 instructions a call); every other handle is found through the registry.
template <typename F>
ViStatus withObject(ViObject vi, F f) noexcept {
  return guarded([&]() -> ViStatus {
    InstrumentRef cached(threadInstrumentCache.handle == vi ? vi : VI_NULL);
    std::shared_ptr<Object> owned;
    Object* o = cached.get();
    if (o == nullptr) {
      owned = Registry::instance().find(vi);
      o = owned.get();
    }
    if (!o) return VI_ERROR_INV_OBJECT;
    std::lock_guard guard(o->mutex);
    if (o->kind == ObjectKind::Instrument && !static_cast<Instrument&>(*o).transport)
      return VI_ERROR_INV_OBJECT;
    return f(*o);
  });
}

}  // namespace visa
