#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "event_hub.h"
#include "guarded_server.h"
#include "http_server.h"
#include "routes.h"
#include "token.h"
#ifdef KT_STATION_WEB
#include "web_assets.h"
#endif

namespace kt5810station::http {
namespace {

constexpr std::size_t kBodyMost = std::size_t(1) << 20;
constexpr const char* kApiPrefix = "/api/";

const char* statusError(int status) {
  switch (status) {
    case 400:
      return "the request is malformed";
    case 404:
      return "no such path";
    case 405:
      return "the method is not allowed here";
    case 408:
      return "the request came too slowly";
    case 413:
      return "the request's body is over 1 MiB";
    case 414:
      return "the request's line is too long";
    case 431:
      return "the request's headers are too long";
    case 503:
      return "the station cannot answer now";
    default:
      return status >= 500 ? "the station failed to answer" : "the request is refused";
  }
}

bool hasBody(const httplib::Request& request) {
  return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

}  // namespace

struct Server::Impl {
  Impl(Control& c, ServerOptions o) : control(c), options(std::move(o)), hub(c) {
    streams.hub = &hub;
    version = control.station().value("version", "");
    streams.max = options.maxStreams;
    streams.keepalive = options.keepalive;
    for (const Route& r : kRoutes) patterns.emplace_back(routePattern(r));
  }

  void log(const std::string& line) {
    if (options.log) {
      options.log(line);
      return;
    }
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  // The token, before any body is read: every path under /api/ but the routes that say they need none.
  bool authorised(const httplib::Request& request, httplib::Response& response) {
    if (request.path.compare(0, std::strlen(kApiPrefix), kApiPrefix) != 0) return true;
    for (const Route& r : kRoutes)
      if (!r.token && request.path == r.path) return true;
    const std::string header = request.get_header_value("Authorization");
    static const std::string kScheme = "Bearer ";
    bool bearer =
        header.size() > kScheme.size() && strncasecmp(header.c_str(), kScheme.c_str(), kScheme.size()) == 0;
    if (bearer && tokensEqual(std::string_view(header).substr(kScheme.size()), options.token)) return true;
    response.set_header("WWW-Authenticate", "Bearer");
    // Its body, if any, is left unread: the connection ends with the answer.
    if (hasBody(request)) {
      response.set_header("Connection", "close");
      closeAfterAnswer();
    }
    sendError(response, 401,
              header.empty() ? "a token is needed: Authorization: Bearer <the station's token>"
                             : "the token is wrong");
    return false;
  }

  // The route of the path, its method and its body; the page's files outside /api/.
  void dispatch(const httplib::Request& request, httplib::Response& response) {
    std::smatch match;
    std::string allowed;
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
      if (!std::regex_match(request.path, match, patterns[i])) continue;
      const Route& route = kRoutes[i];
      bool head = request.method == "HEAD" && std::strcmp(route.method, "GET") == 0;
      if (request.method != route.method && !head) {
        allowed += allowed.empty() ? route.method : std::string(", ") + route.method;
        continue;
      }
      Call call{control, request, response, {}, Json::object(), streams, version};
      for (std::size_t g = 1; g < match.size(); ++g) call.params.push_back(match[g].str());
      if (std::strcmp(route.method, "POST") == 0 && !readBody(route, request, response, call.body)) return;
      route.handler(call);
      return;
    }
    if (!allowed.empty()) {
      response.set_header("Allow", allowed);
      sendError(response, 405, request.method + " is not allowed on " + request.path + " (" + allowed + ")");
      return;
    }
    if (request.path.compare(0, std::strlen(kApiPrefix), kApiPrefix) == 0 ||
        (request.method != "GET" && request.method != "HEAD")) {
      sendError(response, 404, "no such path: " + request.path);
      return;
    }
    servePage(request, response);
  }

  // The body of a POST: a JSON object whose fields are those of the route's table, of their types.
  bool readBody(const Route& route, const httplib::Request& request, httplib::Response& response,
                Json& body) {
    if (request.body.empty() && !route.body[0].name) return true;
    try {
      body = Json::parse(request.body);
    } catch (const Json::parse_error& e) {
      // nlohmann's text after its own prefix: "syntax error while parsing value - ..."
      std::string what = e.what();
      auto colon = what.find(": ");
      sendError(response, 400,
                "the body is not JSON: at byte " + std::to_string(e.byte) + ": " +
                    (colon == std::string::npos ? what : what.substr(colon + 2)));
      return false;
    }
    if (!body.is_object()) {
      sendError(response, 400, "the body must be a JSON object");
      return false;
    }
    for (const BodyField& f : route.body) {
      if (!f.name) break;
      auto it = body.find(f.name);
      if (it == body.end()) {
        if (!f.required) continue;
        sendError(response, 400, std::string("the body has no \"") + f.name + "\" (" + f.type + ")");
        return false;
      }
      bool string = std::strcmp(f.type, "string") == 0;
      if (string ? !it->is_string() : !it->is_boolean()) {
        sendError(response, 400, std::string("\"") + f.name + "\" must be a " + f.type);
        return false;
      }
    }
    return true;
  }

