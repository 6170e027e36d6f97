// Formatted and buffered I/O: viPrintf, viScanf, viQueryf and their V forms through the session's
// formatted I/O buffers; viSPrintf and viSScanf on the caller's memory; viBufRead and viBufWrite.
#include <cstring>

#include "api.h"
#include "format.h"

using namespace visa;

namespace {

// Formatted output collects in the write buffer, which leaves when full, at a line feed of the format
// and, with VI_FLUSH_ON_ACCESS, at the end of every call.
class SessionSink final : public fmt::Sink {
 public:
  explicit SessionSink(Instrument& s) : s_(s) {}
  ViStatus put(const char* data, size_t size) override {
    const ViByte* p = reinterpret_cast<const ViByte*>(data);
    while (size > 0) {
      // Flushing waits until more bytes need room, so an exactly full buffer stays unsent for now.
      // With an empty 4-byte buffer, 10 bytes go in as 4, 4 and 2 with two flushes between them,
      // and the last 2 remain buffered.
      if (s_.writeBuf.spaceSize() == 0) {
        ViStatus st = io::flushWriteBuffer(s_, false);
        if (st < 0) return st;
      }
      size_t n = s_.writeBuf.append(p, size);
      p += n;
      size -= n;
    }
    return VI_SUCCESS;
  }
  ViStatus endOfLine() override { return io::flushWriteBuffer(s_, true); }

 private:
  Instrument& s_;
};

class SessionSource final : public fmt::Source {
 public:
  // The deadline starts here and is shared by every refill, so the session timeout limits the scan
  // as a whole and not each read.
  explicit SessionSource(Instrument& s) : s_(s), deadline_(Deadline::after(s.timeoutMs)) {}
  ViStatus peek(int* c) override {
    if (s_.readBuf.empty()) {
      // Must come before the refill: once the message has ended, another read would wait for data
      // that does not belong to it.
      if (s_.readBufEnded) {
        *c = -1;
        return VI_SUCCESS;
      }
      ViStatus st = io::fillReadBuffer(s_, deadline_);
      if (st < 0) return st;
    }
    *c = s_.readBuf.data()[0];
    return VI_SUCCESS;
  }
  void next() override { s_.readBuf.consume(1); }

 private:
  Instrument& s_;
  Deadline deadline_;
};

class MemorySink final : public fmt::Sink {
 public:
  explicit MemorySink(ViByte* buf) : p_(buf) {}
  // No size is known here, so the caller's memory must hold the whole formatted text plus the NUL
  // that finish adds.
  ViStatus put(const char* data, size_t size) override {
    std::memcpy(p_, data, size);
    p_ += size;
    return VI_SUCCESS;
  }
  ViStatus endOfLine() override { return VI_SUCCESS; }
  void finish() { *p_ = '\0'; }

 private:
  ViByte* p_;
};

class MemorySource final : public fmt::Source {
 public:
  explicit MemorySource(const ViByte* buf) : p_(buf) {}
  ViStatus peek(int* c) override {
    *c = *p_ ? *p_ : -1;
    return VI_SUCCESS;
  }
  void next() override {
    // Stays on the NUL, so repeated calls at the end cannot move past the text.
    if (*p_) ++p_;
  }

 private:
  const ViByte* p_;
};

// The list is taken by reference so that the arguments used here are gone for whoever continues
// with it, as query does.
ViStatus printTo(Instrument& s, ViConstString format, va_list& ap, bool flush) {
  SessionSink sink(s);
  ViStatus st = fmt::print(sink, format, ap);
  if (st == VI_ERROR_INV_FMT || st == VI_ERROR_NSUP_FMT || st == VI_ERROR_USER_BUF) {
    // This empties the whole buffer, including text that earlier calls left unsent. Other
    // failures, such as a failed flush, do not clear it here.
    s.writeBuf.clear();  // never send half a command
    return st;
  }
  if (st >= 0 && (flush || s.writeBufMode == VI_FLUSH_ON_ACCESS)) st = io::flushWriteBuffer(s, true);
  return st;
}

ViStatus scanFrom(Instrument& s, ViConstString format, va_list& ap) {
  // What the caller formatted is the question: it leaves before the answer is read.
  ViStatus st = io::flushWriteBuffer(s, true);
  if (st < 0) return st;
  // An end mark left by a fully consumed message would make the first peek report the end at once.
  // If bytes remain, the mark still belongs to them and is kept.
  if (s.readBuf.empty()) s.readBufEnded = false;
  SessionSource source(s);
  st = fmt::scan(source, format, ap);
  // In other modes the unread rest stays for the next call. The result of discarding is ignored,
  // so the caller gets the status of the scan.
  if (s.readBufMode == VI_FLUSH_ON_ACCESS) io::discardReadBuffer(s, st >= 0);
  return st;
}

}  // namespace

