// kt5810 serve as a service: in a child process, through the real engine and this tree's emulator, over
// 127.0.0.1; its files, its refusals to start, its log, its end on SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>

#include "child_process.h"
#include "http_fixture.h"
#include "serve.h"

namespace kt5810station::test {
namespace {

using namespace std::chrono_literals;
using kt::test::readFile;
using kt::test::TempDir;

// One cell of 5 Ah discharged slowly: a row every simulated second, ten a second at the emulator's pace.
constexpr const char* kLong =
    "[test]\nname = \"long\"\n[cell]\ncapacity = 5.0\nsoc = 50\n[limits]\nvoltage_max = 4.3\n"
    "voltage_min = 2.5\ncurrent_max = 10\n[record]\nevery = \"1 s\"\n[[step]]\n"
    "do = \"Discharge at 0.5 A for 2 hours\"\n";

// The service in a process of its own, its standard error into a file.
class ServeProcess {
 public:
  ServeProcess(const ServeOptions& options, const std::string& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::dup2(fd, 1);
      ::execl(KT_SERVE_CHILD, KT_SERVE_CHILD, options.config.c_str(), options.data.c_str(),
              options.listen.c_str(), options.insecure ? "1" : "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ServeProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, -1 when it has not ended within the time.
  int wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (status_ < 0 && std::chrono::steady_clock::now() < end) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  void signal(int number) { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The ids of the frames of a stream's bytes, in order.
std::vector<std::uint64_t> frameIds(const std::string& stream) {
  std::vector<std::uint64_t> ids;
  static const std::regex kId("(^|\n)id: ([0-9]+)\n");
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), kId); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoull((*it)[2]));
  return ids;
}

// The port of the service's address once it has written it ("" before); 0 when none within the time.
int waitForPort(const std::string& data, std::chrono::milliseconds timeout) {
  std::string address;
  if (!waitUntil([&] { return !(address = readFile(data + "/address")).empty(); }, timeout)) return 0;
  std::smatch m;
  if (!std::regex_match(address, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))) return 0;
  return std::stoi(m[1]);
}

// A client of the service with its token.
httplib::Client apiClient(int port, const std::string& token) {
  httplib::Client c("127.0.0.1", port);
  c.set_bearer_token_auth(token.c_str());
  c.set_read_timeout(10s);
  return c;
}

std::string stationFile(const TempDir& dir, const std::string& data) {
  dir.write("station.toml", "[station]\nlisten = \"127.0.0.1:0\"\ndata = \"" + data +
                                "\"\n[[instrument]]\nname = \"emu\"\nemulate = true\ntime_scale = 10\n");
  return dir.file("station.toml");
}

TEST(StationServe, RunsATestOverHttpAndEndsOnSigterm) {
  TempDir dir;
  const std::string data = dir.file("data");
  ServeOptions options;
  options.config = stationFile(dir, data);
  ServeProcess service(options, dir.file("log"));
  const int port = waitForPort(data, 30s);
  ASSERT_NE(port, 0) << readFile(dir.file("log"));
  const std::string address = readFile(data + "/address");
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(data + "/token"), 0600u);
  const std::string token = readFile(data + "/token");
  ASSERT_EQ(token.size(), 64u);

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10s);
  EXPECT_EQ(client.Get("/api/v1/station")->status, 401);
  client.set_bearer_token_auth(token.c_str());
  auto r = client.Get("/api/v1/instruments");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body)[0]["name"], "emu");

  StreamReader whole(port, token, {{"Last-Event-ID", "0"}});
  StreamReader before(port, token, {{"Last-Event-ID", "0"}});
  r = client.Post("/api/v1/instruments/emu/channels/1/start",
                  Json{{"profile", kLong}, {"name", "long.toml"}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  const std::int64_t id = Json::parse(r->body)["test"]["id"];
  ASSERT_TRUE(waitUntil([&] { return frameIds(before.got()).size() >= 10; }, 20s)) << before.got();
  before.close();
  const auto first = frameIds(before.got());
  EXPECT_NE(before.got().find("event: row\ndata: {"), std::string::npos);
  // Away for a moment, back after the last id it saw: nothing is missed or sent twice.
  std::this_thread::sleep_for(500ms);
  StreamReader after(port, token, {{"Last-Event-ID", std::to_string(first.back())}});

  r = client.Post("/api/v1/instruments/emu/channels/1/pause", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["channel"]["state"], "paused");
  r = client.Post("/api/v1/instruments/emu/channels/1/continue", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["channel"]["state"], "running");
  r = client.Post("/api/v1/instruments/emu/channels/1/continue", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409) << r->body;
  r = client.Post("/api/v1/instruments/emu/channels/2/start", R"({"profile":"[test]\nname = 3\n"})",
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422) << r->body;
  EXPECT_TRUE(Json::parse(r->body).contains("check")) << r->body;

  ASSERT_TRUE(waitUntil([&] { return frameIds(after.got()).size() >= 10; }, 20s));
  const auto later = frameIds(after.got());
  std::vector<std::uint64_t> joined = first;
  joined.insert(joined.end(), later.begin(), later.end());
  const auto all = frameIds(whole.got());
  ASSERT_GE(all.size(), joined.size());
  EXPECT_EQ(std::vector<std::uint64_t>(all.begin(), all.begin() + static_cast<long>(joined.size())), joined);
  for (std::size_t i = 1; i < joined.size(); ++i) EXPECT_EQ(joined[i], joined[i - 1] + 1) << i;

  r = client.Get(("/api/v1/tests/" + std::to_string(id) + "/rows?limit=3").c_str());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json rows = Json::parse(r->body);
  EXPECT_EQ(rows["rows"].size(), 3u);
  EXPECT_EQ(rows["next"], 3);
  EXPECT_TRUE(rows["columns"].is_array());
  r = client.Get(("/api/v1/tests/" + std::to_string(id) + "/files/CH1.bdf.csv").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv");
  r = client.Get(("/api/v1/tests/" + std::to_string(id) + "/files/..%2f..%2ftoken").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = client.Post("/api/v1/instruments/emu/channels/1/stop", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;

  whole.close();
  after.close();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(30s), 0) << readFile(dir.file("log"));
  const std::string log = readFile(dir.file("log"));
  EXPECT_NE(log.find("kt5810 serve: listening on " + address + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("kt5810 serve: refused 401 GET /api/v1/station from 127.0.0.1\n"), std::string::npos)
      << log;
  EXPECT_NE(
      log.find("kt5810 serve: refused 409 POST /api/v1/instruments/emu/channels/1/continue from 127.0.0.1\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("kt5810 serve: stopping (SIGTERM)\nkt5810 serve: stopped\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST(StationServe, RefusesToStartWhereItWouldBeOpenOrItsTokenShared) {
  struct Case {
    const char* name;
    std::string listen;
    bool insecure;
    unsigned tokenMode;  // 0: no token file yet
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"beyond loopback without TLS", "0.0.0.0:0", false, 0, 2,
       "kt5810 serve: listen \"0.0.0.0:0\" reaches beyond this machine: give tls_certificate and tls_key, or "
       "--insecure to send the token in clear\n"},
      {"no port", "127.0.0.1", false, 0, 2, "kt5810 serve: listen \"127.0.0.1\": HOST:PORT is needed\n"},
      {"a port out of range", "127.0.0.1:70000", false, 0, 2,
       "kt5810 serve: listen \"127.0.0.1:70000\": HOST:PORT is needed, the port 0 to 65535\n"},
      {"a token others may read", "127.0.0.1:0", false, 0644, 1,
       "the token file may be read by others (mode 0644)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.tokenMode) {
      dir.write("token", kToken);
      ::chmod(dir.file("token").c_str(), c.tokenMode);
    }
    ServeOptions options;
    options.data = dir.path();
    options.listen = c.listen;
    options.insecure = c.insecure;
    ServeProcess service(options, dir.file("log"));
    EXPECT_EQ(service.wait(10s), c.status);
    EXPECT_NE(readFile(dir.file("log")).find(c.said), std::string::npos) << readFile(dir.file("log"));
    EXPECT_EQ(readFile(dir.file("address")), "");
  }
}

TEST(StationServe, InsecureListensBeyondLoopbackWithAWarning) {
  TempDir dir;
  ServeOptions options;
  options.data = dir.file("data");
  options.listen = "0.0.0.0:0";
  options.insecure = true;
  ServeProcess service(options, dir.file("log"));
  ASSERT_TRUE(waitUntil([&] { return !readFile(options.data + "/address").empty(); }, 20s))
      << readFile(dir.file("log"));
  std::smatch m;
  const std::string address = readFile(options.data + "/address");
  ASSERT_TRUE(std::regex_match(address, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))) << address;
  auto r = httplib::Client("127.0.0.1", std::stoi(m[1])).Get("/api/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(20s), 0);
  EXPECT_NE(readFile(dir.file("log"))
                .find("kt5810 serve: warning: listening on 0.0.0.0:0 without TLS (--insecure): "
                      "the token and every answer cross the network in clear\n"),
            std::string::npos)
      << readFile(dir.file("log"));
  EXPECT_NE(readFile(dir.file("log")).find("kt5810 serve: stopping (SIGINT)\n"), std::string::npos);
}

}  // namespace
}  // namespace kt5810station::test

namespace kt5810station::test {
namespace {

TEST(StationServe, AStreamResumingAcrossAKillOrAStopIsToldWhereTheStationHoldsFrom) {
  TempDir dir;
  const std::string data = dir.file("data");
  ServeOptions options;
  options.config = stationFile(dir, data);
  std::int64_t id = 0;
  std::uint64_t lastSeen = 0;
  {
    ServeProcess first(options, dir.file("log1"));
    const int port = waitForPort(data, 30s);
    ASSERT_NE(port, 0) << readFile(dir.file("log1"));
    const std::string token = readFile(data + "/token");
    httplib::Client client = apiClient(port, token);
    StreamReader stream(port, token, {{"Last-Event-ID", "0"}});
    auto r = client.Post("/api/v1/instruments/emu/channels/1/start", Json{{"profile", kLong}}.dump(),
                         "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    id = Json::parse(r->body)["test"]["id"];
    ASSERT_TRUE(waitUntil([&] { return kt::test::occurrences(stream.got(), "event: row\n") >= 5; }, 20s));
    lastSeen = frameIds(stream.got()).back();
    ::unlink((data + "/address").c_str());
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait(10s), 128 + SIGKILL);
  }
  ServeProcess second(options, dir.file("log2"));
  const int port = waitForPort(data, 30s);
  ASSERT_NE(port, 0) << readFile(dir.file("log2"));
  const std::string token = readFile(data + "/token");
  httplib::Client client = apiClient(port, token);
  Json channel;
  EXPECT_TRUE(waitUntil(
      [&] {
        auto r = client.Get("/api/v1/instruments/emu/channels/1");
        channel = r ? Json::parse(r->body) : Json();
        return channel.value("state", "") == "running";
      },
      20s))
      << channel.dump();
  EXPECT_EQ(channel["test"], id);
  // The ids the killed service had not handed out are never given: the stream says where it holds from.
  StreamReader resumed(port, token, {{"Last-Event-ID", std::to_string(lastSeen)}});
  const std::string got = resumed.waitFor("\nid: ");
  std::smatch gap;
  ASSERT_TRUE(
      std::regex_search(got, gap, std::regex("^event: gap\ndata: \\{\"first_held\":([0-9]+)\\}\n\nid: ")))
      << got.substr(0, 200);
  EXPECT_GT(std::stoull(gap[1]), lastSeen + 1);
  EXPECT_EQ(frameIds(got).front(), std::stoull(gap[1]));
  // Its table through the interface: each row once, in order.
  auto r = client.Get(("/api/v1/tests/" + std::to_string(id) + "/rows?limit=100000").c_str());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  Json rows = Json::parse(r->body);
  ASSERT_GE(rows["rows"].size(), 5u);
  EXPECT_EQ(rows["next"], rows["rows"].size());
  ASSERT_TRUE(waitUntil([&] { return kt::test::occurrences(resumed.got(), "event: row\n") >= 3; }, 20s));
  const std::uint64_t beforeStop = frameIds(resumed.got()).back();
  resumed.close();
  ::unlink((data + "/address").c_str());
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(30s), 0) << readFile(dir.file("log2"));

  // After a service stop the events of the stop itself are held again, and the ids go on after them: a
  // stream resuming after the last id it saw misses nothing, unless rows came after that id before the stop
  // (only the table keeps rows); then it is told of the gap, which ends at the first of the stop's events.
  ServeProcess third(options, dir.file("log3"));
  const int again = waitForPort(data, 30s);
  ASSERT_NE(again, 0) << readFile(dir.file("log3"));
  StreamReader across(again, token, {{"Last-Event-ID", std::to_string(beforeStop)}});
  const std::string next = across.waitFor("\nid: ");
  if (std::regex_search(next, gap, std::regex("^event: gap\ndata: \\{\"first_held\":([0-9]+)\\}\n\nid: "))) {
    EXPECT_GT(std::stoull(gap[1]), beforeStop + 1);
    EXPECT_LT(std::stoull(gap[1]), beforeStop + 100);
    EXPECT_EQ(frameIds(next).front(), std::stoull(gap[1]));
  } else {
    ASSERT_FALSE(frameIds(next).empty()) << next.substr(0, 200);
    EXPECT_EQ(frameIds(next).front(), beforeStop + 1) << next.substr(0, 200);
  }
  across.close();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait(30s), 0) << readFile(dir.file("log3"));
}

}  // namespace
}  // namespace kt5810station::test
