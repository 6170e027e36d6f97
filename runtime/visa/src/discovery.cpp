#include "discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "deadline.h"
#include "mdns.h"
#include "mdns_protocol.h"
#include "rpc.h"
#include "sys.h"
#include "vxi11_protocol.h"

namespace visa::discovery {
namespace {

namespace numbers = kt::runtime::vxi11;
namespace dns = kt::runtime::mdns;

// Datagrams read from one socket before the time is checked again, so that a flood on one cannot
// starve the other nor hold the search past its timeout.
constexpr int kDatagramsPerWake = 64;
// mDNS allows messages up to 9000 bytes; a larger or truncated datagram is not read.
constexpr size_t kMaxDatagram = 9000;

// A number in [lowest, highest] from an environment variable, else fallback.
unsigned numberFromEnvironment(const char* name, unsigned lowest, unsigned highest, unsigned fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  unsigned v = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  return (ec == std::errc() && p == end && v >= lowest && v <= highest) ? v : fallback;
}

// Adds the probes of the interfaces that are up: its broadcast address for the portmapper, its address
// for the mDNS group. With only set, only the interface of that name.
void addInterfaces(Plan* plan, const std::string* only) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    if (only ? *only != i->ifa_name : (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
      plan->portmapperTo.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr));
    }
    if (i->ifa_flags & IFF_MULTICAST) {
      plan->mdnsVia.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    }
  }
  freeifaddrs(list);
}

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

void sendTo(int fd, const std::string& datagram, uint32_t address, uint16_t port) {
  sockaddr_in to = socketAddress(address, port);
  // An address that cannot be reached just answers nothing.
  ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

class Socket {
 public:
  Socket() : fd_(sys::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) sys::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  void option(int level, int name, const void* value, socklen_t size) {
    if (fd_ >= 0) sys::setsockopt(fd_, level, name, value, size);
  }

 private:
  int fd_;
};

uint32_t newXid() {
  uint32_t xid = 0;
  if (getrandom(&xid, sizeof xid, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof xid)) {
    xid = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return xid;
}

}  // namespace

std::vector<std::string> listItems(const char* text) {
  std::vector<std::string> items;
  std::string all = text ? text : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) items.push_back(item.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

bool planFromEnvironment(Plan* plan) {
  *plan = Plan();
  const char* on = std::getenv("VISA_DISCOVERY");
  const char* addresses = std::getenv("VISA_DISCOVERY_ADDRESSES");
  const bool named = addresses && *addresses;
  if (on && *on) {
    if (std::strcmp(on, "1") != 0) return false;  // VISA_DISCOVERY=0 (or anything else) keeps it off
  } else if (!named) {
    return false;
  }
  plan->portmapperPort = rpc::portmapperPort();
  plan->mdnsPort = static_cast<uint16_t>(numberFromEnvironment("VISA_MDNS_PORT", 1, 0xFFFF, dns::kPort));
  plan->timeoutMs = numberFromEnvironment("VISA_DISCOVERY_TIMEOUT", 0, kMaxTimeoutMs, kDefaultTimeoutMs);
  if (!named) {
    addInterfaces(plan, nullptr);
    return true;
  }
  // Comma-separated IPv4 addresses (probed by unicast, or by broadcast for a broadcast address) or
  // interface names (probed as VISA_DISCOVERY=1 probes every interface); blanks ignored.
  for (const std::string& item : listItems(addresses)) {
    in_addr a{};
    if (inet_pton(AF_INET, item.c_str(), &a) == 1) {
      plan->portmapperTo.push_back(ntohl(a.s_addr));
      plan->mdnsTo.push_back(ntohl(a.s_addr));
    } else {
      addInterfaces(plan, &item);
    }
  }
  return true;
}

std::string portmapperCall(uint32_t xid) {
  // UDP carries the call without a record mark.
  uint8_t buffer[kt::runtime::xdr::kCallHeaderSize + 16];
  rpc::XdrWriter w(buffer, sizeof buffer);
  kt::runtime::xdr::writeCallHeader(w, xid, numbers::kPortmapperProgram, numbers::kPortmapperVersion,
                                    numbers::kGetPort);
  w.u32(numbers::kCoreProgram);
  w.u32(numbers::kCoreVersion);
  w.u32(numbers::kTcp);
  w.u32(0);
  return std::string(reinterpret_cast<const char*>(buffer), w.size());
}

bool parsePortmapperReply(const uint8_t* data, size_t size, uint32_t xid, uint16_t* port) {
  rpc::XdrReader r(data, size);
  uint32_t got = 0;
  if (rpc::readReplyHeader(r, &got) != VI_SUCCESS || got != xid) return false;
  const uint32_t v = r.u32();
  if (!r.ok() || r.left() != 0 || v == 0 || v > 0xFFFF) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

void run(const Plan& plan, std::vector<std::string>* out) {
  Socket portmapper, mdnsSocket;
  const int one = 1, ttl = 255;
  portmapper.option(SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  mdnsSocket.option(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  mdnsSocket.option(IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one);  // a responder on this host too

  const uint32_t xid = newXid();
  const std::string call = portmapperCall(xid);
  const std::string query = mdns::query();
  if (portmapper.fd() >= 0) {
    for (uint32_t to : plan.portmapperTo) sendTo(portmapper.fd(), call, to, plan.portmapperPort);
  }
  if (mdnsSocket.fd() >= 0) {
    for (uint32_t to : plan.mdnsTo) sendTo(mdnsSocket.fd(), query, to, plan.mdnsPort);
    for (uint32_t via : plan.mdnsVia) {
      in_addr interfaceAddress{};
      interfaceAddress.s_addr = htonl(via);
      mdnsSocket.option(IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress);
      sendTo(mdnsSocket.fd(), query, dns::kGroup, plan.mdnsPort);
    }
  }

  // Answers are deduplicated as they come: the names of the portmappers that answered (the first
  // kMaxResources), the records of the mDNS responses (bounded by Answers).
  std::set<std::string> names;
  mdns::Answers answers;
  std::vector<uint8_t> buffer(kMaxDatagram);
  const Deadline deadline = Deadline::startingNow(plan.timeoutMs);
  // The search lasts its timeout, however many datagrams come: each one costs a receive and the few
  // checks that drop junk, never the end of the search.
  for (;;) {
    pollfd fds[2] = {{portmapper.fd(), POLLIN, 0}, {mdnsSocket.fd(), POLLIN, 0}};
    const int ready = sys::ops().poll(fds, 2, deadline.remainingMs());
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // An error pending on the socket is taken (and cleared) by the receive, so the wait cannot spin.
      if (!fds[i].revents) continue;
      for (int k = 0; k < kDatagramsPerWake; ++k) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          continue;
        }
        const size_t size = static_cast<size_t>(n);
        if (size > buffer.size() || from.sin_family != AF_INET) continue;  // truncated, or not IPv4
        const uint32_t source = ntohl(from.sin_addr.s_addr);
        uint16_t port = 0;
        if (i == 0 && parsePortmapperReply(buffer.data(), size, xid, &port)) {
          char text[INET_ADDRSTRLEN] = "";
          inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
          mdns::keepFirst(&names, std::string("TCPIP0::") + text + "::inst0::INSTR", kMaxResources);
        } else if (i == 1 && ntohs(from.sin_port) == plan.mdnsPort) {
          // Responses come from the mDNS port (RFC 6762, section 11); anything else is not one.
          answers.add(buffer.data(), size, source);
        }
      }
    }
    if (deadline.expired()) break;
  }
  answers.resources(&names, kMaxResources);
  out->insert(out->end(), names.begin(), names.end());
}

}  // namespace visa::discovery
