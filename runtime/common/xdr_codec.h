// XDR (RFC 4506) and the parts of ONC RPC over TCP (RFC 5531) both ends of a VXI-11 or portmapper
// exchange build and take apart: 4-byte big-endian units, opaque data padded to 4, record marks, the call
// header with AUTH_NONE credentials and the accepted and denied reply headers. Header-only; a writer fills
// a caller's area and a reader walks a caller's bytes, so nothing here allocates, and every item is
// bounded: an item that does not fit, or data that ends early, turns the status from kOk and keeps it so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "big_endian.h"
#include "vxi11_protocol.h"

namespace kt::runtime::xdr {

enum class Status {
  kOk,
  kShort,    // the data ends (reader) or the area is full (writer) before the item
  kInvalid,  // the item is there but not what the protocol allows (a length over its bound, not a call)
};

constexpr size_t kUnit = 4;
constexpr size_t kRecordMarkSize = 4;
constexpr size_t kCallHeaderSize = 40;   // xid .. verifier, AUTH_NONE both
constexpr size_t kReplyHeaderSize = 24;  // xid .. accept_stat, with an empty verifier
constexpr size_t kRpcMismatchSize = 24;  // xid, REPLY, MSG_DENIED, RPC_MISMATCH, low, high

constexpr size_t padded(size_t n) {
  return (n + 3) & ~size_t{3};
}

class Writer {
 public:
  Writer(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

  void u32(uint32_t v) {
    if (!room(kUnit)) return;
    put32(data_ + size_, v);
    size_ += kUnit;
  }
  // Length, bytes, zero padding.
  void opaque(const void* bytes, size_t size) {
    if (status_ == Status::kOk && size > 0xFFFFFFFFu) status_ = Status::kInvalid;
    // The size against the room first: near the top of a 32-bit size_t its padded size wraps to 0.
    if (status_ == Status::kOk && (capacity_ - size_ < kUnit || capacity_ - size_ - kUnit < size))
      status_ = Status::kShort;
    if (!room(kUnit + padded(size))) return;
    put32(data_ + size_, static_cast<uint32_t>(size));
    if (size) std::memcpy(data_ + size_ + kUnit, bytes, size);
    std::memset(data_ + size_ + kUnit + size, 0, padded(size) - size);
    size_ += kUnit + padded(size);
  }
  // Leaves n bytes to be written later (a record mark, a header whose size is known last).
  uint8_t* reserve(size_t n) {
    if (!room(n)) return nullptr;
    uint8_t* p = data_ + size_;
    size_ += n;
    return p;
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t room() const { return capacity_ - size_; }
  Status status() const { return status_; }
  bool ok() const { return status_ == Status::kOk; }

 private:
  bool room(size_t n) {
    if (status_ == Status::kOk && capacity_ - size_ < n) status_ = Status::kShort;
    return status_ == Status::kOk;
  }

  uint8_t* data_;
  size_t capacity_;
  size_t size_ = 0;
  Status status_ = Status::kOk;
};

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  Reader(const char* data, size_t size) : Reader(reinterpret_cast<const uint8_t*>(data), size) {}

  // 0 once the status is not kOk.
  uint32_t u32() {
    if (!take(kUnit)) return 0;
    return get32(data_ + pos_ - kUnit);
  }
  // Points into the data, *length bytes; the padding is skipped. A length over max is kInvalid. nullptr
  // (and *length 0) once the status is not kOk.
  const uint8_t* opaque(size_t* length, size_t max = SIZE_MAX) {
    *length = 0;
    const size_t n = u32();
    if (status_ == Status::kOk && n > max) status_ = Status::kInvalid;
    // The length against the data first: near the top of a 32-bit size_t its padded length wraps to 0.
    if (status_ == Status::kOk && size_ - pos_ < n) status_ = Status::kShort;
    if (!take(padded(n))) return nullptr;
    *length = n;
    return data_ + pos_ - padded(n);
  }
  void skip(size_t bytes) { take(bytes); }
  void skipOpaque() {
    size_t n = 0;
    opaque(&n);
  }

  size_t position() const { return pos_; }
  size_t left() const { return size_ - pos_; }
  const uint8_t* rest() const { return data_ + pos_; }
  Status status() const { return status_; }
  bool ok() const { return status_ == Status::kOk; }

 private:
  bool take(size_t n) {
    if (status_ == Status::kOk && size_ - pos_ < n) status_ = Status::kShort;
    if (status_ != Status::kOk) return false;
    pos_ += n;
    return true;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  Status status_ = Status::kOk;
};

// Record marking: a 4-byte header per fragment, its high bit on the last fragment of a record.
struct RecordMark {
  uint32_t length = 0;
  bool last = false;
};

inline void writeRecordMark(uint8_t* p, size_t length, bool last = true) {
  put32(p, (last ? vxi11::kLastFragment : 0) | static_cast<uint32_t>(length & ~size_t{vxi11::kLastFragment}));
}

inline Status readRecordMark(const uint8_t* p, size_t size, RecordMark* mark) {
  if (size < kRecordMarkSize) return Status::kShort;
  const uint32_t v = get32(p);
  mark->length = v & ~vxi11::kLastFragment;
  mark->last = (v & vxi11::kLastFragment) != 0;
  return Status::kOk;
}

// A call's header, credentials and verifier (AUTH_NONE, empty) included.
inline void writeCallHeader(Writer& w, uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure) {
  w.u32(xid);
  w.u32(vxi11::kCall);
  w.u32(vxi11::kRpcVersion);
  w.u32(program);
  w.u32(version);
  w.u32(procedure);
  for (int i = 0; i < 4; ++i) w.u32(0);
}

struct CallHeader {
  uint32_t xid = 0;
  uint32_t rpcVersion = 0;
  uint32_t program = 0;
  uint32_t version = 0;
  uint32_t procedure = 0;
};

// Reads a call's header and skips its credentials and verifier, whatever their flavor; r is left at the
// arguments. kInvalid for a message that is not a call (a reply), else kShort when the data ends first.
inline Status readCallHeader(Reader& r, CallHeader* h) {
  h->xid = r.u32();
  const uint32_t type = r.u32();
  if (r.ok() && type != vxi11::kCall) return Status::kInvalid;
  h->rpcVersion = r.u32();
  h->program = r.u32();
  h->version = r.u32();
  h->procedure = r.u32();
  for (int i = 0; i < 2; ++i) {
    r.u32();  // flavor
    r.skipOpaque();
  }
  return r.status();
}

// An accepted reply's header with an empty AUTH_NONE verifier; the results follow.
inline void writeAcceptedReply(Writer& w, uint32_t xid, uint32_t acceptStat) {
  w.u32(xid);
  w.u32(vxi11::kReply);
  w.u32(vxi11::kMsgAccepted);
  w.u32(0);  // verifier AUTH_NONE, empty
  w.u32(0);
  w.u32(acceptStat);
}

// MSG_DENIED, RPC_MISMATCH with the RPC versions served.
inline void writeRpcMismatch(Writer& w, uint32_t xid, uint32_t low, uint32_t high) {
  w.u32(xid);
  w.u32(vxi11::kReply);
  w.u32(vxi11::kMsgDenied);
  w.u32(vxi11::kRpcMismatch);
  w.u32(low);
  w.u32(high);
}

struct ReplyHeader {
  uint32_t xid = 0;
  uint32_t acceptStat = 0;
};

// Reads a reply's header; r is left at the results. kShort when the data ends first, kInvalid for a
// message that is not an accepted reply; h->acceptStat says whether the call ran (kSuccess).
inline Status readReplyHeader(Reader& r, ReplyHeader* h) {
  h->xid = r.u32();
  const uint32_t type = r.u32();
  const uint32_t replyStat = r.u32();
  if (r.ok() && (type != vxi11::kReply || replyStat != vxi11::kMsgAccepted)) return Status::kInvalid;
  r.u32();  // verifier flavor
  r.skipOpaque();
  h->acceptStat = r.u32();
  return r.status();
}

}  // namespace kt::runtime::xdr
