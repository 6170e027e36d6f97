// kt5810-emulator: the KT5810 on the far side of a TCP socket (and optionally a serial pseudo-terminal).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "command_line.h"
#include "config.h"
#include "instrument.h"
#include "scpi.h"
#include "server.h"

namespace {

// A signal handler gets no user argument, so the running server is reached through this pointer.
// It is set only between a successful open and the end of run.
emulator::Server* gServer = nullptr;

// Only asks for the stop; the shutdown itself happens in main after run returns.
void onSignal(int) {
  if (gServer != nullptr) gServer->requestStop();
}

const char kDescription[] =
    "Emulates a Morvale KT5810 regenerative battery pack test system speaking SCPI over TCP.";

// The startup lines are promised here in the order in which main prints them, so a change to
// either place needs the other.
const char kFooter[] =
    "The first line printed is 'listening on HOST:PORT', then 'vxi11 listening on HOST:PORT, portmapper\n"
    "PORT' with --vxi11, 'hislip listening on HOST:PORT' with --hislip, 'mdns answering on GROUP:PORT'\n"
    "with --mdns and 'pty PATH' with --pty.\n"
    "SIGINT or SIGTERM ends the emulator. Emulator-only commands (never sent by the driver):\n"
    "  EMUL:STEP <s>            advance simulated time by s seconds at once\n"
    "  EMUL:TIME?               simulated seconds since start\n"
    "  EMUL:TIME:SCAL <x>       change the time scale\n"
    "  EMUL:LOAD <A>            external load on the selected channel's simulated battery\n"
    "                           (positive discharges, negative charges)\n"
    "  EMUL:AMB <degC>          ambient temperature\n"
    "  EMUL:PACK:SOC <pct>      state of charge of the selected channel's pack\n"
    "  EMUL:PACK:DEF \"<keys>\"   a new pack on the selected channel, its output off: the keys of a\n"
    "                           [pack] section as key=value items (\"cells=14,capacity_ah=10\")\n"
    "  EMUL:PACK:DEF?           the selected channel's pack: cells, capacity_ah, chemistry and format\n"
    "  EMUL:FAUL:DEL <ms>       delay the next reply\n"
    "  EMUL:FAUL:DROP           never answer the next query\n"
    "  EMUL:FAUL:CLOS           close the connection instead of the next reply\n"
    "  EMUL:FAUL:TRUN           answer the next query with half a line and no terminator\n"
    "  EMUL:FAUL:GARB           answer the next query with its digits and separators garbled\n"
    "  EMUL:FAUL:HANG           never answer the next query; a VXI-11 read waits for it until aborted\n"
    "  EMUL:FAUL:CLE            disarm a pending fault\n"
    "  EMUL:FAUL?               the armed fault (NONE, DELAY, DROP, CLOSE, TRUNCATE, GARBLE, HANG)\n"
    "  EMUL:ESR <bits>          set bits in the standard event status register\n"
    "See emulator/README.md for every command, reply, alarm bit and the configuration format.";

bool parseReal(const std::string& text, double& out) {
  return emulator::scpi::parseNumber(text, out);
}

}  // namespace

