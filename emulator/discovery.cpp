/*
 * Answers two kinds of UDP datagram that lead a client to the instrument: portmapper calls and
 * multicast DNS queries. announce() turns an identity and the open ports into names and TXT
 * strings, and respond() turns the bytes of one query into the bytes of one response, handing each
 * decoded question to a ResponseBuilder. Responder adds the sockets: open() binds them, joins the
 * group and, as its last step, starts the thread that runs serve(). That thread waits for either
 * socket or for the stop pipe, which the destructor writes to before it joins the thread and
 * closes the descriptors.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "big_endian.h"
#include "mdns_protocol.h"
#include "vxi11.h"
#include "vxi11_protocol.h"
#include "xdr_codec.h"

namespace emulator::discovery {
namespace {

using namespace kt::runtime::mdns;

constexpr size_t kMaxDatagram = 9000;

using kt::runtime::get16;

void write16(std::string& out, uint16_t v) {
  char b[2];
  kt::runtime::put16(reinterpret_cast<uint8_t*>(b), v);
  out.append(b, 2);
}

void write32(std::string& out, uint32_t v) {
  char b[4];
  kt::runtime::put32(reinterpret_cast<uint8_t*>(b), v);
  out.append(b, 4);
}

// A name in wire form from its labels: `first` (any text, the instance's label), then the dotted rest.
std::string encodeName(const std::string& first, const char* rest) {
  std::string out;
  if (!first.empty()) {
    out += static_cast<char>(first.size());
    out += first;
  }
  // Each dotted part is written as its length and its bytes, and a zero byte ends the name:
  // "kt5810-emu00001.local" becomes 15, the 15 characters, 5, "local", 0.
  for (const char* p = rest; *p;) {
    size_t n = std::strcspn(p, ".");
    out += static_cast<char>(n);
    out.append(p, n);
    p += n;
    if (*p) ++p;
  }
  out += '\0';
  return out;
}

// ASCII letters in lower case: DNS compares names without regard to their case.
std::string folded(std::string name) {
  // Works on wire-form names too: a DNS label's length is at most 63, below 'A' (65), so lowering
  // the letters leaves the length bytes alone. The cast keeps bytes above 127 from reaching
  // tolower() as negative numbers.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The question name at *at, in wire form, letters folded; pointers must lead back, each before the last.
bool decodeName(const uint8_t* msg, size_t size, size_t* at, std::string* out) {
  out->clear();
  // `floor` starts at the name's own offset and drops to the target of each pointer followed. As a
  // pointer has to aim below it, every jump goes further back and a loop of pointers cannot occur.
  size_t p = *at, floor = *at;
  bool followed = false;
  while (p < size) {
    const uint8_t n = msg[p];
    if (n >= kPointer) {
      if (p + 1 >= size) return false;
      // The low six bits of the first byte and the whole second byte form the offset from the
      // start of the message: 0xC0 0x0C points to 12, the first byte after the header.
      size_t to = static_cast<size_t>(n & 0x3F) << 8 | msg[p + 1];
      if (to >= floor) return false;
      if (!followed) *at = p + 2;
      followed = true;
      p = floor = to;
    } else if (n > kMaxLabel) {
      return false;
    } else if (n == 0) {
      *out += '\0';
      if (!followed) *at = p + 1;
      return out->size() <= kMaxName;
    } else {
      // The 2 counts the length byte of this label and the zero byte that has yet to end the name,
      // so a name that passes here still fits when it is closed.
      if (p + 1 + n > size || out->size() + n + 2 > kMaxName) return false;
      out->append(reinterpret_cast<const char*>(msg + p), n + 1);
      p += n + 1;
    }
  }
  return false;
}

struct Service {
  const char* type;
  uint16_t port;
};

// Collects the records that answer one query, then writes them out. Records are held as a kind and
// an index into services_ and become bytes only in message(), so several questions asking for the
// same record yield it once. It keeps a reference to the announcement, which must outlive it.
class ResponseBuilder {
 public:
  ResponseBuilder(const Announcement& a, uint32_t address, bool legacy)
      : a_(a), address_(address), legacy_(legacy), host_(encodeName(std::string(), a.host.c_str())) {
    if (a.vxi11Port) services_.push_back({kVxi11Service, a.vxi11Port});
    if (a.hislipPort) services_.push_back({kHislipService, a.hislipPort});
    if (a.socketPort) services_.push_back({kScpiRawService, a.socketPort});
  }

  // Adds what the question asks for to the answers, and what helps to use it to the additional records.
  void ask(const std::string& name, uint16_t type) {
    const bool any = type == kTypeAny;
    if (name == folded(encodeName(std::string(), kServicesService)) && (any || type == kTypePtr)) {
      for (size_t s = 0; s < services_.size(); ++s) add(kEnumeration, s, true);
    }
    for (size_t s = 0; s < services_.size(); ++s) {
      if (name == folded(typeName(s)) && (any || type == kTypePtr)) {
        add(kPtr, s, true);
        add(kSrv, s, false);
        add(kTxt, s, false);
        // The host has one address whatever the service, so its entry always carries index 0;
        // otherwise the duplicate check would let the same A record in once per service.
        add(kA, 0, false);
      }
      if (name == folded(instanceName(s))) {
        if (any || type == kTypeSrv) add(kSrv, s, true), add(kA, 0, false);
        if (any || type == kTypeTxt) add(kTxt, s, true);
      }
    }
    if (name == folded(host_) && (any || type == kTypeA)) add(kA, 0, true);
  }

  bool empty() const { return answers_.empty(); }

  // The message: header, the questions (legacy only), answers, additional records.
  std::string message(uint16_t id, const std::string& questions, uint16_t questionCount) const {
    std::string out;
    write16(out, legacy_ ? id : 0);
    write16(out, kFlagResponse | kFlagAuthoritative);
    write16(out, legacy_ ? questionCount : 0);
    write16(out, static_cast<uint16_t>(answers_.size()));
    write16(out, 0);
    size_t extra = 0;
    // Counts just the additional records that are not answers already, by the same test as the
    // loop below. The two must agree, or the header would announce a different number of records
    // than follow.
    for (const Entry& e : additional_) extra += contains(answers_, e) ? 0 : 1;
    write16(out, static_cast<uint16_t>(extra));
    if (legacy_) out += questions;
    for (const Entry& e : answers_) record(out, e);
    for (const Entry& e : additional_) {
      if (!contains(answers_, e)) record(out, e);
    }
    return out;
  }

 private:
  enum Kind { kEnumeration, kPtr, kSrv, kTxt, kA };
  struct Entry {
    Kind kind;
    size_t service;
    bool operator==(const Entry& o) const { return kind == o.kind && service == o.service; }
  };
  static bool contains(const std::vector<Entry>& list, const Entry& e) {
    for (const Entry& x : list) {
      if (x == e) return true;
    }
    return false;
  }
  void add(Kind kind, size_t service, bool answer) {
    std::vector<Entry>& list = answer ? answers_ : additional_;
    if (!contains(list, Entry{kind, service})) list.push_back(Entry{kind, service});
  }
  std::string typeName(size_t s) const { return encodeName(std::string(), services_[s].type); }
  std::string instanceName(size_t s) const { return encodeName(a_.instance, services_[s].type); }

  void record(std::string& out, const Entry& e) const {
    std::string owner, data;
    uint16_t type = kTypePtr;
    // Whether this host alone owns the record. Other instruments may announce PTR records under
    // the same service type, so those must not carry the cache-flush bit, which tells receivers to
    // drop what they hold under that name.
    bool unique = true;
    uint32_t ttl = kOtherTtl;
    switch (e.kind) {
      case kEnumeration:
        owner = encodeName(std::string(), kServicesService);
        data = typeName(e.service);
        unique = false;
        break;
      case kPtr:
        owner = typeName(e.service);
        data = instanceName(e.service);
        unique = false;
        break;
      case kSrv:
        owner = instanceName(e.service);
        type = kTypeSrv;
        ttl = kHostTtl;
        write16(data, 0);  // priority
        write16(data, 0);  // weight
        write16(data, services_[e.service].port);
        data += host_;
        break;
      case kTxt:
        owner = instanceName(e.service);
        type = kTypeTxt;
        for (const std::string& t : a_.txt) {
          data += static_cast<char>(t.size());
          data += t;
        }
        if (data.empty()) data += '\0';  // a TXT record holds at least one (empty) string
        break;
      case kA:
        owner = host_;
        type = kTypeA;
        ttl = kHostTtl;
        write32(data, address_);
        break;
    }
    out += owner;
    write16(out, type);
    write16(out, static_cast<uint16_t>(kClassIn | (unique && !legacy_ ? kCacheFlush : 0)));
    write32(out, legacy_ ? kLegacyTtl : ttl);
    write16(out, static_cast<uint16_t>(data.size()));
    out += data;
  }

  const Announcement& a_;
  uint32_t address_;
  bool legacy_;
  std::string host_;
  std::vector<Service> services_;
  std::vector<Entry> answers_;
  std::vector<Entry> additional_;
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A UDP socket bound to address:port (0: a free port); the port taken, or -1 with a reason.
int bindUdp(uint32_t address, int port, bool shared, int& fd, std::string& error) {
  fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // The mDNS port is shared with the system's own responder, if it runs one; the portmapper's is not, so
  // that a port another program holds is an error, not a port whose datagrams go to either.
  int one = 1;
  if (shared) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    error = std::string("cannot bind UDP ") + text + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

Announcement announce(const Identity& identity, uint16_t vxi11Port, uint16_t hislipPort,
                      uint16_t socketPort) {
  Announcement a;
  a.instance = identity.model + " " + identity.serial;
  std::string host = folded(identity.model + "-" + identity.serial);
  for (char& c : host) {
    // Anything but a letter or digit becomes '-', so a dot in the model or serial cannot split the
    // host name into more labels: model "KT 58.10" with serial "A_1" gives "kt-58-10-a-1.local".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  a.host = host + ".local";
  a.txt = {"txtvers=1", "Manufacturer=" + identity.manufacturer, "Model=" + identity.model,
           "SerialNumber=" + identity.serial, "FirmwareVersion=" + identity.firmware};
  a.vxi11Port = vxi11Port;
  a.hislipPort = hislipPort;
  a.socketPort = socketPort;
  return a;
}

std::string respond(const uint8_t* query, size_t size, const Announcement& a, uint32_t address, bool legacy) {
  if (size < kHeaderSize) return std::string();
  const uint16_t flags = get16(query + 2);
  if ((flags & kFlagResponse) || (flags & kOpcodeMask)) return std::string();
  const uint16_t count = get16(query + 4);
  ResponseBuilder builder(a, address, legacy);
  std::string questions, name;
  size_t at = kHeaderSize;
  uint16_t repeated = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // One malformed question discards the whole query, since the start of the next cannot be
    // known. The 4 bytes are the type and class; decodeName() leaves `at` no further than `size`,
    // so the subtraction cannot wrap.
    if (!decodeName(query, size, &at, &name) || size - at < 4) return std::string();
    const uint16_t type = get16(query + at);
    const uint16_t qclass = get16(query + at + 2);
    at += 4;
    // The mask takes off the QU bit before the comparison. A question of another class is passed
    // over and not repeated either, which is why `repeated` is counted apart from `count`.
    if ((qclass & kClassMask) != kClassIn && (qclass & kClassMask) != kClassAny) continue;
    builder.ask(folded(name), type);
    // Repeated for a legacy querier, without compression and without the QU bit.
    ++repeated;
    questions += name;
    write16(questions, type);
    write16(questions, static_cast<uint16_t>(qclass & kClassMask));
  }
  if (builder.empty()) return std::string();
  return builder.message(get16(query), questions, repeated);
}

Responder::Responder(Instrument& instrument, Options options)
    : inst_(instrument), options_(std::move(options)) {}

Responder::~Responder() {
  // The thread runs only if open() got to its end. The byte in the pipe wakes poll(), and the
  // descriptors are closed after the join, so the thread cannot use one that is already closed.
  if (thread_.joinable()) {
    char b = 1;
    ssize_t r = ::write(stopWrite_, &b, 1);
    (void)r;
    thread_.join();
  }
  closeFd(portmapperFd_);
  closeFd(mdnsFd_);
  closeFd(stopRead_);
  closeFd(stopWrite_);
}

bool Responder::open(std::string& error) {
  in_addr bind{};
  if (inet_pton(AF_INET, options_.bind.c_str(), &bind) != 1) {
    error = "not an IPv4 address: " + options_.bind;
    return false;
  }
  bindAddress_ = ntohl(bind.s_addr);
  if (options_.portmapperPort >= 0 &&
      bindUdp(bindAddress_, options_.portmapperPort, false, portmapperFd_, error) < 0)
    return false;
  if (options_.mdns) {
    in_addr group{};
    if (inet_pton(AF_INET, options_.mdnsGroup.c_str(), &group) != 1) {
      error = "not an IPv4 address: " + options_.mdnsGroup;
      return false;
    }
    const uint32_t groupAddress = ntohl(group.s_addr);
    multicast_ = IN_MULTICAST(groupAddress);
    // For a group the socket binds to any address, because datagrams to the group carry the
    // group's address as destination and a socket bound to an interface's address would not get
    // them.
    mdnsPort_ =
        bindUdp(multicast_ ? INADDR_ANY : groupAddress, options_.mdnsPort, multicast_, mdnsFd_, error);
    if (mdnsPort_ < 0) return false;
    int one = 1, zero = 0, ttl = 255;
    // Makes the kernel attach the arrival interface and local address to each datagram;
    // answerQuery() takes the A record's address and the outgoing interface from there.
    setsockopt(mdnsFd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    if (multicast_) {
      // Only the memberships of this socket, not every group the host has joined.
      setsockopt(mdnsFd_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
      setsockopt(mdnsFd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
      std::vector<uint32_t> interfaces;
      if (bindAddress_ != INADDR_ANY) {
        interfaces.push_back(bindAddress_);
      } else if (ifaddrs* list = nullptr; getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
          if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
              (i->ifa_flags & IFF_MULTICAST))
            interfaces.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
        }
        freeifaddrs(list);
      }
      for (uint32_t address : interfaces) {
        ip_mreq join{};
        join.imr_multiaddr = group;
        join.imr_interface.s_addr = htonl(address);
        if (setsockopt(mdnsFd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
          error = "cannot join " + options_.mdnsGroup + " on " + options_.bind + ": " + std::strerror(errno);
          return false;
        }
      }
    }
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  stopRead_ = pipeFds[0];
  stopWrite_ = pipeFds[1];
  // Started last: the thread reads the descriptors, addresses and options without a lock, which
  // works because they are complete before it starts and are not changed until it is joined.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void Responder::serve() {
  for (;;) {
    // poll() ignores descriptors of -1 and leaves their revents 0, so a service switched off needs
    // no case of its own. After EINTR the revents are still 0 and the loop waits again.
    pollfd fds[3] = {{stopRead_, POLLIN, 0}, {portmapperFd_, POLLIN, 0}, {mdnsFd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
    if (fds[1].revents & POLLIN) answerPortmapper();
    if (fds[2].revents & POLLIN) answerQuery();
  }
}

void Responder::answerPortmapper() {
  uint8_t buf[kMaxDatagram];
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  ssize_t n =
      recvfrom(portmapperFd_, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
  // The first four words of a call, 16 bytes, end with the program number tested below. A length
  // above the buffer's means the datagram arrived cut.
  if (n < 16 || static_cast<size_t>(n) > sizeof buf) return;
  // Calls to the portmapper only: its TCP side's answers, without the record mark. Calls to any other
  // program are not served by UDP and get no answer, as broadcast calls expect.
  kt::runtime::xdr::Reader call(buf, static_cast<size_t>(n));
  kt::runtime::xdr::CallHeader header;
  kt::runtime::xdr::readCallHeader(call, &header);
  if (header.program != kt::runtime::vxi11::kPortmapperProgram) return;
  vxi11::Shared shared;
  shared.corePort = options_.corePort;
  shared.portmapperPort = static_cast<uint16_t>(options_.portmapperPort);
  std::string reply;
  // The reply is made by the connection class of the TCP side, created for this one datagram, so
  // no connection state passes from one caller to the next; its output is gathered in `reply`
  // instead of going to a socket.
  vxi11::Connection rpc(inst_, shared, [&reply](const std::string& bytes, bool) { reply += bytes; });
  uint8_t mark[kt::runtime::xdr::kRecordMarkSize];
  // The connection expects a stream, where a record mark precedes each message. A datagram has
  // none, so one stating n bytes is fed first.
  kt::runtime::xdr::writeRecordMark(mark, static_cast<size_t>(n));
  rpc.feed(reinterpret_cast<const char*>(mark), sizeof mark);
  rpc.feed(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  // The reply starts with a mark too, 4 bytes that UDP does not carry. With nothing beyond them
  // there is nothing to send.
  if (reply.size() <= 4) return;
  sendto(portmapperFd_, reply.data() + 4, reply.size() - 4, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
         fromSize);
}

void Responder::answerQuery() {
  uint8_t buf[kMaxDatagram];
  sockaddr_in from{};
  alignas(cmsghdr) char control[256];
  iovec iov{buf, sizeof buf};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(mdnsFd_, &msg, MSG_TRUNC);
  if (n < 0 || static_cast<size_t>(n) > sizeof buf || (msg.msg_flags & MSG_TRUNC)) return;
  uint32_t local = bindAddress_;
  int interfaceIndex = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      interfaceIndex = info.ipi_ifindex;
      // The address of the interface the query came in on: the one the querier can reach.
      if (bindAddress_ == INADDR_ANY)
        local = ntohl(info.ipi_spec_dst.s_addr);
      else if (ntohl(info.ipi_spec_dst.s_addr) != bindAddress_)
        return;  // another interface
    }
  }
  const bool legacy = ntohs(from.sin_port) != kPort;
  std::string response = respond(buf, static_cast<size_t>(n), options_.announcement, local, legacy);
  if (response.empty()) return;
  sockaddr_in to = from;
  // A querier on port 5353 is answered in the group, also when it asked for a unicast answer (as RFC 6762
  // allows for records not multicast lately): a unicast datagram to port 5353 of this host could go to
  // another responder sharing the port instead.
  if (multicast_ && !legacy) {
    inet_pton(AF_INET, options_.mdnsGroup.c_str(), &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(mdnsPort_));
    // Sends out of the interface the query came in on; otherwise the system would choose one for
    // the group, and the querier might not be on that link.
    ip_mreqn via{};
    via.imr_ifindex = interfaceIndex;
    setsockopt(mdnsFd_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
  }
  sendto(mdnsFd_, response.data(), response.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
         sizeof to);
}

}  // namespace emulator::discovery
