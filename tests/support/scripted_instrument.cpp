/*
 * Plays the far end of a TCP instrument session for tests, with one thread running a poll loop
 * over a wake pipe, the listening socket and the clients. Received bytes are cut into lines,
 * recorded in the transcript, matched against the script, queued as pieces with a due time, then
 * moved to the client's output and sent. Test threads change the script and read the transcript
 * under one mutex, which the loop gives up while it polls or a handler runs. They wait on one
 * condition variable for lines, disconnects and drops, and write to the pipe to break into the
 * poll.
 */
#include "scripted_instrument.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kt::test {

namespace {

constexpr size_t kMaxClients = 16;   // more at once is refused (closed right after accept)
constexpr size_t kReadChunk = 4096;  // bytes taken from a socket per recv

// Needed because serve() drains the wake pipe and acceptClient() empties the backlog by looping
// until the call fails; on a blocking descriptor either loop would hang with the mutex held.
void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Leaves -1 behind, which the serving code reads as closed: a second call does nothing, and
// serve() removes clients by that value.
void closeFd(int& fd) {
  if (fd >= 0) {
    while (close(fd) < 0 && errno == EINTR) {
    }
    fd = -1;
  }
}

}  // namespace

Reply Reply::line(std::string text) {
  Reply r;
  r.kind_ = Kind::kBytes;
  r.bytes_ = std::move(text);
  r.bytes_ += '\n';
  return r;
}

Reply Reply::raw(std::string bytes) {
  Reply r;
  r.kind_ = Kind::kBytes;
  r.bytes_ = std::move(bytes);
  return r;
}

Reply Reply::silent() {
  return Reply();
}

Reply Reply::closeConnection() {
  Reply r;
  r.kind_ = Kind::kClose;
  return r;
}

Reply Reply::chunked(std::string bytes, size_t chunkSize) {
  Reply r = raw(std::move(bytes));
  r.chunkSize_ = chunkSize;
  return r;
}

Reply Reply::trickled(std::string bytes, size_t chunkSize, std::chrono::milliseconds gap) {
  Reply r = chunked(std::move(bytes), chunkSize);
  r.gap_ = gap;
  return r;
}

// Works on a copy, so the reply it is called on keeps its own delay.
Reply Reply::after(std::chrono::milliseconds delay) const {
  Reply r = *this;
  r.delay_ = delay;
  return r;
}

ScriptedInstrument::ScriptedInstrument() {
  int pipeFds[2];
  if (pipe(pipeFds) < 0) throw std::runtime_error("scripted instrument: pipe failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  setNonBlocking(wakeRead_);
  setNonBlocking(wakeWrite_);

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 ||
      listen(listenFd_, 8) < 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    // Taken before the descriptors are closed, since close() may overwrite errno.
    std::string reason = std::strerror(errno);
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    throw std::runtime_error("scripted instrument: cannot listen on 127.0.0.1: " + reason);
  }
  setNonBlocking(listenFd_);
  port_ = ntohs(addr.sin_port);
  // Started last: serve() uses the descriptors set up above from its first pass.
  thread_ = std::thread([this] { serve(); });
}

ScriptedInstrument::~ScriptedInstrument() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake();
  // The join comes before any close, because serve() polls these descriptors without holding the
  // mutex.
  thread_.join();
  for (auto& client : clients_) closeFd(client->fd);
  closeFd(listenFd_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

std::string ScriptedInstrument::resource() const {
  return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

void ScriptedInstrument::on(const std::string& line, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  exact_[line] = std::move(reply);
}

void ScriptedInstrument::onPrefix(const std::string& prefix, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Shares one map with onQuery(), so either call replaces the other's rule for the same prefix.
  // The null handler makes replyFor() return the stored reply.
  prefixes_[prefix] = PrefixRule{std::move(reply), nullptr};
}

void ScriptedInstrument::onQuery(const std::string& prefix, ReplyHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefixes_[prefix] = PrefixRule{Reply::silent(), std::move(handler)};
}

void ScriptedInstrument::once(const std::string& line, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Appends instead of replacing: two calls for one line answer its first two arrivals, and the
  // third falls through to the other rules.
  once_[line].push_back(std::move(reply));
}

void ScriptedInstrument::setEsr(int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  esr_ = value;
}

std::vector<std::string> ScriptedInstrument::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool ScriptedInstrument::waitForLines(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is the total since the last clearLines(), so lines recorded before this call count
  // too. The result is false if the timeout passes first.
  return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

void ScriptedInstrument::clearLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void ScriptedInstrument::dropConnection() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each request takes a number and waits until dropsDone_ reaches it, so a single pass of the
  // loop can satisfy several requests at once.
  unsigned target = ++dropRequests_;
  wake();
  // From a handler (the serving thread) the drop happens once the current line is answered.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  changed_.wait(lock, [&] { return dropsDone_ >= target || stop_; });
}

int ScriptedInstrument::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool ScriptedInstrument::clientConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !clients_.empty();
}

bool ScriptedInstrument::waitForDisconnect(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clients_.empty(); });
}

