// What viFindRsrc's discovery reads from the network: a portmapper's reply to GETPORT and multicast DNS
// responses, gathered into resource names.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "discovery.h"
#include "fuzz_support.h"
#include "mdns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    // A copy of exactly the datagram's size, so that a read past its end is caught.
    std::vector<uint8_t> datagram(data + 1, data + size);
    uint16_t port = 0;
    visa::discovery::parsePortmapperReply(datagram.data(), datagram.size(), 0x01020304u, &port);
    return 0;
  }
  visa::mdns::Answers answers;
  if (data[0] & 2) {
    // Several responses of one search, each a two-byte length (big-endian) and its bytes.
    for (size_t at = 1; size - at >= 2;) {
      const size_t n = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
      std::vector<uint8_t> datagram(data + at + 2, data + at + 2 + n);
      answers.add(datagram.data(), datagram.size(), 0x7F000001u + static_cast<uint32_t>(at & 3));
      at += 2 + n;
    }
  } else {
    std::vector<uint8_t> datagram(data + 1, data + size);
    answers.add(datagram.data(), datagram.size(), 0x7F000001u);
  }
  if (answers.records() > visa::mdns::Answers::kMaxRecords ||
      answers.looseRecords() > visa::mdns::Answers::kMaxLooseRecords)
    __builtin_trap();
  std::set<std::string> names;
  answers.resources(&names, visa::discovery::kMaxResources);
  if (names.size() > visa::discovery::kMaxResources) __builtin_trap();
  return 0;
}
