// A query over each LAN protocol through our VISA beside a raw exchange of the same frames on a plain
// socket, against the emulator's servers in this process: what our VXI-11 and HiSLIP clients add to the
// wire. One iteration is one "*IDN?" and its reply. The raw side sends frames built once and reads each
// reply whole, as the cheapest client of the protocol would. BM_PyvisaPy_Vxi11 is PyVISA with pyvisa-py
// making the same query over VXI-11 against the same server, timed by the Python process itself.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config.h"
#include "instrument.h"
#include "server.h"
#include "visa.h"

namespace {

constexpr char kQuery[] = "*IDN?\n";

std::string u32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The emulator served over every protocol for the whole run.
class Served {
 public:
  Served() : inst_(emulator::Config(), 0.0), server_(inst_, options()) {
    std::string error;
    if (!server_.open(error)) std::abort();
    setenv("VISA_PORTMAPPER_PORT", std::to_string(server_.portmapperPort()).c_str(), 1);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~Served() {
    server_.requestStop();
    thread_.join();
  }
  int port() const { return server_.port(); }
  int portmapperPort() const { return server_.portmapperPort(); }
  int corePort() const { return portOf(server_.vxi11Address()); }
  int hislipPort() const { return portOf(server_.hislipAddress()); }

 private:
  static int portOf(const std::string& address) {
    return std::atoi(address.substr(address.rfind(':') + 1).c_str());
  }
  static emulator::ServerOptions options() {
    emulator::ServerOptions o;
    o.port = 0;
    o.vxi11 = true;
    o.portmapperPort = 0;
    o.hislipPort = 0;
    return o;
  }
  emulator::Instrument inst_;
  emulator::Server server_;
  std::thread thread_;
};

Served& served() {
  static Served* s = new Served;
  return *s;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

bool readExactly(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One reply: a record (4-byte mark) or a HiSLIP message (16-byte header), into buf.
bool readReply(int fd, bool hislip, char* buf, size_t capacity) {
  const size_t header = hislip ? 16 : 4;
  if (!readExactly(fd, buf, header)) return false;
  uint64_t length = 0;
  for (size_t i = hislip ? 8 : 0; i < header; ++i) length = (length << 8) | uint8_t(buf[i]);
  if (!hislip) length &= 0x7FFFFFFFu;
  return length <= capacity - header && readExactly(fd, buf + header, length);
}

void send(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    std::abort();
}

std::string rpcCall(uint32_t procedure, const std::string& args) {
  std::string body =
      u32(1) + u32(0) + u32(2) + u32(0x0607AF) + u32(1) + u32(procedure) + std::string(16, '\0') + args;
  return u32(0x80000000u | static_cast<uint32_t>(body.size())) + body;
}

std::string hs(uint8_t type, uint32_t parameter, const std::string& payload = "") {
  return std::string{'H', 'S', static_cast<char>(type), 0} + u32(parameter) + u32(0) +
         u32(static_cast<uint32_t>(payload.size())) + payload;
}

void BM_Raw_Vxi11(benchmark::State& state) {
  int fd = connectTo(served().corePort());
  char buf[512];
  send(fd, rpcCall(10, u32(1) + u32(0) + u32(0) + u32(5) + std::string("inst0\0\0\0", 8)));
  if (!readReply(fd, false, buf, sizeof buf)) std::abort();
  const uint32_t link = (uint32_t(uint8_t(buf[32])) << 24) | (uint32_t(uint8_t(buf[33])) << 16) |
                        (uint32_t(uint8_t(buf[34])) << 8) | uint32_t(uint8_t(buf[35]));
  const std::string write =
      rpcCall(11, u32(link) + u32(2000) + u32(0) + u32(8) + u32(6) + kQuery + std::string(2, '\0'));
  const std::string read = rpcCall(12, u32(link) + u32(4096) + u32(2000) + u32(0) + u32(0) + u32(0));
  for (auto _ : state) {
    send(fd, write);
    if (!readReply(fd, false, buf, sizeof buf)) std::abort();
    send(fd, read);
    if (!readReply(fd, false, buf, sizeof buf)) std::abort();
  }
  ::close(fd);
}
BENCHMARK(BM_Raw_Vxi11);

void BM_Raw_Hislip(benchmark::State& state) {
  int sync = connectTo(served().hislipPort());
  char buf[512];
  send(sync, hs(0, 0x01004b56, "hislip0"));
  if (!readReply(sync, true, buf, sizeof buf)) std::abort();
  const uint32_t session = (uint32_t(uint8_t(buf[6])) << 8) | uint8_t(buf[7]);
  int async = connectTo(served().hislipPort());
  send(async, hs(17, session));
  if (!readReply(async, true, buf, sizeof buf)) std::abort();
  uint32_t id = 0xFFFFFF00u;
  for (auto _ : state) {
    send(sync, hs(7, id, kQuery));
    if (!readReply(sync, true, buf, sizeof buf)) std::abort();
    id += 2;
  }
  ::close(async);
  ::close(sync);
}
BENCHMARK(BM_Raw_Hislip);

extern "C" char** environ;

// bench/pyvisa_lan.py in a child process for the whole run: asked for a number of queries on its standard
// input, it answers the nanoseconds they took.
class PythonClient {
 public:
  PythonClient() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string script = std::string(KT_SOURCE_DIR) + "/bench/pyvisa_lan.py";
    const std::string port = std::to_string(served().portmapperPort());
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(port.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    char line[64];
    ready_ =
        pid_ > 0 && to_ && from_ && std::fgets(line, sizeof line, from_) && std::string(line) == "ready\n";
  }
  ~PythonClient() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  // Seconds that count queries took, or a negative number when the child failed.
  double queries(int count) {
    char line[64];
    if (std::fprintf(to_, "%d\n", count) < 0 || std::fflush(to_) != 0 ||
        !std::fgets(line, sizeof line, from_))
      return -1;
    return std::strtod(line, nullptr) * 1e-9;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  bool ready_ = false;
};

// One iteration is one query; the time is the Python process's own, without the pipe that asks for it.
void BM_PyvisaPy_Vxi11(benchmark::State& state) {
  static PythonClient* python = new PythonClient;
  if (!python->ready()) {
    state.SkipWithError("PyVISA with pyvisa-py (python3-pyvisa-py) did not start");
    return;
  }
  for (auto _ : state) {
    const double seconds = python->queries(1);
    if (seconds < 0) {
      state.SkipWithError("the Python process stopped");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PyvisaPy_Vxi11)->UseManualTime();

// viWrite + viRead through our VISA: 0 raw socket, 1 VXI-11, 2 HiSLIP.
void BM_Visa_Query(benchmark::State& state) {
  served();  // the servers, and the portmapper's port in the environment, before the name is opened
  std::string name;
  switch (state.range(0)) {
    case 0:
      name = "TCPIP0::127.0.0.1::" + std::to_string(served().port()) + "::SOCKET";
      break;
    case 1:
      name = "TCPIP0::127.0.0.1::inst0::INSTR";
      break;
    default:
      name = "TCPIP0::127.0.0.1::hislip0," + std::to_string(served().hislipPort()) + "::INSTR";
  }
  ViSession rm = VI_NULL, vi = VI_NULL;
  viOpenDefaultRM(&rm);
  if (viOpen(rm, name.c_str(), VI_NULL, 0, &vi) != VI_SUCCESS) std::abort();
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  ViByte buf[512];
  ViUInt32 n = 0;
  for (auto _ : state) {
    viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &n);
    if (viRead(vi, buf, sizeof buf, &n) < 0) std::abort();
  }
  viClose(vi);
  viClose(rm);
}
BENCHMARK(BM_Visa_Query)->ArgName("protocol")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
