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
  Session* get() const { return session_.get(); }

 private:
  std::shared_ptr<Session> session_;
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
