// The event stream: frames as they cross the wire, resuming after Last-Event-ID, the gap, the keepalive,
// many clients beside the API, the end with the server.
#include <gtest/gtest.h>

#include "http_fixture.h"

namespace kt5810station::test {
namespace {

using namespace std::chrono_literals;

// One client reading the stream in a thread of its own, everything it received kept.
class StreamReader {
 public:
  StreamReader(const LiveServer& server, httplib::Headers headers, std::string path = "/api/v1/events")
      : client_(server.client()) {
    thread_ = std::thread([this, headers, path] {
      auto r = client_.Get(path.c_str(), headers, [this](const char* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.append(data, size);
        changed_.notify_all();
        return !quit_;
      });
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = r ? r->status : -1;
      contentType_ = r ? r->get_header_value("Content-Type") : "";
      body_ = r ? r->body : "";
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~StreamReader() {
    quit_ = true;
    client_.stop();
    thread_.join();
  }
  // Waits until what arrived holds part (or the stream ended); everything received so far.
  std::string waitFor(const std::string& part, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return got_.find(part) != std::string::npos || ended_; });
    return got_;
  }
  bool waitEnd(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }
  int status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  std::string body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }
  std::string contentType() {
    std::lock_guard<std::mutex> lock(mutex_);
    return contentType_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string got_, body_, contentType_;
  int status_ = 0;
  bool ended_ = false;
  std::atomic<bool> quit_{false};
};

std::string frame(std::uint64_t id, const std::string& type, const std::string& data) {
  return "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data + "\n\n";
}

const std::string kRow1 = R"({"instrument":"emu","channel":1,"row":1,"voltage":3.7})";
const std::string kState = R"({"instrument":"emu","channel":2,"state":"running"})";
const std::string kRow2 = R"({"instrument":"emu","channel":1,"row":2,"voltage":3.71})";

TEST(StationHttpEvents, LastEventIdResumesAfterItMissingNothing) {
  FakeControl control;
  control.push("row", kRow1);
  control.push("channel", kState);
  control.push("row", kRow2);
  LiveServer server(control);
  StreamReader byHeader(server, {{"Last-Event-ID", "1"}});
  StreamReader byQuery(server, {}, "/api/v1/events?last_event_id=2");
  EXPECT_EQ(byHeader.waitFor(frame(3, "row", kRow2)), frame(2, "channel", kState) + frame(3, "row", kRow2));
  EXPECT_EQ(byQuery.waitFor(frame(3, "row", kRow2)), frame(3, "row", kRow2));
  control.push("event", "{\"text\":\"step 2\"}\n");
  const std::string next = frame(4, "event", R"({"text":"step 2"})");
  EXPECT_EQ(byHeader.waitFor(next), frame(2, "channel", kState) + frame(3, "row", kRow2) + next);
  EXPECT_EQ(byQuery.waitFor(next), frame(3, "row", kRow2) + next);
}

TEST(StationHttpEvents, WithoutAnIdTheStreamStartsWithWhatHappensNext) {
  FakeControl control;
  for (int i = 0; i < 37; ++i) control.push("row", kRow1);
  LiveServer server(control);
  StreamReader reader(server, {});
  // The stream is open once its first keepalive-free event arrives; nothing before it was sent.
  std::this_thread::sleep_for(300ms);
  control.push("row", kRow2);
  EXPECT_EQ(reader.waitFor("\n\n"), frame(38, "row", kRow2));
}

TEST(StationHttpEvents, AClientAwayTooLongGetsAGapThenWhatIsHeld) {
  FakeControl control;
  for (int i = 0; i < 5; ++i) control.push("row", kRow1);
  control.forgetBelow(4);
  LiveServer server(control);
  StreamReader reader(server, {{"Last-Event-ID", "1"}});
  EXPECT_EQ(reader.waitFor(frame(5, "row", kRow1)),
            "event: gap\ndata: {\"first_held\":4}\n\n" + frame(4, "row", kRow1) + frame(5, "row", kRow1));
}

TEST(StationHttpEvents, KeepaliveWhenQuietAndTheStreamEndsWithTheServer) {
  FakeControl control;
  http::ServerOptions options;
  options.keepalive = 300ms;
  LiveServer server(control, options);
  StreamReader reader(server, {{"Last-Event-ID", "0"}});
  EXPECT_EQ(reader.waitFor(": keepalive\n\n"), ": keepalive\n\n");
  server.stop();
  EXPECT_TRUE(reader.waitEnd());
  EXPECT_EQ(reader.status(), 200);
  EXPECT_EQ(reader.contentType(), "text/event-stream");
}

TEST(StationHttpEvents, ABadIdIsRefused) {
  FakeControl control;
  LiveServer server(control);
  for (const char* id : {"abc", "-1", "1.5", "18446744073709551616"}) {
    auto r = server.client().Get("/api/v1/events", {{"Last-Event-ID", id}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, std::string(R"({"error":"Last-Event-ID must be an event's id, a whole number: \")") +
                           id + "\\\"\"}");
  }
}

TEST(StationHttpEvents, TwentyStreamsLeaveTheApiAnsweringAndTooManyAreRefused) {
  FakeControl control;
  http::ServerOptions options;
  options.maxStreams = 20;
  LiveServer server(control, options);
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < 20; ++i)
    readers.push_back(std::make_unique<StreamReader>(server, httplib::Headers{{"Last-Event-ID", "0"}}));
  std::uint64_t id = control.push("row", kRow1);
  for (auto& r : readers) EXPECT_EQ(r->waitFor(frame(id, "row", kRow1)), frame(id, "row", kRow1));
  // Every stream open, the API answers, and one more stream is refused.
  for (int i = 0; i < 10; ++i) {
    auto r = server.client().Get("/api/v1/station");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  auto more = server.client().Get("/api/v1/events", {{"Last-Event-ID", "0"}});
  ASSERT_TRUE(more);
  EXPECT_EQ(more->status, 503);
  EXPECT_EQ(more->body, R"({"error":"too many event streams at once (20); try again later"})");
  server.stop();
  for (auto& r : readers) EXPECT_TRUE(r->waitEnd());
}

}  // namespace
}  // namespace kt5810station::test
