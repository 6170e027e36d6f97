// Who may ask and what a request may be: the token, the bounds on a request, names that leave a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "http_fixture.h"
#include "token.h"

namespace kt5810station::test {
namespace {

using kt::test::TempDir;

// Checks which requests are turned away, with what status and text, and that they leave no call in
// the FakeControl behind the server. Ordinary requests go through httplib clients; paths that must
// arrive exactly as written, broken heads and slow senders go through raw sockets, whose answers
// are cut up by splitAnswer and statusLine. The token tests call the loading and comparing
// functions directly, without a server. The TLS test makes its own certificate first, then repeats
// a few requests encrypted and watches clients that never complete a handshake being dropped.
struct Split {
  std::string head, body;
};

// An answer without a blank line, such as the empty one of a dropped connection, comes back as all
// head and no body.
Split splitAnswer(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, ""};
  return {answer.substr(0, end), answer.substr(end + 4)};
}

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// extra is whole header lines, each with its own \r\n; the last \r\n here ends the head, so a body
// can be appended to the result. Connection: close matters because rawExchange reads until the
// peer closes and would otherwise wait out its 5 s.
std::string request(const std::string& method, const std::string& path, const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\nConnection: close\r\n" + extra + "\r\n";
}

// calls holds what this case alone must add to the control's record, and an empty answer means
// that the body is not compared.
struct ClientCase {
  const char* name;
  const char* method;
  const char* path;
  std::string token;
  std::string body;
  int status;
  std::string answer;
  std::vector<std::string> calls;
};

TEST(StationHttpSecurity, TokenMethodsAndBodiesGiveExactStatusesAndErrors) {
  const std::string needed = R"({"error":"a token is needed: Authorization: Bearer <the station's token>"})";
  const std::string wrong = R"({"error":"the token is wrong"})";
  // The order of the checks shows here: an unknown path without a token gives 401, not 404. The
  // parser counts bytes from 1, so the stray brace in the malformed body is byte 13. The 1 MiB
  // case is exact: the JSON around the profile takes 12 bytes before and 2 after, so 1,048,576 -
  // 14 letters fill the limit, and one byte more is refused in the case before it.
  const std::vector<ClientCase> cases = {
      {"no token", "GET", "/api/v1/station", "", "", 401, needed, {}},
      {"wrong token", "GET", "/api/v1/station", "x" + kToken.substr(1), "", 401, wrong, {}},
      {"a prefix of the token", "GET", "/api/v1/station", kToken.substr(0, 63), "", 401, wrong, {}},
      {"the token and more", "GET", "/api/v1/station", kToken + "0", "", 401, wrong, {}},
      {"right token",
       "GET",
       "/api/v1/station",
       kToken,
       "",
       200,
       R"({"data":"/tmp/station","instruments":[],"version":"9.9.9"})",
       {}},
      {"health without a token",
       "GET",
       "/api/v1/health",
       "",
       "",
       200,
       R"({"status":"ok","version":"9.9.9"})",
       {}},
      {"an unknown path without a token", "GET", "/api/v1/nothing", "", "", 401, needed, {}},
      {"an unknown path",
       "GET",
       "/api/v1/nothing",
       kToken,
       "",
       404,
       R"({"error":"no such path: /api/v1/nothing"})",
       {}},
      {"a start without a token",
       "POST",
       "/api/v1/instruments/emu/channels/1/start",
       "",
       R"({"profile":"x"})",
       401,
       needed,
       {}},
      {"a method the path does not take",
       "DELETE",
       "/api/v1/station",
       kToken,
       "",
       405,
       R"j({"error":"DELETE is not allowed on /api/v1/station (GET)"})j",
       {}},
      {"malformed JSON",
       "POST",
       "/api/v1/check",
       kToken,
       R"({"profile": })",
       400,
       R"({"error":"the body is not JSON: at byte 13: syntax error while parsing value - unexpected '}'; )"
       R"(expected '[', '{', or a literal"})",
       {}},
      {"not an object",
       "POST",
       "/api/v1/check",
       kToken,
       R"(["a"])",
       400,
       R"({"error":"the body must be a JSON object"})",
       {}},
      {"a missing field",
       "POST",
       "/api/v1/check",
       kToken,
       R"({"name":"a.toml"})",
       400,
       R"j({"error":"the body has no \"profile\" (string)"})j",
       {}},
      {"a field of the wrong type",
       "POST",
       "/api/v1/instruments/emu/channels/2/start",
       kToken,
       R"({"profile":"[cell]","queue":"yes"})",
       400,
       R"({"error":"\"queue\" must be a boolean"})",
       {}},
      {"a number for a string",
       "POST",
       "/api/v1/check",
       kToken,
       R"({"profile":5})",
       400,
       R"({"error":"\"profile\" must be a string"})",
       {}},
      {"a pause with a malformed body",
       "POST",
       "/api/v1/instruments/emu/channels/1/pause",
       kToken,
       "{",
       400,
       R"({"error":"the body is not JSON: at byte 2: syntax error while parsing object key - unexpected end of )"
       R"(input; expected string literal"})",
       {}},
      {"a body of 1 MiB and one byte",
       "POST",
       "/api/v1/check",
       kToken,
       std::string((1u << 20) + 1, ' '),
       413,
       R"({"error":"the request's body is over 1 MiB"})",
       {}},
      {"a body of 1 MiB",
       "POST",
       "/api/v1/check",
       kToken,
       R"({"profile":")" + std::string((1u << 20) - 14, 'a') + R"("})",
       200,
       "",
       {"check  " + std::string((1u << 20) - 14, 'a')}},
  };
  FakeControl control;
  LiveServer server(control);
  std::size_t seen = 0;
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = server.client(c.token);
    // Any method other than GET and POST is sent as a DELETE, so another method in the table needs
    // a branch here.
    httplib::Result r = std::string(c.method) == "GET"    ? client.Get(c.path)
                        : std::string(c.method) == "POST" ? client.Post(c.path, c.body, "application/json")
                                                          : client.Delete(c.path);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(r->body, c.answer);
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    // get_header_value gives an empty string for an absent header, so this also checks that
    // answers other than 401 do not ask for a token.
    EXPECT_EQ(r->get_header_value("WWW-Authenticate"), c.status == 401 ? "Bearer" : "");
    if (c.status == 405) {
      EXPECT_EQ(r->get_header_value("Allow"), "GET");
    }
    auto calls = control.calls();
    // Compares only the calls added since the previous case. Both iterators must come from the one
    // copy in calls, as each control.calls() returns a new vector.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(seen), calls.end()), c.calls);
    seen = calls.size();
  }
  // Each refusal is in the log by its status and path, and the token never is.
  auto log = server.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "kt5810 serve: refused 401 GET /api/v1/station from 127.0.0.1"),
            log.end());
  // The piece starts at the second character so that it would also betray the wrong token sent
  // above, which differs from the right one only in its first.
  for (const std::string& line : log) EXPECT_EQ(line.find(kToken.substr(1, 20)), std::string::npos) << line;
}

