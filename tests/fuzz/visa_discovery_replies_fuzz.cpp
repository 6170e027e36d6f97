// What viFindRsrc's discovery reads from the network: a portmapper's reply to GETPORT and multicast DNS
// responses, gathered into resource names.
#include <vector>

#include "discovery.h"
#include "fuzz_support.h"
#include "mdns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of exactly the datagram's size, so that a read past its end is caught.
  std::vector<uint8_t> datagram(data + 1, data + size);
  if (data[0] & 1) {
    uint16_t port = 0;
    visa::discovery::parsePortmapperReply(datagram.data(), datagram.size(), 0x01020304u, &port);
    return 0;
  }
  visa::mdns::Answers answers;
  answers.add(datagram.data(), datagram.size(), 0x7F000001u);
  std::vector<std::string> names;
  answers.resources(&names);
  return 0;
}
