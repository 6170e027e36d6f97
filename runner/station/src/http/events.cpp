// GET /api/v1/events: the station's events as server-sent events, resumed after Last-Event-ID.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include "event_hub.h"
#include "guarded_server.h"
#include "routes.h"

namespace kt5810station::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEventsPerRead = 512;
// How long one wait lasts: the longest a stream or the hub takes to notice the server stopping.
constexpr std::chrono::milliseconds kWaitSlice{250};
// Frames held for one stream that has not taken them: beyond, the stream ends (its client resumes with
// Last-Event-ID, from the station's own window).
constexpr std::size_t kPendingMost = 4u << 20;

// The last id the station has given, found by halving over events(after, 1).
std::uint64_t latestEventId(Control& control) {
  auto after = [&control](std::uint64_t id) {
    return !control.events(id, 1, std::chrono::milliseconds(0)).events.empty();
  };
  std::uint64_t low = 0, high = 1;
  while (after(high)) {
    low = high;
    if (high > (std::uint64_t(1) << 62)) return high;
    high *= 2;
  }
  while (high - low > 1) {
    std::uint64_t middle = low + (high - low) / 2;
    (after(middle) ? low : high) = middle;
  }
  return after(low) ? high : low;
}

void appendGap(std::string& out, std::uint64_t firstHeld) {
  out += "event: gap\ndata: {\"first_held\":" + std::to_string(firstHeld) + "}\n\n";
}

// What the station holds after `after` up to `upTo` (the hub hands out the rest), with the gap frame first
// when the client asked for ids no longer held.
std::string catchUp(Control& control, std::uint64_t after, std::uint64_t upTo) {
  std::string out;
  bool first = true;
  while (after < upTo) {
    Events got = control.events(after, kEventsPerRead, std::chrono::milliseconds(0));
    if (first && got.gap) appendGap(out, got.firstHeld);
    first = false;
    if (got.events.empty()) break;
    for (const Event& e : got.events) {
      if (e.id > upTo) return out;
      appendFrame(out, e);
      after = e.id;
    }
  }
  return out;
}

struct StreamSlot {
  StreamSlot(StreamState& s, std::shared_ptr<EventHub::Subscriber> sub)
      : state(s), subscriber(std::move(sub)) {}
  ~StreamSlot() {
    state.hub->unsubscribe(subscriber);
    state.open--;
  }
  StreamState& state;
  std::shared_ptr<EventHub::Subscriber> subscriber;
  std::string first;  // the catch-up, sent before anything the hub hands over
  Clock::time_point lastWrite = Clock::now();
};

}  // namespace

// A data field per line of the data (an event's JSON is one line; a line break would end the field).
void appendFrame(std::string& out, const Event& event) {
  out += "id: ";
  out += std::to_string(event.id);
  out += "\nevent: ";
  out += event.type;
  std::size_t at = 0, size = event.data.size();
  while (size > 0 && event.data[size - 1] == '\n') --size;
  for (;;) {
    std::size_t end = std::min(event.data.find('\n', at), size);
    out += "\ndata: ";
    out.append(event.data, at, end - at);
    if (end >= size) break;
    at = end + 1;
  }
  out += "\n\n";
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe(std::uint64_t& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) {
    started_ = true;
    last_ = latestEventId(control_);
    thread_ = std::thread([this] { run(); });
  }
  auto subscriber = std::make_shared<Subscriber>();
  subscribers_.push_back(subscriber);
  from = last_;
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
}

void EventHub::stop() {
  stopping_ = true;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread.swap(thread_);
    for (auto& s : subscribers_) {
      std::lock_guard<std::mutex> l(s->mutex);
      s->changed.notify_all();
    }
  }
  if (thread.joinable()) thread.join();
}

