/*
 * Turns a resource name into its fields and one canonical spelling. The text is cut at "::", the
 * first part picks the parser of an interface by its prefix, and that parser checks the remaining
 * parts, fills in defaults and prints the canonical name. The parts are pointers into the caller's
 * text, so nothing is copied until a field has been checked. Work is done on a local result, and
 * any refusal ends in the same error.
 */
#include "resource.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace visa {
namespace {

// The longest form accepted is the USB one with an interface number and a class:
// USB0::0x1234::0x5678::SN1::0::INSTR has six parts.
constexpr size_t kMaxParts = 6;

// The text split at "::"; each part is a view into the caller's text.
struct Parts {
  const char* begin[kMaxParts];
  size_t length[kMaxParts];
  size_t count = 0;
};

bool split(const char* text, Parts* parts) {
  const char* p = text;
  for (;;) {
    // Checked before a part is stored, so a seventh part is refused instead of written past the
    // arrays.
    if (parts->count == kMaxParts) return false;
    const char* sep = std::strstr(p, "::");
    size_t n = sep ? static_cast<size_t>(sep - p) : std::strlen(p);
    parts->begin[parts->count] = p;
    parts->length[parts->count] = n;
    ++parts->count;
    if (!sep) return true;
    p = sep + 2;
  }
}

bool equalsNoCase(const char* s, size_t n, const char* word) {
  // The lengths are compared first because a part is not terminated at its end: in "INSTRX" a
  // comparison of five characters alone would match INSTR.
  return std::strlen(word) == n && strncasecmp(s, word, n) == 0;
}

// Decimal number of at most 5 digits that fits 16 bits; an empty text is refused.
bool parseNumber(const char* s, size_t n, ViUInt32 max, ViUInt32* value) {
  if (n == 0 || n > 10) return false;
  ViUInt32 v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + static_cast<ViUInt32>(s[i] - '0');
    // Tested after each digit, so v stays near max and cannot overflow however many digits follow;
    // the callers pass at most 0xFFFF.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

// USB IDs are written in hex with 0x, or decimal.
bool parseId(const char* s, size_t n, ViUInt16* value) {
  ViUInt32 v = 0;
  if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Two characters of prefix and at most four hex digits, which is what fits 16 bits. A bare
    // "0x" does not get here and fails as a decimal number at its x.
    if (n > 6) return false;
    for (size_t i = 2; i < n; ++i) {
      int c = std::tolower(static_cast<unsigned char>(s[i]));
      if (!std::isxdigit(c)) return false;
      v = v * 16 + static_cast<ViUInt32>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
    }
  } else if (!parseNumber(s, n, 0xFFFF, &v)) {
    return false;
  }
  *value = static_cast<ViUInt16>(v);
  return true;
}

bool copyPart(const char* s, size_t n, char* out, size_t size) {
  // n must be below size to leave room for the terminator. White space is refused as well, since a
  // host, device or serial number with a blank in it would end up in the canonical name.
  if (n == 0 || n >= size) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) return false;
  }
  std::memcpy(out, s, n);
  out[n] = '\0';
  return true;
}

// Board number after the keyword: empty means 0.
bool parseBoard(const char* s, size_t n, ViUInt16* board) {
  ViUInt32 v = 0;
  if (n > 0 && !parseNumber(s, n, 0xFFFF, &v)) return false;
  *board = static_cast<ViUInt16>(v);
  return true;
}

// An index past the last part is simply no match, so callers need not check the count first.
bool isClass(const Parts& p, size_t i, const char* cls) {
  return i < p.count && equalsNoCase(p.begin[i], p.length[i], cls);
}

