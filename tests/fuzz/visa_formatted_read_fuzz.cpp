// VISA's formatted reads: the input (after its first byte, which picks a format) scanned with the formats
// the driver uses and with the wider set of conversions the library offers.
#include "fuzz_support.h"
#include "visa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static ViSession rm = [] {
    ViSession session = VI_NULL;
    viOpenDefaultRM(&session);
    return session;
  }();
  std::string input = kt::fuzz::text(data + 1, size - 1);
  ViConstBuf buf = reinterpret_cast<ViConstBuf>(input.c_str());

  ViInt32 i32[4] = {};
  ViInt16 i16 = 0;
  ViInt64 i64 = 0;
  ViReal64 r64[3] = {};
  ViReal32 r32 = 0;
  ViChar text1[257] = "", text2[257] = "";
  ViInt32 count = 0;
  ViInt32 capacity = sizeof text1;
  ViInt32 array[16] = {};
  ViReal64 reals[16] = {};
  ViByte block[64] = {};
  ViInt32 blockSize = sizeof block;

  switch (data[0] % 16) {
    case 0:
      viSScanf(rm, buf, "%ld,\"%255[^\"]", &i32[0], text1);
      break;
    case 1:
      viSScanf(rm, buf, "%hd", &i16);
      break;
    case 2:
      viSScanf(rm, buf, "%lf", &r64[0]);
      break;
    case 3:
      viSScanf(rm, buf, "%d%n %256s", &i32[0], &count, text1);
      break;
    case 4:
      viSScanf(rm, buf, "%#s %#t", &capacity, text1, &blockSize, text2);
      break;
    case 5:
      count = 16;
      viSScanf(rm, buf, "%,#d", &count, array);
      break;
    case 6:
      count = 16;
      viSScanf(rm, buf, "%,#lf", &count, reals);
      break;
    case 7:
      viSScanf(rm, buf, "%#b", &blockSize, block);
      break;
    case 8:
      viSScanf(rm, buf, "%#y", &blockSize, block);
      break;
    case 9:
      viSScanf(rm, buf, "%lld %x %o", &i64, &i32[1], &i32[2]);
      break;
    case 10:
      viSScanf(rm, buf, "%f %le %g", &r32, &r64[1], &r64[2]);
      break;
    case 11:
      viSScanf(rm, buf, "%256[^,],%256[a-z0-9]%*c%5c", text1, text2, text2);
      break;
    case 12:
      viSScanf(rm, buf, "%256T", text1);
      break;
    case 13:
      count = 16;
      viSScanf(rm, buf, "%,16hd", array);
      break;
    case 14:
      viSScanf(rm, buf, "%*[^,],%256[^,],%*[^,],%256[^\n]", text1, text2);
      break;
    default:
      viSScanf(rm, buf, "%3d%2ld%*d %i", &i32[0], &i32[1], &i32[2]);
      break;
  }
  return 0;
}
