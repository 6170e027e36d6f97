/*
 * Builds a multicast DNS query for three instrument services and turns the replies into VISA
 * resource strings. Answers::add parses one reply at a time and keeps its pointer, server and
 * address records, or nothing if the packet is malformed. resources then joins them across
 * packets: pointer to server by instance name, server to address by host name. wireName and
 * readName both produce lower-case, length-prefixed names, so plain string equality is enough for
 * the joins.
 */
#include "mdns.h"

#include <arpa/inet.h>

#include <cstring>

#include "mdns_protocol.h"

namespace visa::mdns {
namespace {

using namespace kt::runtime::mdns;

// Indexes kServiceNames, so both must keep the same order; add loops from the first value to the
// last.
enum Service { kVxi11, kHislip, kScpiRaw };
const char* const kServiceNames[] = {kVxi11Service, kHislipService, kScpiRawService};
constexpr uint16_t kHislipDefaultPort = 4880;

uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// Takes the address in host byte order, as get32 yields it; the source passed to add must be in
// that order too.
std::string dotted(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

// Each label gets a length byte in front and a zero byte ends the name: "ab.C" becomes 2 a b 1 c
// 0. Lengths are not checked, so labels must fit the 63 bytes DNS allows.
std::string wireName(const char* dotted) {
  std::string out;
  const char* p = dotted;
  while (*p) {
    const char* dot = std::strchr(p, '.');
    size_t n = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    out += static_cast<char>(n);
    for (size_t i = 0; i < n; ++i) {
      char c = p[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    p += n;
    if (*p == '.') ++p;
  }
  out += '\0';
  return out;
}

// On success *pos is just past the name where it stood in the record, however far pointers led. On
// failure *pos may already have moved, so the caller must give up the packet.
bool readName(const uint8_t* message, size_t size, size_t* pos, std::string* name) {
  name->clear();
  size_t p = *pos;
  size_t runStart = p;  // where the labels read since the last pointer began
  bool jumped = false;
  for (;;) {
    if (p >= size) return false;
    const uint8_t length = message[p];
    if ((length & kPointer) == kPointer) {
      if (size - p < 2) return false;
      const size_t target = (size_t{length & 0x3Fu} << 8) | message[p + 1];
      // Each jump must land before the start of the current run of labels, so targets keep falling
      // and a pointer loop cannot hang the parser.
      if (target >= runStart) return false;
      if (!jumped) *pos = p + 2;
      jumped = true;
      p = runStart = target;
      continue;
    }
    if (length & kPointer) return false;  // the two other label kinds are not in use
    if (length == 0) {
      name->push_back('\0');
      if (!jumped) *pos = p + 1;
      return name->size() <= kMaxName;
    }
    // Counts the length byte, the label and the closing zero still to come.
    if (size - p - 1 < length || name->size() + 1 + length + 1 > kMaxName) return false;
    name->push_back(static_cast<char>(length));
    for (size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(message[p + 1 + i]);
      name->push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    p += 1 + length;
  }
}

std::string query() {
  std::string q;
  put16(q, 0);  // id: zero, as multicast queries have it
  put16(q, 0);  // flags: a standard query
  put16(q, 3);  // questions
  put16(q, 0);
  put16(q, 0);
  put16(q, 0);
  for (const char* service : kServiceNames) {
    q += wireName(service);
    put16(q, kTypePtr);
    put16(q, kClassIn);
  }
  return q;
}

// Records collect in local vectors and join the members only after the whole packet has passed, so
// a rejected packet leaves earlier answers untouched.
bool Answers::add(const uint8_t* data, size_t size, uint32_t source) {
  if (size < kHeaderSize) return false;
  const uint16_t flags = get16(data + 2);
  if (!(flags & kFlagResponse) || (flags & kOpcodeMask) || (flags & kRcodeMask)) return false;
  const size_t questions = get16(data + 4);
  // The answer, authority and additional sections are read alike, since server and address records
  // may come in any of them.
  const size_t records = size_t{get16(data + 6)} + get16(data + 8) + get16(data + 10);
  size_t pos = kHeaderSize;
  std::string name, target;
  for (size_t i = 0; i < questions; ++i) {
    if (!readName(data, size, &pos, &name) || size - pos < 4) return false;
    pos += 4;
  }
  std::vector<Pointer> pointers;
  std::vector<Server> servers;
  std::vector<Address> addresses;
  for (size_t i = 0; i < records; ++i) {
    if (!readName(data, size, &pos, &name) || size - pos < 10) return false;
    const uint16_t type = get16(data + pos);
    const uint16_t rclass = get16(data + pos + 2) & kClassMask;
    const uint32_t ttl = get32(data + pos + 4);
    const size_t length = get16(data + pos + 8);
    pos += 10;
    if (size - pos < length) return false;
    const size_t end = pos + length;
    // A record with a time to live of 0 withdraws it; only Internet-class records name our resources.
    const bool keep = ttl != 0 && rclass == kClassIn;
    if (type == kTypePtr) {
      size_t at = pos;
      // The name is read against the whole packet because pointers count from its start; it must
      // still end exactly where the record does.
      if (!readName(data, size, &at, &target) || at != end) return false;
      for (int s = kVxi11; s <= kScpiRaw && keep; ++s) {
        if (name == wireName(kServiceNames[s])) pointers.push_back(Pointer{s, target});
      }
    } else if (type == kTypeSrv) {
      size_t at = pos + 6;  // priority, weight, port
      // Six fixed bytes plus at least one byte of name.
      if (length < 7 || !readName(data, size, &at, &target) || at != end) return false;
      const uint16_t port = get16(data + pos + 4);
      if (keep && port != 0) servers.push_back(Server{name, port, target, source});
    } else if (type == kTypeA) {
      if (length != 4) return false;
      if (keep) addresses.push_back(Address{name, get32(data + pos)});
    }
    pos = end;
  }
  if (pos != size) return false;
  // The limit covers everything kept so far, and a packet that would pass it is refused whole.
  if (count() + pointers.size() + servers.size() + addresses.size() > kMaxRecords) return false;
  pointers_.insert(pointers_.end(), pointers.begin(), pointers.end());
  servers_.insert(servers_.end(), servers.begin(), servers.end());
  addresses_.insert(addresses_.end(), addresses.begin(), addresses.end());
  return true;
}

// Gives one string per matching pointer, server and address, so a host with two addresses appears
// twice. Repeated records repeat their strings.
void Answers::resources(std::vector<std::string>* out) const {
  for (const Pointer& p : pointers_) {
    for (const Server& s : servers_) {
      if (s.instance != p.instance) continue;
      std::vector<uint32_t> at;
      for (const Address& a : addresses_) {
        if (a.host == s.host) at.push_back(a.address);
      }
      // Without an address record for the host, the sender of the server record is taken as the
      // instrument.
      if (at.empty()) at.push_back(s.source);
      for (uint32_t address : at) {
        const std::string host = "TCPIP0::" + dotted(address) + "::";
        if (p.service == kVxi11) {
          out->push_back(host + "inst0::INSTR");
        } else if (p.service == kHislip) {
          // The port is named only when it is not the default: 4880 gives hislip0, 5000 gives
          // hislip0,5000.
          out->push_back(host + "hislip0" +
                         (s.port == kHislipDefaultPort ? std::string() : "," + std::to_string(s.port)) +
                         "::INSTR");
        } else {
          out->push_back(host + std::to_string(s.port) + "::SOCKET");
        }
      }
    }
  }
}

}  // namespace visa::mdns
