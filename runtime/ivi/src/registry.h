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

// The registered, not disposed session of a handle for the lifetime of the object, without its lock;
// nullptr for an unknown or disposed handle. Each thread keeps the last session it used, so that the
// calls of a thread on one session find it without the registry's lock or a reference count; that
// cache changes only while no SessionRef of the thread is alive, which keeps every pointer handed out
// valid. A disposed session stays allocated until its last holder lets it go.
class SessionRef {
 public:
  explicit SessionRef(ViSession handle);
  ~SessionRef();
  SessionRef(const SessionRef&) = delete;
  SessionRef& operator=(const SessionRef&) = delete;

  Session* get() const { return session_; }

 private:
  Session* session_ = nullptr;
  int* inUse_ = nullptr;            // the count of the thread's cache that this object holds a level of
  std::shared_ptr<Session> owned_;  // when the thread's cache does not hold the session
};

// Finds the session and holds its lock for the lifetime of the object. status() is
// IVI_ERROR_INVALID_SESSION_HANDLE for an unknown or disposed handle.
class SessionAccess {
 public:
  explicit SessionAccess(ViSession handle);
  ~SessionAccess();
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