void ScriptedInstrument::wake() {
  char byte = 1;
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void ScriptedInstrument::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<pollfd> fds;
  while (!stop_) {
    // Waits for input, for room to write pending output, or until the next delayed piece is due.
    fds.clear();
    // The wake pipe and the listener stay at indexes 0 and 1; the code after the poll relies on
    // that.
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    int timeoutMs = -1;
    Clock::time_point now = Clock::now();
    for (auto& client : clients_) {
      short events = POLLIN;
      if (!client->output.empty()) events |= POLLOUT;
      fds.push_back({client->fd, events, 0});
      if (!client->queue.empty()) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(client->queue.front().due - now);
        // The cast cuts off fractions, so one is added: a piece due in 2.7 ms gives 2 + 1 = 3 ms.
        // Without it the poll would return just before the due time and spin. An overdue piece
        // gives 0.
        int ms = static_cast<int>(std::max<long long>(0, wait.count() + 1));
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
      }
    }
    // Released so that tests can change the script or read lines during the wait. clients_ stays
    // as it is meanwhile, since this thread alone changes it.
    lock.unlock();
    int ready = poll(fds.data(), fds.size(), timeoutMs);
    lock.lock();
    if (stop_) break;
    if (ready < 0 && errno != EINTR) break;

    if (fds[0].revents & POLLIN) {
      char drain[64];
      // Emptied completely, or the next poll would return at once; many wake-ups collapse into one
      // pass.
      while (read(wakeRead_, drain, sizeof(drain)) > 0) {
      }
    }
    if (dropsDone_ < dropRequests_) {
      for (auto& client : clients_) closeClient(*client);
      dropsDone_ = dropRequests_;
      // Waiters get the mutex only after the closed clients have been erased further down.
      changed_.notify_all();
    }

    // Client sockets in the poll set are the ones after the two fixed entries, in clients_ order.
    for (size_t i = 2; i < fds.size(); ++i) {
      Client* client = nullptr;
      for (auto& c : clients_) {
        if (c->fd == fds[i].fd) client = c.get();
      }
      // A client closed earlier in this pass has fd -1 and matches no poll entry.
      if (client == nullptr) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readClient(*client, lock);
      if (client->fd >= 0 && (fds[i].revents & POLLOUT)) writeClient(*client);
    }

    // Moves due pieces to the output and sends them.
    now = Clock::now();
    for (auto& client : clients_) {
      while (client->fd >= 0 && !client->queue.empty() && client->queue.front().due <= now) {
        Pending piece = std::move(client->queue.front());
        client->queue.pop_front();
        if (piece.close) {
          // Pieces queued after the close are discarded, but output already due is still sent: the
          // socket is closed below once output is empty, if need be in a later pass after POLLOUT.
          client->closing = true;
          client->queue.clear();
        } else {
          client->output += piece.bytes;
          // Sends each piece with its own call, even when several fall due in one pass.
          writeClient(*client);
        }
      }
      if (client->fd >= 0 && client->closing && client->output.empty()) closeClient(*client);
    }

    size_t before = clients_.size();
    // Closed clients are removed here and not in closeClient(), which runs while loops and callers
    // still hold references to them.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->fd < 0; }),
                   clients_.end());
    if (clients_.size() != before) changed_.notify_all();

    // Accepting comes last: a new socket may reuse the number of one just closed, and would
    // otherwise be matched with that one's old poll result.
    if (fds[1].revents & POLLIN) acceptClient();
  }
  changed_.notify_all();
}

void ScriptedInstrument::acceptClient() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (clients_.size() >= kMaxClients) {
      closeFd(fd);
      continue;
    }
    int one = 1;
    // Without this the kernel could hold back small pieces and merge them, which would undo
    // chunked and trickled replies.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto client = std::make_unique<Client>();
    client->fd = fd;
    clients_.push_back(std::move(client));
    ++connections_;
    changed_.notify_all();
  }
}

void ScriptedInstrument::readClient(Client& client, std::unique_lock<std::mutex>& lock) {
  char buffer[kReadChunk];
  for (;;) {
    // Reads until the socket has no more; a result of 0 means the peer has closed its side.
    ssize_t n = recv(client.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      closeClient(client);
      return;
    }
    client.input.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t lf = client.input.find('\n', start);
      if (lf == std::string::npos) break;
      handleLine(client, client.input.substr(start, lf - start), lock);
      start = lf + 1;
      if (client.fd < 0) return;
    }
    // Drops the handled lines before the next recv, so closeClient() finds just the unterminated
    // tail in input. For "A\nB\nC" start ends at 4 and "C" remains.
    client.input.erase(0, start);
    // A tail of 65000 bytes plus a chunk of 4096 without a line feed makes 69096: the first 65536
    // become a line and 3560 stay.
    while (client.input.size() >= kMaxLineLength) {
      std::string piece = client.input.substr(0, kMaxLineLength);
      client.input.erase(0, kMaxLineLength);
      handleLine(client, piece, lock);
      if (client.fd < 0) return;
    }
  }
}

