// viLock/viUnlock within the process: exclusive and shared locks per resource, shared locks by access
// key. Sessions to the same resource share one ResourceLock, found at open.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "visa.h"

namespace visa {

struct Instrument;

struct ResourceLock {
  std::string resource;
  ViSession exclusiveOwner = VI_NULL;
  ViUInt32 exclusiveCount = 0;
  std::map<ViSession, ViUInt32> sharedOwners;  // session → nesting count
  char key[VI_FIND_BUFLEN] = {};
  // No session holds a lock of any kind: written under the lock table's mutex whenever the owners
  // change, so that the access check of every I/O operation on an unlocked resource takes no mutex.
  std::atomic<bool> unlocked{true};
};

namespace locks {

// The lock record of a resource (created on first use, shared by every session to it).
std::shared_ptr<ResourceLock> forResource(const char* canonical);

ViStatus lock(Instrument& s, ViAccessMode type, ViUInt32 timeoutMs, ViConstKeyId requestedKey,
              ViChar* accessKey);
ViStatus unlock(Instrument& s);
// VI_SUCCESS, or VI_ERROR_RSRC_LOCKED when another session's lock keeps this one out.
ViStatus checkAccess(const Instrument& s);
// The same for a resource that may be unlocked, where nobody's lock needs looking at: one load inline.
inline ViStatus checkAccess(const Instrument& s, const ResourceLock& l) {
  return l.unlocked.load(std::memory_order_acquire) ? VI_SUCCESS : checkAccess(s);
}
ViAccessMode state(const Instrument& s);
void releaseAll(Instrument& s);

}  // namespace locks
}  // namespace visa
