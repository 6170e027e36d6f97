// The metadata file the Battery Data Format's reader takes as its own beside a table
// (CH<n>.bdf.metadata.json): its records of the test, the cell, the channel and the equipment, with only keys
// of the format's structure, since its reader refuses a file with any other. Our own run record is a file of
// its own.
#pragma once

#include <string>

namespace kt5810run {

// What the sidecar says of a run.
struct SidecarFacts {
  std::string testName, profileFile, cellId, identity;  // identity: "maker,model,serial,firmware"
  int channel = 1;                                      // 1 to 3
  const char* target = "live";                          // "live", "emulate" or "simulate"
  const char* status = "completed";                     // "completed", "running" or "aborted"
  double startUnix = 0, endUnix = 0;
};

// The sidecar's text: JSON with 2-space indents, a key left out where there is nothing to say.
std::string bdfSidecar(const SidecarFacts& facts);

}  // namespace kt5810run
