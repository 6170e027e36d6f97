// kt5810 serve: the station file, the data folder and its token, the engine, the HTTP server, the signals.
#include "serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "http_server.h"
#include "station.h"
#include "token.h"

namespace kt5810station {
namespace {

// Keeps lines whole: logLine is also handed to the HTTP server as its log, and the signal thread
// writes through it too.
std::mutex gLogMutex;

// Blocking, waiting and unblocking all use this one set, so a signal added here is covered in all
// three.
sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Runs in a child right after fork. A signal mask survives exec, so without this a started process
// would keep SIGTERM and SIGINT blocked.
void unblockStopSignals() {
  sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// An empty handler instead of SIG_IGN: exec resets a caught signal to its default but leaves an
// ignored one ignored, so started programs keep the usual SIGPIPE behaviour.
void onBrokenPipe(int) {}

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void say(const std::string& text) {
  logLine("kt5810 serve: " + text);
}

struct ListenAddress {
  std::string host;  // as bound: "127.0.0.1", "::1"
  int port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT"; "" or what is wrong.
std::string parseListen(const std::string& text, ListenAddress& out) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return "listen \"" + text + "\": an IPv6 address is written [ADDRESS]:PORT";
    // For "[::1]:8080" the bracket closes at 4, so the host is the 3 characters from 1 on and the
    // port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // More than one colon means an IPv6 address without brackets, where the port could not be told
    // from the address.
    if (colon == std::string::npos || text.find(':') != colon)
      return "listen \"" + text + "\": HOST:PORT is needed";
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an older error
  // would otherwise refuse a good port.
  errno = 0;
  long number = std::strtol(port.c_str(), &end, 10);
  if (host.empty() || port.empty() || *end || errno || number < 0 || number > 65535)
    return "listen \"" + text + "\": HOST:PORT is needed, the port 0 to 65535";
  out.host = host;
  out.port = static_cast<int>(number);
  return "";
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

// The address a client on this machine reaches the service at.
std::string clientAddress(const ListenAddress& a, int port, bool tls) {
  std::string host = a.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

// The data folder, made for its owner alone when it does not exist yet.
std::string makeDataFolder(const std::string& path) {
  std::error_code ec;
  // A folder that already exists is used as it is, with its mode unchanged.
  if (std::filesystem::is_directory(path, ec)) return "";
  std::filesystem::create_directories(path, ec);
  if (ec) return path + ": cannot make the data folder: " + ec.message();
  if (::chmod(path.c_str(), 0700) != 0)
    return path + ": cannot make the data folder private: " + std::strerror(errno);
  return "";
}

std::string writeAddress(const std::string& path, const std::string& address) {
  // Written beside the target and then renamed over it, so a reader finds either the old address
  // or the whole new one. The inner block closes the file before the rename.
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << address;
    // The flush brings out a failed open or a full disk before the old file is replaced.
    if (!out.flush()) return path + ": cannot write the station's address";
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

// Returns 2 for settings that cannot be used, 1 when starting up fails and 0 after an ordinary
// stop.
int serve(const ServeOptions& options) {
  StationConfig config;
  if (!options.config.empty()) {
    std::string error = loadStationConfig(options.config, config);
    if (!error.empty()) {
      say(error);
      return 2;
    }
  }
  // The command line wins over the station file, and the default folder is used only when neither
  // names one.
  if (!options.data.empty()) config.data = options.data;
  if (config.data.empty()) config.data = defaultDataFolder();
  if (!options.listen.empty()) config.listen = options.listen;
  if (options.emulate && config.instruments.empty()) {
    InstrumentConfig emu;
    emu.name = "emu";
    emu.emulate = true;
    config.instruments.push_back(emu);
  }

  ListenAddress listen;
  std::string error = parseListen(config.listen, listen);
  // Either setting alone counts as wanting TLS, so a forgotten second one is an error and not a
  // silent fall back to plain HTTP.
  bool tls = !config.tlsCertificate.empty() || !config.tlsKey.empty();
  if (error.empty() && tls && (config.tlsCertificate.empty() || config.tlsKey.empty()))
    error = "TLS needs both tls_certificate and tls_key";
  if (error.empty() && !loopback(listen.host) && !tls && !options.insecure)
    error =
        "listen \"" + config.listen +
        "\" reaches beyond this machine: give tls_certificate and tls_key, or --insecure to send the token "
        "in clear";
  if (!error.empty()) {
    say(error);
    return 2;
  }
  say("starting: station file " + (options.config.empty() ? std::string("(none)") : options.config) +
      ", data " + config.data);
  if (!loopback(listen.host) && !tls)
    say("warning: listening on " + config.listen +
        " without TLS (--insecure): the token and every answer cross the network in clear");

  error = makeDataFolder(config.data);
  std::string token;
  if (error.empty()) error = http::loadOrMakeToken(config.data + "/token", token);
  if (!error.empty()) {
    say(error);
    return 1;
  }

  // SIGTERM and SIGINT go to a thread of the service's own (sigwait): every thread blocks them, and a
  // process the engine starts (an emulator) has them unblocked again in the child before it runs.
  sigset_t stopSignals = stopSignalSet();
  // Must come before Station::open: a new thread inherits its creator's mask, and a thread started
  // earlier could still take the signal.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A fork handler cannot be removed again, so a second call of serve() in the same process must
  // not register another.
  static std::once_flag childUnblocks;
  std::call_once(childUnblocks, [] { pthread_atfork(nullptr, nullptr, unblockStopSignals); });
  struct sigaction pipe {};
  pipe.sa_handler = onBrokenPipe;  // a client gone: its write fails with EPIPE, nothing more
  sigemptyset(&pipe.sa_mask);
  ::sigaction(SIGPIPE, &pipe, nullptr);

  auto station = Station::open(config, error);
  if (!station) {
    say(error);
    return 1;
  }
  http::ServerOptions serverOptions;
  serverOptions.token = token;
  serverOptions.tlsCertificate = config.tlsCertificate;
  serverOptions.tlsKey = config.tlsKey;
  serverOptions.log = logLine;
  http::Server server(*station, serverOptions);
  error = server.bind(listen.host, listen.port);
  std::string address = clientAddress(listen, server.port(), tls);
  // Written only after binding, since with port 0 the real port is not known before.
  if (error.empty()) error = writeAddress(config.data + "/address", address);
  if (!error.empty()) {
    say(error);
    station->shutdown();
    return 1;
  }

  // Tells the wake-up sent below from a real signal, so that the thread neither logs a stop nor
  // calls stop() a second time.
  std::atomic<bool> finished{false};
  std::thread signals([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (finished) return;
    say(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    server.stop();
  });
  say("listening on " + address);
  server.run();
  finished = true;
  // run() can return without a signal having come, and the thread would then wait in sigwait
  // forever and block the join.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  // Comes last because the handlers use the station through Control; run() returns only when every
  // connection has ended.
  station->shutdown();
  say("stopped");
  return 0;
}

}  // namespace kt5810station
