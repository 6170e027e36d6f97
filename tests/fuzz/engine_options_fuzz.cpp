// The engine's option-string parser, through the C interface: a session created with the input as its
// option string, the options read back, and the same string merged by Ivi_GetInfoFromResourceName.
#include "fuzz_support.h"
#include "ivi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (kt::fuzz::useTreeLibraries(), true);
  (void)ready;
  std::string options = kt::fuzz::text(data, size);

  ViChar resource[256] = "", merged[256] = "";
  ViBoolean isLogical = VI_FALSE;
  ViChar name[] = "TCPIP0::127.0.0.1::5025::SOCKET";
  Ivi_GetInfoFromResourceName(name, &options[0], resource, merged, &isLogical);
  ViStatus status = 0;
  ViChar elaboration[256] = "";
  Ivi_GetErrorInfo(VI_NULL, &status, VI_NULL, elaboration);

  // Always simulate, so that no VISA is needed: the rest of the string is the input's.
  std::string simulated = "Simulate=1," + options;
  ViSession vi = 0;
  if (Ivi_SpecificDriverNew("mrvKT5810", simulated.c_str(), &vi) >= 0) {
    ViChar setup[512] = "";
    Ivi_GetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, 0, sizeof setup, setup);
    ViBoolean flag = VI_FALSE;
    Ivi_GetAttributeViBoolean(vi, "", IVI_ATTR_CACHE, 0, &flag);
    Ivi_GetAttributeViBoolean(vi, "", IVI_ATTR_RANGE_CHECK, 0, &flag);
    Ivi_Dispose(vi);
  } else {
    Ivi_GetErrorInfo(VI_NULL, &status, VI_NULL, elaboration);
  }
  return 0;
}
