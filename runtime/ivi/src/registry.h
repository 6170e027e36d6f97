// The process-wide registry of sessions by handle. Handles are never reused, so a stale handle is refused
// rather than mistaken for a newer session.
#pragma once

#include <memory>

#include "guard.h"
#include "session.h"
#include "status.h"

namespace ivi {

// Registers a new session and gives its handle (0 when the handles are exhausted).
ViSession registerSession(std::shared_ptr<Session> session);
std::shared_ptr<Session> findSession(ViSession handle);
void unregisterSession(ViSession handle);

// The last session a thread used and how many SessionRef objects of the thread are alive. Trivially
// destructible, so it stays usable while the thread's other objects are destroyed; closed once the
// reference that keeps the cached session alive is gone (registry.cpp), after which every lookup of the
// thread takes the registry.
struct ThreadSessionCache {
  ViSession handle;
  Session* session;
  int inUse;
  bool closed;
};
// Initial-exec: the engine is loaded with dlopen, and this model places the cache in the static TLS
// space the loader keeps for such libraries, so that every access is one load from the thread pointer
// rather than a call to __tls_get_addr.
inline thread_local ThreadSessionCache threadSessionCache
    __attribute__((tls_model("initial-exec"))){0, nullptr, 0, false};

// The registered, not disposed session of a handle for the lifetime of the object, without its lock;
// nullptr for an unknown or disposed handle. Each thread keeps the last session it used, so that the
// calls of a thread on one session find it without the registry's lock or a reference count; that
// cache changes only while no SessionRef of the thread is alive, which keeps every pointer handed out
// valid. A disposed session stays allocated until its last holder lets it go.
class SessionRef {
 public:
  __attribute__((always_inline)) explicit SessionRef(ViSession handle) {
    ThreadSessionCache& cache = threadSessionCache;
    if (handle != 0 && cache.handle == handle && !cache.session->disposed) {
      session_ = cache.session;
      inUse_ = &cache.inUse;
      ++cache.inUse;
    } else {
      lookUp(handle);
    }
  }
  __attribute__((always_inline)) ~SessionRef() {
    if (inUse_ != nullptr) --*inUse_;
  }
  SessionRef(const SessionRef&) = delete;
  SessionRef& operator=(const SessionRef&) = delete;

  Session* get() const { return session_; }

 private:
  void lookUp(ViSession handle);  // through the registry, keeping the result in the cache when free

  Session* session_ = nullptr;
  int* inUse_ = nullptr;            // the count of the thread's cache that this object holds a level of
  std::shared_ptr<Session> owned_;  // when the thread's cache does not hold the session
};

// Finds the session and holds its lock for the lifetime of the object. status() is
// IVI_ERROR_INVALID_SESSION_HANDLE for an unknown or disposed handle.
class SessionAccess {
 public:
  __attribute__((always_inline)) explicit SessionAccess(ViSession handle) : ref_(handle) {
    Session* session = ref_.get();
    if (session != nullptr) {
      session->lock.lock();
      if (!session->disposed) {
        session_ = session;
        return;
      }
      session->lock.unlock();
    }
    status_ = IVI_ERROR_INVALID_SESSION_HANDLE;
  }
  __attribute__((always_inline)) ~SessionAccess() {
    if (session_ != nullptr) session_->lock.unlock();
  }
  SessionAccess(const SessionAccess&) = delete;
  SessionAccess& operator=(const SessionAccess&) = delete;

  explicit operator bool() const { return status_ == kSuccess; }
  ViStatus status() const { return status_; }
  Session& session() const { return *session_; }
  Session* get() const { return session_; }

 private:
  SessionRef ref_;
  Session* session_ = nullptr;
  ViStatus status_ = kSuccess;
};

// The session of a handle when it is the thread's cached session and the thread holds its lock: the
// frame of a driver function in progress, whose inner calls need neither the lock nor a reference. Only
// for work that runs no callback, so that nothing can move the thread's cache or let go of the lock
// meanwhile; a disposal lets go of every level, so a held session is never a disposed one.
__attribute__((always_inline)) inline Session* heldSession(ViSession handle) {
  const ThreadSessionCache& cache = threadSessionCache;
  if (handle == 0 || cache.handle != handle) return nullptr;
  Session* session = cache.session;
  return session->lock.heldByCaller() && !session->disposed ? session : nullptr;
}

// The thread's cached session of a handle while it is not disposed, kept alive by the thread's own
// reference; nullptr otherwise (the registry then decides).
__attribute__((always_inline)) inline Session* cachedSession(ViSession handle) {
  const ThreadSessionCache& cache = threadSessionCache;
  if (handle == 0 || cache.handle != handle || cache.session->disposed) return nullptr;
  return cache.session;
}

// The frame of an exported function on a session: runs body(session) under the session lock, or gives
// IVI_ERROR_INVALID_SESSION_HANDLE; no exception leaves it.
template <typename F>
ViStatus withSession(ViSession vi, F&& body) noexcept {
  return guarded([&] {
    SessionAccess access(vi);
    if (!access) return access.status();
    return static_cast<ViStatus>(body(access.session()));
  });
}

}  // namespace ivi
