// Each route of the API: what the station is asked, the status and the body that come back, the files sent,
// the OpenAPI document made from the same table.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "child_process.h"
#include "http_fixture.h"

namespace kt5810station::test {
namespace {

// Drives a served FakeControl over HTTP and compares status, headers and body with exact expected
// values. A request goes from the client through the server to the control, whose default reply
// echoes the call it got, so the answer's body shows how path, query and body were parsed and
// which method was reached. The list in control.calls() then tells whether a refused request was
// stopped before the station. The last test works the other way round: it takes the paths from the
// server's own OpenAPI document and requests them, so a new route must be added to its expected
// list too.
struct RouteCase {
  const char* method;
  std::string path;
  std::string body;
  int status;
  std::string answer;
};

// Runs the table in order against one server and one control, so the recorded calls pile up from
// case to case and seen carries the count forward.
TEST(StationHttpRoutes, EachRouteAsksTheStationOnceAndAnswersItsReply) {
  // Some answers use the delimiter j because their JSON holds a parenthesis followed by a quote,
  // which would end a plain raw string early. The rows cases show the defaults and the cap:
  // without a query, since is 0 and limit 10000; a limit of 200000 is lowered to 100000, while 0
  // is refused.
  const std::vector<RouteCase> cases = {
      {"GET", "/api/v1/instruments", "", 200, R"([{"name":"emu"}])"},
      {"GET", "/api/v1/channels", "", 200, R"([{"channel":1,"instrument":"emu"}])"},
      {"GET", "/api/v1/instruments/emu/channels/2", "", 200, R"({"call":"channel emu 2"})"},
      {"GET", "/api/v1/instruments/bench%201/channels/3", "", 200, R"({"call":"channel bench 1 3"})"},
      {"GET", "/api/v1/instruments/emu/channels/CH2", "", 404,
       R"j({"error":"no channel \"CH2\" (1 to 3)"})j"},
      {"GET", "/api/v1/instruments/emu/channels/4", "", 404, R"j({"error":"no channel \"4\" (1 to 3)"})j"},
      {"POST", "/api/v1/check", R"({"profile":"[cell]","name":"a.toml"})", 200,
       R"({"call":"check a.toml [cell]"})"},
      {"POST", "/api/v1/instruments/emu/channels/3/start",
       R"({"profile":"[cell]","name":"a.toml","queue":true})", 200,
       R"({"call":"start emu 3 a.toml queue [cell]"})"},
      {"POST", "/api/v1/instruments/emu/channels/1/start", R"({"profile":"[cell]"})", 200,
       R"({"call":"start emu 1  now [cell]"})"},
      {"POST", "/api/v1/instruments/emu/channels/1/pause", "", 200, R"({"call":"pause emu 1"})"},
      {"POST", "/api/v1/instruments/emu/channels/1/continue", "{}", 200, R"({"call":"continue emu 1"})"},
      {"POST", "/api/v1/instruments/emu/channels/2/stop", "", 200, R"({"call":"stop emu 2"})"},
      {"GET", "/api/v1/tests", "", 200, R"([{"id":2},{"id":1}])"},
      {"GET", "/api/v1/tests/7", "", 200, R"({"call":"test 7"})"},
      {"GET", "/api/v1/tests/x", "", 404, R"({"error":"no test \"x\""})"},
      {"GET", "/api/v1/tests/7/rows", "", 200, R"({"call":"rows 7 0 10000"})"},
      {"GET", "/api/v1/tests/7/rows?since=5&limit=200000", "", 200, R"({"call":"rows 7 5 100000"})"},
      {"GET", "/api/v1/tests/7/rows?limit=0", "", 400,
       R"({"error":"\"limit\" must be a whole number of at least 1"})"},
      {"GET", "/api/v1/tests/7/rows?since=-1", "", 400,
       R"({"error":"\"since\" must be a whole number of at least 0"})"},
      {"GET", "/api/v1/tests/7/rows?since=1e3", "", 400,
       R"({"error":"\"since\" must be a whole number of at least 0"})"},
  };
  FakeControl control;
  LiveServer server(control);
  auto client = server.client();
  std::size_t seen = 0;
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.method + (" " + c.path));
    httplib::Result r = std::string(c.method) == "GET"
                            ? client.Get(c.path.c_str())
                            : client.Post(c.path.c_str(), c.body, "application/json");
    // A failed exchange leaves no response in r, so the test has to stop here before r-> is used.
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.answer);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'");
    auto calls = control.calls();
    EXPECT_LE(calls.size(), seen + 1);
    seen = calls.size();
  }
  // Of the 20 cases, 11 leave a record: two channel queries, the check, two starts, pause,
  // continue, stop, one test and two rows. The lists of instruments, channels and tests leave
  // none, nor do the six refused requests.
  EXPECT_EQ(seen, 11u);
}