void ScriptedInstrument::writeClient(Client& client) {
  while (!client.output.empty()) {
    // May take only part of the output; the rest stays and makes serve() ask for POLLOUT.
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    ssize_t n = send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      closeClient(client);
      return;
    }
    client.output.erase(0, static_cast<size_t>(n));
  }
}

void ScriptedInstrument::closeClient(Client& client) {
  if (client.fd < 0) return;
  // An unterminated tail is still part of the transcript: it shows a write that lost its line feed.
  if (!client.input.empty()) {
    lines_.push_back(client.input);
    client.input.clear();
    changed_.notify_all();
  }
  closeFd(client.fd);
  client.output.clear();
  client.queue.clear();
}

void ScriptedInstrument::handleLine(Client& client, const std::string& line,
                                    std::unique_lock<std::mutex>& lock) {
  // Recorded before the reply is chosen, so a handler calling lines() sees its own line, and
  // waitForLines() may return before the answer has left.
  lines_.push_back(line);
  changed_.notify_all();
  Reply reply = replyFor(line, lock);
  schedule(client, reply);
}

Reply ScriptedInstrument::replyFor(const std::string& line, std::unique_lock<std::mutex>& lock) {
  auto one = once_.find(line);
  if (one != once_.end() && !one->second.empty()) {
    Reply reply = std::move(one->second.front());
    one->second.pop_front();
    // A used-up entry is removed, so the next arrival of the line goes on to the exact rules.
    if (one->second.empty()) once_.erase(one);
    return reply;
  }
  auto exact = exact_.find(line);
  if (exact != exact_.end()) return exact->second;

  const PrefixRule* best = nullptr;
  size_t bestLength = 0;
  for (const auto& [prefix, rule] : prefixes_) {
    // For "MEAS:VOLT?" the prefix "MEAS:VOLT" (9) beats "MEAS:" (5). The null test lets an empty
    // prefix match as a last resort, though its length 0 is not greater than 0.
    if (line.compare(0, prefix.size(), prefix) == 0 && (best == nullptr || prefix.size() > bestLength)) {
      best = &rule;
      bestLength = prefix.size();
    }
  }
  if (best != nullptr) {
    if (!best->handler) return best->reply;
    // The handler runs unlocked so it may use the fixture (lines(), on(), ...).
    ReplyHandler handler = best->handler;
    lock.unlock();
    Reply reply = handler(line);
    lock.lock();
    return reply;
  }

  if (line.find('?') == std::string::npos) return Reply::silent();
  // The defaults compare the whole line, so "*IDN?" followed by a carriage return gets no answer.
  if (line == "*IDN?") return Reply::line(kIdnReply);
  if (line == "*ESR?") return Reply::line(std::to_string(esr_));
  if (line == "SYST:ERR?") return Reply::line(kSystErrReply);
  if (line == "*STB?") return Reply::line(kStbReply);
  if (line == "*OPC?") return Reply::line(kOpcReply);
  for (const SpecQuery& spec : kSpecQueries) {
    if (line == spec.query) return Reply::line(spec.reply);
  }
  if (line == kBattSpecQuery) return Reply::line(kBattSpecReply);
  if (line == kMeasAllQuery) return Reply::line(kMeasAllReply);
  return Reply::silent();
}

void ScriptedInstrument::schedule(Client& client, const Reply& reply) {
  if (reply.kind() == Reply::Kind::kSilent || client.fd < 0) return;
  // Answers leave in the order of the lines they answer, even when an earlier one is delayed.
  Clock::time_point due = Clock::now() + reply.delay();
  // serve() looks only at the front of the queue, so due times must not decrease. After an answer
  // due in 100 ms, an undelayed one is also due in 100 ms.
  if (!client.queue.empty()) due = std::max(due, client.queue.back().due);
  if (reply.kind() == Reply::Kind::kClose) {
    client.queue.push_back({due, std::string(), true});
    return;
  }
  const std::string& bytes = reply.bytes();
  // Chunk size 0 means one piece. The minimum of 1 keeps the step from being zero; empty bytes
  // queue nothing, as with a silent reply.
  size_t step = reply.chunkSize() == 0 ? std::max<size_t>(bytes.size(), 1) : reply.chunkSize();
  // With "abcde", chunk size 2 and a gap of 10 ms, "ab" is due first, "cd" 10 ms later and "e"
  // after 20 ms.
  for (size_t at = 0; at < bytes.size(); at += step) {
    client.queue.push_back({due, bytes.substr(at, step), false});
    due += reply.gap();
  }
}

}  // namespace kt::test