// Options are parsed as text, checked and stored, then the configuration is read, and only then
// are sockets opened. The exit status tells the failures apart: 2 for a bad option value or
// configuration file, 1 when the server can't open, 0 after a normal stop.
int main(int argc, char** argv) {
  CLI::App app(kDescription, "kt5810-emulator");
  app.footer(kFooter);
  kt::cli::keepConventions(app);
  emulator::ServerOptions options;
  // Numbers are taken as text and read here, with '.' whatever the locale, as commands read them.
  std::string port, timeScaleText;
  std::vector<std::string> configs;
  app.add_option("--bind", options.bind, "IPv4 address to listen on (default 127.0.0.1)")->type_name("ADDR");
  app.add_option("--port", port, "TCP port (default 5025; 0 takes a free port)")->type_name("N");
  // Without the override a value such as --pty=false is refused, so the flag can only switch the
  // feature on.
  app.add_flag("--pty", options.pty, "also serve a serial pseudo-terminal")->disable_flag_override();
  std::string portmapper;
  app.add_flag("--vxi11", options.vxi11, "also serve VXI-11 (the core channel on a free port)")
      ->disable_flag_override();
  app.add_option("--portmapper", portmapper, "the portmapper's TCP port with --vxi11 (default 111)")
      ->type_name("PORT");
  std::string hislip;
  // Kept as text so that an empty string means the option wasn't given, which differs from port 0.
  app.add_option("--hislip", hislip, "also serve HiSLIP on this TCP port (0 takes a free port)")
      ->type_name("PORT");
  std::string mdnsPort;
  app.add_flag("--mdns", options.mdns, "answer DNS-SD queries by multicast DNS (224.0.0.251:5353)")
      ->disable_flag_override();
  app.add_option("--mdns-group", options.mdnsGroup,
                 "the mDNS group with --mdns (default 224.0.0.251; a unicast address: answer there alone)")
      ->type_name("ADDR");
  app.add_option("--mdns-port", mdnsPort, "the mDNS port with --mdns (default 5353; 0 takes a free port)")
      ->type_name("PORT");
  app.add_option("--time-scale", timeScaleText,
                 "simulated seconds per real second (default 1; 0 freezes the clock, so that only "
                 "EMUL:STEP moves it)")
      ->type_name("X");
  std::string maxClients, evictAfter, maxLinks;
  app.add_option("--max-clients", maxClients,
                 "connections each listener keeps, HiSLIP twice as many (default 32; 1 to 1024)")
      ->type_name("N");
  app.add_option("--evict-after", evictAfter,
                 "with every connection taken, a new client replaces the one idle longest once it has been "
                 "idle this long (default 2000; 0 to 3600000)")
      ->type_name("MS");
  app.add_option("--max-links", maxLinks,
                 "VXI-11 links on all connections together (default 256; 1 to 4096), 16 on one")
      ->type_name("N");
  // A vector option would otherwise take several arguments after one --config; expected(1) limits
  // each use to one file, and TakeAll keeps the files of repeated uses in their order.
  app.add_option("--config", configs, "identity, specification limits, packs and ambient temperature (TOML)")
      ->type_name("FILE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);  // each one read over the ones before
  // A negative result means carry on; zero or more is the exit status, for instance when parsing
  // has already ended the run.
  if (int status = kt::cli::parseCommandLine(app, argc, argv); status >= 0) return status;
  double v = 0;
  if (!port.empty()) {
    // The range is tested before the cast, since converting a double that doesn't fit an int is
    // undefined. The last comparison refuses fractions: 80.5 becomes 80, which differs.
    if (!parseReal(port, v) || v < 0 || v > 65535 || v != static_cast<int>(v)) {
      std::fprintf(stderr, "kt5810-emulator: bad port\n");
      return 2;
    }
    options.port = static_cast<int>(v);
  }
  // The three ports follow the rule of --port. make_tuple turns the literals of different length
  // into const char*, which gives the braced list the single element type it needs.
  for (auto [text, target, what] : {std::make_tuple(&portmapper, &options.portmapperPort, "portmapper port"),
                                    std::make_tuple(&hislip, &options.hislipPort, "HiSLIP port"),
                                    std::make_tuple(&mdnsPort, &options.mdnsPort, "mDNS port")}) {
    // An option left out keeps the default in options.
    if (text->empty()) continue;
    if (!parseReal(*text, v) || v < 0 || v > 65535 || v != static_cast<int>(v)) {
      std::fprintf(stderr, "kt5810-emulator: bad %s\n", what);
      return 2;
    }
    *target = static_cast<int>(v);
  }
  // Here the targets are size_t and the lower bound is 1, so a limit of zero can't be set.
  for (auto [text, target, low, high, what] :
       {std::make_tuple(&maxClients, &options.maxConnections, 1, 1024, "number of clients"),
        std::make_tuple(&maxLinks, &options.maxLinks, 1, 4096, "number of links")}) {
    if (text->empty()) continue;
    if (!parseReal(*text, v) || v < low || v > high || v != static_cast<int>(v)) {
      std::fprintf(stderr, "kt5810-emulator: bad %s\n", what);
      return 2;
    }
    *target = static_cast<size_t>(v);
  }
  if (!evictAfter.empty()) {
    // Whole milliseconds up to one hour; 0 is allowed.
    if (!parseReal(evictAfter, v) || v < 0 || v > 3600000 || v != static_cast<int>(v)) {
      std::fprintf(stderr, "kt5810-emulator: bad eviction time\n");
      return 2;
    }
    options.evictAfterMs = static_cast<int>(v);
  }
  // Real time is the default here, whereas an Instrument built without a scale has a frozen clock.
  double timeScale = 1.0;
  if (!timeScaleText.empty()) {
    // Fractions are welcome here, unlike in the options above: 0.5 runs at half speed.
    if (!parseReal(timeScaleText, v) || v < 0 || v > 1e6) {
      std::fprintf(stderr, "kt5810-emulator: bad time scale\n");
      return 2;
    }
    timeScale = v;
  }
  emulator::Config config;
  // All files are read into the same Config, so their order matters. The first one that fails ends
  // the program before anything is opened.
  for (const std::string& file : configs) {
    std::string error;
    if (!emulator::loadConfigFile(file, config, error)) {
      std::fprintf(stderr, "kt5810-emulator: %s\n", error.c_str());
      return 2;
    }
  }

  // Declared before the server, so that it is destroyed after it.
  emulator::Instrument instrument(config, timeScale);
  emulator::Server server(instrument, options);
  std::string error;
  if (!server.open(error)) {
    std::fprintf(stderr, "kt5810-emulator: %s\n", error.c_str());
    return 1;
  }
  // Set before the handlers are installed, so that the first signal they catch already finds the
  // server.
  gServer = &server;
  // Zeroed, so sa_flags lacks SA_RESTART and a restartable blocking call returns with EINTR when a
  // signal arrives.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of ending the
  // process. It comes before the first output because stdout may be such a pipe.
  std::signal(SIGPIPE, SIG_IGN);

  // Printed only after open succeeded, so that a program waiting for this line can connect, and
  // with the server's own address, since port 0 leaves the choice of port to the system.
  std::printf("listening on %s\n", server.address().c_str());
  if (options.vxi11)
    std::printf("vxi11 listening on %s, portmapper %d\n", server.vxi11Address().c_str(),
                server.portmapperPort());
  // A negative port means HiSLIP is off; a requested port 0 still counts as on.
  if (options.hislipPort >= 0) std::printf("hislip listening on %s\n", server.hislipAddress().c_str());
  if (options.mdns) std::printf("mdns answering on %s:%d\n", options.mdnsGroup.c_str(), server.mdnsPort());
  if (!server.ptyPath().empty()) std::printf("pty %s\n", server.ptyPath().c_str());
  // Into a pipe stdout is fully buffered, and run doesn't return until the stop, so without the
  // flush a waiting parent would see nothing.
  std::fflush(stdout);
  server.run();
  // The handlers stay installed while the server is destroyed; a late signal now finds null and
  // does nothing.
  gServer = nullptr;
  return 0;
}
