// The API's routes: one table from which the server routes requests, checks bodies and query parameters, and
// writes the OpenAPI document, so that the three cannot drift apart.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <httplib.h>

#include "control.h"

namespace kt5810station::http {

// What the event stream's handler needs of the server.
class EventHub;

struct StreamState {
  EventHub* hub = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};
  std::size_t max = 32;
  std::chrono::milliseconds keepalive{15000};
};

struct Call {
  Control& control;
  const httplib::Request& request;
  httplib::Response& response;
  std::vector<std::string> params;  // the path's parameters, in order
  Json body;                        // the request's JSON object, checked against the route's fields
  StreamState& streams;
  const std::string& version;
};

using Handler = void (*)(Call&);

struct BodyField {
  const char* name;  // null ends the list
  const char* type;  // "string" or "boolean"
  bool required;
  const char* description;
};

struct QueryParameter {
  const char* name;  // null ends the list; every one is a whole number
  const char* description;
};

struct Route {
  const char* method;
  const char* path;  // as the OpenAPI document writes it: "/api/v1/tests/{id}"
  const char* operation;
  const char* summary;
  bool token;  // needs the bearer token
  std::array<BodyField, 3> body;
  std::array<QueryParameter, 2> query;
  const char* responses;  // "200 what it holds|404 when", one per status
  const char* media;      // the success answer's media type
  Handler handler;
};

extern const std::array<Route, 18> kRoutes;

// The route's path as a regular expression over the decoded path, one group per parameter.
std::string routePattern(const Route& route);

// The answers every handler gives.
void sendJson(httplib::Response& response, int status, const Json& body);
void sendError(httplib::Response& response, int status, const std::string& message);

}  // namespace kt5810station::http

namespace kt5810station::http {
// GET /api/v1/events (events.cpp).
void streamEvents(Call& call);
}  // namespace kt5810station::http
