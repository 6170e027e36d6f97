// Resource names: the grammar of the interfaces this library knows, parsed into their parts and written
// back in canonical form (keywords in upper case, board numbers explicit).
#pragma once

#include <cstddef>
#include <cstring>

#include "visa.h"

namespace visa {

constexpr size_t kNameSize = VI_FIND_BUFLEN;

struct ResourceName {
  ViUInt16 intfType = 0;
  ViUInt16 board = 0;
  const char* keyword = "";  // "TCPIP", "ASRL", "GPIB", "USB"
  char rsrcClass[16] = {};   // "SOCKET", "INSTR", "INTFC", "RAW"
  char host[kNameSize] = {};
  ViUInt16 port = 0;
  char device[kNameSize] = {};          // serial device path, LAN device name or USB serial number
  ViUInt16 primary = 0;                 // GPIB primary address, USB vendor ID
  ViUInt16 secondary = VI_NO_SEC_ADDR;  // GPIB secondary address, USB product ID
  ViInt32 usbInterface = -1;
  char canonical[3 * kNameSize] = {};  // refused when it does not fit kNameSize
};

// Copies text into a caller's area of kNameSize bytes, cut to fit.
inline void copyName(char* dst, const char* src) {
  size_t n = strnlen(src, kNameSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// VI_SUCCESS, or VI_ERROR_INV_RSRC_NAME for text that follows no known grammar.
ViStatus parseResource(const char* text, ResourceName* out);

}  // namespace visa
