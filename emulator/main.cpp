// kt5810-emulator: the KT5810 on the far side of a TCP socket (and optionally a serial pseudo-terminal).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "instrument.h"
#include "scpi.h"
#include "server.h"

namespace {

emulator::Server* gServer = nullptr;

void onSignal(int) {
  if (gServer != nullptr) gServer->requestStop();
}

const char kUsage[] =
    "usage: kt5810-emulator [--bind ADDR] [--port N] [--pty] [--time-scale X] [--config FILE]\n"
    "\n"
    "Emulates a Morvale KT5810 regenerative battery pack test system speaking SCPI over TCP.\n"
    "\n"
    "  --bind ADDR       IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N          TCP port (default 5025; 0 takes a free port)\n"
    "  --pty             also serve a serial pseudo-terminal\n"
    "  --time-scale X    simulated seconds per real second (default 1; 0 freezes the clock,\n"
    "                    so that only EMUL:STEP moves it)\n"
    "  --config FILE     identity, specification limits, packs and ambient temperature\n"
    "  --help            this text\n"
    "\n"
    "The first line printed is 'listening on HOST:PORT', then 'pty PATH' with --pty.\n"
    "SIGINT or SIGTERM ends the emulator. Emulator-only commands (never sent by the driver):\n"
    "  EMUL:STEP <s>            advance simulated time by s seconds at once\n"
    "  EMUL:TIME?               simulated seconds since start\n"
    "  EMUL:TIME:SCAL <x>       change the time scale\n"
    "  EMUL:LOAD <A>            external load on the selected channel's simulated battery\n"
    "                           (positive discharges, negative charges)\n"
    "  EMUL:AMB <degC>          ambient temperature\n"
    "  EMUL:PACK:SOC <pct>      state of charge of the selected channel's pack\n"
    "  EMUL:FAUL:DEL <ms>       delay the next reply\n"
    "  EMUL:FAUL:DROP           never answer the next query\n"
    "  EMUL:FAUL:CLOS           close the connection instead of the next reply\n"
    "  EMUL:FAUL:TRUN           answer the next query with half a line and no terminator\n"
    "  EMUL:FAUL:GARB           answer the next query with its digits and separators garbled\n"
    "  EMUL:FAUL:CLE            disarm a pending fault\n"
    "  EMUL:FAUL?               the armed fault (NONE, DELAY, DROP, CLOSE, TRUNCATE, GARBLE)\n"
    "  EMUL:ESR <bits>          set bits in the standard event status register\n"
    "See emulator/README.md for every command, reply, alarm bit and the configuration format.\n";

bool parseReal(const char* text, double& out) {
  return emulator::scpi::parseNumber(text, out);
}

}  // namespace

int main(int argc, char** argv) {
  emulator::Config config;
  emulator::ServerOptions options;
  double timeScale = 1.0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kt5810-emulator: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    double v = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--bind") {
      options.bind = value("--bind");
    } else if (a == "--port") {
      if (!parseReal(value("--port"), v) || v < 0 || v > 65535 || v != static_cast<int>(v)) {
        std::fprintf(stderr, "kt5810-emulator: bad port\n");
        return 2;
      }
      options.port = static_cast<int>(v);
    } else if (a == "--pty") {
      options.pty = true;
    } else if (a == "--time-scale") {
      if (!parseReal(value("--time-scale"), v) || v < 0 || v > 1e6) {
        std::fprintf(stderr, "kt5810-emulator: bad time scale\n");
        return 2;
      }
      timeScale = v;
    } else if (a == "--config") {
      std::string error;
      if (!emulator::loadConfigFile(value("--config"), config, error)) {
        std::fprintf(stderr, "kt5810-emulator: %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "kt5810-emulator: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  emulator::Instrument instrument(config, timeScale);
  emulator::Server server(instrument, options);
  std::string error;
  if (!server.open(error)) {
    std::fprintf(stderr, "kt5810-emulator: %s\n", error.c_str());
    return 1;
  }
  gServer = &server;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::printf("listening on %s\n", server.address().c_str());
  if (!server.ptyPath().empty()) std::printf("pty %s\n", server.ptyPath().c_str());
  std::fflush(stdout);
  server.run();
  gServer = nullptr;
  return 0;
}
