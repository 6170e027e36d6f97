// A minimal instrument peer for benchmarks: answers every query line at once with a fixed reply of the
// right shape, so that what a benchmark measures is the stack and the loopback wire, not an instrument
// model. Lines without a question mark are read and dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The measurement record the responder sends for "MEAS:ALL?": 21 fields, the shape the driver parses.
inline constexpr const char* kMeasurementRecord =
    "1,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,3.712,1.500,5.568,0.750,2.784,0.021,0,0,0,0\n";

class Responder {
 public:
  Responder();  // listens on 127.0.0.1, a free port
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  uint16_t port() const { return port_; }
  std::string resource() const;  // VISA resource name of the socket

  // The fixed reply (with its line feed) for a query line, without the line feed.
  static const char* replyFor(const char* line, size_t length);

 private:
  void acceptLoop();
  static void serve(int fd, const std::atomic<bool>* stopping);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::vector<std::thread> clients_;
  std::vector<int> clientFds_;
};

}  // namespace bench
