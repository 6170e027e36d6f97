// The station's client verbs as a user runs them (kt5810 start, pause, continue, stop, status, watch, and
// kt5810-station's own), child processes against a scripted station: an HTTP server on 127.0.0.1 that
// records every request and answers from its script. Exact requests, output lines and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "programs.h"

namespace {

using kt::test::kt5810;
using kt::test::program;
using kt::test::ProgramResult;
using kt::test::TempDir;

// One request as the server saw it. Equality covers all five fields, so comparing whole lists also
// catches a request too many, a wrong order or a header that should not be there: a header the
// client did not send is recorded as an empty string.
struct Request {
  std::string method, path, authorization, lastEventId, body;
  bool operator==(const Request& o) const {
    return method == o.method && path == o.path && authorization == o.authorization &&
           lastEventId == o.lastEventId && body == o.body;
  }
};

// Lets the test framework print a readable list when two request vectors differ. It has to stay in
// the same namespace as Request to be found there.
std::ostream& operator<<(std::ostream& os, const Request& r) {
  return os << r.method << " " << r.path << " [" << r.authorization << "] [" << r.lastEventId << "] "
            << r.body;
}

// The station's side of the wire: every request recorded, answered by (method, path) from the script, 404
// otherwise. /api/v1/events sends the frames scripted for each connection in turn, then ends the stream.
class ScriptedStation {
 public:
  // The port is bound here and not in the thread, because port_ must be known before the address
  // file is written. The handlers are registered before the thread starts to listen, so no request
  // can arrive without one.
  ScriptedStation() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Both files end in a newline that the client has to strip: the expected messages hold the
    // bare address, and kBearer the bare token.
    data_.write("address", "http://127.0.0.1:" + std::to_string(port_) + "\n");
    data_.write("token", "s3cret-token\n");
  }
  // stop() makes listen_after_bind return, which lets join() finish. Without the join, destroying
  // a running std::thread would terminate the test program, and a handler could still use members
  // already destroyed.
  ~ScriptedStation() {
    server_.stop();
    thread_.join();
  }

  // Scripts a fixed answer that is given however often the request comes; a second call for the
  // same method and path replaces the first. The lock is needed because the server is already
  // running when tests call this.
  void on(const std::string& method, const std::string& path, int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[{method, path}] = {status, body};
  }
  // The frames of the next connection to the event stream.
  void stream(const std::string& frames) {
    // Connections take these in the order they were added, one each. When none is left, the event
    // path is looked up in script_ like any other and gives 404 unless scripted there.
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(frames);
  }
  // Returns a copy made under the lock, so a test can compare or resize it while the server goes
  // on recording.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Waits until n requests have come.
  bool waitForRequests(std::size_t n) {
    // The condition is checked before waiting, so requests that came earlier count too. Gives
    // false if fewer than n have come after 10 seconds, so a client that stalls fails the test and
    // does not hang it.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The folder serves as the client's --data folder, with its address and token files, and also as
  // a place for the profiles a test writes.
  const TempDir& data() const { return data_; }

 private:
  // Runs on the server's side for each GET and POST. The request is recorded before any answer is
  // made, so once a client has its answer, requests() already holds what it asked.
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                         req.get_header_value("Last-Event-ID"), req.body});
    changed_.notify_all();
    if (req.path == "/api/v1/events" && !streams_.empty()) {
      // The content provider runs after this function has returned, so the frames live in a shared
      // pointer that the lambda holds; a reference to a local or to the erased front element would
      // dangle.
      auto frames = std::make_shared<std::string>(streams_.front());
      streams_.erase(streams_.begin());
      res.set_chunked_content_provider("text/event-stream", [frames](std::size_t, httplib::DataSink& sink) {
        // All frames go out in one write, and done() then ends the response. The client therefore
        // sees a stream that closes after its last frame, which is what makes it reconnect.
        sink.write(frames->data(), frames->size());
        sink.done();
        return true;
      });
      return;
    }
    auto it = script_.find({req.method, req.path});
    // A client that asks for something the test did not expect gets an error, not silence, and the
    // request still stands in the record.
    if (it == script_.end()) {
      res.status = 404;
      res.set_content(R"({"error": "no such path"})", "application/json");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  TempDir data_;
  // Guards script_, streams_ and requests_, which the test and the server's threads share. port_
  // needs no lock, as it is set before the thread starts.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> script_;
  std::vector<std::string> streams_;
  std::vector<Request> requests_;
};

