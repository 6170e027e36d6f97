// The querier's side of DNS-based service discovery over multicast DNS: the one query for the service
// types of LAN instruments, and what the responses to it tell, gathered over a search and turned into
// resource names. Every datagram is read with bounds checks; one that is malformed anywhere adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace visa::mdns {

// The query: PTR questions, class IN, for _vxi-11._tcp.local, _hislip._tcp.local and
// _scpi-raw._tcp.local, id 0, no other flag.
std::string query();

class Answers {
 public:
  // At most this many records are kept over a search, so that a flood of answers is bounded.
  static constexpr size_t kMaxRecords = 512;

  // Reads one response that came from source (an IPv4 address, host order); false (nothing kept) for a
  // datagram that is not a well-formed response.
  bool add(const uint8_t* data, size_t size, uint32_t source);
  // Appends the resources the records name: for each instance a service type points to, with a port
  // (SRV) and an address (an A record of its host, else the address its SRV record came from),
  // TCPIP0::<address>::inst0::INSTR, TCPIP0::<address>::hislip0[,port]::INSTR (the port when it is not
  // 4880) or TCPIP0::<address>::<port>::SOCKET.
  void resources(std::vector<std::string>* out) const;

 private:
  // Names are kept in wire form (length-prefixed labels, ASCII letters in lower case), so that they
  // compare as DNS compares them.
  struct Pointer {
    int service;  // index into the service types
    std::string instance;
  };
  struct Server {
    std::string instance;
    uint16_t port;
    std::string host;
    uint32_t source;
  };
  struct Address {
    std::string host;
    uint32_t address;
  };
  size_t count() const { return pointers_.size() + servers_.size() + addresses_.size(); }

  std::vector<Pointer> pointers_;
  std::vector<Server> servers_;
  std::vector<Address> addresses_;
};

// The name at *pos of a message in wire form, its letters in lower case, compression pointers followed
// (each one must point before the labels read since the last, so that no loop can form); *pos moves past
// the name as it stands at *pos. False for a name that runs off the message or is longer than DNS allows.
bool readName(const uint8_t* message, size_t size, size_t* pos, std::string* name);
// A dotted name ("_hislip._tcp.local") in wire form.
std::string wireName(const char* dotted);

}  // namespace visa::mdns
