/*
 * Stands in for the station behind a real HTTP server and gives the tests clients that see the raw
 * bytes. A test pushes events into the fake control, the server running on its own thread fetches
 * them through events(), and a stream reader's thread undoes the chunking into text the test waits
 * for. Fake and reader each guard their shared state with a mutex and wake waiters through a
 * condition variable. The control is handed to the server by reference, so it must outlive the
 * live server, which stops and joins its thread on destruction.
 */
#include "http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kt5810station::test {

std::vector<std::string> FakeControl::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Ids grow by one with each push, so held_ stays sorted by id; forgetBelow() and the gap check in
// events() rely on that.
std::uint64_t FakeControl::push(const std::string& type, const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.push_back(Event{++lastId_, type, data});
  changed_.notify_all();
  return lastId_;
}

void FakeControl::forgetBelow(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!held_.empty() && held_.front().id < id) held_.pop_front();
}

void FakeControl::script(std::optional<Reply> reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_ = std::move(reply);
}

// The call is recorded before the reply is chosen, so a scripted reply leaves its trace too. A
// script stays in force for all later calls until script() is given an empty optional.
Reply FakeControl::answer(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
  if (scripted_) return *scripted_;
  return Reply{200, Json{{"call", call}}, "", ""};
}

Json FakeControl::station() {
  return Json{{"version", "9.9.9"}, {"data", "/tmp/station"}, {"instruments", Json::array()}};
}
Json FakeControl::instruments() {
  return Json::array({Json{{"name", "emu"}}});
}
Json FakeControl::channels() {
  return Json::array({Json{{"instrument", "emu"}, {"channel", 1}}});
}
Reply FakeControl::channel(const std::string& i, int c) {
  return answer("channel " + i + " " + std::to_string(c));
}
Reply FakeControl::check(const std::string& text, const std::string& name) {
  return answer("check " + name + " " + text);
}
Reply FakeControl::start(const std::string& i, int c, const std::string& text, const std::string& name,
                         bool queue) {
  return answer("start " + i + " " + std::to_string(c) + " " + name + " " + (queue ? "queue" : "now") + " " +
                text);
}
Reply FakeControl::pause(const std::string& i, int c) {
  return answer("pause " + i + " " + std::to_string(c));
}
Reply FakeControl::resume(const std::string& i, int c) {
  return answer("continue " + i + " " + std::to_string(c));
}
Reply FakeControl::stop(const std::string& i, int c) {
  return answer("stop " + i + " " + std::to_string(c));
}
Json FakeControl::tests() {
  return Json::array({Json{{"id", 2}}, Json{{"id", 1}}});
}
Reply FakeControl::test(std::int64_t id) {
  return answer("test " + std::to_string(id));
}
Reply FakeControl::testFile(std::int64_t id, const std::string& name) {
  return answer("file " + std::to_string(id) + " " + name);
}
Reply FakeControl::rows(std::int64_t id, std::int64_t since, std::int64_t limit) {
  return answer("rows " + std::to_string(id) + " " + std::to_string(since) + " " + std::to_string(limit));
}

// Waits until something newer than after exists or the wait runs out, in which case the result
// holds no events. At most max come back, oldest first, so a caller can go on from the last id it
// got.
Events FakeControl::events(std::uint64_t after, std::size_t max, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return lastId_ > after; });
  Events out;
  // With 4 the oldest held, after = 1 is a gap since 4 > 2, while after = 3 is none since 4 is
  // just the next one.
  if (!held_.empty() && held_.front().id > after + 1) {
    out.gap = true;
    out.firstHeld = held_.front().id;
  }
  for (const Event& e : held_)
    if (e.id > after && out.events.size() < max) out.events.push_back(e);
  return out;
}

LiveServer::LiveServer(Control& control, http::ServerOptions options) {
  options.token = kToken;
  options.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.push_back(line);
  };
  server_ = std::make_unique<http::Server>(control, options);
  std::string error = server_->bind("127.0.0.1", 0);
  if (!error.empty()) throw std::runtime_error(error);
  port_ = server_->port();
  thread_ = std::thread([this] { server_->run(); });
}

LiveServer::~LiveServer() {
  stop();
}

// A joined thread is no longer joinable, so the destructor's call does nothing after a test has
// stopped the server itself.
void LiveServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::vector<std::string> LiveServer::log() {
  std::lock_guard<std::mutex> lock(logMutex_);
  return log_;
}

httplib::Client LiveServer::client(const std::string& token) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(std::chrono::seconds(2));
  c.set_read_timeout(std::chrono::seconds(5));
  if (!token.empty()) c.set_bearer_token_auth(token.c_str());
  return c;
}

RawConnection::RawConnection(int port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, because TCP settles its window scaling during the handshake. 0 leaves the
  // system's own size.
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
}

RawConnection::~RawConnection() {
  ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send() may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer
    // into an error return where SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawConnection::receiveSome(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (closed_ || ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;
    return "";
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

void RawConnection::shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    // Worked out anew on each pass so that the timeout bounds the whole exchange: 1200 ms into a
    // 5000 ms timeout, poll waits 3800 ms at most.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

StreamReader::StreamReader(int port, const std::string& token, const httplib::Headers& headers,
                           const std::string& path)
    : connection_(port) {
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  connection_.send(request + "\r\n");
  thread_ = std::thread([this] { read(); });
}

void StreamReader::read() {
  std::string raw;
  bool inBody = false;
  while (!quit_ && !connection_.closed()) {
    // Read outside the lock, so waiting tests are not held up; the 100 ms limit lets the loop
    // notice quit_.
    raw += connection_.receiveSome(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inBody) {
      auto end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_ = raw.substr(0, end);
      raw.erase(0, end + 4);
      inBody = true;
    }
    // Chunks: SIZE in hex, CRLF, the bytes, CRLF; a chunk of size 0 ends the answer.
    for (;;) {
      auto line = raw.find("\r\n");
      if (line == std::string::npos) break;
      std::size_t size = std::stoul(raw.substr(0, line), nullptr, 16);
      // An incomplete chunk stays in raw for the next pass. The final "0\r\n\r\n" has size 0 and
      // needs 1 + 2 + 0 + 2 = 5 bytes.
      if (raw.size() < line + 2 + size + 2) break;
      got_ += raw.substr(line + 2, size);
      raw.erase(0, line + 2 + size + 2);
      if (size == 0) ended_ = true;
    }
    changed_.notify_all();
    if (ended_) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Marks an answer that stopped without its zero-size chunk; ended_ stays false, so waitEnd()
  // times out and returns false.
  if (!ended_) head_ += "\r\n(cut)";
  changed_.notify_all();
}

void StreamReader::close() {
  quit_ = true;
  connection_.shutdown();
  if (thread_.joinable()) thread_.join();
}

// Returns all of the body so far, not just the part, and does so on a timeout as well, so a failed
// comparison shows what did arrive.
std::string StreamReader::waitFor(const std::string& part, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return got_.find(part) != std::string::npos || ended_; });
  return got_;
}

bool StreamReader::waitEnd(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

std::string StreamReader::got() {
  std::lock_guard<std::mutex> lock(mutex_);
  return got_;
}

std::string StreamReader::head() {
  std::lock_guard<std::mutex> lock(mutex_);
  return head_;
}

// Comes back when the server closes the connection; one that is kept open costs the full five
// seconds.
std::string rawExchange(int port, const std::string& request) {
  RawConnection c(port);
  c.send(request);
  return c.receive(std::chrono::seconds(5));
}

}  // namespace kt5810station::test