// What the client must send for the token file's content, without its newline.
const char* kBearer = "Bearer s3cret-token";
const char* kOneInstrument = R"([{"name": "emu", "resource": "", "emulate": true}])";
const char* kRunningChannel =
    R"({"instrument": "emu", "channel": 2, "name": "CH2", "state": "running", "test": 7,
  "test_name": "Capacity check", "step": {"index": 1, "number": 2, "text": "discharge at 5 A until 40 V",
  "time": 125.4}, "last_row": {"row": 40, "test_time": 400.0, "voltage": 52.1234, "current": -5.0001,
  "power": -260.6, "temperature_max": 25.04, "capacity": 0.17361, "energy": 9.1, "cycle": 1, "step": 2},
  "progress": {"cycle": 1, "cycles": 3, "estimate": ""}, "ended": null, "queue": [8]})";
// The line for kRunningChannel alone. Beside an instrument with a longer name the first column is
// padded, so the status test spells out its own lines.
const char* kRunningLine =
    "emu  CH2  running  test 7 (Capacity check)  step 2: discharge at 5 A until 40 V (125 s)  cycle 1 of 3  "
    "52.123 V  -5.000 A  0.174 Ah  25.0 degC  queued: 8";

// ---- the command line -------------------------------------------------------------------------------------

TEST(StationCommandLine, RefusalsAndMissingStationsSayWhyWithTheirExitStatus) {
  // Its token file exists but is empty, which must be told apart from a missing one.
  TempDir empty;
  empty.write("token", "");
  // The cases that use it must fail on the token file first; a client that connected before
  // reading the token would report that no station answers.
  const std::string closed = "http://127.0.0.1:1";  // nothing listens on port 1
  // The exit status tells two kinds of failure apart: 2 for a command line that is wrong in
  // itself, 1 for a station, address or token that cannot be used.
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string output;
  } cases[] = {
      {{"start", "CH4", "p.toml"}, 2, "kt5810: channel: expected CH1, CH2 or CH3, found 'CH4'; see --help\n"},
      {{"pause", "0"}, 2, "kt5810: channel: expected CH1, CH2 or CH3, found '0'; see --help\n"},
      {{"stop", "CH1", "--bogus"}, 2, "kt5810: unknown option --bogus; see --help\n"},
      {{"status", "--data", empty.path() + "/none"},
       1,
       "kt5810: " + empty.path() +
           "/none/address: No such file or directory: no station has run with this data "
           "folder (kt5810 serve --data " +
           empty.path() + "/none), or give --station URL --token-file FILE\n"},
      {{"status", "--station", "ftp://host", "--token-file", empty.file("token")},
       1,
       "kt5810: the station's address must start with http:// or https://, found 'ftp://host'\n"},
      {{"status", "--station", closed, "--token-file", empty.file("token")},
       1,
       "kt5810: " + empty.file("token") + ": empty, not a station's token\n"},
      {{"watch", "--station", closed, "--token-file", empty.file("missing")},
       1,
       "kt5810: " + empty.file("missing") +
           ": No such file or directory: the station's token cannot be read\n"},
  };
  for (const Case& c : cases) {
    ProgramResult r = kt5810(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << c.args[0];
    EXPECT_EQ(r.output, c.output) << c.args[0];
  }
  // The same command under its own program's name.
  ProgramResult own = kt::test::runProgram({program("kt5810-station"), "start", "CH9", "p.toml"});
  // Only the program name at the start of the message changes; the exit status and the rest of the
  // text are as for kt5810.
  EXPECT_EQ(own.exitCode, 2);
  EXPECT_EQ(own.output, "kt5810-station: channel: expected CH1, CH2 or CH3, found 'CH9'; see --help\n");
}

