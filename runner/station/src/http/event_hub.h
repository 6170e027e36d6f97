// The event stream's one reader of the station: a thread that takes each new event from Control once, makes
// its frame once, and hands the bytes to every open stream. A stream waits on its own condition, so a new
// row wakes each stream's thread once and no stream contends with another (or with the station) for a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control.h"

namespace kt5810station::http {

// The frame of an event as the stream sends it: "id: N\nevent: TYPE\ndata: JSON\n\n".
void appendFrame(std::string& out, const Event& event);

class EventHub {
 public:
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;    // frames the hub has handed over, not yet written
    bool overflow = false;  // the client reads too slowly: its stream ends, it comes back with Last-Event-ID
  };

  explicit EventHub(Control& control) : control_(control) {}
  ~EventHub() { stop(); }

  // Adds a stream; from is the last id the hub has handed out, so the stream itself sends what the station
  // holds up to it (after its Last-Event-ID) before its pending frames.
  std::shared_ptr<Subscriber> subscribe(std::uint64_t& from);
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Ends the thread and wakes every stream.
  void stop();

 private:
  void run();

  Control& control_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::uint64_t last_ = 0;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kt5810station::http