TEST(StationHttpRoutes, TheStationsRefusalsAndFilesPassThrough) {
  FakeControl control;
  LiveServer server(control);
  auto client = server.client();
  const Json check = {{"valid", false}, {"error", "a.toml:3: no such step \"chrage\""}};
  const Json refused = {{"error", "the profile is refused"}, {"check", check}};
  // The two empty strings stand where the file and its content type go further down, so here the
  // JSON itself is the answer.
  control.script(Reply{422, refused, "", ""});
  auto r = client.Post("/api/v1/instruments/emu/channels/1/start", R"({"profile":"x"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(Json::parse(r->body), refused);
  control.script(Reply{409, Json{{"error", "CH1 is running a test"}}, "", ""});
  r = client.Post("/api/v1/instruments/emu/channels/1/pause", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, R"({"error":"CH1 is running a test"})");

  // A table larger than one piece of the answer, byte for byte.
  kt::test::TempDir dir;
  std::string table = "row,voltage\n";
  // Gives rows such as 12,3.72 and, with the heading, a table of 208,902 bytes.
  for (int i = 0; i < 20000; ++i) table += std::to_string(i) + ",3.7" + std::to_string(i % 10) + "\n";
  dir.write("CH1.bdf.csv", table);
  control.script(Reply{200, Json::object(), dir.file("CH1.bdf.csv"), "text/csv"});
  r = client.Get("/api/v1/tests/3/files/CH1.bdf.csv");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv");
  EXPECT_EQ(r->body, table);
  EXPECT_EQ(control.calls().back(), "file 3 CH1.bdf.csv");
}

// In HTTP/1.1 a request with neither header has no body, so a server that waited for one would
// stall. The raw socket sends exactly that head.
TEST(StationHttpRoutes, APostWithNeitherLengthNorChunksIsAnsweredAtOnce) {
  FakeControl control;
  LiveServer server(control);
  RawConnection c(server.port());
  c.send(
      "POST /api/v1/instruments/emu/channels/1/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
      kToken + "\r\n\r\n");
  // The request does not ask for the connection to be closed, so this receive runs for its full
  // second, and closed() must still be false afterwards.
  std::string answer = c.receive(std::chrono::milliseconds(1000));
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), R"({"call":"stop emu 1"})");
  EXPECT_FALSE(c.closed());
}

