// The thread's last-used object of a handle registry, so that the calls a thread makes on one session find
// it without the registry's lock or a reference count. The engine keeps its sessions this way, VISA its
// instrument sessions; both hand out handles that are never reused, so a thread that finds the handle it
// used last in its cache, with the object still live, has the same object.
#pragma once

#include <memory>

namespace kt::runtime {

// The object a thread used last and how many HandleRef objects of the thread are alive. Trivially
// destructible, so it stays usable while the thread's other objects are destroyed; closed once the
// reference that keeps the cached object alive is gone, after which every lookup of the thread takes the
// registry. Each library defines its own as an initial-exec thread_local: both are loaded with dlopen,
// and that model places the cache in the static TLS space the loader keeps for such libraries, so that
// every access is one load from the thread pointer rather than a call to __tls_get_addr.
template <typename Handle, typename Object>
struct LastHandleCache {
  Handle handle;
  Object* object;
  int inUse;
  bool closed;
};

// The live object of a handle for the lifetime of the HandleRef, without its lock; nullptr for an
// unknown or no longer live handle. The thread's cache changes only while no HandleRef of the thread is
// alive, which keeps every pointer handed out valid; an object that is no longer live stays allocated
// until the cache lets it go. Traits gives:
//   Handle, Object                     the types;
//   static LastHandleCache<...>& cache()  the thread's cache;
//   static bool live(const Object&)    false once the object is disposed or closed;
//   static std::shared_ptr<Object> find(Handle)  the registry's lookup, nullptr for an unknown handle.
template <typename Traits>
class HandleRef {
 public:
  using Handle = typename Traits::Handle;
  using Object = typename Traits::Object;

  __attribute__((always_inline)) explicit HandleRef(Handle handle) {
    LastHandleCache<Handle, Object>& cache = Traits::cache();
    if (handle != 0 && cache.handle == handle && Traits::live(*cache.object)) {
      object_ = cache.object;
      inUse_ = &cache.inUse;
      ++cache.inUse;
    } else {
      lookUp(handle);
    }
  }
  __attribute__((always_inline)) ~HandleRef() {
    if (inUse_ != nullptr) --*inUse_;
  }
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;

  Object* get() const { return object_; }

 private:
  // The reference that keeps the object of the thread's cache alive.
  struct CachedReference {
    std::shared_ptr<Object> object;
    ~CachedReference() {
      LastHandleCache<Handle, Object>& cache = Traits::cache();
      cache.closed = true;
      cache.handle = 0;
      cache.object = nullptr;
    }
  };
  static inline thread_local CachedReference cachedReference;

  // Through the registry, keeping the result in the cache when the cache is free.
  __attribute__((noinline)) void lookUp(Handle handle) {
    if (handle == 0) return;
    LastHandleCache<Handle, Object>& cache = Traits::cache();
    if (cache.handle == handle) {  // no longer live: let it go when nothing of the thread uses it
      if (cache.inUse == 0) {
        cache.handle = 0;
        cache.object = nullptr;
        cachedReference.object.reset();
      }
      return;
    }
    owned_ = Traits::find(handle);
    if (!owned_) return;
    object_ = owned_.get();
    if (cache.inUse == 0 && !cache.closed) {
      cache.handle = handle;
      cache.object = object_;
      cachedReference.object = std::move(owned_);
    }
    inUse_ = &cache.inUse;
    ++cache.inUse;
  }

  Object* object_ = nullptr;
  int* inUse_ = nullptr;           // the count of the thread's cache that this object holds a level of
  std::shared_ptr<Object> owned_;  // when the thread's cache does not hold the object
};

}  // namespace kt::runtime
