/* The public header as a C89 program sees it: compiled with -std=c90 -pedantic-errors as part of the tree,
 * so a construct C89 lacks breaks the build. */
#include "mrvKT5810.h"

int kt_spine_header_c89(void);

int kt_spine_header_c89(void) {
  ViSession vi = VI_NULL;
  /* The correctly spelled name is the exported function itself. */
  ViStatus(_VI_FUNC * fetchTemperatures)(ViSession, ViConstString, ViReal64[]) =
      mrvKT5810_FetchTemperatureArray;
  ViStatus status = mrvKT5810_init("TCPIP0::127.0.0.1::5025::SOCKET", VI_TRUE, VI_FALSE, &vi);
  return status == MRVKT5810_ERROR_NULL_POINTER && MRVKT5810_ATTR_VOLTAGE == 1151002 &&
         fetchTemperatures == mrvKT5810_FetchTemeratureArray;
}
