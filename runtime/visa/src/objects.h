// Every VISA object (resource manager, instrument session, find list, event context) behind one handle
// registry. Handles are never reused in the life of the process, so a stale handle is refused.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fast_mutex.h"
#include "visa.h"

namespace visa {

enum class ObjectKind { ResourceManager, Instrument, FindList, Event };

class Object {
 public:
  explicit Object(ObjectKind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const ObjectKind kind;
  ViObject handle = VI_NULL;
  ViSession rm = VI_NULL;  // the resource manager that owns this object (0 for a resource manager)
  ViUInt64 userData = 0;
  kt::runtime::FastMutex mutex;  // makes each operation atomic on this object
  // True while the registry holds the object: a thread that kept a pointer to it learns that the handle
  // was closed without the registry's lock.
  std::atomic<bool> registered{false};
};

struct ResourceManagerObject : Object {
  ResourceManagerObject() : Object(ObjectKind::ResourceManager) {}
  ViUInt32 timeoutMs = 2000;
};

constexpr size_t kFindListMax = 64;

struct FindListObject : Object {
  FindListObject() : Object(ObjectKind::FindList) {}
  std::vector<std::string> names;
  size_t next = 0;
};

struct EventObject : Object {
  EventObject() : Object(ObjectKind::Event) {}
  ViEventType type = 0;
};

class Registry {
 public:
  static Registry& instance();

  ViObject add(std::shared_ptr<Object> object);
  std::shared_ptr<Object> find(ViObject handle);
  std::shared_ptr<Object> remove(ViObject handle);
  // Every object a resource manager owns.
  std::vector<ViObject> ownedBy(ViSession rm);

  template <typename T>
  std::shared_ptr<T> find(ViObject handle, ObjectKind kind) {
    std::shared_ptr<Object> o = find(handle);
    if (!o || o->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(o);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<ViObject, std::shared_ptr<Object>> objects_;
  ViObject next_ = 0x1000;
};

}  // namespace visa
