// The station's command-line client: finding a running station (its address and token files, or a URL and a
// token file given), asking it over HTTP, and the verbs kt5810 start, pause, continue, stop, status and
// watch. Every verb returns the program's exit status and writes its messages as "PROGRAM: what".
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kt5810station::client {

using Json = nlohmann::json;

// The exit statuses, the same numbers as kt5810's own.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // no station, a refused token, an answer of 4xx or 5xx
constexpr int kExitUsage = 2;    // a bad command line (also a missing --instrument on a station of several)
constexpr int kExitRefused = 3;  // the station's check refused the profile

// Where to find the station: a data folder (its "address" and "token" files), or a URL with a token file
// (which defaults to the data folder's).
struct Where {
  std::string data;  // "" for the service's default data folder
  std::string station;
  std::string tokenFile;
};

// The station found: its base URL (no trailing slash) and its token.
struct Endpoint {
  std::string url;
  std::string token;
  std::string tokenFile;
};

// Reads the address and the token; "" or why the station cannot be reached. defaultData is the service's
// default data folder, used when where.data is empty.
std::string locate(const Where& where, const std::string& defaultData, Endpoint& endpoint);

// A station's answer: the HTTP status and its JSON body, or status 0 and why no answer came.
struct Answer {
  int status = 0;
  Json body;
  std::string failure;
};

class Station {
 public:
  explicit Station(Endpoint endpoint);
  const Endpoint& endpoint() const { return endpoint_; }
  Answer get(const std::string& path);
  Answer post(const std::string& path, const Json& body);

  // One frame of the event stream.
  struct Frame {
    std::uint64_t id = 0;
    std::string type;
    std::string data;
  };
  // Reads /api/v1/events after the event id given until the stream ends or onFrame returns false; every
  // frame's id is kept in lastId; answered tells whether the station took the request. "" when the stream
  // ended or onFrame ended it, else why it could not be read (a refused token, no station).
  std::string events(std::uint64_t& lastId, const std::function<bool(const Frame&)>& onFrame, bool& answered);

  // The text of an answer that is not a success: the body's "error" as is, or what failed on the way.
  std::string whyNot(const Answer& answer) const;

 private:
  Endpoint endpoint_;
};

// The event stream's frames out of the bytes as they come ("id: N", "event: T", "data: ..." lines, a blank
// line ends a frame, lines that start with ':' are comments).
class FrameReader {
 public:
  // Feeds bytes; calls onFrame for each frame completed; false as soon as onFrame returns false.
  bool feed(const char* data, std::size_t size, const std::function<bool(const Station::Frame&)>& onFrame);

 private:
  std::string line_;
  Station::Frame frame_;
  bool any_ = false;
};

// One channel's line of kt5810 status: instrument, CH<n>, state, then the test, its step and the last
// values.
std::string channelLine(const Json& channel, std::size_t instrumentWidth = 0);

// The verbs. program names the program in messages; out and err are standard output and standard error.
struct Console {
  std::string program;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// A channel argument, "CH1" to "CH3" (or 1 to 3); 0 when it is neither.
int channelNumber(const std::string& text);

int start(const Console& console, Station& station, const std::string& instrument, int channel,
          const std::string& profilePath, bool queue);
// verb: "pause", "continue" or "stop".
int control(const Console& console, Station& station, const std::string& verb, const std::string& instrument,
            int channel);
int status(const Console& console, Station& station, bool json);
// Until the process is interrupted (Ctrl-C): redrawn in place when terminal is true, lines otherwise.
int watch(const Console& console, Station& station, bool terminal);

}  // namespace kt5810station::client
