/*
 * Maps handles to shared objects under one mutex: add numbers an object and stores it, find hands
 * out a shared reference, and remove takes it back out, so an object in use outlives its removal.
 */
#include "objects.h"

namespace visa {

Registry& Registry::instance() {
  static Registry* registry = new Registry;  // never destroyed: sessions may be closed from atexit code
  return *registry;
}

ViObject Registry::add(std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> lock(mutex_);
  ViObject h = next_++;
  if (next_ == 0) next_ = 0x1000;
  // The handle and the flag are set before the object enters the map, so no finder sees it half
  // registered.
  object->handle = h;
  object->registered.store(true, std::memory_order_release);
  objects_.emplace(h, std::move(object));
  return h;
}

std::shared_ptr<Object> Registry::find(ViObject handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<Object> Registry::remove(ViObject handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(handle);
  if (it == objects_.end()) return nullptr;
  // Moved out so that the object's destructor never runs under mutex_.
  std::shared_ptr<Object> o = std::move(it->second);
  objects_.erase(it);
  o->registered.store(false, std::memory_order_release);
  return o;
}

std::vector<ViObject> Registry::ownedBy(ViSession rm) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ViObject> out;
  for (const auto& [h, o] : objects_) {
    if (o->rm == rm) out.push_back(h);
  }
  return out;
}

}  // namespace visa
