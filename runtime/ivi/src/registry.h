// The process-wide registry of sessions by handle. Handles are never reused, so a stale handle is refused
// rather than mistaken for a newer session.
#pragma once

#include <memory>

#include "guard.h"
#include "last_handle_cache.h"
#include "session.h"
#include "status.h"

namespace ivi {

// Registers a new session and gives its handle (0 when the handles are exhausted).
ViSession registerSession(std::shared_ptr<Session> session);
std::shared_ptr<Session> findSession(ViSession handle);
void unregisterSession(ViSession handle);

// The last session a thread used (see last_handle_cache.h).
using ThreadSessionCache = kt::runtime::LastHandleCache<ViSession, Session>;
inline thread_local ThreadSessionCache threadSessionCache
    __attribute__((tls_model("initial-exec"))){0, nullptr, 0, false};

struct SessionHandles {
  using Handle = ViSession;
  using Object = Session;
  static ThreadSessionCache& cache() { return threadSessionCache; }
  static bool live(const Session& session) { return !session.disposed; }
  static std::shared_ptr<Session> find(ViSession handle) { return findSession(handle); }
};

// The registered, not disposed session of a handle for the lifetime of the object, without its lock;
// nullptr for an unknown or disposed handle. A disposed session stays allocated until its last holder
// lets it go.
using SessionRef = kt::runtime::HandleRef<SessionHandles>;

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
  Session* session = cache.object;
  return session->lock.heldByCaller() && !session->disposed ? session : nullptr;
}

// The thread's cached session of a handle while it is not disposed, kept alive by the thread's own
// reference; nullptr otherwise (the registry then decides).
__attribute__((always_inline)) inline Session* cachedSession(ViSession handle) {
  const ThreadSessionCache& cache = threadSessionCache;
  if (handle == 0 || cache.handle != handle || cache.object->disposed) return nullptr;
  return cache.object;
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
