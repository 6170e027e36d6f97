// The instrument's remote interfaces: a TCP listener (loopback unless told otherwise) and, as an option, a
// serial pseudo-terminal. One thread runs a poll loop over every connection, so each command line is
// executed whole before the next and the clients share the one instrument without locks. A client that
// does not read its replies is no longer read from once a bounded backlog waits for it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "discovery.h"
#include "hislip.h"
#include "instrument.h"
#include "protocol.h"
#include "vxi11.h"

namespace emulator {

struct ServerOptions {
  std::string bind = "127.0.0.1";
  int port = 5025;
  bool pty = false;
  bool vxi11 = false;        // also serve VXI-11: the core channel on a free port ...
  int portmapperPort = 111;  // ... and a portmapper of its own here (0: a free port)
  int hislipPort = -1;       // also serve HiSLIP here (0: a free port; -1: no)

  bool mdns = false;                      // answer DNS-SD queries by multicast DNS ...
  std::string mdnsGroup = "224.0.0.251";  // ... in this group (a unicast address: on it alone)
  int mdnsPort = 5353;                    // ... on this port (0: a free one, with a unicast address)

  // Connections each listener keeps (the raw socket, the VXI-11 core, abort and portmapper channels);
  // HiSLIP keeps twice as many, two to a client. When they are all taken a new client takes the place of
  // the one idle longest, once it has been idle evictAfterMs; otherwise it is closed at once.
  size_t maxConnections = 32;
  int evictAfterMs = 2000;
  size_t maxLinks = vxi11::kMaxLinks;                            // VXI-11 links on all connections ...
  size_t maxLinksPerConnection = vxi11::kMaxLinksPerConnection;  // ... and on one
};

// Every LAN protocol on free ports of 127.0.0.1: the raw socket, VXI-11 with a portmapper of its own, and
// HiSLIP; how the tests and benches serve the instrument in their own process.
ServerOptions everyLanProtocolOnFreePorts();

class Server {
 public:
  static constexpr size_t kMaxBacklog = 64 * 1024;  // reply bytes waiting for one client

  Server(Instrument& instrument, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens (and opens the pseudo-terminal); false with a reason on failure.
  bool open(std::string& error);
  int port() const { return port_; }
  std::string address() const;
  // The VXI-11 core channel (HOST:PORT) and the portmapper's port, with options.vxi11.
  std::string vxi11Address() const;
  int portmapperPort() const { return portmapperPort_; }
  // How many waiting VXI-11 calls device_abort has ended; safe from any thread.
  uint32_t vxi11Aborts() const { return vxi11_.aborts.load(); }
  // The HiSLIP listener (HOST:PORT), with options.hislipPort >= 0.
  std::string hislipAddress() const;
  const std::string& ptyPath() const { return ptyPath_; }
  // The port the mDNS responder took, with options.mdns.
  int mdnsPort() const { return discovery_ ? discovery_->mdnsPort() : 0; }

  // Serves until requestStop().
  void run();
  // Safe from any thread and from a signal handler.
  void requestStop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    std::string bytes;
    Clock::time_point release;
    bool close;
  };
  // The listener a connection came in on (kNone: the pseudo-terminal or an interrupt channel).
  enum class Listener { kNone, kRaw, kCore, kPortmapper, kAbort, kHislip };
  struct Connection {
    int fd = -1;
    Listener listener = Listener::kNone;
    Clock::time_point active;  // when it last received bytes (or was accepted)
    bool pty = false;
    bool closed = false;
    bool peerDone = false;  // peer sent EOF: answer what it asked, then close
    uint64_t id = 0;
    bool outgoing = false;   // an interrupt channel this server opened: what the client answers is dropped
    uint64_t interrupt = 0;  // the id of this RPC connection's interrupt channel, 0 for none
    // What its bytes are fed to: a SCPI session, an RPC connection (portmapper or VXI-11), a HiSLIP
    // channel, or nothing.
    std::unique_ptr<Protocol> protocol;
    std::deque<Chunk> out;
    size_t backlog = 0;
    size_t offset = 0;  // bytes of out.front() already sent
  };

  void acceptClients(int listenFd, Listener listener);
  // Room for one more connection on the listener: true when there is, or when the connection idle longest
  // was closed to make it.
  bool makeRoom(Listener listener, Clock::time_point now);
  // Whether the connection is idle (nothing to send, nothing waiting) and since when; a connection counts
  // the traffic of the others of its client (a HiSLIP session's other channel) as its own.
  bool idleSince(const Connection& c, Clock::time_point& since) const;
  Connection& addConnection(int fd, bool pty);
  Connection& addRpcConnection(int fd);
  Connection& addHislipConnection(int fd);
  // Connects to a VXI-11 client's interrupt channel; the address must be the one the client's core
  // connection comes from, so that no client can point the instrument at another host.
  bool openInterrupt(Connection& core, uint32_t address, uint16_t port);
  Connection* byId(uint64_t id);
  // Sends service requests when the status byte's request-service bit has just turned on.
  void checkServiceRequest();
  void readFrom(Connection& c);
  void flush(Connection& c, Clock::time_point now);
  void closeAll();

  Instrument& inst_;
  ServerOptions options_;
  int listenFd_ = -1;
  int coreFd_ = -1;        // VXI-11 core channel listener
  int portmapperFd_ = -1;  // portmapper listener
  int portmapperPort_ = 0;
  int abortFd_ = -1;  // VXI-11 abort channel listener
  int hislipFd_ = -1;
  int hislipPort_ = 0;
  hislip::Shared hislip_;
  vxi11::Shared vxi11_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int ptyMaster_ = -1;
  int ptySlave_ = -1;
  int port_ = 0;
  std::string ptyPath_;
  std::vector<std::unique_ptr<Connection>> conns_;
  uint64_t nextId_ = 1;
  bool requesting_ = false;                          // the request-service bit as last seen
  std::unique_ptr<discovery::Responder> discovery_;  // the UDP portmapper and the mDNS responder
};

}  // namespace emulator