TEST(StationHttpRoutes, ThePageIsServedWithoutATokenOrSaysItIsNotBuilt) {
  FakeControl control;
  LiveServer server(control);
  auto r = server.client("").Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'");
  // Both outcomes pass, since the page may or may not be built into the program under test.
  if (r->status == 200) {
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
  } else {
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, R"({"error":"the station's page is not built into this program"})");
  }
  // This path outside the API gets 404 without a token, whereas the security tests expect an
  // unknown one under /api/v1 to get 401 first.
  r = server.client("").Get("/no-such-asset.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, R"({"error":"no such path: /no-such-asset.js"})");
}

TEST(StationHttpRoutes, TheOpenApiDocumentListsEveryRouteAndEachAnswers) {
  FakeControl control;
  http::ServerOptions options;
  options.keepalive = std::chrono::milliseconds(100);
  LiveServer server(control, options);
  auto r = server.client().Get("/api/v1/openapi.json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  Json doc = Json::parse(r->body);
  EXPECT_EQ(doc["openapi"], "3.0.3");
  EXPECT_EQ(doc["info"]["version"], "9.9.9");
  std::set<std::string> listed;
  for (auto& [path, methods] : doc["paths"].items())
    for (auto& [method, op] : methods.items()) {
      // Entries look like "get /api/v1/tests". Comparing sets ignores the document's order and
      // catches missing and extra routes alike.
      listed.insert(method + " " + path);
      // Health is the one route that answers without a token, so the others must document 401.
      EXPECT_TRUE(op["responses"].contains(path == "/api/v1/health" ? "200" : "401")) << path;
      EXPECT_TRUE(op.contains("operationId")) << path;
    }
  const std::set<std::string> api = {
      "get /api/v1/health",
      "get /api/v1/station",
      "get /api/v1/instruments",
      "get /api/v1/channels",
      "get /api/v1/instruments/{name}/channels/{n}",
      "post /api/v1/check",
      "post /api/v1/instruments/{name}/channels/{n}/start",
      "post /api/v1/instruments/{name}/channels/{n}/pause",
      "post /api/v1/instruments/{name}/channels/{n}/continue",
      "post /api/v1/instruments/{name}/channels/{n}/stop",
      "get /api/v1/tests",
      "get /api/v1/tests/{id}",
      "get /api/v1/tests/{id}/files/{name}",
      "get /api/v1/tests/{id}/rows",
      "get /api/v1/events",
      "get /api/v1/lab/channels",
      "get /api/v1/lab/cells/{cell}",
      "get /api/v1/openapi.json",
  };
  EXPECT_EQ(listed, api);
  // In OpenAPI an empty security list on an operation lifts the document's general requirement.
  EXPECT_EQ(doc["paths"]["/api/v1/health"]["get"]["security"], Json::array());
  EXPECT_EQ(doc["paths"]["/api/v1/instruments/{name}/channels/{n}/start"]["post"]["requestBody"]["content"]
               ["application/json"]["schema"]["required"],
            Json::array({"profile"}));
  const Json station =
      doc["paths"]["/api/v1/station"]["get"]["responses"]["200"]["content"]["application/json"]["schema"];
  EXPECT_EQ(station["properties"]["database"]["required"],
            Json::array({"url", "connected", "behind", "error"}));
  EXPECT_EQ(station["properties"]["database"]["properties"]["behind"]["type"], "integer");
  EXPECT_EQ(doc["paths"]["/api/v1/lab/cells/{cell}"]["get"]["parameters"][0]["schema"]["type"], "string");
  // Every path of the document, its parameters filled in, reaches a route: never "no such path".
  for (const std::string& entry : listed) {
    std::string method = entry.substr(0, entry.find(' ')), path = entry.substr(entry.find(' ') + 1);
    // The closing brace is part of the match, so {n} never hits {name}. The inner loop ends
    // because no replacement contains its placeholder: {name}/channels/{n} becomes emu/channels/1.
    // C%2F1 holds an encoded slash, which must still reach the cell route.
    for (auto [from, to] : {std::pair<std::string, std::string>{"{name}", "emu"},
                            {"{n}", "1"},
                            {"{id}", "1"},
                            {"{cell}", "C%2F1"}})
      for (auto at = path.find(from); at != std::string::npos; at = path.find(from))
        path.replace(at, from.size(), to);
    if (path == "/api/v1/events") continue;  // a stream: answered in its own tests
    auto client = server.client();
    // One body serves the POST routes alike: check and start need the profile, and pause, continue
    // and stop must accept it.
    auto answer =
        method == "get" ? client.Get(path) : client.Post(path, R"({"profile":"x"})", "application/json");
    ASSERT_TRUE(answer) << path;
    // A station without a lab database (as this one) answers its lab routes so.
    if (path.rfind("/api/v1/lab/", 0) == 0) {
      // An unknown path gives 404 as well, so it is the body that proves the route was found.
      EXPECT_EQ(answer->status, 404) << path;
      EXPECT_EQ(answer->body, R"({"error":"the station has no lab database"})") << path;
      continue;
    }
    EXPECT_EQ(answer->status, 200) << path << " " << answer->body;
  }
}

}  // namespace
}  // namespace kt5810station::test
