/*
 * Grants, queues and releases exclusive and shared locks on resources, with one mutex guarding the
 * table and the owners in every record. Sessions that open the same canonical name get the same
 * record from forResource. A lock request waits until the record admits the session, then changes
 * the owners and publishes the flag that says whether the resource is unlocked. unlock and
 * releaseAll change the owners back, publish, and wake the waiters to test again. checkAccess
 * reads the flag first and takes the mutex only when it is false.
 */
#include "locks.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "deadline.h"
#include "session.h"

namespace visa::locks {
namespace {

std::mutex gMutex;
// Shared by all resources, so a release on one wakes waiters on the others too; each must test its
// own condition again.
std::condition_variable gChanged;
// Never deleted here, so it stays usable during static destruction. The weak pointers let a record
// die with its last session; the entry stays and forResource refills it.
std::map<std::string, std::weak_ptr<ResourceLock>>* gTable =
    new std::map<std::string, std::weak_ptr<ResourceLock>>;
ViUInt32 gKeyCounter = 0;

// The session's own levels do not count, so the sole holder of a shared lock can take the
// exclusive one as well.
bool othersHoldAny(const ResourceLock& l, ViSession vi) {
  if (l.exclusiveCount > 0 && l.exclusiveOwner != vi) return true;
  for (const auto& [owner, count] : l.sharedOwners) {
    if (owner != vi && count > 0) return true;
  }
  return false;
}

// ready runs with the mutex held, and the wait gives the mutex up meanwhile. The condition is
// tested before the deadline, so a timeout of 0 still succeeds when the lock is free.
bool waitUntil(std::unique_lock<std::mutex>& guard, const Deadline& deadline, bool (*ready)(void*),
               void* arg) {
  while (!ready(arg)) {
    if (deadline.infinite()) {
      gChanged.wait(guard);
    } else {
      if (deadline.expired()) return false;
      gChanged.wait_for(guard, std::chrono::milliseconds(deadline.remainingMs()));
    }
  }
  return true;
}

// Called with gMutex held after every change of the owners.
void publish(ResourceLock& l) {
  l.unlocked.store(l.exclusiveCount == 0 && l.sharedOwners.empty(), std::memory_order_release);
}

// How many levels of the shared lock session vi holds.
ViUInt32 sharedLevels(const ResourceLock& l, ViSession vi) {
  auto it = l.sharedOwners.find(vi);
  return it == l.sharedOwners.end() ? 0 : it->second;
}

bool anyShared(const ResourceLock& l) {
  for (const auto& [owner, count] : l.sharedOwners) {
    if (count > 0) return true;
  }
  return false;
}

// The lock session vi holds itself, the exclusive one first.
ViAccessMode heldMode(const ResourceLock& l, ViSession vi) {
  if (l.exclusiveCount > 0 && l.exclusiveOwner == vi) return VI_EXCLUSIVE_LOCK;
  if (sharedLevels(l, vi) > 0) return VI_SHARED_LOCK;
  return VI_NO_LOCK;
}

bool givenKey(const char* key) {
  return key != nullptr && *key != '\0';
}

// Carries the arguments through the void* of waitUntil, whose plain function pointer allows no
// captures.
struct Request {
  ResourceLock* lock;
  ViSession vi;
  const char* key;
};

// A shared lock can be granted when no other session holds the exclusive one and either nobody holds a
// shared one, the session holds it already, or it asks with the holders' key.
bool sharedGrantable(const Request& q) {
  const ResourceLock& l = *q.lock;
  if (l.exclusiveCount > 0 && l.exclusiveOwner != q.vi) return false;
  if (!anyShared(l) || sharedLevels(l, q.vi) > 0) return true;
  return givenKey(q.key) && std::strcmp(q.key, l.key) == 0;
}

// The key of a new shared lock: the one asked for, else one made up for it.
void chooseKey(ResourceLock& l, ViSession vi, const char* requestedKey) {
  if (givenKey(requestedKey)) {
    std::snprintf(l.key, sizeof l.key, "%s", requestedKey);
  } else {
    std::snprintf(l.key, sizeof l.key, "visa-key-%u-%u", static_cast<unsigned>(vi), ++gKeyCounter);
  }
}

ViStatus lockExclusive(std::unique_lock<std::mutex>& guard, const Deadline& deadline, ResourceLock& l,
                       ViSession vi) {
  Request r{&l, vi, nullptr};
  const bool ok = waitUntil(
      guard, deadline,
      [](void* a) {
        auto* q = static_cast<Request*>(a);
        return !othersHoldAny(*q->lock, q->vi);
      },
      &r);
  if (!ok) return VI_ERROR_TMO;
  // After the wait no other session can be the owner, so a count above zero is this session's own
  // earlier lock.
  const bool nested = l.exclusiveCount > 0;
  l.exclusiveOwner = vi;
  ++l.exclusiveCount;
  publish(l);
  return nested ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
}

// A wrong key fails at once instead of waiting for the holders to leave. A request without a key
// waits until nobody holds a shared lock, unless this session already does.
ViStatus lockShared(std::unique_lock<std::mutex>& guard, const Deadline& deadline, ResourceLock& l,
                    ViSession vi, ViConstKeyId requestedKey, ViChar* accessKey) {
  if (requestedKey && std::strlen(requestedKey) >= VI_FIND_BUFLEN) return VI_ERROR_INV_ACCESS_KEY;
  // A shared lock already held can only be joined with its key.
  if (anyShared(l) && givenKey(requestedKey) && std::strcmp(requestedKey, l.key) != 0)
    return VI_ERROR_INV_ACCESS_KEY;
  Request r{&l, vi, requestedKey};
  const bool ok = waitUntil(
      guard, deadline, [](void* a) { return sharedGrantable(*static_cast<Request*>(a)); }, &r);
  if (!ok) return VI_ERROR_TMO;
  // Must come before the count goes up: only the first holder sets the key, and later ones join
  // under it.
  if (!anyShared(l)) chooseKey(l, vi, requestedKey);
  ViUInt32& count = l.sharedOwners[vi];
  const bool nested = count > 0;
  ++count;
  publish(l);
  if (accessKey) std::snprintf(accessKey, VI_FIND_BUFLEN, "%s", l.key);
  return nested ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

}  // namespace

std::shared_ptr<ResourceLock> forResource(const char* canonical) {
  std::lock_guard<std::mutex> guard(gMutex);
  std::weak_ptr<ResourceLock>& slot = (*gTable)[canonical];
  std::shared_ptr<ResourceLock> l = slot.lock();
  if (!l) {
    l = std::make_shared<ResourceLock>();
    l->resource = canonical;
    slot = l;
  }
  return l;
}

ViStatus lock(Instrument& s, ViAccessMode type, ViUInt32 timeoutMs, ViConstKeyId requestedKey,
              ViChar* accessKey) {
  // Taken before the mutex, so time spent waiting for the mutex counts against the timeout.
  Deadline deadline = Deadline::after(timeoutMs);
  std::unique_lock<std::mutex> guard(gMutex);
  if (type == VI_EXCLUSIVE_LOCK) return lockExclusive(guard, deadline, *s.lock, s.handle);
  if (type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  return lockShared(guard, deadline, *s.lock, s.handle, requestedKey, accessKey);
}

// Gives up one level, exclusive before shared. With one exclusive and two shared levels, the first
// two calls return VI_SUCCESS_NESTED_SHARED and the third VI_SUCCESS.
ViStatus unlock(Instrument& s) {
  ResourceLock* l = s.lock.get();
  std::lock_guard<std::mutex> guard(gMutex);
  if (l->exclusiveCount > 0 && l->exclusiveOwner == s.handle) {
    if (--l->exclusiveCount == 0) l->exclusiveOwner = VI_NULL;
  } else {
    auto it = l->sharedOwners.find(s.handle);
    if (it == l->sharedOwners.end() || it->second == 0) return VI_ERROR_SESN_NLOCKED;
    // The entry must go at zero, because publish and checkAccess judge by whether the map has
    // entries, not by their counts.
    if (--it->second == 0) l->sharedOwners.erase(it);
  }
  publish(*l);
  gChanged.notify_all();
  switch (heldMode(*l, s.handle)) {
    case VI_EXCLUSIVE_LOCK:
      return VI_SUCCESS_NESTED_EXCLUSIVE;
    case VI_SHARED_LOCK:
      return VI_SUCCESS_NESTED_SHARED;
    default:
      return VI_SUCCESS;
  }
}

ViStatus checkAccess(const Instrument& s) {
  const ResourceLock* l = s.lock.get();
  // Pairs with the release store in publish.
  if (l->unlocked.load(std::memory_order_acquire)) return VI_SUCCESS;
  std::lock_guard<std::mutex> guard(gMutex);
  if (l->exclusiveCount > 0) return l->exclusiveOwner == s.handle ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
  if (l->sharedOwners.empty()) return VI_SUCCESS;
  return l->sharedOwners.count(s.handle) ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
}

ViAccessMode state(const Instrument& s) {
  std::lock_guard<std::mutex> guard(gMutex);
  return heldMode(*s.lock, s.handle);
}

// Drops every nesting level at once, and does nothing for a session that has no lock record.
void releaseAll(Instrument& s) {
  ResourceLock* l = s.lock.get();
  if (!l) return;
  std::lock_guard<std::mutex> guard(gMutex);
  if (l->exclusiveOwner == s.handle) {
    l->exclusiveOwner = VI_NULL;
    l->exclusiveCount = 0;
  }
  l->sharedOwners.erase(s.handle);
  publish(*l);
  gChanged.notify_all();
}

}  // namespace visa::locks
