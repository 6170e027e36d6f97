// Finding the station and asking it: the address and token files, the HTTP requests and the event
// stream's frames.
#include "client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <httplib.h>

namespace kt5810station::client {

namespace {

// Put before each request's path, so paths given to get() and post() start with a slash and leave
// this prefix out.
constexpr const char* kApi = "/api/v1";
// A station answers every request at once (a start queues its work); the event stream sends a keepalive
// every 15 s, so a stream silent for longer than this has lost its station.
constexpr int kConnectSeconds = 3;
constexpr int kRequestSeconds = 15;
constexpr int kStreamSeconds = 25;

std::string trimmed(std::string text) {
  const char* space = " \t\r\n";
  // For text that is all white space, find_last_not_of gives npos; adding 1 wraps it to 0, and the
  // whole text is erased.
  text.erase(text.find_last_not_of(space) + 1);
  text.erase(0, text.find_first_not_of(space));
  return text;
}

// The file's text without surrounding white space; "" and why in error when it cannot be read.
std::string readText(const std::string& path, std::string& error) {
  // error is set on failure but not cleared on success, so callers pass it in empty. An empty file
  // gives "" without an error, which is why locate() tests for that separately.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return "";
  }
  std::ostringstream text;
  text << in.rdbuf();
  return trimmed(text.str());
}

// Each call builds a new client with the token set for its requests. Only the read timeout varies,
// since the event stream may be quiet for longer than a request may take.
httplib::Client connect(const Endpoint& endpoint, int readSeconds) {
  httplib::Client client(endpoint.url);
  client.set_connection_timeout(kConnectSeconds, 0);
  client.set_read_timeout(readSeconds, 0);
  client.set_write_timeout(kRequestSeconds, 0);
  client.set_bearer_token_auth(endpoint.token);
  return client;
}

// An HTTP error status still counts as an answer here; only a request without a response fills
// failure. whyNot() turns either kind into text.
Answer answerOf(const httplib::Result& result, const std::string& url) {
  Answer answer;
  if (!result) {
    answer.failure =
        result.error() == httplib::Error::Connection
            ? "no station answers at " + url + ": is kt5810 serve running?"
            : "the station at " + url + " did not answer (" + httplib::to_string(result.error()) + ")";
    return answer;
  }
  answer.status = result->status;
  // With exceptions off, text that is not JSON comes back as a discarded value; the empty object
  // put in its place lets callers look up keys as usual.
  answer.body = Json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = Json::object();
  return answer;
}

}  // namespace

// A station given outright wins over the data folder's address file. When a message is returned,
// endpoint may already be partly filled and is not to be used.
std::string locate(const Where& where, const std::string& defaultData, Endpoint& endpoint) {
  const std::string data = where.data.empty() ? defaultData : where.data;
  std::string error;
  if (!where.station.empty()) {
    endpoint.url = where.station;
  } else {
    if (data.empty()) return "no data folder: give --data DIR, or --station URL --token-file FILE";
    endpoint.url = readText(data + "/address", error);
    if (!error.empty())
      return error + ": no station has run with this data folder (kt5810 serve --data " + data +
             "), or give --station URL --token-file FILE";
    if (endpoint.url.empty()) return data + "/address: empty";
  }
  while (!endpoint.url.empty() && endpoint.url.back() == '/') endpoint.url.pop_back();
  if (endpoint.url.rfind("http://", 0) != 0 && endpoint.url.rfind("https://", 0) != 0)
    return "the station's address must start with http:// or https://, found '" + endpoint.url + "'";
  // Only the --station branch gets here without a data folder, as the other one has returned by
  // then; hence the wording.
  if (where.tokenFile.empty() && data.empty()) return "--station needs --token-file FILE";
  endpoint.tokenFile = where.tokenFile.empty() ? data + "/token" : where.tokenFile;
  endpoint.token = readText(endpoint.tokenFile, error);
  if (!error.empty()) return error + ": the station's token cannot be read";
  if (endpoint.token.empty()) return endpoint.tokenFile + ": empty, not a station's token";
  return "";
}

