// What the emulator's mDNS responder reads from the network: a query, answered as a one-shot and as a
// multicast querier would be.
#include <vector>

#include "config.h"
#include "discovery.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const emulator::discovery::Announcement announcement =
      emulator::discovery::announce(emulator::Identity(), 111, 4880, 5025);
  // A copy of exactly the datagram's size, so that a read past its end is caught.
  std::vector<uint8_t> query(data, data + size);
  emulator::discovery::respond(query.data(), query.size(), announcement, 0x7F000001u, true);
  emulator::discovery::respond(query.data(), query.size(), announcement, 0x7F000001u, false);
  return 0;
}