bool parseTcpip(const Parts& p, size_t kwLen, ResourceName* r) {
  if (!parseBoard(p.begin[0] + kwLen, p.length[0] - kwLen, &r->board)) return false;
  if (p.count < 2 || !copyPart(p.begin[1], p.length[1], r->host, sizeof r->host)) return false;
  r->intfType = VI_INTF_TCPIP;
  r->keyword = "TCPIP";
  ViUInt32 port = 0;
  if (p.count == 4 && isClass(p, 3, "SOCKET")) {
    if (!parseNumber(p.begin[2], p.length[2], 0xFFFF, &port) || port == 0) return false;
    r->port = static_cast<ViUInt16>(port);
    std::strcpy(r->rsrcClass, "SOCKET");
    std::snprintf(r->canonical, sizeof r->canonical, "TCPIP%u::%s::%u::SOCKET", r->board, r->host, port);
    return true;
  }
  // Without this, TCPIP::host::SOCKET would pass below as an instrument whose device is called
  // SOCKET.
  if (isClass(p, p.count - 1, "SOCKET")) return false;
  // TCPIP[board]::host[::device][::INSTR]
  size_t n = p.count;
  // The class is optional, so it is taken off the count; what is left is keyword and host, or
  // keyword, host and device. TCPIP::host thus becomes TCPIP0::host::inst0::INSTR.
  if (isClass(p, n - 1, "INSTR")) --n;
  if (n > 3) return false;
  if (n == 3) {
    if (!copyPart(p.begin[2], p.length[2], r->device, sizeof r->device)) return false;
  } else {
    std::strcpy(r->device, "inst0");
  }
  std::strcpy(r->rsrcClass, "INSTR");
  std::snprintf(r->canonical, sizeof r->canonical, "TCPIP%u::%s::%s::INSTR", r->board, r->host, r->device);
  return true;
}

bool parseAsrl(const Parts& p, ResourceName* r) {
  const char* rest = p.begin[0] + 4;
  size_t restLen = p.length[0] - 4;
  r->intfType = VI_INTF_ASRL;
  r->keyword = "ASRL";
  if (p.count > 2 || (p.count == 2 && !isClass(p, 1, "INSTR"))) return false;
  std::strcpy(r->rsrcClass, "INSTR");
  // A slash right after the keyword marks a path; anything else must be a number, and a bare ASRL
  // fails in parseNumber because its text is empty.
  if (restLen > 0 && rest[0] == '/') {
    // ASRL/dev/ttyUSB0::INSTR: the device path itself.
    if (!copyPart(rest, restLen, r->device, sizeof r->device)) return false;
    std::snprintf(r->canonical, sizeof r->canonical, "ASRL%s::INSTR", r->device);
    return true;
  }
  ViUInt32 n = 0;
  if (!parseNumber(rest, restLen, 0xFFFF, &n)) return false;
  r->board = static_cast<ViUInt16>(n);
  // ASRL<n> is the n-th serial port of the machine, counted from 1 as on other systems.
  if (n == 0) return false;
  // The device files count from 0 and the names from 1, so ASRL1 opens /dev/ttyS0.
  std::snprintf(r->device, sizeof r->device, "/dev/ttyS%u", n - 1);
  std::snprintf(r->canonical, sizeof r->canonical, "ASRL%u::INSTR", n);
  return true;
}

bool parseGpib(const Parts& p, size_t kwLen, ResourceName* r) {
  if (!parseBoard(p.begin[0] + kwLen, p.length[0] - kwLen, &r->board)) return false;
  r->intfType = VI_INTF_GPIB;
  r->keyword = "GPIB";
  // The interface itself has no address, so this form is settled before the addresses are read.
  if (p.count == 2 && isClass(p, 1, "INTFC")) {
    std::strcpy(r->rsrcClass, "INTFC");
    std::snprintf(r->canonical, sizeof r->canonical, "GPIB%u::INTFC", r->board);
    return true;
  }
  size_t n = p.count;
  if (isClass(p, n - 1, "INSTR")) --n;
  if (n < 2 || n > 3) return false;
  ViUInt32 v = 0;
  if (!parseNumber(p.begin[1], p.length[1], 30, &v)) return false;
  r->primary = static_cast<ViUInt16>(v);
  // Without a third part, secondary keeps VI_NO_SEC_ADDR, which tells a missing secondary address
  // from address 0.
  if (n == 3) {
    if (!parseNumber(p.begin[2], p.length[2], 30, &v)) return false;
    r->secondary = static_cast<ViUInt16>(v);
  }
  std::strcpy(r->rsrcClass, "INSTR");
  if (n == 3) {
    std::snprintf(r->canonical, sizeof r->canonical, "GPIB%u::%u::%u::INSTR", r->board, r->primary,
                  r->secondary);
  } else {
    std::snprintf(r->canonical, sizeof r->canonical, "GPIB%u::%u::INSTR", r->board, r->primary);
  }
  return true;
}

