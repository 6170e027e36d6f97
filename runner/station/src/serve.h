// kt5810 serve: the station service, from its command line to its end.
#pragma once

#include <string>

namespace kt5810station {

struct ServeOptions {
  std::string config;     // the station file, "" for none
  std::string data;       // overrides the file's [station] data
  std::string listen;     // overrides the file's [station] listen
  bool insecure = false;  // a listen address beyond loopback without TLS, warned about in the log
  bool emulate = false;   // no instrument in the file: one emulated instrument "emu"
};

// Runs the service until SIGTERM or SIGINT; the program's exit status (0, 1 for a failure said on stderr,
// 2 for a bad station file or option).
int serve(const ServeOptions& options);

}  // namespace kt5810station