  void servePage(const httplib::Request& request, httplib::Response& response) {
#ifdef KT_STATION_WEB
    if (const WebAsset* asset = findWebAsset(request.path)) {
      // The page may be kept but is asked for again each time: in place of the API's no-store.
      response.headers.erase("Cache-Control");
      response.set_header("Cache-Control", "no-cache");
      response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
      return;
    }
    sendError(response, 404, "no such path: " + request.path);
#else
    if (request.path == "/" || request.path == "/index.html")
      sendError(response, 404, "the station's page is not built into this program");
    else
      sendError(response, 404, "no such path: " + request.path);
#endif
  }

  void setUp(httplib::Server& s) {
    s.new_task_queue = [threads = options.threads] { return new httplib::ThreadPool(threads); };
    s.set_payload_max_length(kBodyMost);
    s.set_keep_alive_timeout(5);
    s.set_keep_alive_max_count(ConnectionLimits().requestsPerConnection);
    s.set_default_headers({{"Cache-Control", "no-store"},
                           {"Content-Security-Policy", "default-src 'self'"},
                           {"X-Content-Type-Options", "nosniff"}});
    s.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (!authorised(request, response)) return httplib::Server::HandlerResponse::Handled;
      // A POST with neither a length nor chunks has no body: httplib would read it to the connection's end.
      if (request.method != "GET" && request.method != "HEAD" && !hasBody(request)) {
        dispatch(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      dispatch(request, response);
    };
    s.Get(".*", handler);
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Patch(".*", handler);
    s.Delete(".*", handler);
    s.Options(".*", handler);
    // httplib's own refusals (a malformed request, a body too large, an unknown method) in our JSON.
    s.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
          if (requestOverLimit()) {
            response.status = 413;
            response.body.clear();
          }
          if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          // httplib's own refusal: what follows on the connection cannot be trusted to start a request.
          response.set_header("Connection", "close");
          closeAfterAnswer();
          sendError(response, response.status, statusError(response.status));
          return httplib::Server::HandlerResponse::Handled;
        }));
    s.set_exception_handler(
        [this](const httplib::Request& request, httplib::Response& response, std::exception_ptr e) {
          std::string what = "unknown";
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            what = x.what();
          } catch (...) {
          }
          log("kt5810 serve: " + request.method + " " + request.path + " failed: " + what);
          sendError(response, 500, "the station failed to answer: " + what);
        });
    // Each refused request by its status and path: never its headers (the token) or its body.
    s.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      if (response.status < 400) return;
      log("kt5810 serve: refused " + std::to_string(response.status) + " " +
          (request.method.empty() ? std::string("(unreadable request)")
                                  : request.method + " " + request.path) +
          (request.remote_addr.empty() ? "" : " from " + request.remote_addr));
    });
  }

  Control& control;
  ServerOptions options;
  std::string version;
  EventHub hub;
  StreamState streams;
  std::vector<std::regex> patterns;
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::atomic<bool> runEntered{false}, runEnded{false};
  std::mutex logMutex;
};

Server::Server(Control& control, ServerOptions options)
    : impl_(std::make_unique<Impl>(control, std::move(options))) {}

Server::~Server() {
  stop();
}

std::string Server::bind(const std::string& host, int port) {
  ConnectionLimits limits;
  limits.readTimeout = impl_->options.readTimeout;
  limits.requestBytes = kBodyMost + (64u << 10);
  if (!impl_->options.tlsCertificate.empty() || !impl_->options.tlsKey.empty()) {
    auto tls =
        std::make_unique<GuardedTlsServer>(impl_->options.tlsCertificate, impl_->options.tlsKey, limits);
    if (!tls->is_valid())
      return "the TLS certificate " + impl_->options.tlsCertificate + " or its key " + impl_->options.tlsKey +
             " does not load";
    impl_->server = std::move(tls);
  } else {
    impl_->server = std::make_unique<GuardedServer>(limits);
  }
  impl_->setUp(*impl_->server);
  int bound = port == 0 ? impl_->server->bind_to_any_port(host)
                        : (impl_->server->bind_to_port(host, port) ? port : -1);
  if (bound < 0) return "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
  impl_->port = bound;
  return "";
}

int Server::port() const {
  return impl_->port;
}

void Server::run() {
  if (!impl_->server) return;
  impl_->runEntered = true;
  if (!impl_->streams.stopping) impl_->server->listen_after_bind();
  impl_->runEnded = true;
}

void Server::stop() {
  // The hub first: once it has ended, only each stream's own thread writes to its connection.
  impl_->hub.stop();
  impl_->streams.stopping = true;
  if (!impl_->server || !impl_->runEntered) return;
  // The event streams end their answers whole (they look at stopping between waits) before the connections
  // go.
  for (int i = 0; i < 200 && impl_->streams.open > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // httplib's stop does nothing until its listening has begun.
  while (!impl_->server->is_running() && !impl_->runEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server->stop();
}

}  // namespace kt5810station::http

// ThreadSanitizer trees (and only they ask for it): the HTTP library is the system's, built without the
// sanitizer, so the first use of its function-local statics (an inlined check of the guard) is invisible to
// the sanitizer and reads as a race between two connections' threads.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
