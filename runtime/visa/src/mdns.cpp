/*
 * Asks for three instrument service types in one query and turns the responses into resource
 * names. Answers::add first parses a whole datagram into local sets, then follows PTR to SRV to A
 * to find what leads to a resource, checks the limit, and only after that changes the members, so
 * a false return leaves them as they were. wireName and readName both produce lower-case wire
 * form, so plain string comparison matches names from either. Answers::resources walks the same
 * chain through ordered lookups and changes nothing in the object.
 */
#include "mdns.h"

#include <arpa/inet.h>

#include <cstring>
#include <tuple>

#include "big_endian.h"
#include "mdns_protocol.h"

namespace visa::mdns {
namespace {

using namespace kt::runtime::mdns;

// These values index kServiceNames and kServiceWireNames and are stored in Pointer::service, so
// the lists must keep this order.
enum Service { kVxi11, kHislip, kScpiRaw };
const char* const kServiceNames[] = {kVxi11Service, kHislipService, kScpiRawService};
constexpr uint16_t kHislipDefaultPort = 4880;

using kt::runtime::get16;
using kt::runtime::get32;

void put16(std::string& out, uint16_t v) {
  uint8_t b[2];
  kt::runtime::put16(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

std::string dotted(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

// Each label gets a length byte in front: "_hislip._tcp.local" becomes 7 _hislip 4 _tcp 5 local 0.
// The length is not checked here, so labels must be 1 to 63 bytes long. A trailing dot adds no
// empty label.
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
      // Comparing with runStart, not p, also refuses a pointer into the labels just read: with
      // labels from 40 and a pointer at 52, target 44 fails. Each jump therefore lands lower than
      // the one before, and the loop must end.
      if (target >= runStart) return false;
      // Only the first pointer sets *pos, since the name as it stands in the record ends there;
      // later jumps read elsewhere in the message.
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
    // The sum counts the length byte, the label and the closing zero still to come. p < size holds
    // here, so the subtraction cannot wrap.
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
  // Must equal the number of entries in kServiceNames, as the loop below writes one question for
  // each. The answer, authority and additional counts after it stay zero.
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

bool Answers::Pointer::operator<(const Pointer& o) const {
  return std::tie(instance, service) < std::tie(o.instance, o.service);
}
// With source in the key, the same SRV data from two senders makes two records, and each can
// supply its own fallback address.
bool Answers::Server::operator<(const Server& o) const {
  return std::tie(instance, port, host, source) < std::tie(o.instance, o.port, o.host, o.source);
}
bool Answers::Address::operator<(const Address& o) const {
  return std::tie(host, address) < std::tie(o.host, o.address);
}

bool Answers::add(const uint8_t* data, size_t size, uint32_t source) {
  // What most junk fails, checked before anything is parsed.
  if (size < kHeaderSize) return false;
  const uint16_t flags = get16(data + 2);
  if (!(flags & kFlagResponse) || (flags & kOpcodeMask) || (flags & kRcodeMask)) return false;
  const size_t questions = get16(data + 4);
  // Answer, authority and additional records are treated alike. Adding them as size_t keeps the
  // sum from wrapping at 16 bits.
  const size_t records = size_t{get16(data + 6)} + get16(data + 8) + get16(data + 10);
  static const std::string kServiceWireNames[] = {wireName(kVxi11Service), wireName(kHislipService),
                                                  wireName(kScpiRawService)};
  size_t pos = kHeaderSize;
  std::string name, target;
  for (size_t i = 0; i < questions; ++i) {
    // readName leaves pos no greater than size, so size - pos cannot wrap. The 4 bytes are the
    // question's type and class.
    if (!readName(data, size, &pos, &name) || size - pos < 4) return false;
    pos += 4;
  }
  // The datagram's records, each kind without duplicates.
  std::set<Pointer> pointers;
  std::set<Server> servers;
  std::set<Address> addresses;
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
      // The name is read against the whole message because a compression pointer may lead back
      // before this record; at != end then checks that it fills the record's data exactly. This
      // happens even when keep is false, so a malformed withdrawn record still refuses the
      // datagram.
      if (!readName(data, size, &at, &target) || at != end) return false;
      for (int s = kVxi11; s <= kScpiRaw && keep; ++s) {
        if (name == kServiceWireNames[s]) pointers.insert(Pointer{target, s});
      }
    } else if (type == kTypeSrv) {
      size_t at = pos + 6;  // priority, weight, port
      // Six fixed bytes and at least one byte of name; this also keeps the port read below inside
      // the record.
      if (length < 7 || !readName(data, size, &at, &target) || at != end) return false;
      const uint16_t port = get16(data + pos + 4);
      if (keep && port != 0) servers.insert(Server{name, port, target, source});
    } else if (type == kTypeA) {
      if (length != 4) return false;
      if (keep) addresses.insert(Address{name, get32(data + pos)});
    }
    pos = end;
  }
  if (pos != size) return false;

  // What this datagram makes lead to a resource: its new PTR records; the SRV records (its own, and
  // loose ones kept) of the instances named now; the A records (likewise) of their hosts.
  std::set<Pointer> newPointers;
  for (const Pointer& p : pointers) {
    if (!pointers_.count(p)) newPointers.insert(p);
  }
  if (kept_ + newPointers.size() > kMaxRecords) return false;  // before the records kept are looked through
  // Service -1 sorts before every real index, so lower_bound finds the instance's first pointer
  // whichever service it has.
  const auto named = [&](const std::string& instance) {
    for (const std::set<Pointer>* in : {&pointers_, &newPointers}) {
      auto it = in->lower_bound(Pointer{instance, -1});
      if (it != in->end() && it->instance == instance) return true;
    }
    return false;
  };
  std::set<Server> newServers;
  for (const Server& s : servers) {
    auto it = servers_.find(s);
    // A record already marked as leading is left out, so that kept_ does not count it twice.
    if ((it == servers_.end() || !it->second) && named(s.instance)) newServers.insert(s);
  }
  // Only a new pointer can make a loose SRV record lead somewhere, so the scan is skipped without
  // one. loose_ counts SRV and A records together.
  if (!newPointers.empty() && loose_ != 0) {
    for (const auto& [s, leads] : servers_) {
      if (!leads && named(s.instance)) newServers.insert(s);
    }
  }
  // Every stored address of a host in hosts_ is already marked as leading, so only hosts new to it
  // need their loose addresses looked up.
  std::set<std::string> newHosts;
  for (const Server& s : newServers) {
    if (!hosts_.count(s.host)) newHosts.insert(s.host);
  }
  std::set<Address> newAddresses;
  for (const Address& a : addresses) {
    auto it = addresses_.find(a);
    if ((it == addresses_.end() || !it->second) && (hosts_.count(a.host) || newHosts.count(a.host)))
      newAddresses.insert(a);
  }
  if (!newHosts.empty() && loose_ != 0) {
    for (const auto& [a, leads] : addresses_) {
      if (!leads && newHosts.count(a.host)) newAddresses.insert(a);
    }
  }
  const size_t added = newPointers.size() + newServers.size() + newAddresses.size();
  if (kept_ + added > kMaxRecords) return false;

  kept_ += added;
  pointers_.insert(newPointers.begin(), newPointers.end());
  hosts_.insert(newHosts.begin(), newHosts.end());
  for (const Server& s : newServers) {
    auto [it, inserted] = servers_.emplace(s, true);
    // Leading records were filtered out above, so an entry that exists already was loose: it
    // changes sides, and loose_ gives up the one that kept_ gained.
    if (!inserted) it->second = true, --loose_;
  }
  for (const Address& a : newAddresses) {
    auto [it, inserted] = addresses_.emplace(a, true);
    if (!inserted) it->second = true, --loose_;
  }
  // The rest leads nowhere yet: kept while there is room, for a PTR or SRV record still to come.
  for (const Server& s : servers) {
    // emplace leaves an existing entry alone, so records just marked true stay true. At the limit
    // the first test fails and nothing is inserted.
    if (loose_ < kMaxLooseRecords && servers_.emplace(s, false).second) ++loose_;
  }
  for (const Address& a : addresses) {
    if (loose_ < kMaxLooseRecords && addresses_.emplace(a, false).second) ++loose_;
  }
  return true;
}

void keepFirst(std::set<std::string>* names, const std::string& name, size_t max) {
  // With max 2 and {a, c}, d is refused here while b goes in and pushes c out. The max == 0 test
  // comes first because rbegin needs a non-empty set.
  if (names->size() >= max && (max == 0 || !(name < *names->rbegin()))) return;
  if (names->insert(name).second && names->size() > max) names->erase(std::prev(names->end()));
}

void Answers::resources(std::set<std::string>* names, size_t max) const {
  std::string name;
  const auto note = [&](int service, uint16_t port, uint32_t address) {
    name = "TCPIP0::" + dotted(address) + "::";
    if (service == kVxi11) {
      name += "inst0::INSTR";
    } else if (service == kHislip) {
      name += "hislip0";
      // Port 5000 gives "hislip0,5000".
      if (port != kHislipDefaultPort) name += "," + std::to_string(port);
      name += "::INSTR";
    } else {
      name += std::to_string(port) + "::SOCKET";
    }
    keepFirst(names, name, max);
  };
  // Every combination of a PTR record, an SRV record of its instance and an A record of that one's host;
  // the records are distinct and bounded, and so are the combinations.
  for (const Pointer& p : pointers_) {
    // The empty host and zero numbers make the smallest key for this instance, so the walk starts
    // at its first SRV record.
    for (auto s = servers_.lower_bound(Server{p.instance, 0, std::string(), 0});
         s != servers_.end() && s->first.instance == p.instance; ++s) {
      const Server& server = s->first;
      auto a = addresses_.lower_bound(Address{server.host, 0});
      if (a == addresses_.end() || a->first.host != server.host) note(p.service, server.port, server.source);
      for (; a != addresses_.end() && a->first.host == server.host; ++a) {
        note(p.service, server.port, a->first.address);
      }
    }
  }
}

}  // namespace visa::mdns
