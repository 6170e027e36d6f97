// The 16-byte header of every HiSLIP message: 'H' 'S', the message type, the control code, a 32-bit
// message parameter and the 64-bit length of the payload that follows, big-endian. Header-only and free of
// allocation; decoding says whether the bytes hold a whole header and whether it is one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "big_endian.h"
#include "hislip_protocol.h"

namespace kt::runtime::hislip {

struct Header {
  uint8_t type = 0;
  uint8_t control = 0;
  uint32_t parameter = 0;
  uint64_t length = 0;  // payload bytes
};

enum class HeaderStatus {
  kOk,
  kShort,      // fewer than kHeaderSize bytes: wait for the rest
  kNotHislip,  // the prologue is not 'H' 'S': the stream cannot be followed
};

// Writes the header at out, which holds kHeaderSize bytes.
inline void encodeHeader(uint8_t* out, const Header& h) {
  out[0] = 'H';
  out[1] = 'S';
  out[2] = h.type;
  out[3] = h.control;
  put32(out + 4, h.parameter);
  put64(out + 8, h.length);
}

inline HeaderStatus decodeHeader(const uint8_t* p, size_t size, Header* h) {
  if (size < kHeaderSize) return HeaderStatus::kShort;
  if (p[0] != 'H' || p[1] != 'S') return HeaderStatus::kNotHislip;
  h->type = p[2];
  h->control = p[3];
  h->parameter = get32(p + 4);
  h->length = get64(p + 8);
  return HeaderStatus::kOk;
}

}  // namespace kt::runtime::hislip
