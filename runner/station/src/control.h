// What the station's HTTP interface asks of the station: its instruments, their channels and the tests run
// on them. The engine (src/engine) implements it; the server (src/http) turns each request into one call and
// each Reply into a response. Every call is safe from any thread and returns at once (a start checks the
// profile and queues the work; it never waits for the instrument to finish a step).
//
// The JSON shapes are the API's own (the OpenAPI document describes them); the names below are its fields.
//   channel:  {"instrument", "channel" (1-3), "name" ("CH1"), "state" ("idle", "queued", "running",
//              "paused", "ended"), "test" (id or null), "test_name", "step" ({"index" (0-based), "number"
//              (1-based), "text", "time" (s in the step)} or null), "last_row" ({"row", "test_time",
//              "voltage", "current", "power", "temperature_max", "capacity", "energy", "cycle", "step"} or
//              null), "progress" ({"cycle", "cycles" (planned, 0 when open-ended), "estimate" (the check's
//              text)} or null), "ended" ({"status" ("completed", "limit", "interrupted", "stopped", "error"),
//              "reason"} or null), "queue" ([test ids waiting])}
//   test:     {"id", "instrument", "channel", "name", "state" ("queued", "running", "paused", "ended"),
//              "folder", "created", "start", "end" (ISO 8601 UTC or null), "status", "reason", "rows",
//              "profile_name"; one test alone also has "profile" (its text) and "files" ([{"name", "size"}])}
//   check:    {"valid", "error" ("" when valid), "warnings" [...], "steps" [...], "estimate"}
//   error:    {"error": "what went wrong", ...more fields where they help ("check" for a refused profile)}
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kt5810station {

using Json = nlohmann::json;

// An answer: an HTTP status (200, 201, 400, 404, 409, 422, 500, 503) with a JSON body, or a file to send
// (a path inside the test's folder, already resolved and checked by the engine; its media type).
struct Reply {
  int status = 200;
  Json body = Json::object();
  std::string file;
  std::string fileType;
};

// One entry of the station's event stream. Ids rise by one from 1 over the station's life (kept across
// restarts); data is the event's JSON text.
//   "row":     {"instrument", "channel", "test", "row", "test_time", "step", "cycle", "voltage", "current",
//               "power", "capacity", "energy", "temperature_max"}
//   "channel": the channel object, on every change of state, test or step
//   "event":   {"instrument", "channel", "test", "time", "text"}, a line of the test's event log
//   "test":    the test object (without profile and files), when a test is created or ends
struct Event {
  std::uint64_t id = 0;
  std::string type;
  std::string data;
};

struct Events {
  std::vector<Event> events;
  // Events after the asked id are no longer held (the client was away too long): the first id held, so a
  // client can fetch rows through /tests/{id}/rows instead.
  bool gap = false;
  std::uint64_t firstHeld = 0;
};

class Control {
 public:
  virtual ~Control() = default;

  // {"version", "data", "started", "instruments": [{"name", "resource", "emulate", "time_scale",
  //  "identity", "connected", "error", "channels": [channel, ...]}]}
  virtual Json station() = 0;
  virtual Json instruments() = 0;  // the "instruments" array above
  virtual Json channels() = 0;     // every channel of every instrument
  virtual Reply channel(const std::string& instrument, int channel) = 0;

  // The check alone (200 with the check object, valid or not).
  virtual Reply check(const std::string& profileText, const std::string& profileName) = 0;
  // 201 {"test": test} started or queued; 422 {"error", "check"} a refused profile; 409 {"error"} a start
  // that cannot run beside what runs (or a busy channel without queue); 404 an unknown instrument or
  // channel. An empty instrument name means the station's only instrument (400 when it has several).
  virtual Reply start(const std::string& instrument, int channel, const std::string& profileText,
                      const std::string& profileName, bool queue) = 0;
  // 200 {"channel": channel}; 409 {"error"} when the channel's state does not allow it.
  virtual Reply pause(const std::string& instrument, int channel) = 0;
  virtual Reply resume(const std::string& instrument, int channel) = 0;  // "continue" in the API
  virtual Reply stop(const std::string& instrument, int channel) = 0;

  virtual Json tests() = 0;  // newest first
  virtual Reply test(std::int64_t id) = 0;
  // A file of the test's folder by its bare name; 404 for anything else (a path, "..", a link out).
  virtual Reply testFile(std::int64_t id, const std::string& name) = 0;
  // {"columns": [the table's labels], "rows": [[numbers], ...] (rows after row number since, at most
  //  limit), "next": the last row number returned (since when none)}.
  virtual Reply rows(std::int64_t id, std::int64_t since, std::int64_t limit) = 0;

  // Events with ids above after, at most max; waits up to wait for the first when none is there yet.
  virtual Events events(std::uint64_t after, std::size_t max, std::chrono::milliseconds wait) = 0;

  // The lab database's view, when the station file names one ([database]): 200 with every station's
  // channels, or with every test of a cell and its capacity per cycle (the shapes kt5810 lab --json
  // prints); 503 {"error"} when the server cannot be reached. A station without one answers 404.
  virtual Reply labChannels() { return noLabDatabase(); }
  virtual Reply labCell(const std::string& cell) {
    (void)cell;
    return noLabDatabase();
  }

  // The answer of a station without a lab database.
  static Reply noLabDatabase() { return {404, Json{{"error", "the station has no lab database"}}, {}, {}}; }
};

}  // namespace kt5810station
