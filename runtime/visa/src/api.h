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

// The instrument session a thread used last and how many InstrumentRef objects of the thread are alive.
// Trivially destructible, so it stays usable while the thread's other objects are destroyed; closed once
// the reference that keeps the cached session alive is gone (api_rm.cpp), after which every lookup of the
// thread takes the registry.
struct ThreadInstrumentCache {
  ViSession handle;
  Instrument* instrument;
  int inUse;
  bool closed;
};
// Initial-exec: VISA is loaded with dlopen, and this model places the cache in the static TLS space the
// loader keeps for such libraries: every access is one load from the thread pointer, not a call.
inline thread_local ThreadInstrumentCache threadInstrumentCache
    __attribute__((tls_model("initial-exec"))){VI_NULL, nullptr, 0, false};

// The open instrument session of a handle for the lifetime of the object, without its mutex; nullptr
// for an unknown or closed handle or another kind of object. Handles are never reused, so a thread that
// finds the handle it used last in its cache, still registered, has the same session, without the
// registry's lock or a reference count. The cache changes only while no InstrumentRef of the thread is
// alive, which keeps every pointer handed out valid; a closed session stays allocated until the cache
// lets it go.
class InstrumentRef {
 public:
  __attribute__((always_inline)) explicit InstrumentRef(ViSession vi) {
    ThreadInstrumentCache& cache = threadInstrumentCache;
    if (vi != VI_NULL && cache.handle == vi && cache.instrument->registered.load(std::memory_order_acquire)) {
      instrument_ = cache.instrument;
      inUse_ = &cache.inUse;
      ++cache.inUse;
    } else {
      lookUp(vi);
    }
  }
  ~InstrumentRef() {
    if (inUse_ != nullptr) --*inUse_;
  }
  InstrumentRef(const InstrumentRef&) = delete;
  InstrumentRef& operator=(const InstrumentRef&) = delete;

  Instrument* get() const { return instrument_; }

 private:
  void lookUp(ViSession vi);  // through the registry, keeping the result in the cache when free

  Instrument* instrument_ = nullptr;
  int* inUse_ = nullptr;               // the count of the thread's cache this object holds a level of
  std::shared_ptr<Instrument> owned_;  // when the thread's cache does not hold the session
};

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

}  // namespace visa
