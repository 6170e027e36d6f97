// The emulator's SCPI parser and command table: the input fed to one session of a fresh instrument, in two
// pieces split at a point the first byte picks, so that line assembly across reads is covered too.
#include "fuzz_support.h"
#include "instrument.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  emulator::Instrument instrument;
  size_t replied = 0;
  emulator::Session session(instrument, [&](const emulator::Reply& reply) { replied += reply.size; });
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;
  size_t split = length == 0 ? 0 : data[0] % (length + 1);
  session.feed(bytes, split);
  session.feed(bytes + split, length - split);
  (void)replied;
  return 0;
}