VISA_EXPORT ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  va_list ap;
  // The copy leaves the caller's list where it was. It also provides a real va_list to bind by
  // reference, since a va_list parameter decays to a pointer on platforms where the type is an
  // array.
  va_copy(ap, params);
  ViStatus st =
      withInstrument(vi, Access::Io, [&](Instrument& s) { return printTo(s, writeFmt, ap, false); });
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  va_list ap;
  va_start(ap, writeFmt);
  ViStatus st =
      withInstrument(vi, Access::Io, [&](Instrument& s) { return printTo(s, writeFmt, ap, false); });
  // Always reached, because withInstrument turns exceptions into status codes.
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList params) {
  va_list ap;
  va_copy(ap, params);
  ViStatus st = withInstrument(vi, Access::Io, [&](Instrument& s) { return scanFrom(s, readFmt, ap); });
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...) {
  va_list ap;
  va_start(ap, readFmt);
  ViStatus st = withInstrument(vi, Access::Io, [&](Instrument& s) { return scanFrom(s, readFmt, ap); });
  va_end(ap);
  return st;
}

namespace {

// Both halves run under one hold of the session mutex, so no other thread using this session can
// slip in between question and answer. They also share one argument list: with "%d\n" and "%lf",
// printing takes the integer and scanning continues with the address after it.
ViStatus query(ViSession vi, ViConstString writeFmt, ViConstString readFmt, va_list& ap) {
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    ViStatus st = printTo(s, writeFmt, ap, true);
    if (st < 0) return st;
    return scanFrom(s, readFmt, ap);
  });
}

}  // namespace

VISA_EXPORT ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                                        ViVAList params) {
  va_list ap;
  va_copy(ap, params);
  ViStatus st = query(vi, writeFmt, readFmt, ap);
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  va_list ap;
  va_start(ap, readFmt);
  ViStatus st = query(vi, writeFmt, readFmt, ap);
  va_end(ap);
  return st;
}

namespace {

ViStatus printToMemory(ViSession vi, ViPBuf buf, ViConstString format, va_list& ap) {
  // Access::Any skips the check for locks held by other sessions, as no device I/O takes place.
  // The handle must still name an open instrument session.
  return withInstrument(vi, Access::Any, [&](Instrument&) -> ViStatus {
    if (!buf) return VI_ERROR_USER_BUF;
    MemorySink sink(buf);
    ViStatus st = fmt::print(sink, format, ap);
    // Runs after a failed print too, so the caller's buffer is terminated in either case.
    sink.finish();
    return st;
  });
}

ViStatus scanMemory(ViSession vi, ViConstBuf buf, ViConstString format, va_list& ap) {
  return withInstrument(vi, Access::Any, [&](Instrument&) -> ViStatus {
    if (!buf) return VI_ERROR_USER_BUF;
    MemorySource source(buf);
    return fmt::scan(source, format, ap);
  });
}

}  // namespace

VISA_EXPORT ViStatus _VI_FUNC viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms) {
  va_list ap;
  va_copy(ap, parms);
  ViStatus st = printToMemory(vi, buf, writeFmt, ap);
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNCC viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  va_list ap;
  va_start(ap, writeFmt);
  ViStatus st = printToMemory(vi, buf, writeFmt, ap);
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNC viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList parms) {
  va_list ap;
  va_copy(ap, parms);
  ViStatus st = scanMemory(vi, buf, readFmt, ap);
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNCC viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  va_list ap;
  va_start(ap, readFmt);
  ViStatus st = scanMemory(vi, buf, readFmt, ap);
  va_end(ap);
  return st;
}

VISA_EXPORT ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    SessionSink sink(s);
    ViStatus st = sink.put(reinterpret_cast<const char*>(buf), cnt);
    if (st >= 0 && s.writeBufMode == VI_FLUSH_ON_ACCESS) st = io::flushWriteBuffer(s, true);
    // Counts bytes accepted, which may still be waiting in the buffer. After a failure the count
    // stays 0, even if part of the data was already taken.
    if (st >= 0 && retCnt) *retCnt = cnt;
    return st;
  });
}

VISA_EXPORT ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return withInstrument(vi, Access::Io, [&](Instrument& s) -> ViStatus {
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    if (s.readBuf.empty()) s.readBufEnded = false;
    Deadline deadline = Deadline::after(s.timeoutMs);
    ViUInt32 n = 0;
    // Also the result for cnt 0, where the loop does not run.
    ViStatus st = VI_SUCCESS_MAX_CNT;
    while (n < cnt) {
      if (s.readBuf.empty()) {
        st = io::fillReadBuffer(s, deadline);
        if (st < 0) break;
      }
      // Takes what is buffered, up to what is still wanted: with 4 bytes buffered and cnt 10, it
      // copies 4 and then refills for the other 6.
      size_t take = s.readBuf.size() < cnt - n ? s.readBuf.size() : cnt - n;
      std::memcpy(buf + n, s.readBuf.data(), take);
      s.readBuf.consume(take);
      n += static_cast<ViUInt32>(take);
      st = VI_SUCCESS_MAX_CNT;
      // The end counts only once the buffer is drained. If cnt is reached with bytes left over,
      // the status stays VI_SUCCESS_MAX_CNT and the rest waits for the next call.
      if (s.readBuf.empty() && s.readBufEnded) {
        st = s.readBufEndStatus;
        break;
      }
    }
    // Set after errors as well, so a timeout still tells the caller how many bytes were stored.
    if (retCnt) *retCnt = n;
    return st;
  });
}
