// The event stream's one reader of the station: a thread that takes each new event from Control once, makes
// its frame once, and hands the bytes to every open stream. To a plain TCP stream that is not writing, it
// writes the chunk itself without waiting (its thread sleeps on); what the socket does not take, a TLS
// stream's frames, and whatever comes while a stream writes go to the stream's own thread, which waits on
// a condition of its own, so that no stream contends with another (or with the station) for a lock.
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
    std::string chunks;     // the rest of a chunk the hub began to write, for the stream's thread to finish
    int socket = -1;        // a plain TCP connection's socket, which the hub may write to
    bool writing = true;    // the stream's thread is writing (first what the station held)
    bool overflow = false;  // the client reads too slowly: its stream ends, it comes back with Last-Event-ID
    bool failed = false;    // a write of the hub's failed: the client is gone
    std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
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
