// The engine's session: attributes with their per-instance values, repeated capabilities, the lock, the
// error record and the bounded record queues.
#pragma once

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config_store.h"
#include "status.h"
#include "ivi.h"
#include "recursive_lock.h"

namespace ivi {

constexpr size_t kElaborationSize = 256;

struct ErrorRecord {
  ViStatus primary = kSuccess;
  ViStatus secondary = kSuccess;
  char elaboration[kElaborationSize] = {};

  void clear() {
    primary = kSuccess;
    secondary = kSuccess;
    elaboration[0] = '\0';
  }
  // The overwrite rule: without overwrite, the first error stays until it is read or cleared, and a
  // warning never replaces an error (an error does replace a warning).
  void set(bool overwrite, ViStatus newPrimary, ViStatus newSecondary, const char* newElaboration);
};

// A bounded first-in first-out queue of short texts in fixed slots, allocated once with the session.
// When full, the oldest text makes room for the newest.
class TextQueue {
 public:
  static constexpr size_t kCapacity = 64;
  static constexpr size_t kSlotSize = 256;

  TextQueue() : slots_(new Slot[kCapacity]) {}
  void push(const char* text);
  // Oldest text by the IVI buffer rule; removed only when it was handed out whole. "" when empty.
  ViStatus pop(ViInt32 bufferSize, ViChar* buffer);
  void clear() { head_ = count_ = 0; }
  size_t size() const { return count_; }

 private:
  using Slot = std::array<char, kSlotSize>;
  std::unique_ptr<Slot[]> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// One value of an attribute: the session-wide value, or the value of one repeated-capability instance.
struct Instance {
  ViInt32 int32 = 0;
  ViReal64 real64 = 0.0;
  ViBoolean boolean = VI_FALSE;
  ViSession session = 0;
  ViAddr addr = nullptr;
  std::string text;
  bool valid = false;     // the cache holds the instrument's value
  bool fromRead = false;  // the cached value came from a read callback (compare with precision)
};

struct Attribute;

struct Invalidation {
  Attribute* target;  // the invalidated attribute (attributes never move)
  bool sameChannel;
};

using AnyCallback = void (*)();

struct Attribute {
  ViAttr id = 0;
  std::string name;
  ViInt32 type = 0;
  IviAttrFlags flags = 0;
  ViInt32 comparePrecision = 0;
  AnyCallback read = nullptr;
  AnyCallback write = nullptr;
  AnyCallback check = nullptr;
  AnyCallback coerce = nullptr;
  const IviRangeTable* rangeTable = nullptr;
  int repCap = -1;  // index into Session::repCaps, -1 for session-wide attributes
  std::vector<Instance> instances;
  std::vector<Invalidation> invalidations;
};

struct RepCap {
  std::string name;
  std::vector<std::string> identifiers;
};

// Where a string read or coerce callback hands over its text (Ivi_SetValInStringCallback).
struct StringFrame {
  ViAttr id;
  std::string value;
  bool set = false;
};

struct Session {
  ViSession handle = 0;
  RecursiveLock lock;
  std::atomic<bool> disposed{false};  // set under the lock; read without it by SessionRef
  bool needToCheckStatus = false;
  std::vector<std::unique_ptr<Attribute>> attributes;  // registration order; positions never change
  std::vector<RepCap> repCaps;
  ErrorRecord error;
  TextQueue coercions;
  TextQueue interchangeWarnings;
  std::vector<StringFrame*> stringFrames;
  std::vector<DefaultSetupEntry> defaultSetup;

  // Every attribute by ID, whatever block its ID is in: open-addressed (Fibonacci hashing, linear
  // probing), grown as attributes are added so that it is never more than a quarter full. Runs of
  // consecutive IDs land in distinct slots, so a lookup is a multiplication and, nearly always, one
  // probe. A slot holds the attribute itself (attributes never move). The table always exists, so a
  // lookup tests nothing before its probe.
  struct IdSlot {
    ViAttr id;
    Attribute* attribute;  // nullptr: empty
  };
  static constexpr int kInitialIdBits = 6;
  std::unique_ptr<IdSlot[]> idSlots{new IdSlot[size_t{1} << kInitialIdBits]()};
  uint32_t idMask = (uint32_t{1} << kInitialIdBits) - 1;
  int idShift = 32 - kInitialIdBits;
  uint32_t idHome(ViAttr id) const { return static_cast<uint32_t>(id * 2654435769u) >> idShift; }
  void indexAttribute(Attribute* attribute);  // after it is added to attributes

  // Attributes are never removed, so no empty slot lies between an attribute's home and its slot; an
  // empty slot (ID 0, no attribute) ends the probe with nullptr, whichever test it meets first.
  __attribute__((always_inline)) Attribute* find(ViAttr id) const {
    const IdSlot* slots = idSlots.get();
    for (uint32_t i = idHome(id);; i = (i + 1) & idMask) {
      const IdSlot& slot = slots[i];
      if (slot.id == id || slot.attribute == nullptr) return slot.attribute;
    }
  }

  // The engine's own flags, which the pipelines read on every call, reached without a lookup: each
  // points at the value of its attribute once that is added (instances never move), else at a zeroed
  // stand-in. Their IDs are the engine's, so this is the same for every driver. Kept beside the index
  // because a set reads four or five of them: through the index, a cached set of a real takes about a
  // third more instructions (BM_Engine_SetReal64Cached: 277 against 202 per call).
  enum Hot {
    kHotRangeCheck,
    kHotQueryStatus,
    kHotCache,
    kHotSimulate,
    kHotRecordCoercions,
    kHotIoSession,
    kHotCount
  };
  static constexpr int hotSlot(ViAttr id) {
    switch (id) {
      case IVI_ATTR_RANGE_CHECK:
        return kHotRangeCheck;
      case IVI_ATTR_QUERY_INSTRUMENT_STATUS:
        return kHotQueryStatus;
      case IVI_ATTR_CACHE:
        return kHotCache;
      case IVI_ATTR_SIMULATE:
        return kHotSimulate;
      case IVI_ATTR_RECORD_COERCIONS:
        return kHotRecordCoercions;
      case IVI_ATTR_IO_SESSION:
        return kHotIoSession;
      default:
        return -1;
    }
  }
  Instance absent;  // never written: what an attribute not (yet) added reads as
  std::array<const Instance*, kHotCount> hot;

  Session() { hot.fill(&absent); }

  // Value of a session-wide attribute of the engine; false/0 when absent.
  __attribute__((always_inline)) bool boolean(ViAttr id) {
    const int slot = hotSlot(id);
    if (slot >= 0) return hot[static_cast<size_t>(slot)]->boolean != VI_FALSE;
    Attribute* a = find(id);
    return a != nullptr && a->instances[0].boolean != VI_FALSE;
  }
  __attribute__((always_inline)) ViSession sessionValue(ViAttr id) {
    const int slot = hotSlot(id);
    if (slot >= 0) return hot[static_cast<size_t>(slot)]->session;
    Attribute* a = find(id);
    return a != nullptr ? a->instances[0].session : 0;
  }
  ViAddr addrValue(ViAttr id) {
    Attribute* a = find(id);
    return a != nullptr ? a->instances[0].addr : nullptr;
  }
  bool simulating() { return boolean(IVI_ATTR_SIMULATE); }
  int findRepCap(const char* name) const;
};

// The thread's record of errors that belong to no session.
ErrorRecord& threadErrorRecord();

// Records an error in the session's record (overwrite false); session null means the thread's record.
void recordError(Session* session, ViStatus primary, ViStatus secondary, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace ivi
