// VISA's resource-name parser: the grammar itself and viParseRsrcEx on a resource manager session.
#include "fuzz_support.h"
#include "resource.h"
#include "visa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ViSession rm = [] {
    ViSession session = VI_NULL;
    viOpenDefaultRM(&session);
    return session;
  }();
  std::string name = kt::fuzz::text(data, size);

  visa::ResourceName parsed;
  visa::parseResource(name.c_str(), &parsed);

  ViUInt16 type = 0, board = 0;
  ViChar rsrcClass[VI_FIND_BUFLEN] = "", expanded[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "";
  viParseRsrcEx(rm, name.c_str(), &type, &board, rsrcClass, expanded, alias);
  return 0;
}
