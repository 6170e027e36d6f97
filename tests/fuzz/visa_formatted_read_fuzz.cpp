// VISA's formatted reads: the scan engine of viScanf and viSScanf on the input (after its first byte, which
// picks a format), with the formats the driver uses and with the wider set of conversions the library offers.
#include <cstdarg>

#include "format.h"
#include "fuzz_support.h"

namespace {

// The message: exactly the input bytes (NULs included), then its end, as a session's read buffer gives it.
class BytesSource final : public visa::fmt::Source {
 public:
  BytesSource(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  ViStatus peek(int* c) override {
    *c = p_ < end_ ? *p_ : -1;
    return VI_SUCCESS;
  }
  void next() override {
    if (p_ < end_) ++p_;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

ViStatus scan(const uint8_t* data, size_t size, const char* format, ...) {
  BytesSource source(data, size);
  va_list ap;
  va_start(ap, format);
  ViStatus status = visa::fmt::scan(source, format, ap);
  va_end(ap);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;

  ViInt32 i32[4] = {};
  ViInt16 i16 = 0;
  ViInt64 i64 = 0;
  ViReal64 r64[3] = {};
  ViReal32 r32 = 0;
  ViChar text1[257] = "", text2[257] = "";
  ViInt32 count = 0;
  ViInt32 capacity = sizeof text1;
  ViInt32 array[16] = {};
  ViInt16 shorts[16] = {};
  ViReal64 reals[16] = {};
  ViByte block[64] = {};
  ViInt32 blockSize = sizeof block;

  switch (data[0] % 16) {
    case 0:
      scan(in, n, "%ld,\"%255[^\"]", &i32[0], text1);
      break;
    case 1:
      scan(in, n, "%hd", &i16);
      break;
    case 2:
      scan(in, n, "%lf", &r64[0]);
      break;
    case 3:
      scan(in, n, "%d%n %256s", &i32[0], &count, text1);
      break;
    case 4:
      scan(in, n, "%#s %#t", &capacity, text1, &blockSize, text2);
      break;
    case 5:
      count = 16;
      scan(in, n, "%,#d", &count, array);
      break;
    case 6:
      count = 16;
      scan(in, n, "%,#lf", &count, reals);
      break;
    case 7:
      scan(in, n, "%#b", &blockSize, block);
      break;
    case 8:
      scan(in, n, "%#y", &blockSize, block);
      break;
    case 9:
      scan(in, n, "%lld %x %o", &i64, &i32[1], &i32[2]);
      break;
    case 10:
      scan(in, n, "%f %le %g", &r32, &r64[1], &r64[2]);
      break;
    case 11:
      scan(in, n, "%256[^,],%256[a-z0-9]%*c%5c", text1, text2, text2);
      break;
    case 12:
      scan(in, n, "%256T", text1);
      break;
    case 13:
      count = 16;
      scan(in, n, "%,#hd", &count, shorts);
      break;
    case 14:
      scan(in, n, "%*[^,],%256[^,],%*[^,],%256[^\n]", text1, text2);
      break;
    default:
      scan(in, n, "%3d%2ld%*d %i", &i32[0], &i32[1], &i32[2]);
      break;
  }
  return 0;
}
