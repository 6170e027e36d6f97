#include "transport.h"

#include <strings.h>

#include <cstring>

namespace visa {
namespace {

constexpr TransportEntry kTransports[] = {
    {"TCPIP", "SOCKET", tcp::open, nullptr},
    {"ASRL", "INSTR", serial::open, nullptr},
    {"TCPIP", "INSTR", hislip::open, nullptr, "hislip"},  // hislip<n>[,port]
    {"TCPIP", "INSTR", vxi11::open, nullptr},
    {"GPIB", "INSTR", nullptr, "this VISA has no GPIB interface"},
    {"GPIB", "INTFC", nullptr, "this VISA has no GPIB interface"},
    {"USB", "INSTR", nullptr, "this VISA has no USB interface"},
    {"USB", "RAW", nullptr, "this VISA has no USB interface"},
};

}  // namespace

const TransportEntry* findTransport(const ResourceName& name) {
  // The first row that matches: one with a device prefix comes before the row of its class without one.
  for (const TransportEntry& e : kTransports) {
    if (strcasecmp(e.keyword, name.keyword) != 0 || strcasecmp(e.rsrcClass, name.rsrcClass) != 0) continue;
    if (!e.devicePrefix || strncasecmp(name.device, e.devicePrefix, std::strlen(e.devicePrefix)) == 0)
      return &e;
  }
  return nullptr;
}

}  // namespace visa
