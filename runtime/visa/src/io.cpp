// The generic I/O layer: termination, end of message, timeouts, stale replies and the formatted I/O
// buffers, the same for every transport. No allocation happens here: every buffer was sized at open.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session.h"
#include "trace.h"

namespace visa::io {
namespace {

// The index just past the first byte of [p, p+n) that ends a message, or 0; *why gets the read status.
size_t findEnd(const Instrument& s, const ViByte* p, size_t n, ViStatus* why) {
  bool byTermChar = s.termCharEnabled || (s.isSerial() && s.asrlEndIn == VI_ASRL_END_TERMCHAR);
  bool byLastBit = s.isSerial() && s.asrlEndIn == VI_ASRL_END_LAST_BIT;
  if (byTermChar && !byLastBit) {
    const void* hit = std::memchr(p, s.termChar, n);
    if (!hit) return 0;
    *why = VI_SUCCESS_TERM_CHAR;
    return static_cast<size_t>(static_cast<const ViByte*>(hit) - p) + 1;
  }
  if (!byLastBit) return 0;
  for (size_t i = 0; i < n; ++i) {
    if (s.termCharEnabled && p[i] == s.termChar) {
      *why = VI_SUCCESS_TERM_CHAR;
      return i + 1;
    }
    if (p[i] & s.lastBitMask) {
      *why = VI_SUCCESS;
      return i + 1;
    }
  }
  return 0;
}

bool hasEndDetection(const Instrument& s) {
  return s.termCharEnabled || (s.isSerial() && s.asrlEndIn != VI_ASRL_END_NONE);
}

// Receives more bytes into the input buffer.
ViStatus receive(Instrument& s, const Deadline& deadline) {
  size_t got = 0;
  ViStatus st = s.transport->readSome(s.input.space(), s.input.spaceSize(), &got, deadline);
  if (st == VI_SUCCESS) {
    s.input.commit(got);
    s.inputEnded = s.transport->endOfRead();
  }
  return st;
}

// Whether taking `take` of the input's bytes takes the one that carried END: reads on an instrument
// protocol end there (unless VI_ATTR_SUPPRESS_END_EN), as they end at a termination character.
bool takesEnd(const Instrument& s, size_t take) {
  return s.inputEnded && take == s.input.size() && !s.suppressEndEnabled;
}

void markFailure(Instrument& s, ViStatus st) {
  if (st == VI_ERROR_TMO) s.stale = true;
}

void dropStale(Instrument& s) {
  if (!s.stale) return;
  discardAllInput(s);
  s.stale = false;
}

}  // namespace

void discardInput(Instrument& s, bool drain) {
  auto drop = [&s]() {
    if (!s.input.empty())
      trace::log(s.handle, s.name.canonical, "discard", s.input.data(), s.input.size(), VI_SUCCESS);
    s.input.clear();
  };
  s.inputEnded = false;
  if (!s.transport || !drain) return drop();
  if (s.input.full()) drop();
  // Reads without waiting: one call when nothing is waiting, and never more than fills the input buffer,
  // so that a peer that keeps sending cannot hold the call. A closed peer or a failure ends the drain
  // quietly; the next read or write reports it.
  const Deadline now = Deadline::after(0);
  while (s.input.spaceSize() > 0) {
    size_t got = 0;
    if (s.transport->readSome(s.input.space(), s.input.spaceSize(), &got, now) != VI_SUCCESS) break;
    s.input.commit(got);
  }
  bool more = s.input.full();
  s.inputEnded = false;
  drop();
  if (more) s.transport->discardInput();
}

void discardAllInput(Instrument& s, bool drain) {
  s.readBuf.clear();
  s.readBufEnded = false;
  s.midMessage = false;
  discardInput(s, drain);
}

ViStatus read(Instrument& s, ViByte* dst, size_t count, size_t* got) {
  *got = 0;
  Deadline deadline = Deadline::after(s.timeoutMs);
  ViStatus st = VI_SUCCESS;
  for (;;) {
    if (s.inputEnded && s.input.empty() && !s.suppressEndEnabled) {  // an empty message
      s.inputEnded = false;
      break;
    }
    if (!s.input.empty() && *got < count) {
      size_t n = s.input.size();
      if (n > count - *got) n = count - *got;
      ViStatus why = VI_SUCCESS;
      size_t end = findEnd(s, s.input.data(), n, &why);
      size_t take = end ? end : n;
      const bool endSignal = takesEnd(s, take);
      std::memcpy(dst + *got, s.input.data(), take);
      s.input.consume(take);
      *got += take;
      if (endSignal) s.inputEnded = false;
      if (end || endSignal) {
        st = end ? why : VI_SUCCESS;
        break;
      }
    }
    if (*got == count) {
      st = VI_SUCCESS_MAX_CNT;
      break;
    }
    st = receive(s, deadline);
    if (st < 0) {
      markFailure(s, st);
      break;
    }
  }
  trace::log(s.handle, s.name.canonical, "read", dst, *got, st);
  return st;
}

ViStatus write(Instrument& s, const ViByte* src, size_t count, size_t* sent, bool endOfMessage) {
  dropStale(s);
  Deadline deadline = Deadline::after(s.timeoutMs);
  *sent = 0;
  s.transport->setEndOfWrite(endOfMessage && s.sendEndEnabled);
  ViStatus st = s.transport->write(src, count, sent, deadline);
  if (st == VI_SUCCESS && endOfMessage && s.sendEndEnabled && s.isSerial()) {
    // The serial line has no END signal of its own: it is a termination character, a marked last byte or
    // a break, as VI_ATTR_ASRL_END_OUT says.
    size_t extra = 0;
    if (s.asrlEndOut == VI_ASRL_END_TERMCHAR) {
      st = s.transport->write(&s.termChar, 1, &extra, deadline);
    } else if (s.asrlEndOut == VI_ASRL_END_BREAK) {
      st = s.transport->sendBreak();
    }
  }
  markFailure(s, st);
  trace::log(s.handle, s.name.canonical, "write", src, *sent, st);
  return st;
}

ViStatus fillReadBuffer(Instrument& s, const Deadline& deadline) {
  if (s.input.empty()) {
    ViStatus st = receive(s, deadline);
    if (st < 0) {
      markFailure(s, st);
      trace::log(s.handle, s.name.canonical, "read", nullptr, 0, st);
      return st;
    }
  }
  size_t room = s.readBuf.spaceSize();
  size_t n = s.input.size() < room ? s.input.size() : room;
  ViStatus why = VI_SUCCESS;
  size_t end = findEnd(s, s.input.data(), n, &why);
  size_t take = end ? end : n;
  const bool endSignal = takesEnd(s, take);
  trace::log(s.handle, s.name.canonical, "read", s.input.data(), take, end ? why : VI_SUCCESS);
  s.readBuf.append(s.input.data(), take);
  s.input.consume(take);
  if (endSignal) s.inputEnded = false;
  s.readBufEnded = end != 0 || endSignal;
  s.readBufEndStatus = why;
  s.midMessage = end == 0;
  return VI_SUCCESS;
}

ViStatus flushWriteBuffer(Instrument& s, bool endOfMessage) {
  if (s.writeBuf.empty()) return VI_SUCCESS;
  size_t sent = 0;
  ViStatus st = write(s, s.writeBuf.data(), s.writeBuf.size(), &sent, endOfMessage);
  // What could not be sent is dropped, so that one failure does not repeat on every later call.
  s.writeBuf.clear();
  return st;
}

ViStatus discardReadBuffer(Instrument& s, bool readToEnd) {
  bool unfinished = s.midMessage;
  s.readBuf.clear();
  s.readBufEnded = false;
  s.midMessage = false;
  if (!readToEnd || !unfinished || !hasEndDetection(s)) return VI_SUCCESS;
  // The message has begun but its end has not arrived yet: drop bytes up to the end of it.
  Deadline deadline = Deadline::after(s.timeoutMs);
  for (;;) {
    ViStatus why = VI_SUCCESS;
    size_t end = findEnd(s, s.input.data(), s.input.size(), &why);
    if (end) {
      s.input.consume(end);
      return VI_SUCCESS;
    }
    s.input.clear();
    ViStatus st = receive(s, deadline);
    if (st < 0) {
      markFailure(s, st);
      return st;
    }
  }
}

ViStatus queryStatusByte(Instrument& s, ViUInt16* stb) {
  static const ViByte kQuery[] = {'*', 'S', 'T', 'B', '?', '\n'};
  size_t sent = 0;
  ViStatus st = write(s, kQuery, sizeof kQuery, &sent, true);
  if (st < 0) return st;
  // The reply is one short line: read it whole even when the session does not end reads at a line feed.
  bool saved = s.termCharEnabled;
  ViByte savedChar = s.termChar;
  s.termCharEnabled = true;
  s.termChar = '\n';
  char reply[64];
  size_t got = 0;
  st = read(s, reinterpret_cast<ViByte*>(reply), sizeof reply - 1, &got);
  s.termCharEnabled = saved;
  s.termChar = savedChar;
  if (st < 0) return st;
  reply[got] = '\0';
  char* end = nullptr;
  long v = std::strtol(reply, &end, 10);
  if (end == reply || v < 0 || v > 0xFFFF) return VI_ERROR_IO;
  *stb = static_cast<ViUInt16>(v);
  if ((v & 0x40) && s.srqEnabled) {
    if (s.srqQueued < s.maxQueueLength) {
      ++s.srqQueued;
    } else {
      s.srqOverflow = true;
    }
  }
  return VI_SUCCESS;
}

}  // namespace visa::io
