// The formatted I/O engines of viPrintf and viScanf, independent of where bytes go to or come from: a
// session's buffers (viPrintf, viScanf) or a caller's memory (viSPrintf, viSScanf).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "visa.h"

namespace visa::fmt {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual ViStatus put(const char* data, size_t size) = 0;
  // A line feed written by the format itself: the message ends here (the buffer is sent with END).
  virtual ViStatus endOfLine() = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  // The next byte without taking it, or -1 at the end of the message.
  virtual ViStatus peek(int* c) = 0;
  virtual void next() = 0;
};

ViStatus print(Sink& out, const char* format, va_list& ap);
ViStatus scan(Source& in, const char* format, va_list& ap);

}  // namespace visa::fmt
