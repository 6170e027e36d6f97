// The client's verbs: start, pause, continue, stop, status and watch, each a request or two to the station
// and its answer said in a line.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "client.h"

namespace kt5810station::client {

namespace {

// A number with the given decimals and a '.' whatever the locale.
std::string fixed(double value, int decimals) {
  char text[64];
  // Digits go into a fixed 64-byte buffer, and to_chars ignores the locale. A value too long for
  // it, such as 1e70, gives an empty string instead of a cut number; 3.14159 with 3 decimals gives
  // "3.142".
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, end.ec == std::errc() ? end.ptr : text);
}

// A missing key, a null and a value of another type all read as 0, so a caller that must tell "no
// value" from zero asks present() first.
double number(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Strings come back without quotes and other values as their JSON text, so a channel number 1
// reads as "1". keyOf() relies on this to build keys from numbers.
std::string text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// An absent key and an explicit null count as the same, because the station sends null for fields
// such as "test" or "step" that do not apply.
bool present(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

void say(const Console& console, const std::string& message) {
  std::fprintf(console.err, "%s: %s\n", console.program.c_str(), message.c_str());
}

// Returns the status so that a verb can report and leave in one statement.
int failed(const Console& console, const std::string& message) {
  say(console, message);
  return kExitFailed;
}

// A path segment with everything but unreserved characters percent-encoded.
std::string segment(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would be invalid for isalnum and would index
  // outside the hex digits. A space (0x20) becomes "%20", and a '/' in a name becomes "%2F", so it
  // cannot split the path.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The instrument a verb acts on: the one given, else the station's only one. The exit status on failure,
// else -1 with the name in name.
int instrumentOf(const Console& console, Station& station, const std::string& given, std::string& name) {
  // A given name is taken without asking the station; an unknown one shows up as the error answer
  // of the request that follows. The -1 cannot be mistaken for an exit status, since callers
  // return on anything from 0 up.
  if (!given.empty()) {
    name = given;
    return -1;
  }
  Answer answer = station.get("/instruments");
  if (answer.status != 200) return failed(console, station.whyNot(answer));
  std::vector<std::string> names;
  for (const Json& instrument : answer.body) names.push_back(text(instrument, "name"));
  if (names.size() == 1) {
    name = names.front();
    return -1;
  }
  if (names.empty()) return failed(console, "the station has no instrument");
  std::string list;
  // The names are listed so the user can pick one; this counts as a usage error, not as a failure
  // of the station.
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  say(console, "the station has several instruments (" + list + "): give --instrument NAME");
  return kExitUsage;
}

// The instrument is encoded here, so callers pass the plain name and append only the verb.
std::string channelPath(const std::string& instrument, int channel) {
  return "/instruments/" + segment(instrument) + "/channels/" + std::to_string(channel);
}

}  // namespace

int channelNumber(const std::string& given) {
  // Only "CH" and "ch" are stripped, and only from a text of three characters. "CH2" and "2" both
  // give 2, while "Ch2", "CH12" and "CH4" give 0.
  std::string digits = given.size() == 3 && (given.compare(0, 2, "CH") == 0 || given.compare(0, 2, "ch") == 0)
                           ? given.substr(2)
                           : given;
  return digits.size() == 1 && digits[0] >= '1' && digits[0] <= '3' ? digits[0] - '0' : 0;
}

// Builds the line from optional parts, leaving out those whose field is null or absent. The fields
// are joined by two spaces, and only the instrument is padded, so that the columns after it line
// up across channels.
std::string channelLine(const Json& channel, std::size_t instrumentWidth) {
  std::string instrument = text(channel, "instrument");
  instrument.resize(std::max(instrument.size(), instrumentWidth), ' ');
  std::string state = text(channel, "state");
  std::vector<std::string> parts{instrument, text(channel, "name"), state};
  if (present(channel, "test")) {
    std::string name = text(channel, "test_name");
    parts.push_back("test " + text(channel, "test") + (name.empty() ? "" : " (" + name + ")"));
  }
  if (present(channel, "step")) {
    const Json& step = channel["step"];
    parts.push_back("step " + text(step, "number") + ": " + text(step, "text") + " (" +
                    fixed(number(step, "time"), 0) + " s)");
  }
  if (present(channel, "progress")) {
    const Json& progress = channel["progress"];
    // Zero planned cycles means an open-ended test, so the total is dropped: "cycle 3" instead of
    // "cycle 3 of 100".
    double cycles = number(progress, "cycles");
    parts.push_back("cycle " + fixed(number(progress, "cycle"), 0) +
                    (cycles > 0 ? " of " + fixed(cycles, 0) : ""));
  }
  if (present(channel, "last_row")) {
    const Json& row = channel["last_row"];
    parts.push_back(fixed(number(row, "voltage"), 3) + " V");
    parts.push_back(fixed(number(row, "current"), 3) + " A");
    parts.push_back(fixed(number(row, "capacity"), 3) + " Ah");
    // A row may come without a temperature, and showing 0.0 degC then would look like a
    // measurement; the other values are printed even when missing, as 0.000.
    if (present(row, "temperature_max")) parts.push_back(fixed(number(row, "temperature_max"), 1) + " degC");
  }
  if (present(channel, "ended")) {
    const Json& ended = channel["ended"];
    std::string reason = text(ended, "reason");
    parts.push_back(text(ended, "status") + (reason.empty() ? "" : ": " + reason));
  }
  // The array check comes before the loop because iterating a JSON object or a plain value would
  // also run and print wrong ids.
  if (present(channel, "queue") && channel["queue"].is_array() && !channel["queue"].empty()) {
    std::string queue = "queued:";
    for (const Json& id : channel["queue"])
      queue += " " + (id.is_string() ? id.get<std::string>() : id.dump());
    parts.push_back(queue);
  }
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : "  ") + part;
  return line;
}

// Reads the profile before contacting the station, so an unreadable file costs no request. A
// refused profile has its own exit status, which lets scripts tell it from a station that failed.
int start(const Console& console, Station& station, const std::string& instrument, int channel,
          const std::string& profilePath, bool queue) {
  std::ifstream in(profilePath, std::ios::binary);
  if (!in) return failed(console, "cannot read " + profilePath + ": " + std::strerror(errno));
  std::ostringstream profile;
  profile << in.rdbuf();
  std::string name;
  if (int exit = instrumentOf(console, station, instrument, name); exit >= 0) return exit;
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name; "lab/a.txt" gives "a.txt".
  std::string fileName = profilePath.substr(profilePath.find_last_of('/') + 1);
  Answer answer = station.post(channelPath(name, channel) + "/start",
                               Json{{"profile", profile.str()}, {"name", fileName}, {"queue", queue}});
  // A 422 counts as a refusal only when it carries the check object; otherwise it falls through to
  // the general failure below.
  if (answer.status == 422 && answer.body.contains("check") && answer.body["check"].is_object()) {
    // The check's refusal as the station's check said it, as kt5810 check says it.
    const Json& check = answer.body["check"];
    if (check.contains("warnings") && check["warnings"].is_array())
      for (const Json& warning : check["warnings"])
        std::fprintf(console.err, "%s\n", warning.is_string() ? warning.get<std::string>().c_str() : "");
    // The check's own error is preferred; without one the answer's general text is printed, so a
    // refusal is never silent.
    std::string error = text(check, "error");
    std::fprintf(console.err, "%s\n", (error.empty() ? station.whyNot(answer) : error).c_str());
    return kExitRefused;
  }
  if (answer.status != 201 || !answer.body.contains("test")) return failed(console, station.whyNot(answer));
  const Json& test = answer.body["test"];
  std::fprintf(console.out, "test %s %s on %s CH%d: %s\n", text(test, "id").c_str(),
               text(test, "state").c_str(), name.c_str(), channel, text(test, "folder").c_str());
  return kExitOk;
}

// The verb is the last path segment exactly as given. The answer holds the channel after the
// change, which is printed in the same form as a line of status.
int control(const Console& console, Station& station, const std::string& verb, const std::string& instrument,
            int channel) {
  std::string name;
  if (int exit = instrumentOf(console, station, instrument, name); exit >= 0) return exit;
  Answer answer = station.post(channelPath(name, channel) + "/" + verb, Json::object());
  if (answer.status != 200 || !answer.body.contains("channel"))
    return failed(console, station.whyNot(answer));
  std::fprintf(console.out, "%s\n", channelLine(answer.body["channel"]).c_str());
  return kExitOk;
}

int status(const Console& console, Station& station, bool json) {
  Answer answer = station.get("/channels");
  if (answer.status != 200 || !answer.body.is_array()) return failed(console, station.whyNot(answer));
  if (json) {
    std::fprintf(console.out, "%s\n", answer.body.dump(2).c_str());
    return kExitOk;
  }
  // The widest instrument name must be known before the first line is printed, hence two passes
  // over the channels.
  std::size_t width = 0;
  for (const Json& channel : answer.body) width = std::max(width, text(channel, "instrument").size());
  for (const Json& channel : answer.body)
    std::fprintf(console.out, "%s\n", channelLine(channel, width).c_str());
  return kExitOk;
}

// ---- kt5810 watch ----------------------------------------------------------------------------------------

namespace {

// Read inside the signal handler, so it has the one type the language lets a handler share with
// the program.
volatile sig_atomic_t gTerminalView = 0;

// Ctrl-C ends the view where it stands: below the view on a terminal, after the last whole line otherwise
// (standard output is line-buffered then).
void onInterrupt(int) {
  // Only write and _exit are used because stdio is not async-signal-safe: the signal may arrive
  // while a print holds its lock. _exit also skips flushing, so unflushed output is lost.
  if (gTerminalView != 0) (void)!write(STDOUT_FILENO, "\n", 1);
  _exit(0);
}

// What the view shows: every channel by instrument and number, the last lines of the event logs, and the
// state of the link.
class View {
 public:
  View(const Console& console, bool terminal) : console_(console), terminal_(terminal) {}

  void setChannels(const Json& channels) {
    // Cleared first, so a channel that is gone from the station also leaves the view.
    channels_.clear();
    for (const Json& channel : channels) channels_[keyOf(channel)] = channel;
  }

  // One frame of the stream; false when the channels must be fetched again (the station no longer holds
  // the events after the last one seen).
  bool take(const Station::Frame& frame) {
    // A gap is reported before the data is looked at; the caller then stops the stream and fetches
    // every channel anew.
    if (frame.type == "gap") return false;
    // Parsing with exceptions off gives a discarded value for bad text, which is not an object, so
    // the frame is skipped and the stream goes on.
    Json data = Json::parse(frame.data, nullptr, false);
    if (!data.is_object()) return true;
    if (frame.type == "channel") {
      channels_[keyOf(data)] = data;
      if (!terminal_) line(channelLine(data));
    } else if (frame.type == "row") {
      // Rows only refresh the stored channel and print nothing in lines mode. A row for a channel
      // not in the map is dropped, since there is no state to show it with.
      auto it = channels_.find(keyOf(data));
      if (it != channels_.end()) it->second["last_row"] = data;
    } else if (frame.type == "event") {
      // The time of a test's event is its test time in seconds.
      auto time = data.find("time");
      std::string when =
          time != data.end() && time->is_number() ? fixed(time->get<double>(), 1) + " s" : text(data, "time");
      std::string entry = when + "  " + text(data, "instrument") + " CH" + text(data, "channel") + "  test " +
                          text(data, "test") + ": " + text(data, "text");
      if (!terminal_) line(entry);
      events_.push_back(entry);
      if (events_.size() > kEventsShown) events_.pop_front();
    }
    return true;
  }

  void setLink(const std::string& state) {
    // Repeated failures give the same text, so each outage is reported once in lines mode instead
    // of once a second. The empty state, set when a frame arrives, rearms the message.
    if (state == link_) return;
    link_ = state;
    if (!terminal_ && !state.empty())
      std::fprintf(console_.err, "%s: %s\n", console_.program.c_str(), state.c_str());
  }

  // Lines mode: every channel's line, once at the start and after a gap.
  void listChannels() {
    if (terminal_) return;
    for (const auto& c : channels_) line(channelLine(c.second));
  }

  // Terminal mode: the view drawn again over the one before.
  void redraw() {
    if (!terminal_) return;
    std::vector<std::string> lines{console_.program + " watch  " + url_ + "  (Ctrl-C ends)", ""};
    std::size_t width = 0;
    for (const auto& c : channels_) width = std::max(width, text(c.second, "instrument").size());
    for (const auto& c : channels_) lines.push_back(channelLine(c.second, width));
    lines.push_back("");
    for (const std::string& e : events_) lines.push_back(e);
    if (!link_.empty()) lines.push_back(link_);
    struct winsize size {};
    std::size_t columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 200;
    std::string screen;
    // Moves the cursor up to the first line of the last drawing, then clears from there down. This
    // depends on drawn_ matching the rows really used; the first drawing moves nothing and starts
    // at the cursor.
    if (drawn_ > 0) screen += "\x1b[" + std::to_string(drawn_) + "F";
    screen += "\x1b[J";
    for (std::string& l : lines) {
      // A line that wrapped would take two rows and throw off the next upward move, so at 80
      // columns it is cut to 79 bytes. An unknown width counts as 200.
      if (l.size() >= columns) l.resize(columns - 1);
      screen += l + "\n";
    }
    drawn_ = lines.size();
    std::fputs(screen.c_str(), console_.out);
    std::fflush(console_.out);
  }

  void setUrl(const std::string& url) { url_ = url; }

 private:
  static constexpr std::size_t kEventsShown = 8;

  static std::string keyOf(const Json& channel) {
    // The newline keeps instrument and number apart and sorts below printable characters, so the
    // channels of "A" come before those of "A1" in the map.
    return text(channel, "instrument") + '\n' + text(channel, "channel");
  }
  void line(const std::string& text) { std::fprintf(console_.out, "%s\n", text.c_str()); }

  // Held by reference, so the console must outlive the view.
  const Console& console_;
  bool terminal_;
  std::map<std::string, Json> channels_;
  std::deque<std::string> events_;
  std::string link_, url_;
  std::size_t drawn_ = 0;
};

}  // namespace

int watch(const Console& console, Station& station, bool terminal) {
  // Set before the handlers are installed, so an early signal already sees the right mode.
  gTerminalView = terminal ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Must come before anything is printed: setvbuf is only valid on an untouched stream, and line
  // buffering is what keeps finished lines from being lost at _exit.
  if (!terminal) std::setvbuf(console.out, nullptr, _IOLBF, 0);

  View view(console, terminal);
  view.setUrl(station.endpoint().url);
  // fetch asks for the channels before the stream is read, at the start and after a gap.
  // everAnswered separates a station that was never there, which ends the verb, from one that went
  // away, which is retried.
  bool fetch = true, everAnswered = false;
  // Lives outside the loop so that each new connection resumes after the last event seen.
  std::uint64_t lastId = 0;
  for (;;) {
    std::string why;
    if (fetch) {
      Answer answer = station.get("/channels");
      if (answer.status == 200 && answer.body.is_array()) {
        view.setChannels(answer.body);
        view.listChannels();
        view.redraw();
        fetch = false;
        everAnswered = true;
      } else if (!everAnswered) {
        return failed(console, station.whyNot(answer));
      } else {
        why = station.whyNot(answer);
      }
    }
    if (!fetch) {
      bool answered = false;
      why = station.events(
          lastId,
          [&](const Station::Frame& frame) {
            // Any frame proves the link works again, so an old failure message is removed before
            // the frame is drawn.
            view.setLink("");
            if (!view.take(frame)) {
              fetch = true;
              return false;
            }
            view.redraw();
            return true;
          },
          answered);
      // Skips the pause and the link message, because a gap is not a lost link.
      if (fetch) continue;  // the events missed: the channels as they are now, then the stream again
    }
    // The station went away (a restart, a lost link): the stream is taken up after the last event seen.
    view.setLink((why.empty() ? std::string("the station's event stream ended") : why) + "; trying again");
    view.redraw();
    // Keeps a dead station from being asked in a tight loop.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace kt5810station::client