TEST(StationHttpSecurity, FileNamesThatLeaveTheFolderAre404AndNeverReachTheStation) {
  struct Case {
    const char* path;
    std::string answer;
  };
  // Escapes are decoded before the route is chosen: %2e%2e is refused as the name "..", while %2f
  // becomes a real slash, gives the path too many segments and so matches no route. A NUL or a
  // backslash is refused within a name, and the error shows it escaped as JSON requires.
  const std::vector<Case> cases = {
      {"/api/v1/tests/1/files/..", R"({"error":"no file \"..\" in the test's folder"})"},
      {"/api/v1/tests/1/files/%2e%2e", R"({"error":"no file \"..\" in the test's folder"})"},
      {"/api/v1/tests/1/files/%2E.", R"({"error":"no file \"..\" in the test's folder"})"},
      {"/api/v1/tests/1/files/..%2f..%2fetc%2fpasswd",
       R"({"error":"no such path: /api/v1/tests/1/files/../../etc/passwd"})"},
      {"/api/v1/tests/1/files/../../../etc/passwd",
       R"({"error":"no such path: /api/v1/tests/1/files/../../../etc/passwd"})"},
      {"/api/v1/tests/1/files/CH1%00.csv", R"({"error":"no file \"CH1\u0000.csv\" in the test's folder"})"},
      {"/api/v1/tests/1/files/..%5cCH1.csv", R"({"error":"no file \"..\\CH1.csv\" in the test's folder"})"},
  };
  FakeControl control;
  LiveServer server(control);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The raw socket keeps the dots and escapes as they are written; a client library might tidy
    // or encode the path first.
    Split answer = splitAnswer(rawExchange(server.port(), request("GET", c.path)));
    EXPECT_EQ(statusLine(answer.head), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_EQ(control.calls(), std::vector<std::string>{});
  // A plain name must still get through, which shows that the empty record above comes from the
  // names and not from a route that never works.
  Split good = splitAnswer(rawExchange(server.port(), request("GET", "/api/v1/tests/1/files/CH1.bdf.csv")));
  EXPECT_EQ(statusLine(good.head), "HTTP/1.1 200 OK");
  EXPECT_EQ(good.body, R"({"call":"file 1 CH1.bdf.csv"})");
}