bool parseUsb(const Parts& p, size_t kwLen, ResourceName* r) {
  if (!parseBoard(p.begin[0] + kwLen, p.length[0] - kwLen, &r->board)) return false;
  r->intfType = VI_INTF_USB;
  r->keyword = "USB";
  size_t n = p.count;
  const char* cls = "INSTR";
  if (isClass(p, n - 1, "INSTR")) {
    --n;
  } else if (isClass(p, n - 1, "RAW")) {
    cls = "RAW";
    --n;
  }
  // Keyword, two IDs and serial number are required, the interface number is optional; the class
  // no longer counts here and is INSTR when left out.
  if (n < 4 || n > 5) return false;
  if (!parseId(p.begin[1], p.length[1], &r->primary) || !parseId(p.begin[2], p.length[2], &r->secondary))
    return false;
  if (!copyPart(p.begin[3], p.length[3], r->device, sizeof r->device)) return false;
  if (n == 5) {
    ViUInt32 v = 0;
    if (!parseNumber(p.begin[4], p.length[4], 255, &v)) return false;
    r->usbInterface = static_cast<ViInt32>(v);
  }
  std::strcpy(r->rsrcClass, cls);
  if (n == 5) {
    // IDs are printed as four hex digits however they were written, so 22136 and 0x5678 give the
    // same canonical name.
    std::snprintf(r->canonical, sizeof r->canonical, "USB%u::0x%04X::0x%04X::%s::%d::%s", r->board,
                  r->primary, r->secondary, r->device, r->usbInterface, cls);
  } else {
    std::snprintf(r->canonical, sizeof r->canonical, "USB%u::0x%04X::0x%04X::%s::%s", r->board, r->primary,
                  r->secondary, r->device, cls);
  }
  return true;
}

bool startsWithNoCase(const char* s, size_t n, const char* word) {
  size_t w = std::strlen(word);
  return n >= w && strncasecmp(s, word, w) == 0;
}

}  // namespace

ViStatus parseResource(const char* text, ResourceName* out) {
  // Text of kNameSize or longer is refused at the start, so each single part is shorter than the
  // host and device fields.
  if (!text || std::strlen(text) >= kNameSize) return VI_ERROR_INV_RSRC_NAME;
  Parts parts;
  if (!split(text, &parts)) return VI_ERROR_INV_RSRC_NAME;
  // An empty part, as in TCPIP0::::INSTR or a trailing "::", is refused here for all interfaces,
  // so the parsers can rely on a first character.
  for (size_t i = 0; i < parts.count; ++i) {
    if (parts.length[i] == 0) return VI_ERROR_INV_RSRC_NAME;
  }
  // Filled locally and copied only on success, so a refused name leaves the caller's structure as
  // it was.
  ResourceName r;
  const char* kw = parts.begin[0];
  size_t kwLen = parts.length[0];
  bool ok = false;
  if (startsWithNoCase(kw, kwLen, "TCPIP")) {
    ok = parseTcpip(parts, 5, &r);
  } else if (startsWithNoCase(kw, kwLen, "ASRL")) {
    ok = parseAsrl(parts, &r);
  } else if (startsWithNoCase(kw, kwLen, "GPIB") && !startsWithNoCase(kw, kwLen, "GPIB-VXI")) {
    ok = parseGpib(parts, 4, &r);
  } else if (startsWithNoCase(kw, kwLen, "USB")) {
    ok = parseUsb(parts, 3, &r);
  }
  // The canonical name can be longer than the text, since board, device and class are filled in.
  // Its buffer is larger than the limit so that the excess shows here instead of being cut off.
  if (!ok || std::strlen(r.canonical) >= kNameSize) return VI_ERROR_INV_RSRC_NAME;
  *out = r;
  return VI_SUCCESS;
}

}  // namespace visa