void EventHub::run() {
  std::uint64_t last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = last_;
  }
  // Once stopping, one more read without waiting: what the station gave before the end still goes out.
  for (bool final = false; !final;) {
    final = stopping_;
    Events got = control_.events(last, kEventsPerRead, final ? std::chrono::milliseconds(0) : kWaitSlice);
    std::string frames;
    // The hub reads on from the newest id it has; a gap here (a hub that fell behind the station's window)
    // goes to every stream as it would to a client.
    if (got.gap) appendGap(frames, got.firstHeld);
    for (const Event& e : got.events) {
      appendFrame(frames, e);
      last = e.id;
    }
    if (frames.empty()) continue;
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", frames.size());
    const std::string chunk = size + frames + "\r\n";
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = last;
    for (auto& s : subscribers_) {
      std::lock_guard<std::mutex> l(s->mutex);
      if (s->socket >= 0 && !s->writing && s->pending.empty() && s->chunks.empty()) {
        ssize_t n = ::send(s->socket, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(chunk.size())) {
          s->lastWrite = Clock::now();
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          s->failed = true;
        else
          s->chunks.assign(chunk, n < 0 ? 0 : static_cast<std::size_t>(n), std::string::npos);
      } else if (s->pending.size() + frames.size() > kPendingMost) {
        s->overflow = true;
      } else {
        s->pending += frames;
      }
      s->changed.notify_one();
    }
  }
}

void streamEvents(Call& call) {
  std::string asked = call.request.get_header_value("Last-Event-ID");
  if (asked.empty() && call.request.has_param("last_event_id"))
    asked = call.request.get_param_value("last_event_id");
  std::uint64_t after = 0;
  bool resume = !asked.empty();
  if (resume) {
    auto [p, ec] = std::from_chars(asked.data(), asked.data() + asked.size(), after);
    if (ec != std::errc() || p != asked.data() + asked.size()) {
      sendError(call.response, 400, "Last-Event-ID must be an event's id, a whole number: \"" + asked + "\"");
      return;
    }
  }
  if (++call.streams.open > call.streams.max) {
    call.streams.open--;
    sendError(call.response, 503,
              "too many event streams at once (" + std::to_string(call.streams.max) + "); try again later");
    return;
  }
  // Without an id the stream starts with what happens from now on.
  std::uint64_t from = 0;
  auto subscriber = call.streams.hub->subscribe(from);
  auto slot = std::make_shared<StreamSlot>(call.streams, subscriber);
  if (resume) slot->first = catchUp(call.control, after, from);
  StreamState& state = call.streams;
  call.response.set_header("Cache-Control", "no-store");
  call.response.set_chunked_content_provider(
      "text/event-stream", [slot, &state](std::size_t, httplib::DataSink& sink) {
        EventHub::Subscriber& s = *slot->subscriber;
        std::string out, chunks;
        out.swap(slot->first);
        bool keepalive = false, writing = false;
        {
          std::unique_lock<std::mutex> lock(s.mutex);
          s.socket = currentPlainSocket();
          if (out.empty() && !s.writing)
            s.changed.wait_for(lock, kWaitSlice, [&] {
              return !s.pending.empty() || !s.chunks.empty() || s.overflow || s.failed || state.stopping;
            });
          if (s.overflow || s.failed) return false;
          chunks.swap(s.chunks);
          out += s.pending;
          s.pending.clear();
          keepalive = out.empty() && chunks.empty() && Clock::now() - s.lastWrite >= state.keepalive;
          writing = s.writing = !out.empty() || !chunks.empty() || keepalive;
        }
        // A stopping server: what the stream holds still goes out, then the answer's end.
        const bool stopping = state.stopping;
        if (!writing && !stopping) return sink.is_writable();
        if (keepalive) out = ": keepalive\n\n";
        // A chunk the hub began goes first, as it is (it is framed already), then what came after it.
        bool ok = true;
        httplib::Stream* stream = currentStream();
        for (std::size_t at = 0; ok && at < chunks.size();) {
          ssize_t n = stream->write(chunks.data() + at, chunks.size() - at);
          ok = n > 0;
          at += ok ? static_cast<std::size_t>(n) : 0;
        }
        if (ok && !out.empty()) ok = sink.write(out.data(), out.size());
        if (ok && stopping) sink.done();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.writing = false;
        s.lastWrite = Clock::now();
        return ok;
      });
}

}  // namespace kt5810station::http
