// The station's HTTP server on 127.0.0.1 over a Control that records each call and answers from the test's
// script, and the clients that talk to it: httplib's, and a raw socket for what a client library would
// never send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "control.h"
#include "http_server.h"

namespace kt5810station::test {

inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class FakeControl : public Control {
 public:
  // Every call that returns a Reply answers {"call": what it was given}, unless the test scripted one.
  void script(std::optional<Reply> reply);

  std::vector<std::string> calls();
  // Adds an event to the stream (ids from 1); forgets the events below an id (the station's window).
  std::uint64_t push(const std::string& type, const std::string& data);
  void forgetBelow(std::uint64_t id);

  Json station() override;
  Json instruments() override;
  Json channels() override;
  Reply channel(const std::string& instrument, int channel) override;
  Reply check(const std::string& profileText, const std::string& profileName) override;
  Reply start(const std::string& instrument, int channel, const std::string& profileText,
              const std::string& profileName, bool queue) override;
  Reply pause(const std::string& instrument, int channel) override;
  Reply resume(const std::string& instrument, int channel) override;
  Reply stop(const std::string& instrument, int channel) override;
  Json tests() override;
  Reply test(std::int64_t id) override;
  Reply testFile(std::int64_t id, const std::string& name) override;
  Reply rows(std::int64_t id, std::int64_t since, std::int64_t limit) override;
  Events events(std::uint64_t after, std::size_t max, std::chrono::milliseconds wait) override;

 private:
  Reply answer(const std::string& call);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::optional<Reply> scripted_;
  std::deque<Event> held_;
  std::uint64_t lastId_ = 0;
};

// The server on 127.0.0.1 at a free port, serving in a thread of its own until the end of the test.
class LiveServer {
 public:
  explicit LiveServer(Control& control, http::ServerOptions options = {});
  ~LiveServer();
  int port() const { return port_; }
  // A client with the token (or without, or with another).
  httplib::Client client(const std::string& token = kToken) const;
  void stop();
  std::vector<std::string> log();

 private:
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A raw connection to 127.0.0.1:port.
class RawConnection {
 public:
  // receiveBuffer: the socket's receive buffer in bytes (0: the system's, which grows as needed).
  explicit RawConnection(int port, int receiveBuffer = 0);
  ~RawConnection();
  bool send(const std::string& bytes);
  // What arrives until the peer closes or the time is up; closed() says which.
  std::string receive(std::chrono::milliseconds timeout);
  // What has arrived, as soon as anything has (or the time is up).
  std::string receiveSome(std::chrono::milliseconds timeout);
  bool closed() const { return closed_; }
  // Ends both directions (from any thread): a receive returns at once.
  void shutdown();

 private:
  int fd_ = -1;
  std::atomic<bool> closed_{false};
};

// One client reading the event stream in a thread of its own over a raw connection, the chunks of the
// answer's body joined; everything it received kept.
class StreamReader {
 public:
  StreamReader(int port, const std::string& token, const httplib::Headers& headers,
               const std::string& path = "/api/v1/events");
  ~StreamReader() { close(); }
  void close();
  // Waits until what arrived holds part (or the stream ended); everything received so far.
  std::string waitFor(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the answer ended whole (its last chunk) within the time.
  bool waitEnd(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::string got();
  std::string head();  // the status line and headers

 private:
  void read();

  RawConnection connection_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string got_, head_;
  bool ended_ = false;
  std::atomic<bool> quit_{false};
};

// Sends one request whole and returns all the peer answers until it closes (or 5 s).
std::string rawExchange(int port, const std::string& request);

}  // namespace kt5810station::test
