// GET /api/v1/events: the station's events as server-sent events, resumed after Last-Event-ID.
#include <algorithm>
#include <charconv>
#include <memory>

#include "routes.h"

namespace kt5810station::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEventsPerWrite = 512;
// How long one wait for events lasts: the longest a stream takes to notice the server stopping.
constexpr std::chrono::milliseconds kWaitSlice{250};

// The last id the station has given, found by halving over events(after, 1): a client that names no id
// starts with what happens from now on.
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
  // Events after low exist (or low is 0); none after high.
  while (high - low > 1) {
    std::uint64_t middle = low + (high - low) / 2;
    (after(middle) ? low : high) = middle;
  }
  return after(low) ? high : low;
}

// A frame: the data's lines each as a data field (an event's JSON is one line; a line break would end it).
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

struct StreamSlot {
  explicit StreamSlot(StreamState& s) : state(s) {}
  ~StreamSlot() { state.open--; }
  StreamState& state;
};

}  // namespace

void streamEvents(Call& call) {
  std::string asked = call.request.get_header_value("Last-Event-ID");
  if (asked.empty() && call.request.has_param("last_event_id"))
    asked = call.request.get_param_value("last_event_id");
  std::uint64_t after = 0;
  if (!asked.empty()) {
    auto [p, ec] = std::from_chars(asked.data(), asked.data() + asked.size(), after);
    if (ec != std::errc() || p != asked.data() + asked.size()) {
      sendError(call.response, 400, "Last-Event-ID must be an event's id, a whole number: \"" + asked + "\"");
      return;
    }
  } else {
    after = latestEventId(call.control);
  }
  if (++call.streams.open > call.streams.max) {
    call.streams.open--;
    sendError(call.response, 503,
              "too many event streams at once (" + std::to_string(call.streams.max) + "); try again later");
    return;
  }
  auto slot = std::make_shared<StreamSlot>(call.streams);
  Control& control = call.control;
  StreamState& state = call.streams;
  auto lastWrite = std::make_shared<Clock::time_point>(Clock::now());
  auto next = std::make_shared<std::uint64_t>(after);
  call.response.set_header("Cache-Control", "no-store");
  call.response.set_chunked_content_provider(
      "text/event-stream", [slot, &control, &state, lastWrite, next](std::size_t, httplib::DataSink& sink) {
        if (state.stopping) {
          sink.done();
          return true;
        }
        Events got = control.events(*next, kEventsPerWrite, kWaitSlice);
        std::string out;
        if (got.gap) out += "event: gap\ndata: {\"first_held\":" + std::to_string(got.firstHeld) + "}\n\n";
        for (const Event& e : got.events) {
          appendFrame(out, e);
          *next = e.id;
        }
        auto now = Clock::now();
        if (out.empty() && now - *lastWrite >= state.keepalive) out = ": keepalive\n\n";
        if (out.empty()) return sink.is_writable();
        *lastWrite = now;
        return sink.write(out.data(), out.size());
      });
}

}  // namespace kt5810station::http