TEST(StationHttpSecurity, AClientSendingAByteAtATimeIsDroppedUnanswered) {
  FakeControl control;
  http::ServerOptions options;
  // The limit covers the request as a whole. At one byte per 250 ms, the 48 bytes below would need
  // about 12 s, so the server should hang up after roughly six of them.
  options.readTimeout = std::chrono::milliseconds(1500);
  LiveServer server(control, options);
  RawConnection slow(server.port());
  // The last two bytes are the blank line that ends the head; the closing check cuts them off to
  // add a Connection: close header.
  const std::string line = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::size_t sent = 0;
  std::string answer;
  // Each byte well inside the timeout, the request as a whole far beyond it.
  while (sent < line.size() && !slow.closed()) {
    if (!slow.send(line.substr(sent, 1))) break;
    ++sent;
    // This wait is also the pause between bytes, and it is how closed() learns that the server has
    // hung up.
    answer += slow.receive(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(slow.closed());
  // Bytes left unsent show that the connection was dropped in the middle of the request.
  EXPECT_LT(sent, line.size());
  EXPECT_EQ(answer, "");
  // The same request sent at once is answered.
  EXPECT_EQ(
      statusLine(rawExchange(server.port(), line.substr(0, line.size() - 2) + "Connection: close\r\n\r\n")),
      "HTTP/1.1 200 OK");
}

TEST(StationHttpSecurity, OverlongLinesHeadersAndChunkedBodiesAreRefused) {
  FakeControl control;
  LiveServer server(control);
  struct Case {
    const char* name;
    std::string request;
    std::string status;
    std::string body;
  };
  std::string chunked;
  // The chunk size is in hexadecimal: 10000 is 65,536 bytes. Sixteen chunks make exactly 1 MiB and
  // twenty make 1,310,720 bytes, so the limit is passed before the last chunk. No length is
  // announced, so the server can only find this out while reading.
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  const std::vector<Case> cases = {
      {"a request line of 9000 bytes", request("GET", "/api/v1/health?" + std::string(9000, 'a')),
       "HTTP/1.1 414 URI Too Long", R"({"error":"the request's line is too long"})"},
      {"a header of 9000 bytes",
       request("GET", "/api/v1/health", "X-Long: " + std::string(9000, 'a') + "\r\n"),
       "HTTP/1.1 400 Bad Request", R"({"error":"the request is malformed"})"},
      {"a chunked body over 1 MiB",
       request("POST", "/api/v1/check", "Transfer-Encoding: chunked\r\n") + chunked + "0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", R"({"error":"the request's body is over 1 MiB"})"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"the request is malformed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Split answer = splitAnswer(rawExchange(server.port(), c.request));
    EXPECT_EQ(statusLine(answer.head), c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // The oversized check must not reach the station either, not even with the part that had
  // arrived.
  EXPECT_EQ(control.calls(), std::vector<std::string>{});
}

TEST(StationHttpToken, MadeOnceForItsOwnerAloneAndRefusedWhenOthersMayReadIt) {
  TempDir dir;
  const std::string path = dir.file("token");
  std::string token, again;
  // The returned text is the error, so an empty one means success, and the token comes back
  // through the second argument.
  ASSERT_EQ(http::loadOrMakeToken(path, token), "");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
  // exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(kt::test::readFile(path), token);
  // A second call must read the file back rather than replace it, or clients holding the first
  // token would be locked out.
  ASSERT_EQ(http::loadOrMakeToken(path, again), "");
  EXPECT_EQ(again, token);

  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    std::string error;  // "" : the token read is text without its blanks
  };
  // The first two cases hold a valid token, so only the mode can be the reason for refusal. The
  // text with a space inside has 41 characters, within 32 to 500, so there it is the space that
  // counts. The last case shows that blanks at the ends are dropped and that a file its owner can
  // only read is accepted.
  const std::vector<Case> cases = {
      {"readable by the group", token, 0640,
       path +
           ": the token file may be read by others (mode 0640); remove it for a new token, or make it mode "
           "0600 if no one else has read it"},
      {"readable by all", token, 0644,
       path +
           ": the token file may be read by others (mode 0644); remove it for a new token, or make it mode "
           "0600 if no one else has read it"},
      {"too short", "abc", 0600,
       path + ": the token file holds no token (32 to 500 printable characters); remove it for a new one"},
      {"a space inside", std::string(20, 'a') + " " + std::string(20, 'b'), 0600,
       path + ": the token file holds no token (32 to 500 printable characters); remove it for a new one"},
      {"one of the user's own, with a line end", " " + std::string(40, 'k') + "\n", 0400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    dir.write("token", c.text);
    // Set explicitly because the mode of a newly written file depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::string read;
    EXPECT_EQ(http::loadOrMakeToken(path, read), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(read, std::string(40, 'k'));
    }
  }
  ::unlink(path.c_str());
  // The link points to a file that was never made. Following it would find nothing or create a
  // token elsewhere; the expected message is the system's text for ELOOP, which open gives for a
  // link when told not to follow it.
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), path.c_str()), 0);
  EXPECT_EQ(http::loadOrMakeToken(path, token),
            path + ": cannot read the token file: Too many levels of symbolic links");
}

TEST(StationHttpToken, ComparedWholeWhateverTheLengths) {
  struct Case {
    std::string given, expected;
    bool equal;
  };
  // The second pair differs only in its last character, and the next two are a prefix and an
  // extension of the token, so neither a comparison that stops early nor one over the shorter
  // length would pass.
  const std::vector<Case> cases = {
      {kToken, kToken, true},
      {kToken.substr(0, 63) + "0", kToken, false},
      {kToken.substr(0, 10), kToken, false},
      {kToken + "x", kToken, false},
      {"", kToken, false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(http::tokensEqual(c.given, c.expected), c.equal) << c.given;
}

}  // namespace
}  // namespace kt5810station::test

namespace kt5810station::test {
namespace {

TEST(StationHttpTls, ServesOverTlsAndDropsAClientThatNeverShakesHands) {
  TempDir dir;
  // A self-signed certificate, valid for one day, with a key left unencrypted by -nodes so that
  // the server can load it without a passphrase.
  auto made = kt::test::runProgram(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")},
      {}, std::chrono::seconds(30));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  FakeControl control;
  http::ServerOptions options;
  options.tlsCertificate = dir.file("cert.pem");
  options.tlsKey = dir.file("key.pem");
  // Shorter than the 3 s the raw clients below wait, so that it is the server that ends those
  // connections and not their own time running out.
  options.readTimeout = std::chrono::milliseconds(1000);
  LiveServer server(control, options);

  httplib::SSLClient client("127.0.0.1", server.port());
  // No authority signed the certificate made above, so verification would fail the handshake.
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(std::chrono::seconds(5));
  auto r = client.Get("/api/v1/health");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"status":"ok","version":"9.9.9"})");
  // Health was asked without a token; the stop needs one, and requests from here on carry it.
  client.set_bearer_token_auth(kToken.c_str());
  r = client.Post("/api/v1/instruments/emu/channels/2/stop", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"call":"stop emu 2"})");

  // Plain HTTP to the TLS port, and a client that sends nothing at all: both dropped, nothing answered.
  RawConnection plain(server.port());
  // These bytes are no TLS handshake, so the server must close without a plain-text answer, not
  // even an error.
  plain.send("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(plain.receive(std::chrono::seconds(3)), "");
  EXPECT_TRUE(plain.closed());
  RawConnection silent(server.port());
  EXPECT_EQ(silent.receive(std::chrono::seconds(3)), "");
  EXPECT_TRUE(silent.closed());

  http::ServerOptions broken;
  broken.tlsCertificate = dir.file("cert.pem");
  broken.tlsKey = dir.file("missing.pem");
  // A bare Server rather than a LiveServer, because bind itself is expected to fail and return the
  // reason. The certificate exists and only the key is missing, yet the message names both, as the
  // two are loaded as a pair.
  http::Server refused(control, broken);
  EXPECT_EQ(refused.bind("127.0.0.1", 0), "the TLS certificate " + dir.file("cert.pem") + " or its key " +
                                              dir.file("missing.pem") + " does not load");
}

}  // namespace
}  // namespace kt5810station::test