TEST(StationCommandLine, NoStationListeningIsSaidWithItsAddress) {
  // The data folder is complete here, so the client gets as far as connecting. watch must also
  // give up with 1 when its first connection fails, although it tries again after a stream that
  // had begun.
  TempDir data;
  data.write("address", "http://127.0.0.1:1\n");
  data.write("token", "t\n");
  for (const char* verb : {"status", "watch"}) {
    ProgramResult r = kt5810({verb, "--data", data.path()});
    EXPECT_EQ(r.exitCode, 1) << verb;
    EXPECT_EQ(r.output, "kt5810: no station answers at http://127.0.0.1:1: is kt5810 serve running?\n")
        << verb;
  }
}

TEST(StationCommandLine, KeepsKt5810sOwnCommandsAndListsTheStations) {
  ProgramResult version = kt5810({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 matches only at the start, so this checks the prefix without fixing the
  // version.
  EXPECT_EQ(version.output.rfind("kt5810 ", 0), 0u) << version.output;
  ProgramResult help = kt5810({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The newline, two spaces and trailing space around each name demand an entry in the command
  // list; the word merely appearing in some description is not enough.
  for (const char* command :
       {"run", "check", "resume", "report", "serve", "start", "pause", "continue", "stop", "status", "watch"})
    EXPECT_NE(help.output.find("\n  " + std::string(command) + " "), std::string::npos) << command;
  // Help of a station command comes from kt5810-station, under kt5810's name.
  ProgramResult start = kt5810({"start", "--help"});
  EXPECT_EQ(start.exitCode, 0);
  EXPECT_NE(start.output.find("\nUsage: kt5810 start [OPTIONS] channel profile\n"), std::string::npos)
      << start.output;
}

// ---- the verbs against a station --------------------------------------------------------------------------

TEST(StationClient, StartSendsTheProfileToTheOnlyInstrumentAndPrintsTheTest) {
  // Without --instrument the client first asks for the instruments and takes the one there is. The
  // body is compared as text: the name is the file's last path component, the profile travels as
  // an escaped string, and queue is sent even when false.
  ScriptedStation station;
  station.on("GET", "/api/v1/instruments", 200, kOneInstrument);
  station.on("POST", "/api/v1/instruments/emu/channels/2/start", 201,
             R"({"test": {"id": 7, "state": "running", "folder": "/srv/kt5810/tests/7"}})");
  station.data().write("p.toml", "[test]\nname = \"x\"\n");
  ProgramResult r = kt5810({"start", "CH2", station.data().file("p.toml"), "--data", station.data().path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "test 7 running on emu CH2: /srv/kt5810/tests/7\n");
  EXPECT_EQ(
      station.requests(),
      (std::vector<Request>{{"GET", "/api/v1/instruments", kBearer, "", ""},
                            {"POST", "/api/v1/instruments/emu/channels/2/start", kBearer, "",
                             R"({"name":"p.toml","profile":"[test]\nname = \"x\"\n","queue":false})"}}));
}

TEST(StationClient, StartWithAnInstrumentAndQueueAsksNothingElse) {
  ScriptedStation station;
  // The name goes percent-encoded on the wire; the server gives the path decoded.
  station.on("POST", "/api/v1/instruments/bench 1/channels/3/start", 201,
             R"({"test": {"id": 12, "state": "queued", "folder": "/d/tests/12"}})");
  station.data().write("q.toml", "x");
  // --station with --token-file instead of the data folder.
  ProgramResult r = kt5810({"start", "3", station.data().file("q.toml"), "--instrument", "bench 1", "--queue",
                            "--station", station.url() + "/", "--token-file", station.data().file("token")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "test 12 queued on bench 1 CH3: /d/tests/12\n");
  EXPECT_EQ(station.requests(),
            (std::vector<Request>{{"POST", "/api/v1/instruments/bench 1/channels/3/start", kBearer, "",
                                   R"({"name":"q.toml","profile":"x","queue":true})"}}));
}

// A refused profile gives exit status 3 and prints the check's own lines without the program's
// prefix. Other refusals give 1 and the station's error text, or just the HTTP status when the
// body is not JSON.
TEST(StationClient, StartRefusalsAreSaidAsTheStationSaysThem) {
  struct Case {
    int status;
    std::string body;
    int exit;
    std::string output;
  } cases[] = {
      // The check's refusal as is, with its warnings, as kt5810 check prints them.
      {422,
       R"({"error": "the profile was refused", "check": {"valid": false, "warnings": ["p.toml:2: note"],
          "error": "p.toml:5: expected a duration, found 'soon'"}})",
       3, "p.toml:2: note\np.toml:5: expected a duration, found 'soon'\n"},
      {409,
       R"({"error": "CH1 runs a battery-simulator profile: a charge/discharge profile cannot run beside it"})",
       1, "kt5810: CH1 runs a battery-simulator profile: a charge/discharge profile cannot run beside it\n"},
      {404, R"({"error": "no instrument emu"})", 1, "kt5810: no instrument emu\n"},
      {500, "not json", 1, "kt5810: the station at URL answered 500\n"},
  };
  for (const Case& c : cases) {
    ScriptedStation station;
    station.on("POST", "/api/v1/instruments/emu/channels/1/start", c.status, c.body);
    station.data().write("p.toml", "x");
    ProgramResult r = kt5810({"start", "CH1", station.data().file("p.toml"), "--instrument", "emu", "--data",
                              station.data().path()});
    std::string expected = c.output;
    // The port is known only once the station runs, so the table holds URL as a placeholder that
    // is filled in here.
    if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, station.url());
    EXPECT_EQ(r.exitCode, c.exit) << c.status;
    EXPECT_EQ(r.output, expected) << c.status;
  }
}

TEST(StationClient, ARefusedTokenAndSeveralInstrumentsAreSaid) {
  ScriptedStation station;
  station.on("GET", "/api/v1/instruments", 200, R"([{"name": "bench1"}, {"name": "emu"}])");
  station.on("GET", "/api/v1/channels", 401, R"({"error": "a valid token is required"})");
  // Exit status 2, as the user has to add an option; the client names the choices and does not
  // pick one.
  ProgramResult several = kt5810({"pause", "CH1", "--data", station.data().path()});
  EXPECT_EQ(several.exitCode, 2);
  EXPECT_EQ(several.output,
            "kt5810: the station has several instruments (bench1, emu): give --instrument NAME\n");
  // For a 401 the client names the token file it read, which the station's own error text could
  // not tell the user.
  ProgramResult refused = kt5810({"status", "--data", station.data().path()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output, "kt5810: the station at " + station.url() + " refused the token of " +
                                station.data().file("token") + "\n");
}

TEST(StationClient, PauseContinueAndStopPostToTheirChannelAndPrintIt) {
  // Each verb gets a fresh station, so its record must hold exactly one POST, with an empty JSON
  // object as body and the verb as the last part of the path.
  for (const char* verb : {"pause", "continue", "stop"}) {
    ScriptedStation station;
    const std::string path = std::string("/api/v1/instruments/emu/channels/2/") + verb;
    station.on("POST", path, 200, std::string(R"({"channel": )") + kRunningChannel + "}");
    ProgramResult r = kt5810({verb, "CH2", "--instrument", "emu", "--data", station.data().path()});
    EXPECT_EQ(r.exitCode, 0) << verb;
    EXPECT_EQ(r.output, std::string(kRunningLine) + "\n") << verb;
    EXPECT_EQ(station.requests(), (std::vector<Request>{{"POST", path, kBearer, "", "{}"}})) << verb;
  }
  ScriptedStation busy;
  busy.on("POST", "/api/v1/instruments/emu/channels/1/continue", 409, R"({"error": "CH1 is not paused"})");
  ProgramResult r = kt5810({"continue", "CH1", "--instrument", "emu", "--data", busy.data().path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "kt5810: CH1 is not paused\n");
}

TEST(StationClient, StatusIsALinePerChannelOrTheStationsJson) {
  ScriptedStation station;
  // One running, one idle and one ended channel: null fields and the empty test name must leave no
  // trace in the line, so CH3 shows test 5 without brackets. The instrument column is as wide as
  // the longest name, bench1, which puts five spaces after emu.
  const std::string channels = std::string("[") + kRunningChannel + R"(,
    {"instrument": "bench1", "channel": 1, "name": "CH1", "state": "idle", "test": null, "step": null,
     "last_row": null, "progress": null, "ended": null, "queue": []},
    {"instrument": "bench1", "channel": 3, "name": "CH3", "state": "ended", "test": 5, "test_name": "",
     "step": null, "last_row": null, "progress": null, "ended": {"status": "limit", "reason": "voltage_max 59 V"},
     "queue": []}])";
  station.on("GET", "/api/v1/channels", 200, channels);
  ProgramResult r = kt5810({"status", "--data", station.data().path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "emu     CH2  running  test 7 (Capacity check)  step 2: discharge at 5 A until 40 V (125 s)  "
            "cycle 1 of 3  52.123 V  -5.000 A  0.174 Ah  25.0 degC  queued: 8\n"
            "bench1  CH1  idle\n"
            "bench1  CH3  ended  test 5  limit: voltage_max 59 V\n");
  ProgramResult json = kt5810({"status", "--json", "--data", station.data().path()});
  EXPECT_EQ(json.exitCode, 0);
  // The JSON is compared after parsing and indenting by two, so the output does not keep the
  // station's own spacing.
  EXPECT_EQ(json.output, nlohmann::json::parse(channels).dump(2) + "\n");
}

TEST(StationClient, WatchPrintsChangesAndTakesTheStreamUpAfterTheLastEvent) {
  ScriptedStation station;
  station.on("GET", "/api/v1/channels", 200,
             R"([{"instrument": "emu", "channel": 1, "name": "CH1", "state": "idle", "test": null}])");
  // The frames mix what a parser must cope with: a comment line, a row event that prints nothing,
  // CRLF line ends, and one event whose JSON is split over two data lines that have to be joined
  // before parsing. The time 21.0227 is printed as 21.0 s.
  station.stream(
      std::string(": keepalive\n\nid: 41\nevent: row\ndata: {\"instrument\": \"emu\", \"channel\": 1}\n\n"
                  "id: 42\nevent: channel\ndata: ") +
      R"({"instrument": "emu", "channel": 2, "name": "CH2", "state": "paused", "test": 7})" +
      "\n\nid: 43\nevent: event\ndata: {\"instrument\": \"emu\", \"channel\": 2, \"test\": 7, "
      "\"time\": 21.0227,\r\ndata: \"text\": \"paused\"}\r\n\r\n");
  // The second connection's only event. It prints no line of its own, but its id must still be
  // remembered for the next reconnection.
  station.stream("id: 44\nevent: gap\ndata: {\"first_held\": 44}\n\n");
  // Run as a child that is read line by line, because watch does not end by itself.
  kt::test::ChildProcess watch({program("kt5810"), "watch", "--data", station.data().path()}, {}, true);
  EXPECT_EQ(watch.readLine(), "emu  CH1  idle");
  EXPECT_EQ(watch.readLine(), "emu  CH2  paused  test 7");
  EXPECT_EQ(watch.readLine(), "21.0 s  emu CH2  test 7: paused");
  // The stream ended: taken up after event 43 a second later; the gap there makes it fetch the channels
  // again.
  EXPECT_EQ(watch.readLine(), "kt5810: the station's event stream ended; trying again");
  EXPECT_EQ(watch.readLine(), "emu  CH1  idle");
  // The fifth request comes after the last line read above, so it has to be waited for. This must
  // be an ASSERT: with fewer requests, resize would fill the list with empty ones.
  ASSERT_TRUE(station.waitForRequests(5));
  std::vector<Request> requests = station.requests();
  // Drops any further attempts. With both streams used up the event path answers 404, and how
  // often the client has tried again by now depends on timing.
  requests.resize(5);
  // The resume id follows the last event received: none on the first connection, 43 after the
  // first stream, 44 after the gap event.
  EXPECT_EQ(requests, (std::vector<Request>{{"GET", "/api/v1/channels", kBearer, "", ""},
                                            {"GET", "/api/v1/events", kBearer, "", ""},
                                            {"GET", "/api/v1/events", kBearer, "43", ""},
                                            {"GET", "/api/v1/channels", kBearer, "", ""},
                                            {"GET", "/api/v1/events", kBearer, "44", ""}}));
  // Ctrl-C ends it.
  kill(watch.pid(), SIGINT);
  // A normal exit with 0 shows that watch handled the signal; a process killed by SIGINT would
  // fail WIFEXITED.
  int status = watch.waitExit(5000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
