// How clients find the instrument on a LAN: the portmapper answers GETPORT calls that come by UDP
// (broadcast or not) as its TCP side does, and a multicast DNS responder answers DNS-SD queries for
// _vxi-11._tcp (with VXI-11), _hislip._tcp (with HiSLIP) and _scpi-raw._tcp (the raw socket) with the
// PTR, SRV, TXT and A records of the instrument. Neither touches the instrument: they run on a thread
// of their own, from what the server told them when it opened.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "instrument.h"

namespace emulator::discovery {

// What the responder announces.
struct Announcement {
  std::string instance;  // the instance's label, "KT5810 EMU00001"
  std::string host;      // the host's name, "kt5810-emu00001.local"
  std::vector<std::string> txt;
  uint16_t vxi11Port = 0;   // the portmapper's port, 0 without VXI-11
  uint16_t hislipPort = 0;  // 0 without HiSLIP
  uint16_t socketPort = 0;
};

// The announcement of an instrument of this identity.
Announcement announce(const Identity& identity, uint16_t vxi11Port, uint16_t hislipPort, uint16_t socketPort);

// The response to a query from a querier, with address (host order) in the A record; empty when the
// query asks for nothing announced, or is not a well-formed query. legacy: the query came from another
// port than 5353 (a one-shot or legacy querier), so the response repeats its id and questions, keeps
// times to live short and sets no cache-flush bit. The QU bit of a question is ignored.
std::string respond(const uint8_t* query, size_t size, const Announcement& a, uint32_t address, bool legacy);

struct Options {
  std::string bind;         // the server's IPv4 address; 0.0.0.0 for every interface
  int portmapperPort = -1;  // UDP portmapper on this port; -1 for none
  uint16_t corePort = 0;    // what GETPORT answers for the core channel
  bool mdns = false;
  std::string mdnsGroup;  // a multicast group to join, or a unicast address to listen on alone
  int mdnsPort = 5353;    // 0: a free port (with a unicast address)
  Announcement announcement;
};

class Responder {
 public:
  Responder(Instrument& instrument, Options options);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Binds, joins the group and starts answering; false with a reason on failure.
  bool open(std::string& error);
  int mdnsPort() const { return mdnsPort_; }

 private:
  void serve();
  void answerPortmapper();
  void answerQuery();

  Instrument& inst_;
  Options options_;
  int portmapperFd_ = -1;
  int mdnsFd_ = -1;
  int mdnsPort_ = 0;
  uint32_t bindAddress_ = 0;
  bool multicast_ = false;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread thread_;
};

}  // namespace emulator::discovery
