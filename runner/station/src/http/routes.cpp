/*
 * Answers the station's API calls: a table ties each method and path to a plain function, and the
 * path patterns and the OpenAPI document are made from that same table. A handler gets a Call
 * whose path parameters and JSON body are already filled in, turns the texts it needs into
 * numbers, asks Control and hands the Reply on, which leaves as JSON or as a file. The parsing
 * helpers send the error answer themselves and return false, so a handler must then return without
 * answering again. Parameters are taken by position, so a path in the table and the indexes its
 * handler uses must change together.
 */
#include "routes.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>

#include "http_server.h"

namespace kt5810station::http {

// The replace handler turns bytes that are not valid UTF-8 into the replacement character; with
// the default handler dump() would throw on them, for instance when a message quotes a path
// parameter.
void sendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The shape {"error": message} is also written out as the error schema in openApiDocument, so the
// two must change together.
void sendError(httplib::Response& response, int status, const std::string& message) {
  sendJson(response, status, Json{{"error", message}});
}

namespace {

// The default applies when "limit" is absent; a larger request than the second number is lowered
// to it, not refused. The text for "limit" in kRoutes repeats both numbers.
constexpr std::int64_t kRowsDefault = 10000;
constexpr std::int64_t kRowsMost = 100000;

// True only when the whole text is one number that fits: "12" passes, while "", "+5", " 5", "12a"
// and an overflowing number fail. Negative numbers pass, so callers check the lower bound. After
// "12a" value already holds 12, so it may be used only on true.
bool wholeNumber(const std::string& text, std::int64_t& value) {
  auto end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && p == end;
}

// A file of a test's folder, sent in pieces so that a large table is never held whole.
void sendFile(httplib::Response& response, const Reply& reply) {
  struct stat st {};
  // The content provider runs after this function has returned and must be copyable, which a
  // stream is not; the shared pointer keeps the file open until the last copy of the provider is
  // gone.
  auto in = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
  if (::stat(reply.file.c_str(), &st) != 0 || !*in) {
    sendError(response, 404, "the file is gone");
    return;
  }
  response.status = reply.status;
  // The length announced to the client is the size at this moment; bytes appended to the file
  // later are not part of this answer.
  response.set_content_provider(static_cast<std::size_t>(st.st_size),
                                reply.fileType.empty() ? "application/octet-stream" : reply.fileType,
                                [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  // Each call sends at most 64 KiB and httplib calls again with
                                  // the new offset: 150000 bytes go as 65536, 65536 and 18928.
                                  char buffer[65536];
                                  // The offset comes from httplib and need not start at 0, as for
                                  // a range request, so the position is set on each call.
                                  in->seekg(static_cast<std::streamoff>(offset));
                                  std::size_t n = std::min(length, sizeof buffer);
                                  in->read(buffer, static_cast<std::streamsize>(n));
                                  auto got = in->gcount();
                                  // Only the bytes really read are passed on. A file that has
                                  // become shorter than announced reads nothing here, and the
                                  // false ends the transfer instead of calling forever.
                                  return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
                                });
}

// A file is sent only with a status below 300; a refusal goes out as JSON even if the reply names
// a file.
void sendReply(httplib::Response& response, const Reply& reply) {
  if (!reply.file.empty() && reply.status < 300)
    sendFile(response, reply);
  else
    sendJson(response, reply.status, reply.body);
}

// {n} of a path: the engine answers 404 for a number out of range; a word is 404 here.
bool channelNumber(Call& call, int& channel) {
  // The range is checked on the 64-bit value, so the cast below cannot cut anything off: "3"
  // passes, while "0", "4" and "1x" get 404. The number is the second parameter, after the
  // instrument's name.
  std::int64_t n = 0;
  if (!wholeNumber(call.params[1], n) || n < 1 || n > 3) {
    sendError(call.response, 404, "no channel \"" + call.params[1] + "\" (1 to 3)");
    return false;
  }
  channel = static_cast<int>(n);
  return true;
}

// Ids start at 1, so "0" and "-5" are answered 404 like a word. On false the answer has already
// been made.
bool testId(Call& call, std::int64_t& id) {
  if (!wholeNumber(call.params[0], id) || id < 1) {
    sendError(call.response, 404, "no test \"" + call.params[0] + "\"");
    return false;
  }
  return true;
}

// A query parameter that must be a whole number not below least; fallback when absent.
bool queryNumber(Call& call, const char* name, std::int64_t fallback, std::int64_t least,
                 std::int64_t& value) {
  // Absent and empty differ: without the parameter the fallback is taken unchecked, but "since="
  // is present with an empty text, which is no number and gives 400.
  if (!call.request.has_param(name)) {
    value = fallback;
    return true;
  }
  if (!wholeNumber(call.request.get_param_value(name), value) || value < least) {
    sendError(call.response, 400,
              std::string("\"") + name + "\" must be a whole number of at least " + std::to_string(least));
    return false;
  }
  return true;
}

// An absent field and an empty one both give "". get() throws when the value is not a string, so
// this relies on the body having been checked against the route's fields before the handler runs.
std::string stringField(const Json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? std::string() : it->get<std::string>();
}

// A file name of the test's folder: the engine resolves it too, but nothing that could leave the folder
// reaches it.
bool bareFileName(const std::string& name) {
  // The NUL check matters because a std::string can hold one in the middle, while a C call such as
  // stat() would stop reading the name there. "table.csv" passes; "../token" fails on its slash.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The one route in the table that needs no token, and it answers without asking Control.
void health(Call& c) {
  sendJson(c.response, 200, Json{{"status", "ok"}, {"version", c.version}});
}
void station(Call& c) {
  sendJson(c.response, 200, c.control.station());
}
void instruments(Call& c) {
  sendJson(c.response, 200, c.control.instruments());
}
void channels(Call& c) {
  sendJson(c.response, 200, c.control.channels());
}

void channel(Call& c) {
  int n = 0;
  if (channelNumber(c, n)) sendReply(c.response, c.control.channel(c.params[0], n));
}

void check(Call& c) {
  sendReply(c.response, c.control.check(stringField(c.body, "profile"), stringField(c.body, "name")));
}

void start(Call& c) {
  int n = 0;
  if (!channelNumber(c, n)) return;
  // An absent "queue" means false; value() throws for a value of another type, so this too needs
  // the body check made beforehand.
  bool queue = c.body.value("queue", false);
  sendReply(c.response, c.control.start(c.params[0], n, stringField(c.body, "profile"),
                                        stringField(c.body, "name"), queue));
}

// The Control method is a template argument, so each use in the table becomes a function of its
// own with Handler's signature; a lambda capturing the method could not be stored as a plain
// function pointer.
template <Reply (Control::*Verb)(const std::string&, int)>
void channelVerb(Call& c) {
  int n = 0;
  if (channelNumber(c, n)) sendReply(c.response, (c.control.*Verb)(c.params[0], n));
}

void tests(Call& c) {
  sendJson(c.response, 200, c.control.tests());
}

void test(Call& c) {
  std::int64_t id = 0;
  if (testId(c, id)) sendReply(c.response, c.control.test(id));
}

void testFile(Call& c) {
  std::int64_t id = 0;
  if (!testId(c, id)) return;
  if (!bareFileName(c.params[1])) {
    sendError(c.response, 404, "no file \"" + c.params[1] + "\" in the test's folder");
    return;
  }
  sendReply(c.response, c.control.testFile(id, c.params[1]));
}

// The checks are joined by || so that the first failure stops the rest and only one error answer
// is written.
void rows(Call& c) {
  std::int64_t id = 0, since = 0, limit = 0;
  if (!testId(c, id) || !queryNumber(c, "since", 0, 0, since) ||
      !queryNumber(c, "limit", kRowsDefault, 1, limit))
    return;
  // A limit of 500000 is served as 100000; a client sees fewer rows than it asked for, not an
  // error.
  sendReply(c.response, c.control.rows(id, since, std::min(limit, kRowsMost)));
}

void labChannels(Call& c) {
  sendReply(c.response, c.control.labChannels());
}

void labCell(Call& c) {
  sendReply(c.response, c.control.labCell(c.params[0]));
}

void openApi(Call& c) {
  sendJson(c.response, 200, openApiDocument(c.version));
}

// The arrays have a fixed size, so unused places are filled with an entry whose name is null.
// Readers stop at the first null, so real entries must come first; a full list has no such end
// mark and is bounded by the array alone.
constexpr BodyField kNoField{nullptr, nullptr, false, nullptr};
constexpr QueryParameter kNoQuery{nullptr, nullptr};
constexpr std::array<BodyField, 3> kNoBody{kNoField, kNoField, kNoField};
constexpr std::array<QueryParameter, 2> kNoQueries{kNoQuery, kNoQuery};
constexpr BodyField kProfile{"profile", "string", true, "the profile's TOML text"};
constexpr BodyField kProfileName{"name", "string", false,
                                 "the profile's file name, for messages and the test"};

constexpr const char* kChannelAnswers =
    "200 {\"channel\": the channel}|404 no such instrument or channel|409 the channel's state does not allow "
    "it";

}  // namespace

// The size must equal the number of entries: with fewer, the rest would have null paths, which
// openApiDocument passes to strchr. In the answers' text each part is a three-digit status, one
// space and a description, and "|" separates the parts, so a description cannot contain it.
// Methods are in capitals.
const std::array<Route, 18> kRoutes{{
    {"GET", "/api/v1/health", "health", "the service answers (no token needed)", false, kNoBody, kNoQueries,
     "200 {\"status\": \"ok\", \"version\"}", "application/json", health},
    {"GET", "/api/v1/station", "getStation",
     "the station: its version, data folder, instruments and channels", true, kNoBody, kNoQueries,
     "200 the station", "application/json", station},
    {"GET", "/api/v1/instruments", "listInstruments", "every instrument with its channels", true, kNoBody,
     kNoQueries, "200 array of instruments", "application/json", instruments},
    {"GET", "/api/v1/channels", "listChannels", "every channel of every instrument", true, kNoBody,
     kNoQueries, "200 array of channels", "application/json", channels},
    {"GET", "/api/v1/instruments/{name}/channels/{n}", "getChannel", "one channel", true, kNoBody, kNoQueries,
     "200 the channel|404 no such instrument or channel", "application/json", channel},
    {"POST",
     "/api/v1/check",
     "checkProfile",
     "checks a profile without running it",
     true,
     {kProfile, kProfileName, kNoField},
     kNoQueries,
     "200 the check (valid or not)",
     "application/json",
     check},
    {"POST",
     "/api/v1/instruments/{name}/channels/{n}/start",
     "startTest",
     "checks the profile and starts its test on the channel, or queues it",
     true,
     {kProfile,
      kProfileName,
      {"queue", "boolean", false, "wait for the channel's test to end (default false)"}},
     kNoQueries,
     "201 {\"test\": the test}|404 no such instrument or channel|409 the test cannot run beside what runs, "
     "or "
     "the channel is busy|422 {\"error\", \"check\"}: the profile is refused",
     "application/json",
     start},
    {"POST", "/api/v1/instruments/{name}/channels/{n}/pause", "pauseChannel",
     "pauses the channel's test (the instrument's own pause)", true, kNoBody, kNoQueries, kChannelAnswers,
     "application/json", channelVerb<&Control::pause>},
    {"POST", "/api/v1/instruments/{name}/channels/{n}/continue", "continueChannel",
     "continues the channel's paused test", true, kNoBody, kNoQueries, kChannelAnswers, "application/json",
     channelVerb<&Control::resume>},
    {"POST", "/api/v1/instruments/{name}/channels/{n}/stop", "stopChannel", "stops the channel's test", true,
     kNoBody, kNoQueries, kChannelAnswers, "application/json", channelVerb<&Control::stop>},
    {"GET", "/api/v1/tests", "listTests", "every test, newest first", true, kNoBody, kNoQueries,
     "200 array of tests", "application/json", tests},
    {"GET", "/api/v1/tests/{id}", "getTest", "one test with its profile and its files", true, kNoBody,
     kNoQueries, "200 the test with \"profile\" and \"files\"|404 no such test", "application/json", test},
    {"GET", "/api/v1/tests/{id}/files/{name}", "getTestFile", "a file of the test's folder", true, kNoBody,
     kNoQueries, "200 the file|404 no such test or file, or a name that leaves the test's folder",
     "application/octet-stream", testFile},
    {"GET",
     "/api/v1/tests/{id}/rows",
     "getTestRows",
     "the test's table from a row number on",
     true,
     kNoBody,
     {{{"since", "rows after this row number (default 0)"},
       {"limit", "at most this many rows (default 10000, at most 100000)"}}},
     "200 {\"columns\", \"rows\", \"next\"}|400 a bad query parameter|404 no such test",
     "application/json",
     rows},
    {"GET",
     "/api/v1/events",
     "streamEvents",
     "server-sent events: rows, channels, events and tests; Last-Event-ID resumes after that id",
     true,
     kNoBody,
     {{{"last_event_id", "resume after this id (as the Last-Event-ID header)"}, kNoQuery}},
     "200 the event stream|400 a bad Last-Event-ID|503 too many event streams",
     "text/event-stream",
     streamEvents},
    {"GET", "/api/v1/lab/channels", "listLabChannels",
     "every channel of every station writing to the lab database", true, kNoBody, kNoQueries,
     "200 array of {\"station\", \"instrument\", \"channel\", \"state\", \"test\", \"seen\"}|404 the "
     "station has no lab database|503 the lab database cannot be reached",
     "application/json", labChannels},
    {"GET", "/api/v1/lab/cells/{cell}", "getLabCell",
     "every test of a cell in the lab database, oldest first, with its capacity per cycle", true, kNoBody,
     kNoQueries,
     "200 array of tests with \"cycles\" [{\"cycle\", \"charge\", \"discharge\"}]|404 the station has "
     "no lab database|503 the lab database cannot be reached",
     "application/json", labCell},
    {"GET", "/api/v1/openapi.json", "openApi", "this document", true, kNoBody, kNoQueries,
     "200 the OpenAPI 3.0 document", "application/json", openApi},
}};

namespace {

// The success answers whose members the document spells out, by operation.
Json successSchema(const std::string& operation) {
  // Operations not spelled out here are described as a plain object. "database" is left out of
  // "required" because only a station with a lab database has it.
  if (operation != "getStation") return Json{{"type", "object"}};
  Json string = {{"type", "string"}};
  // The JSON library reads a braced list as an object when each item is a pair starting with a
  // string, and as an array otherwise; that is why the list of names under "required" stays an
  // array.
  return {{"type", "object"},
          {"required", {"version", "data", "started", "instruments"}},
          {"properties",
           {{"version", string},
            {"data", string},
            {"started", {{"type", "string"}, {"format", "date-time"}}},
            {"instruments", {{"type", "array"}, {"items", {{"type", "object"}}}}},
            {"database",
             {{"type", "object"},
              {"description", "the lab database, when the station file names one ([database])"},
              {"required", {"url", "connected", "behind", "error"}},
              {"properties",
               {{"url", {{"type", "string"}, {"description", "the server's URL without its password"}}},
                {"connected", {{"type", "boolean"}}},
                {"behind",
                 {{"type", "integer"}, {"description", "rows kept on the station's disk, not yet stored"}}},
                {"error", {{"type", "string"}, {"description", "the last error, \"\" for none"}}}}}}}}}};
}

}  // namespace

// Turns "/api/v1/tests/{id}/rows" into "/api/v1/tests/([^/]+)/rows". Only the dot is escaped, so a
// path in the table must not hold other characters with a meaning in regular expressions.
std::string routePattern(const Route& route) {
  std::string pattern;
  for (const char* p = route.path; *p; ++p) {
    if (*p == '{') {
      // A cell id is the lab's own text and may hold a "/" (sent as %2F); every other parameter is one
      // segment of the path.
      const bool cell = std::strncmp(p, "{cell}", 6) == 0;
      while (*p && *p != '}') ++p;
      // p now stands on the closing brace, which the loop's own step passes over.
      pattern += cell ? "(.+)" : "([^/]+)";
      // An unclosed brace leaves p on the terminating NUL; without this break the loop's step
      // would go past the end of the string.
      if (!*p) break;
    } else if (*p == '.') {
      // Unescaped, the dot of "openapi.json" would match any character.
      pattern += "\\.";
    } else {
      pattern += *p;
    }
  }
  return pattern;
}

Json openApiDocument(const std::string& version) {
  Json paths = Json::object();
  Json error = {
      {"type", "object"}, {"required", {"error"}}, {"properties", {{"error", {{"type", "string"}}}}}};
  for (const Route& r : kRoutes) {
    Json op = {{"operationId", r.operation}, {"summary", r.summary}};
    Json parameters = Json::array();
    // Each round looks for the next "{" from the last "}" on. A brace left open in the table would
    // make end null, so each must be closed.
    for (const char* p = r.path; (p = std::strchr(p, '{')) != nullptr;) {
      const char* end = std::strchr(p, '}');
      std::string name(p + 1, end);
      // Parameters count as integers unless named here, which fits {n} and {id}; a new text
      // parameter has to be added to this line.
      bool number = name != "name" && name != "cell";
      parameters.push_back({{"name", name},
                            {"in", "path"},
                            {"required", true},
                            {"schema", {{"type", number ? "integer" : "string"}}}});
      p = end;
    }
    for (const QueryParameter& q : r.query) {
      if (!q.name) break;
      parameters.push_back({{"name", q.name},
                            {"in", "query"},
                            {"required", false},
                            {"description", q.description},
                            {"schema", {{"type", "integer"}, {"minimum", 0}}}});
    }
    if (!parameters.empty()) op["parameters"] = parameters;
    // A first field without a name means that the route takes no body, so none is documented.
    if (r.body[0].name) {
      Json properties = Json::object(), required = Json::array();
      for (const BodyField& f : r.body) {
        if (!f.name) break;
        properties[f.name] = {{"type", f.type}, {"description", f.description}};
        if (f.required) required.push_back(f.name);
      }
      Json schema = {{"type", "object"}, {"properties", properties}};
      // OpenAPI 3.0 does not allow an empty "required" list, so it is left out when no field is
      // required.
      if (!required.empty()) schema["required"] = required;
      op["requestBody"] = {{"required", true}, {"content", {{"application/json", {{"schema", schema}}}}}};
    }
    Json responses = Json::object();
    std::string text = r.responses;
    // For "200 the channel|404 ..." the first bar is at 15, so the code is "200", the description
    // the 11 characters from 4 on, and the next part starts at 16. After the last part at is one
    // past the size, which ends the loop.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t bar = text.find('|', at);
      if (bar == std::string::npos) bar = text.size();
      std::string code = text.substr(at, 3), description = text.substr(at + 4, bar - at - 4);
      bool success = code[0] == '2';
      bool json = std::strcmp(r.media, "application/json") == 0;
      Json schema = json ? successSchema(r.operation) : Json{{"type", "string"}};
      Json content = Json::object();
      if (success)
        content[r.media] = {{"schema", schema}};
      else
        content["application/json"] = {{"schema", error}};
      responses[code] = {{"description", description}, {"content", content}};
      at = bar + 1;
    }
    // The 401 is added from the token flag, so the table's texts need not repeat it.
    if (r.token)
      responses["401"] = {{"description", "no token or a wrong one"},
                          {"content", {{"application/json", {{"schema", error}}}}}};
    op["responses"] = responses;
    // An empty list on the operation overrides the document-wide bearer requirement set below.
    if (!r.token) op["security"] = Json::array();
    std::string method = r.method;
    // Shifts capitals only: "GET" becomes "get", the form OpenAPI uses as a key. Any other
    // character would be garbled.
    for (char& ch : method) ch = static_cast<char>(ch - 'A' + 'a');
    // Routes that share a path but differ in method end up side by side under one path entry.
    paths[r.path][method] = op;
  }
  // The extra braces around "servers" and "security" make arrays of one object; with one pair
  // fewer they would become plain objects.
  return {
      {"openapi", "3.0.3"},
      {"info",
       {{"title", "kt5810 station"},
        {"version", version},
        {"description", "The station service: its instruments, their channels and the tests run on them."}}},
      {"servers", {{{"url", "/"}}}},
      {"security", {{{"bearer", Json::array()}}}},
      {"components", {{"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}},
      {"paths", paths}};
}

}  // namespace kt5810station::http
