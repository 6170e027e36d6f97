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
#include "hislip_header.h"
#include "instrument.h"
#include "server.h"
#include "visa.h"
#include "xdr_codec.h"

namespace {

namespace xdr = kt::runtime::xdr;
namespace hislip = kt::runtime::hislip;
namespace vxi11 = kt::runtime::vxi11;

constexpr char kQuery[] = "*IDN?\n";

// The emulator served over every protocol for the whole run.
class Served {
 public:
  Served() : inst_(emulator::Config(), 0.0), server_(inst_, emulator::everyLanProtocolOnFreePorts()) {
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

// One reply: a record (4-byte mark) or a HiSLIP message (16-byte header), into buf; its size, 0 on failure.
size_t readReply(int fd, bool isHislip, uint8_t* buf, size_t capacity) {
  const size_t header = isHislip ? hislip::kHeaderSize : xdr::kRecordMarkSize;
  if (!readExactly(fd, reinterpret_cast<char*>(buf), header)) return 0;
  uint64_t length = 0;
  if (isHislip) {
    hislip::Header h;
    if (hislip::decodeHeader(buf, header, &h) != hislip::HeaderStatus::kOk) return 0;
    length = h.length;
  } else {
    xdr::RecordMark mark;
    xdr::readRecordMark(buf, header, &mark);
    length = mark.length;
  }
  if (length > capacity - header || !readExactly(fd, reinterpret_cast<char*>(buf) + header, length)) return 0;
  return header + length;
}

void send(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    std::abort();
}

// A core channel call in one record; args writes its arguments.
template <typename Args>
std::string rpcCall(uint32_t procedure, Args args) {
  uint8_t buf[256];
  xdr::Writer w(buf + xdr::kRecordMarkSize, sizeof buf - xdr::kRecordMarkSize);
  xdr::writeCallHeader(w, 1, vxi11::kCoreProgram, vxi11::kCoreVersion, procedure);
  args(w);
  if (!w.ok()) std::abort();
  xdr::writeRecordMark(buf, w.size());
  return std::string(reinterpret_cast<const char*>(buf), xdr::kRecordMarkSize + w.size());
}

std::string hs(uint8_t type, uint32_t parameter, const std::string& payload = "") {
  uint8_t header[hislip::kHeaderSize];
  hislip::encodeHeader(header, hislip::Header{type, 0, parameter, payload.size()});
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

void BM_Raw_Vxi11(benchmark::State& state) {
  int fd = connectTo(served().corePort());
  uint8_t buf[512];
  send(fd, rpcCall(vxi11::kCreateLink, [](xdr::Writer& w) {
         w.u32(1);  // client id
         w.u32(0);  // no lock
         w.u32(0);
         w.opaque("inst0", 5);
       }));
  size_t size = readReply(fd, false, buf, sizeof buf);
  xdr::Reader r(buf + xdr::kRecordMarkSize, size > 0 ? size - xdr::kRecordMarkSize : 0);
  xdr::ReplyHeader h;
  if (xdr::readReplyHeader(r, &h) != xdr::Status::kOk || r.u32() != vxi11::kNoError) std::abort();
  const uint32_t link = r.u32();
  const std::string write = rpcCall(vxi11::kDeviceWrite, [link](xdr::Writer& w) {
    w.u32(link);
    w.u32(2000);  // I/O timeout
    w.u32(0);     // lock timeout
    w.u32(vxi11::kFlagEnd);
    w.opaque(kQuery, sizeof kQuery - 1);
  });
  const std::string read = rpcCall(vxi11::kDeviceRead, [link](xdr::Writer& w) {
    w.u32(link);
    w.u32(4096);  // request size
    w.u32(2000);  // I/O timeout
    w.u32(0);     // lock timeout
    w.u32(0);     // flags
    w.u32(0);     // termination character
  });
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
  uint8_t buf[512];
  hislip::Header h;
  send(sync, hs(hislip::kInitialize, (hislip::kProtocolVersion << 16) | ('K' << 8) | 'V', "hislip0"));
  if (!readReply(sync, true, buf, sizeof buf) ||
      hislip::decodeHeader(buf, hislip::kHeaderSize, &h) != hislip::HeaderStatus::kOk)
    std::abort();
  const uint32_t session = h.parameter & 0xFFFF;
  int async = connectTo(served().hislipPort());
  send(async, hs(hislip::kAsyncInitialize, session));
  if (!readReply(async, true, buf, sizeof buf)) std::abort();
  uint32_t id = 0xFFFFFF00u;
  for (auto _ : state) {
    send(sync, hs(hislip::kDataEnd, id, kQuery));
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