Station::Station(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

Answer Station::get(const std::string& path) {
  httplib::Client client = connect(endpoint_, kRequestSeconds);
  return answerOf(client.Get(kApi + path), endpoint_.url);
}

Answer Station::post(const std::string& path, const Json& body) {
  httplib::Client client = connect(endpoint_, kRequestSeconds);
  return answerOf(client.Post(kApi + path, body.dump(), "application/json"), endpoint_.url);
}

// The order matters: status 0 means there was no response, so the body says nothing, and a 401
// names the token file whatever the body holds. The is_string() test guards get<std::string>(),
// which throws on other types.
std::string Station::whyNot(const Answer& answer) const {
  if (answer.status == 0) return answer.failure;
  if (answer.status == 401)
    return "the station at " + endpoint_.url + " refused the token of " + endpoint_.tokenFile;
  if (answer.body.is_object() && answer.body.contains("error") && answer.body["error"].is_string())
    return answer.body["error"].get<std::string>();
  return "the station at " + endpoint_.url + " answered " + std::to_string(answer.status);
}

// Blocks until the stream ends or onFrame returns false. "" covers a stop, an ended stream and a
// lost one; only a refused connection or a status other than 200 gives text. answered is set only
// when a response arrives, so the caller gives it its first value.
std::string Station::events(std::uint64_t& lastId, const std::function<bool(const Frame&)>& onFrame,
                            bool& answered) {
  httplib::Client client = connect(endpoint_, kStreamSeconds);
  httplib::Headers headers;
  if (lastId > 0) headers.emplace("Last-Event-ID", std::to_string(lastId));
  // Lives for one call: a frame cut short by a lost connection is dropped, and lastId still names
  // the last whole frame with an id.
  FrameReader reader;
  // Kept apart from the result, because turning the response down ends the call as an error, and
  // such a result holds no response to take the status from.
  int status = 0;
  bool stopped = false;
  httplib::Result result = client.Get(
      std::string(kApi) + "/events", headers,
      [&](const httplib::Response& response) {
        status = response.status;
        answered = status == 200;
        // False for any status but 200 cancels the transfer, so an error's body does not reach the
        // frame reader.
        return answered;
      },
      [&](const char* data, std::size_t size) {
        bool more = reader.feed(data, size, [&](const Frame& frame) {
          // Moved on before onFrame runs, so a frame on which the caller stops counts as seen. A
          // frame without an id leaves lastId alone.
          if (frame.id > 0) lastId = frame.id;
          return onFrame(frame);
        });
        stopped = !more;
        return more;
      });
  if (stopped) return "";
  if (status != 0 && status != 200) {
    Answer answer;
    answer.status = status;
    if (result) answer.body = Json::parse(result->body, nullptr, false);
    if (answer.body.is_discarded()) answer.body = Json::object();
    return whyNot(answer);
  }
  if (!result && result.error() == httplib::Error::Connection) return answerOf(result, endpoint_.url).failure;
  return "";
}

// Chunks may break anywhere, so line_, frame_ and any_ carry over between calls. "id: 7", "data:
// a", "data: b" and a blank line give one frame with id 7 and data "a", line feed, "b". After
// false the rest of the chunk is unread and the frame is not reset, so the reader is not to be fed
// again.
bool FrameReader::feed(const char* data, std::size_t size,
                       const std::function<bool(const Station::Frame&)>& onFrame) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      line_ += data[i];
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.empty()) {
      // A blank line ends a frame, but only one that had a field; blank lines after a comment
      // deliver nothing.
      if (any_ && !onFrame(frame_)) return false;
      frame_ = Station::Frame();
      any_ = false;
      continue;
    }
    // Lines that start with a colon are comments in the event stream format and leave the frame
    // untouched.
    if (line_[0] != ':') {
      std::size_t colon = line_.find(':');
      std::string field = line_.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line_.substr(colon + 1);
      // Only one space after the colon belongs to the syntax; further ones are part of the value.
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (field == "id") {
        // A value that is no number gives 0, which events() treats as no id.
        frame_.id = std::strtoull(value.c_str(), nullptr, 10);
      } else if (field == "event") {
        frame_.type = value;
      } else if (field == "data") {
        if (!frame_.data.empty()) frame_.data += '\n';
        frame_.data += value;
      }
      any_ = true;
    }
    line_.clear();
  }
  return true;
}

}  // namespace kt5810station::client
