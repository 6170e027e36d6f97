// What the emulator's VXI-11 and HiSLIP servers read from a client: a byte stream of record-marked RPC
// calls (core, abort and portmapper programs alike) or of HiSLIP messages, on a fresh instrument.
#include <string>

#include "config.h"
#include "hislip_header.h"
#include "fuzz_support.h"
#include "hislip.h"
#include "instrument.h"
#include "vxi11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  emulator::Instrument instrument(emulator::Config(), 0.0);
  // A copy of exactly the stream's size, so that a read past its end is caught.
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t sent = 0;
  if (data[0] & 1) {
    emulator::vxi11::Shared shared;
    shared.corePort = 1024;
    shared.abortPort = 1025;
    shared.portmapperPort = 111;
    emulator::vxi11::Connection core(instrument, shared,
                                     [&](const std::string& bytes, bool) { sent += bytes.size(); });
    core.feed(stream.data(), stream.size());
    core.tick(emulator::Protocol::Clock::now());
    core.serviceRequest(instrument.statusByte());
  } else {
    // The stream on a synchronous channel, and on an asynchronous one attached to the session it opened.
    emulator::hislip::Shared shared;
    auto sink = [&](const std::string& bytes, int, bool) { sent += bytes.size(); };
    emulator::hislip::Connection sync(instrument, shared, sink);
    sync.feed(stream.data(), stream.size());
    emulator::hislip::Connection async(instrument, shared, sink);
    uint8_t attach[kt::runtime::hislip::kHeaderSize];
    kt::runtime::hislip::encodeHeader(attach, {kt::runtime::hislip::kAsyncInitialize, 0, 1, 0});
    async.feed(reinterpret_cast<const char*>(attach), sizeof attach);
    async.feed(stream.data(), stream.size());
    async.tick(emulator::Protocol::Clock::now());
    async.serviceRequest(instrument.statusByte());
  }
  (void)sent;
  return 0;
}
