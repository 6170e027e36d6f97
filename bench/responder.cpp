/*
 * Answers line-based instrument queries over loopback TCP with fixed text, doing no instrument
 * work. One thread accepts connections and gives each its own serving thread, which splits the
 * byte stream at line feeds and looks each line up in a constant table. The accept thread alone
 * appends to the descriptor and thread lists while it runs, so they carry no lock; the destructor
 * reads them only after joining it.
 */
#include "responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {
namespace {

// The query is stored without its line ending, while the reply includes the line feed that clients
// read up to.
struct Canned {
  const char* query;
  const char* reply;
};

// One row per query the driver sends during start-up and in the benchmarked calls.
constexpr Canned kReplies[] = {
    {"MEAS:ALL?", kMeasurementRecord},
    {"*ESR?", "0\n"},
    {"*IDN?", "Morvale,KT5810,BENCH01,1.00\n"},
    {"SPEC:VOLT:HIGH?", "1700.0\n"},
    {"SPEC:VOLT:LOW?", "0.0\n"},
    {"SPEC:CURR?", "400.0\n"},
    {"SPEC:POW?", "220000.0\n"},
    {"SPEC:CURR:SLEW?", "400.0\n"},
    {"BATT:SPEC:ALL?",
     "1700.0,0.0,400.0,400.0,220000.0,220000.0,100.0,0.0,100.0,0.0,100.0,0.0,100.0,0.0,100.0,0.0,10.0,0.0,"
     "10.0,0.0,1.0\n"},
    {"SYST:ERR?", "0,\"No error\"\n"},
    {"*OPC?", "1\n"},
    {"*STB?", "0\n"},
};

// Loops because send may take only part of the data; MSG_NOSIGNAL turns a closed peer into a false
// return instead of SIGPIPE.
bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The length excludes the line feed. Lines not ending in '?' are commands and get nullptr, so
// "CHAN 1" is silent; a query missing from the table still gets "0", which keeps its reader from
// waiting.
const char* Responder::replyFor(const char* line, size_t length) {
  if (length > 0 && line[length - 1] == '\r') --length;
  if (length == 0 || line[length - 1] != '?') return nullptr;
  for (const Canned& c : kReplies) {
    if (std::strlen(c.query) == length && std::memcmp(c.query, line, length) == 0) return c.reply;
  }
  return "0\n";
}

Responder::Responder() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size)) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

Responder::~Responder() {
  stopping_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
  for (std::thread& t : clients_) t.join();
  // Descriptors are closed only after the joins, so no serving thread can touch a reused number.
  for (int fd : clientFds_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string Responder::resource() const {
  return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

void Responder::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms timeout bounds the wait before stopping_ is checked again.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clientFds_.push_back(fd);
    clients_.emplace_back(serve, fd, &stopping_);
  }
}

void Responder::serve(int fd, const std::atomic<bool>* stopping) {
  char buffer[8192];
  size_t used = 0;
  while (!*stopping) {
    ssize_t n = ::recv(fd, buffer + used, sizeof buffer - used, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    used += static_cast<size_t>(n);
    size_t start = 0;
    for (size_t i = 0; i < used; ++i) {
      if (buffer[i] != '\n') continue;
      if (const char* reply = replyFor(buffer + start, i - start)) {
        if (!sendAll(fd, reply, std::strlen(reply))) return;
      }
      start = i + 1;
    }
    // Keep a partial line; a line longer than the buffer is dropped.
    if (start > 0) {
      // After "CHAN 1\nMEAS", start is 7 and the 4 bytes of "MEAS" move to the front.
      std::memmove(buffer, buffer + start, used - start);
      used -= start;
    } else if (used == sizeof buffer) {
      // A full buffer would make the next recv ask for zero bytes and return 0, which reads as a
      // disconnect.
      used = 0;
    }
  }
}

}  // namespace bench
