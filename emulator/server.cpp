/*
 * Serves one instrument to its clients from a poll loop, over raw SCPI sockets, VXI-11, HiSLIP and
 * a pseudo-terminal. open() sets up the wake pipe and listeners and must succeed before run(),
 * which loops until requestStop() writes to the pipe. Received bytes pass through readFrom() to
 * the connection's Protocol; its output callback queues chunks with a release time, which flush()
 * writes once due. A connection is ended by setting its closed flag. run() removes it at the end
 * of the round, so references to connections hold until then.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io.h"

namespace emulator {

ServerOptions everyLanProtocolOnFreePorts() {
  ServerOptions o;
  o.port = 0;
  o.vxi11 = true;
  o.portmapperPort = 0;
  o.hislipPort = 0;
  return o;
}
namespace {

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Resetting the descriptor to -1 makes a second call do nothing, so a number the system has since
// given to another file is not closed by mistake.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A listening TCP socket on bind:port (0: a free port); the port taken, or -1 with a reason.
int listenOn(const std::string& address, int port, int& fd, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes dotted addresses only, so a host name such as "localhost" is refused here
  // rather than looked up.
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return -1;
  }
  // The socket goes straight into the caller's descriptor, which still owns it if bind or listen
  // fails below; the server's destructor closes it.
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  // Lets a restarted server bind its port again while connections of the previous run linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return -1;
  }
  // With port 0 the kernel picks the number at bind, so the port is read back from the socket
  // instead of returned from the argument.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

Server::Server(Instrument& instrument, ServerOptions options)
    : inst_(instrument), options_(std::move(options)) {}

// closeAll() skips the pseudo-terminal's master, which is closed here with its slave. After run()
// has ended normally the connection list is already empty, so no client descriptor is closed
// twice.
Server::~Server() {
  closeAll();
  closeFd(listenFd_);
  closeFd(coreFd_);
  closeFd(portmapperFd_);
  closeFd(abortFd_);
  closeFd(hislipFd_);
  closeFd(ptyMaster_);
  closeFd(ptySlave_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

// On failure returns false with a reason and leaves what was already opened to the destructor. The
// order matters: each listener has to be bound before its real port number can be passed on to the
// VXI-11 settings and the discovery announcement.
bool Server::open(std::string& error) {
  int pipeFds[2];
  // Non-blocking, so that requestStop() cannot stall on a full pipe; a full pipe already holds
  // bytes that wake the loop.
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];

  port_ = listenOn(options_.bind, options_.port, listenFd_, error);
  if (port_ < 0) return false;
  if (options_.vxi11) {
    // The core and abort channels take any free port, whatever the options say; the numbers are
    // kept in vxi11_, which every RPC connection is constructed with.
    int core = listenOn(options_.bind, 0, coreFd_, error);
    if (core < 0) return false;
    vxi11_.corePort = static_cast<uint16_t>(core);
    int abort = listenOn(options_.bind, 0, abortFd_, error);
    if (abort < 0) return false;
    vxi11_.abortPort = static_cast<uint16_t>(abort);
    portmapperPort_ = listenOn(options_.bind, options_.portmapperPort, portmapperFd_, error);
    if (portmapperPort_ < 0) return false;
    vxi11_.portmapperPort = static_cast<uint16_t>(portmapperPort_);
    vxi11_.maxLinks = options_.maxLinks;
    vxi11_.maxLinksPerConnection = options_.maxLinksPerConnection;
  }
  // A negative port turns HiSLIP off, while 0 turns it on at a free port.
  if (options_.hislipPort >= 0) {
    hislipPort_ = listenOn(options_.bind, options_.hislipPort, hislipFd_, error);
    if (hislipPort_ < 0) return false;
  }
  if (options_.vxi11 || options_.mdns) {
    discovery::Options d;
    d.bind = options_.bind;
    d.portmapperPort = options_.vxi11 ? portmapperPort_ : -1;  // UDP beside TCP, on the same port
    d.corePort = vxi11_.corePort;
    d.mdns = options_.mdns;
    d.mdnsGroup = options_.mdnsGroup;
    d.mdnsPort = options_.mdnsPort;
    d.announcement = discovery::announce(inst_.config().identity, static_cast<uint16_t>(portmapperPort_),
                                         static_cast<uint16_t>(hislipPort_), static_cast<uint16_t>(port_));
    discovery_ = std::make_unique<discovery::Responder>(inst_, std::move(d));
    if (!discovery_->open(error)) return false;
  }

  if (options_.pty) {
    ptyMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptyMaster_ < 0 || grantpt(ptyMaster_) != 0 || unlockpt(ptyMaster_) != 0 ||
        ptsname(ptyMaster_) == nullptr) {
      error = std::string("pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    ptyPath_ = ptsname(ptyMaster_);
    // Holding the slave open keeps the master readable when no client has the port open.
    ptySlave_ = ::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptySlave_ >= 0) {
      termios tio{};
      tcgetattr(ptySlave_, &tio);
      // Raw mode switches off echo, line editing and newline translation. With echo on, the
      // replies written to the master would come back to it as input and be fed to the session as
      // commands.
      cfmakeraw(&tio);
      tcsetattr(ptySlave_, TCSANOW, &tio);
    }
    setNonBlocking(ptyMaster_);
    addConnection(ptyMaster_, true);
  }
  return true;
}

std::string Server::address() const {
  return options_.bind + ":" + std::to_string(port_);
}

std::string Server::vxi11Address() const {
  return options_.bind + ":" + std::to_string(vxi11_.corePort);
}

std::string Server::hislipAddress() const {
  return options_.bind + ":" + std::to_string(hislipPort_);
}

// The byte is not read out of the pipe, so a stop requested after open() but before run() polls
// still ends the loop in its first round.
void Server::requestStop() {
  char b = 1;
  if (wakeWrite_ >= 0) {
    ssize_t r = ::write(wakeWrite_, &b, 1);
    (void)r;
  }
}

Server::Connection& Server::addConnection(int fd, bool pty) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->pty = pty;
  c->id = nextId_++;
  Connection* raw = c.get();
  // The callback keeps a plain pointer to the connection. It stays good when conns_ grows, because
  // the vector holds unique_ptrs and the Connection itself does not move.
  c->protocol = std::make_unique<Session>(inst_, [raw](const Reply& r) {
    if (raw->closed || r.hang) return;
    Clock::time_point release = Clock::now() + std::chrono::milliseconds(r.delayMs);
    // A reply is not released before the one queued ahead of it. If the first is due in 500 ms and
    // a second without delay follows 10 ms later, the second also waits for the 500 ms mark, which
    // keeps the order and lets flush() look at the front chunk only.
    if (!raw->out.empty()) release = std::max(release, raw->out.back().release);
    if (r.close && raw->pty) return;  // a serial line cannot be hung up; the reply is lost instead
    raw->out.push_back(Chunk{std::string(r.data ? r.data : "", r.size), release, r.close});
    raw->backlog += r.size;
  });
  conns_.push_back(std::move(c));
  return *raw;
}

Server::Connection& Server::addRpcConnection(int fd) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->id = nextId_++;
  Connection* raw = c.get();
  auto queue = [](Connection& to, const std::string& bytes, bool close) {
    if (to.closed) return;
    to.out.push_back(Chunk{bytes, Clock::now(), close});
    to.backlog += bytes.size();
  };
  // The interrupt channel is a connection of its own in conns_, linked by id and not by pointer:
  // it can fail and be removed first, and since ids are not reused, a lookup then gives null
  // instead of a dangling pointer.
  vxi11::Interrupt interrupt;
  interrupt.open = [this, raw](uint32_t address, uint16_t port) {
    return openInterrupt(*raw, address, port);
  };
  interrupt.send = [this, raw, queue](const std::string& bytes) {
    // A client that does not take its interrupt calls loses them rather than holding the instrument.
    Connection* to = byId(raw->interrupt);
    if (to && to->backlog < kMaxBacklog) queue(*to, bytes, false);
  };
  interrupt.close = [this, raw] {
    if (Connection* to = byId(raw->interrupt)) to->closed = true;
    raw->interrupt = 0;
  };
  c->protocol = std::make_unique<vxi11::Connection>(
      inst_, vxi11_, [raw, queue](const std::string& bytes, bool close) { queue(*raw, bytes, close); },
      std::move(interrupt));
  conns_.push_back(std::move(c));
  return *raw;
}

// Id 0 stands for no connection. Entries are tested for null because compacting conns_ in run()
// leaves moved-from pointers behind for a moment, and a lookup made while a connection is being
// destroyed could meet them.
Server::Connection* Server::byId(uint64_t id) {
  if (id == 0) return nullptr;
  for (auto& c : conns_) {
    if (c && c->id == id) return c.get();
  }
  return nullptr;
}

// Connects back only to the host the core connection comes from: `address`, in host byte order,
// must equal the peer's address, and just the port is the client's choice. An earlier interrupt
// channel is given up before the new attempt, so a failed connect leaves the client with none.
bool Server::openInterrupt(Connection& core, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(core.fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
      ntohl(peer.sin_addr.s_addr) != address)
    return false;
  if (Connection* old = byId(core.interrupt)) old->closed = true;
  core.interrupt = 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  peer.sin_port = htons(port);
  // Non-blocking: the calls queued meanwhile leave once the connection is made.
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->id = nextId_++;
  c->outgoing = true;
  c->protocol = std::make_unique<Discard>();
  core.interrupt = c->id;
  conns_.push_back(std::move(c));
  return true;
}

// Acts on the rising edge of bit 0x40 alone. If the bit stays set over three commands, clients are
// told once, and it has to be seen clear before they are told again. The loops below walk conns_
// directly, so serviceRequest() must not add connections.
void Server::checkServiceRequest() {
  const uint8_t stb = inst_.statusByte();
  const bool requesting = (stb & 0x40) != 0;
  const bool rising = requesting && !requesting_;
  requesting_ = requesting;
  if (!rising) return;
  // The requests leave at once, ahead of the reply to the command that raised them, which the caller's
  // loop sends: a client that has read that reply has the request too.
  for (auto& c : conns_) {
    if (c->protocol->serviceRequest(stb)) flush(*c, Clock::now());
  }
  // serviceRequest() returns true only for output on the connection's own channel; requests queued
  // on interrupt channels are sent by this second pass.
  for (auto& c : conns_) {
    if (c->outgoing) flush(*c, Clock::now());
  }
}

Server::Connection& Server::addHislipConnection(int fd) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->id = nextId_++;
  Connection* raw = c.get();
  c->protocol = std::make_unique<hislip::Connection>(
      inst_, hislip_, [raw](const std::string& bytes, int delayMs, bool close) {
        if (raw->closed) return;
        Clock::time_point release = Clock::now() + std::chrono::milliseconds(delayMs);
        if (!raw->out.empty()) release = std::max(release, raw->out.back().release);
        raw->out.push_back(Chunk{bytes, release, close});
        raw->backlog += bytes.size();
      });
  conns_.push_back(std::move(c));
  return *raw;
}

// Gives the time since which the whole client has been idle, or false if it is busy. Connections
// of one client count together: with one channel last active at 10 s and the other at 60 s, both
// are idle since 60 s, so a quiet channel is not evicted from under a working session.
bool Server::idleSince(const Connection& c, Clock::time_point& since) const {
  if (c.closed || !c.out.empty() || c.protocol->waiting()) return false;
  since = c.active;
  const uint32_t client = c.protocol->client();
  if (client == 0) return true;
  for (const auto& other : conns_) {
    if (other->listener != c.listener || other->protocol->client() != client) continue;
    if (!other->out.empty() || other->protocol->waiting()) return false;
    since = std::max(since, other->active);
  }
  return true;
}

bool Server::makeRoom(Listener listener, Clock::time_point now) {
  // A HiSLIP session takes two connections, so a limit of 4 clients allows 8 of them. Each
  // listener is counted separately.
  const size_t limit = options_.maxConnections * (listener == Listener::kHislip ? 2 : 1);
  size_t count = 0;
  Connection* idlest = nullptr;
  Clock::time_point idlestSince = Clock::time_point::max();
  for (auto& c : conns_) {
    if (c->listener != listener || c->closed) continue;
    ++count;
    Clock::time_point since;
    if (idleSince(*c, since) && since < idlestSince) {
      idlest = c.get();
      idlestSince = since;
    }
  }
  if (count < limit) return true;
  // At the limit, the client idle longest gives way, but only after evictAfterMs of idleness;
  // otherwise the newcomer is refused. Busy clients are no candidates.
  if (idlest == nullptr || now - idlestSince < std::chrono::milliseconds(options_.evictAfterMs)) return false;
  // Closed now, so that its session, links and lock are gone before the new client's first message.
  ::shutdown(idlest->fd, SHUT_RDWR);
  idlest->closed = true;
  return true;
}

void Server::acceptClients(int listenFd, Listener listener) {
  // Takes everything pending until accept4 fails. A refused client is accepted and then closed,
  // since leaving it in the queue would make poll report the listener again at once.
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const Clock::time_point now = Clock::now();
    if (!makeRoom(listener, now)) {
      ::close(fd);
      continue;
    }
    int one = 1;
    // Sends small replies immediately instead of letting Nagle's algorithm hold them for an
    // acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection& c = listener == Listener::kHislip ? addHislipConnection(fd)
                    : listener == Listener::kRaw  ? addConnection(fd, false)
                                                  : addRpcConnection(fd);
    c.listener = listener;
    c.active = now;
  }
}

// Reads at most 16 blocks of 4096 bytes, 64 KiB, per turn so that one busy client does not starve
// the rest; poll reports what is left in the next round. It also stops once unsent replies reach
// kMaxBacklog, so a client that sends without reading cannot grow the queue endlessly.
void Server::readFrom(Connection& c) {
  char buf[4096];
  for (int rounds = 0;
       rounds < 16 && !c.closed && !c.peerDone && c.backlog < kMaxBacklog && c.protocol->wantsInput();
       ++rounds) {
    io::Result r = io::readSome(c.fd, c.pty, buf, sizeof buf);
    switch (r.outcome) {
      case io::Outcome::kMoved:
        c.active = Clock::now();
        c.protocol->feed(buf, r.bytes);
        // Checked after each block, while the replies it caused are still queued, so that the
        // service request can overtake them.
        checkServiceRequest();
        continue;
      case io::Outcome::kWouldBlock:
        return;
      case io::Outcome::kEnd:
        // An unterminated last line is dropped; replies already due still go out. A serial port with no
        // client on it simply has nothing to read.
        if (!c.pty) c.peerDone = true;
        return;
      case io::Outcome::kFailed:
        if (!c.pty) c.closed = true;  // reset
        return;
    }
  }
}

void Server::flush(Connection& c, Clock::time_point now) {
  while (!c.closed && !c.out.empty() && c.out.front().release <= now) {
    Chunk& ch = c.out.front();
    // A closing chunk takes effect when its turn comes, after all that was queued ahead has been
    // written. Its own bytes are not sent.
    if (ch.close) {
      c.closed = true;
      return;
    }
    while (c.offset < ch.bytes.size()) {
      io::Result r = io::writeSome(c.fd, c.pty, ch.bytes.data() + c.offset, ch.bytes.size() - c.offset);
      if (r.outcome == io::Outcome::kMoved) {
        // The offset survives a partial write: if 4096 of 10000 bytes are taken, the next flush
        // resumes at 4096. The backlog drops by the full 10000 only when the chunk is finished.
        c.offset += r.bytes;
        continue;
      }
      if (r.outcome == io::Outcome::kWouldBlock) return;
      // A socket that fails is gone; a serial port that fails has nobody on it, and the reply is lost.
      if (!c.pty) c.closed = true;
      break;
    }
    c.backlog -= ch.bytes.size();
    c.offset = 0;
    c.out.pop_front();
  }
}

void Server::run() {
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point now = Clock::now();
    fds.clear();
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({coreFd_, POLLIN, 0});
    fds.push_back({portmapperFd_, POLLIN, 0});
    fds.push_back({hislipFd_, POLLIN, 0});
    fds.push_back({abortFd_, POLLIN, 0});
    // The six fixed entries keep their places even when a listener is off, as poll ignores
    // negative descriptors. Connection i is therefore always entry i + 6; a new fixed entry needs
    // this constant raised.
    constexpr size_t kFirstConnection = 6;
    int timeoutMs = -1;
    for (auto& c : conns_) {
      const Clock::time_point wake = c->protocol->wakeAt();
      if (wake != Clock::time_point::max()) {
        // Rounded up: with 0.3 ms to go, a timeout cut to 0 would make the loop spin until the
        // moment arrives, whereas 1 ms sleeps past it.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        if (wait < 0) wait = 0;
        timeoutMs = timeoutMs < 0 ? static_cast<int>(wait) : std::min(timeoutMs, static_cast<int>(wait));
      }
      short events = 0;
      // Reading pauses while replies pile up or the protocol holds calls back. With no events
      // requested, poll still reports hang-ups and errors.
      if (c->backlog < kMaxBacklog && !c->peerDone && c->protocol->wantsInput()) events |= POLLIN;
      if (!c->out.empty()) {
        if (c->out.front().release <= now) {
          events |= POLLOUT;
        } else {
          auto wait = std::chrono::ceil<std::chrono::milliseconds>(c->out.front().release - now).count();
          timeoutMs = timeoutMs < 0 ? static_cast<int>(wait) : std::min(timeoutMs, static_cast<int>(wait));
        }
      }
      fds.push_back({c->fd, events, 0});
    }
    int r = poll(fds.data(), fds.size(), timeoutMs);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) acceptClients(listenFd_, Listener::kRaw);
    if (fds[2].revents & POLLIN) acceptClients(coreFd_, Listener::kCore);
    if (fds[3].revents & POLLIN) acceptClients(portmapperFd_, Listener::kPortmapper);
    if (fds[4].revents & POLLIN) acceptClients(hislipFd_, Listener::kHislip);
    if (fds[5].revents & POLLIN) acceptClients(abortFd_, Listener::kAbort);
    now = Clock::now();
    // Only the connections that were polled; any accepted just now wait for the next round.
    for (size_t i = kFirstConnection; i < fds.size(); ++i) {
      Connection& c = *conns_[i - kFirstConnection];
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
      // Ticked in every round, even without input, because what a connection waits for may be a
      // deadline or something another connection has just done.
      c.protocol->tick(Clock::now());
      flush(c, Clock::now());
      if (c.peerDone && c.out.empty()) c.closed = true;
    }
    // A connection's interrupt channel goes with it.
    for (auto& c : conns_) {
      if (!c->closed || c->interrupt == 0) continue;
      if (Connection* to = byId(c->interrupt)) to->closed = true;
    }
    // remove_if applies the test exactly once to each element, so closing the descriptor inside it
    // happens once per connection.
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                [](const std::unique_ptr<Connection>& c) {
                                  if (!c->closed) return false;
                                  ::close(c->fd);
                                  return true;
                                }),
                 conns_.end());
  }
  closeAll();
}

void Server::closeAll() {
  for (auto& c : conns_) {
    // The terminal's master belongs to the server, not to its connection, and is left for the
    // destructor.
    if (c->fd != ptyMaster_) ::close(c->fd);
  }
  conns_.clear();
}

}  // namespace emulator
