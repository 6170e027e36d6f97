/*
 * Keeps every live session in one vector sorted by handle, under a reader-writer lock: lookups
 * share it, adding and removing take it alone. A lookup copies the shared_ptr before it lets the
 * lock go, so its caller's session survives a removal by another thread. The registry lock guards
 * only the table; a session's own state is under the session's lock.
 */
#include "registry.h"

#include <algorithm>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace ivi {

namespace {

// Handles grow monotonically, so appending keeps the table sorted for binary search.
struct Registry {
  std::shared_mutex mutex;
  std::vector<std::pair<ViSession, std::shared_ptr<Session>>> sessions;
  ViSession next = 0x1001;
};

Registry& registry() {
  static Registry* instance = new Registry();  // outlives every static destructor that might use it
  return *instance;
}

auto locate(std::vector<std::pair<ViSession, std::shared_ptr<Session>>>& table, ViSession handle) {
  return std::lower_bound(
      table.begin(), table.end(), handle,
      [](const std::pair<ViSession, std::shared_ptr<Session>>& e, ViSession key) { return e.first < key; });
}

}  // namespace

ViSession registerSession(std::shared_ptr<Session> session) {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> guard(r.mutex);
  // Once the last handle is given out, next wraps to 0 and stays there, so every later call is
  // refused too.
  if (r.next == 0) return 0;
  const ViSession handle = r.next++;
  session->handle = handle;
  r.sessions.emplace_back(handle, std::move(session));
  return handle;
}

std::shared_ptr<Session> findSession(ViSession handle) {
  if (handle == 0) return nullptr;
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> guard(r.mutex);
  auto it = locate(r.sessions, handle);
  return it != r.sessions.end() && it->first == handle ? it->second : nullptr;
}

void unregisterSession(ViSession handle) {
  std::shared_ptr<Session> released;  // destroyed after the registry lock is dropped
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> guard(r.mutex);
  auto it = locate(r.sessions, handle);
  if (it == r.sessions.end() || it->first != handle) return;
  released = std::move(it->second);
  r.sessions.erase(it);
}

}  // namespace ivi
