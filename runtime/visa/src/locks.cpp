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
std::condition_variable gChanged;
std::map<std::string, std::weak_ptr<ResourceLock>>* gTable =
    new std::map<std::string, std::weak_ptr<ResourceLock>>;
ViUInt32 gKeyCounter = 0;

bool othersHoldAny(const ResourceLock& l, ViSession vi) {
  if (l.exclusiveCount > 0 && l.exclusiveOwner != vi) return true;
  for (const auto& [owner, count] : l.sharedOwners) {
    if (owner != vi && count > 0) return true;
  }
  return false;
}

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

struct Request {
  ResourceLock* lock;
  ViSession vi;
  const char* key;
};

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
  ResourceLock* l = s.lock.get();
  Deadline deadline = Deadline::after(timeoutMs);
  std::unique_lock<std::mutex> guard(gMutex);
  if (type == VI_EXCLUSIVE_LOCK) {
    Request r{l, s.handle, nullptr};
    bool ok = waitUntil(
        guard, deadline,
        [](void* a) {
          auto* q = static_cast<Request*>(a);
          return !othersHoldAny(*q->lock, q->vi);
        },
        &r);
    if (!ok) return VI_ERROR_TMO;
    bool nested = l->exclusiveCount > 0;
    l->exclusiveOwner = s.handle;
    ++l->exclusiveCount;
    publish(*l);
    return nested ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
  }
  if (type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  if (requestedKey && std::strlen(requestedKey) >= VI_FIND_BUFLEN) return VI_ERROR_INV_ACCESS_KEY;
  // A shared lock already held by others can only be joined with its key.
  bool sharedByOthers = false;
  for (const auto& [owner, count] : l->sharedOwners) {
    if (owner != s.handle && count > 0) sharedByOthers = true;
  }
  auto mine = l->sharedOwners.find(s.handle);
  bool holding = mine != l->sharedOwners.end() && mine->second > 0;
  if ((sharedByOthers || holding) && requestedKey && *requestedKey && std::strcmp(requestedKey, l->key) != 0)
    return VI_ERROR_INV_ACCESS_KEY;
  Request r{l, s.handle, requestedKey};
  bool ok = waitUntil(
      guard, deadline,
      [](void* a) {
        auto* q = static_cast<Request*>(a);
        const ResourceLock& lk = *q->lock;
        if (lk.exclusiveCount > 0 && lk.exclusiveOwner != q->vi) return false;
        bool sharedHeld = false;
        for (const auto& [owner, count] : lk.sharedOwners) {
          if (count > 0) sharedHeld = true;
        }
        if (!sharedHeld) return true;
        auto it = lk.sharedOwners.find(q->vi);
        if (it != lk.sharedOwners.end() && it->second > 0) return true;
        return q->key && *q->key && std::strcmp(q->key, lk.key) == 0;
      },
      &r);
  if (!ok) return VI_ERROR_TMO;
  bool anyShared = false;
  for (const auto& [owner, count] : l->sharedOwners) {
    if (count > 0) anyShared = true;
  }
  if (!anyShared) {
    if (requestedKey && *requestedKey) {
      std::snprintf(l->key, sizeof l->key, "%s", requestedKey);
    } else {
      std::snprintf(l->key, sizeof l->key, "visa-key-%u-%u", static_cast<unsigned>(s.handle), ++gKeyCounter);
    }
  }
  ViUInt32& count = l->sharedOwners[s.handle];
  bool nested = count > 0;
  ++count;
  publish(*l);
  if (accessKey) std::snprintf(accessKey, VI_FIND_BUFLEN, "%s", l->key);
  return nested ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

ViStatus unlock(Instrument& s) {
  ResourceLock* l = s.lock.get();
  std::lock_guard<std::mutex> guard(gMutex);
  if (l->exclusiveCount > 0 && l->exclusiveOwner == s.handle) {
    if (--l->exclusiveCount == 0) l->exclusiveOwner = VI_NULL;
  } else {
    auto it = l->sharedOwners.find(s.handle);
    if (it == l->sharedOwners.end() || it->second == 0) return VI_ERROR_SESN_NLOCKED;
    if (--it->second == 0) l->sharedOwners.erase(it);
  }
  publish(*l);
  gChanged.notify_all();
  bool stillExclusive = l->exclusiveCount > 0 && l->exclusiveOwner == s.handle;
  auto it = l->sharedOwners.find(s.handle);
  bool stillShared = it != l->sharedOwners.end() && it->second > 0;
  if (stillExclusive) return VI_SUCCESS_NESTED_EXCLUSIVE;
  if (stillShared) return VI_SUCCESS_NESTED_SHARED;
  return VI_SUCCESS;
}

ViStatus checkAccess(const Instrument& s) {
  const ResourceLock* l = s.lock.get();
  if (l->unlocked.load(std::memory_order_acquire)) return VI_SUCCESS;
  std::lock_guard<std::mutex> guard(gMutex);
  if (l->exclusiveCount > 0) return l->exclusiveOwner == s.handle ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
  if (l->sharedOwners.empty()) return VI_SUCCESS;
  return l->sharedOwners.count(s.handle) ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
}

ViAccessMode state(const Instrument& s) {
  const ResourceLock* l = s.lock.get();
  std::lock_guard<std::mutex> guard(gMutex);
  if (l->exclusiveCount > 0 && l->exclusiveOwner == s.handle) return VI_EXCLUSIVE_LOCK;
  auto it = l->sharedOwners.find(s.handle);
  if (it != l->sharedOwners.end() && it->second > 0) return VI_SHARED_LOCK;
  return VI_NO_LOCK;
}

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
