// LAN discovery for viFindRsrc: a portmapper GETPORT call for the VXI-11 core channel sent by UDP to
// every broadcast address (or to the addresses named), and a DNS-SD query by multicast DNS for the
// instrument service types, both at once and bounded by one timeout. Off unless the environment asks
// for it: VISA_DISCOVERY=1 probes every interface that is up, VISA_DISCOVERY_ADDRESSES names the
// addresses (unicast or broadcast) or interfaces to probe instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace visa::discovery {

constexpr unsigned kDefaultTimeoutMs = 250;
constexpr unsigned kMaxTimeoutMs = 60000;
// Resources one search lists at most: the first ones by name when more answer.
constexpr size_t kMaxResources = 256;

// Where the probes go; addresses in host order.
struct Plan {
  std::vector<uint32_t> portmapperTo;  // the GETPORT call goes to each (broadcast or unicast)
  std::vector<uint32_t> mdnsTo;        // the query goes to each by unicast ...
  std::vector<uint32_t> mdnsVia;       // ... and to the mDNS group out of the interface with each address
  uint16_t portmapperPort = 111;
  uint16_t mdnsPort = 5353;
  unsigned timeoutMs = kDefaultTimeoutMs;
};

// The plan the environment asks for; false when discovery is off (the default).
bool planFromEnvironment(Plan* plan);

// Sends the probes, gathers the answers until the timeout (however many datagrams come) and appends
// the resources found to *out, sorted, without duplicates and at most kMaxResources of them.
void run(const Plan& plan, std::vector<std::string>* out);

// True when the datagram is the accepted reply to GETPORT call xid, with a port that is not 0 in *port.
bool parsePortmapperReply(const uint8_t* data, size_t size, uint32_t xid, uint16_t* port);

// The items of a comma-separated list of the environment, blanks around them dropped, empty ones skipped.
std::vector<std::string> listItems(const char* text);

// The GETPORT call (no record mark) for the VXI-11 core channel, version 1, over TCP.
std::string portmapperCall(uint32_t xid);

}  // namespace visa::discovery
