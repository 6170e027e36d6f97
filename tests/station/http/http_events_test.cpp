// The event stream: frames as they cross the wire, resuming after Last-Event-ID, the gap, the keepalive,
// many clients beside the API, the end with the server.
#include <gtest/gtest.h>

#include "http_fixture.h"

namespace kt5810station::test {
namespace {

using namespace std::chrono_literals;

// The exact bytes of one event on the wire; the tests compare whole strings, so field order and
// the closing blank line matter. The data goes in as it is and must be a single line.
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
  // A fresh control numbers its pushes from 1, so the ids here are 1, 2 and 3. Resuming after 1
  // must give 2 and 3, and resuming after 2 gives only 3.
  StreamReader byHeader(server.port(), kToken, {{"Last-Event-ID", "1"}});
  StreamReader byQuery(server.port(), kToken, {}, "/api/v1/events?last_event_id=2");
  EXPECT_EQ(byHeader.waitFor(frame(3, "row", kRow2)), frame(2, "channel", kState) + frame(3, "row", kRow2));
  EXPECT_EQ(byQuery.waitFor(frame(3, "row", kRow2)), frame(3, "row", kRow2));
  // This data ends in a newline that the expected frame lacks: sent as it is, it would close the
  // frame with one newline too many.
  control.push("event", "{\"text\":\"step 2\"}\n");
  const std::string next = frame(4, "event", R"({"text":"step 2"})");
  EXPECT_EQ(byHeader.waitFor(next), frame(2, "channel", kState) + frame(3, "row", kRow2) + next);
  EXPECT_EQ(byQuery.waitFor(next), frame(3, "row", kRow2) + next);
}

TEST(StationHttpEvents, WithoutAnIdTheStreamStartsWithWhatHappensNext) {
  FakeControl control;
  for (int i = 0; i < 37; ++i) control.push("row", kRow1);
  LiveServer server(control);
  StreamReader reader(server.port(), kToken, {});
  // The stream is open once its first keepalive-free event arrives; nothing before it was sent.
  std::this_thread::sleep_for(300ms);
  // The pause matters: a push that came before the server had chosen its starting point would
  // count as past and not be sent. The 37 earlier rows make this one id 38.
  control.push("row", kRow2);
  EXPECT_EQ(reader.waitFor("\n\n"), frame(38, "row", kRow2));
}

TEST(StationHttpEvents, AClientAwayTooLongGetsAGapThenWhatIsHeld) {
  FakeControl control;
  for (int i = 0; i < 5; ++i) control.push("row", kRow1);
  control.forgetBelow(4);
  LiveServer server(control);
  StreamReader reader(server.port(), kToken, {{"Last-Event-ID", "1"}});
  // Ids 1 to 3 are forgotten, so a client that last saw 1 has lost 2 and 3. The gap frame names 4,
  // the oldest event still held, and carries no id line of its own.
  EXPECT_EQ(reader.waitFor(frame(5, "row", kRow1)),
            "event: gap\ndata: {\"first_held\":4}\n\n" + frame(4, "row", kRow1) + frame(5, "row", kRow1));
}

TEST(StationHttpEvents, KeepaliveWhenQuietAndTheStreamEndsWithTheServer) {
  FakeControl control;
  http::ServerOptions options;
  options.keepalive = 300ms;
  LiveServer server(control, options);
  StreamReader reader(server.port(), kToken, {{"Last-Event-ID", "0"}});
  EXPECT_EQ(reader.waitFor(": keepalive\n\n"), ": keepalive\n\n");
  server.stop();
  // True only when the closing zero-size chunk came, so a connection that was merely dropped fails
  // here.
  EXPECT_TRUE(reader.waitEnd());
  const std::string head = reader.head();
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-store"), std::string::npos) << head;
}

TEST(StationHttpEvents, ABadIdIsRefused) {
  FakeControl control;
  LiveServer server(control);
  // The last value is 2^64, one more than a 64-bit unsigned id can hold, so it must be refused and
  // not wrap to 0.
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
    readers.push_back(
        std::make_unique<StreamReader>(server.port(), kToken, httplib::Headers{{"Last-Event-ID", "0"}}));
  // With Last-Event-ID 0 a reader gets this row, id 1, whether its stream opened before or after
  // the push.
  std::uint64_t id = control.push("row", kRow1);
  // Once each reader has the row, all twenty places are known to be taken, which the refusal below
  // depends on.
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

namespace kt5810station::test {
namespace {

TEST(StationHttpEvents, AClientThatStopsReadingGetsEveryFrameInOrderOnceItReadsAgain) {
  FakeControl control;
  LiveServer server(control);
  RawConnection slow(server.port(), 65536);
  slow.send("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
            "\r\nLast-Event-ID: 0\r\n\r\n");
  std::string wire = slow.receiveSome(std::chrono::seconds(2));  // the answer's head: the stream is open
  ASSERT_EQ(wire.substr(0, wire.find("\r\n")), "HTTP/1.1 200 OK");
  // More than the sockets hold while nobody reads (6 MB; the server's send buffer grows to 4 MB at most):
  // part written at once, the rest finished by the stream's own thread.
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string data = "{\"row\":" + std::to_string(i) + ",\"pad\":\"" + std::string(60000, 'x') + "\"}";
    expected += frame(control.push("row", data), "row", data);
  }
  std::this_thread::sleep_for(300ms);
  std::string body;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (body.size() < expected.size() && std::chrono::steady_clock::now() < end) {
    wire += slow.receiveSome(200ms);
    // The chunks: SIZE CRLF BYTES CRLF, joined.
    auto head = wire.find("\r\n\r\n");
    // The whole wire text is decoded afresh on each pass, so a chunk cut off at the end is simply
    // picked up when its rest has arrived.
    body.clear();
    for (std::size_t at = head + 4; at < wire.size();) {
      auto line = wire.find("\r\n", at);
      if (line == std::string::npos) break;
      std::size_t size = std::stoul(wire.substr(at, line - at), nullptr, 16);
      // A chunk counts only when its closing CRLF is there too: "5\r\nhello\r\n" has its line end
      // at 1 and needs 1 + 2 + 5 + 2 = 10 bytes.
      if (wire.size() < line + 2 + size + 2) break;
      body += wire.substr(line + 2, size);
      at = line + 2 + size + 2;
    }
  }
  EXPECT_EQ(body.size(), expected.size());
  // A plain true or false, because EXPECT_EQ would print both 6 MB strings on a mismatch.
  EXPECT_TRUE(body == expected);
}

}  // namespace
}  // namespace kt5810station::test
