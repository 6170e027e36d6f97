// The querier's side of DNS-based service discovery over multicast DNS: the one query for the service
// types of LAN instruments, and what the responses to it tell, gathered over a search and turned into
// resource names. Every datagram is read with bounds checks; one that is malformed anywhere adds nothing.
// Records are deduplicated as they arrive and both what is kept and what is listed are bounded, so that
// no answer or flood of answers can make a search grow without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace visa::mdns {

// The query: PTR questions, class IN, for _vxi-11._tcp.local, _hislip._tcp.local and
// _scpi-raw._tcp.local, id 0, no other flag.
std::string query();

class Answers {
 public:
  // Distinct records kept over a search that lead to a resource: PTR records of our service types, the SRV
  // records of the instances they name, the A records of those SRV records' hosts. A datagram whose new
  // ones would pass this adds nothing.
  static constexpr size_t kMaxRecords = 512;
  // Distinct SRV and A records kept that lead to none yet (their PTR or SRV record may come in a later
  // datagram); beyond this, such records are dropped, so that unrelated answers cannot crowd out ours.
  static constexpr size_t kMaxLooseRecords = 64;

  // Reads one response that came from source (an IPv4 address, host order); false (nothing kept) for a
  // datagram that is not a well-formed response, or whose records would pass kMaxRecords.
  bool add(const uint8_t* data, size_t size, uint32_t source);
  // Adds the resources the records name to *names, keeping the first max by name: for each instance a
  // service type points to, with a port (SRV) and an address (an A record of its host, else the address
  // its SRV record came from), TCPIP0::<address>::inst0::INSTR, TCPIP0::<address>::hislip0[,port]::INSTR
  // (the port when it is not 4880) or TCPIP0::<address>::<port>::SOCKET.
  void resources(std::set<std::string>* names, size_t max) const;

  size_t records() const { return kept_; }
  size_t looseRecords() const { return loose_; }

 private:
  // Names are kept in wire form (length-prefixed labels, ASCII letters in lower case), so that they
  // compare as DNS compares them. Each kind is ordered by the name the next one is looked up by.
  struct Pointer {
    std::string instance;
    int service;  // index into the service types
    bool operator<(const Pointer& o) const;
  };
  struct Server {
    std::string instance;
    uint16_t port;
    std::string host;
    uint32_t source;
    bool operator<(const Server& o) const;
  };
  struct Address {
    std::string host;
    uint32_t address;
    bool operator<(const Address& o) const;
  };

  // Every PTR record kept leads to a resource; of the others, the value tells whether it does (else it
  // is loose).
  std::set<Pointer> pointers_;
  std::map<Server, bool> servers_;
  std::map<Address, bool> addresses_;
  std::set<std::string> hosts_;  // the hosts of the SRV records that lead to a resource
  size_t kept_ = 0;
  size_t loose_ = 0;
};

// Adds name to *names unless it is a duplicate or max names that sort before it are there already; the
// last by name goes when there are more than max.
void keepFirst(std::set<std::string>* names, const std::string& name, size_t max);

// The name at *pos of a message in wire form, its letters in lower case, compression pointers followed
// (each one must point before the labels read since the last, so that no loop can form); *pos moves past
// the name as it stands at *pos. False for a name that runs off the message or is longer than DNS allows.
bool readName(const uint8_t* message, size_t size, size_t* pos, std::string* name);
// A dotted name ("_hislip._tcp.local") in wire form.
std::string wireName(const char* dotted);

}  // namespace visa::mdns
