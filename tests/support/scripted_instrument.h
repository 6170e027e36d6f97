// The scripted instrument: a TCP peer on 127.0.0.1 that stands in for a KT5810 in live-path tests. It
// records every line it receives, in order, and answers from a script (exact line, prefix, one-shot line,
// handler function) with defaults for the start-up, status and measurement queries, so a test can assert
// the exact transcript a call put on the wire. It serves from its own thread with plain POSIX sockets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kt::test {

// What the instrument does in answer to one line.
class Reply {
 public:
  enum class Kind { kBytes, kSilent, kClose };

  static Reply line(std::string text);                        // text + "\n"
  static Reply raw(std::string bytes);                        // exactly these bytes (truncated, over-long)
  static Reply silent();                                      // never answers
  static Reply closeConnection();                             // closes the client socket instead of answering
  static Reply chunked(std::string bytes, size_t chunkSize);  // sent in pieces, ~1 ms apart
  // Sent in pieces of chunkSize bytes, one every gap (a reply that trickles).
  static Reply trickled(std::string bytes, size_t chunkSize, std::chrono::milliseconds gap);
  Reply after(std::chrono::milliseconds delay) const;  // answer only after delay

  Kind kind() const { return kind_; }
  const std::string& bytes() const { return bytes_; }
  size_t chunkSize() const { return chunkSize_; }
  std::chrono::milliseconds delay() const { return delay_; }
  std::chrono::milliseconds gap() const { return gap_; }

 private:
  Kind kind_ = Kind::kSilent;
  std::string bytes_;
  size_t chunkSize_ = 0;  // 0: all bytes at once
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds gap_{1};  // between pieces
};

using ReplyHandler = std::function<Reply(const std::string& line)>;

// Default replies. The limits are the instrument's own figures (the same as a simulated session's), so a
// live session loads exactly these into "CH1".
inline constexpr const char* kIdnReply = "Morvale,KT5810,SN000001,1.00";
inline constexpr const char* kSystErrReply = "0,\"No error\"";
inline constexpr const char* kStbReply = "0";
inline constexpr const char* kOpcReply = "1";

struct SpecQuery {
  const char* query;  // the line the driver sends, without LF
  const char* reply;  // the line the instrument answers, without LF
  double value;       // what the driver stores from it
};
// The charge/discharge group, in the order the driver loads it.
inline constexpr SpecQuery kSpecQueries[] = {
    {"SPEC:VOLT:HIGH?", "1700.0", 1700.0}, {"SPEC:VOLT:LOW?", "0.0", 0.0},
    {"SPEC:CURR?", "400.0", 400.0},        {"SPEC:POW?", "220000.0", 220000.0},
    {"SPEC:CURR:SLEW?", "400.0", 400.0},
};
// The battery simulator group: one reply of 21 values, field n for attribute 1200034 + n.
inline constexpr const char* kBattSpecQuery = "BATT:SPEC:ALL?";
inline constexpr const char* kBattSpecReply =
    "1700.0,0.0,400.0,220000.0,400.0,1.5,0.005,1700.0,0.0,1700.0,0.0,1700.0,0.0,1700.0,0.0,1785.0,0.0,1785.0,"
    "0.0,170.0,0.001";
inline constexpr double kBattSpecValues[21] = {1700.0, 0.0,    400.0,  220000.0, 400.0,  1.5,   0.005,
                                               1700.0, 0.0,    1700.0, 0.0,      1700.0, 0.0,   1700.0,
                                               0.0,    1785.0, 0.0,    1785.0,   0.0,    170.0, 0.001};

// "MEAS:ALL?": status 0, time 123.45, mode RUN (1), temperatures 25.0 .. 25.7, voltage 12.5, current 1.5,
// power 18.75, capacity 3.2, work 40.1, DCIR 0.02, alarm and errors 0.
inline constexpr const char* kMeasAllQuery = "MEAS:ALL?";
inline constexpr const char* kMeasAllReply =
    "0,12345,RUN,2500,2510,2520,2530,2540,2550,2560,2570,12.5,1.5,18.75,3.2,40.1,0.02,0,0,0,0";

// A received line longer than this without a line feed is recorded (and answered) as a line of its own.
inline constexpr size_t kMaxLineLength = 65536;

class ScriptedInstrument {
 public:
  // Listens on 127.0.0.1 at a free port and serves in its own thread; takes a new client after a close
  // (several at once as well). Throws std::runtime_error when the socket cannot be set up.
  ScriptedInstrument();
  ~ScriptedInstrument();  // stops serving, closes every socket and joins the thread
  ScriptedInstrument(const ScriptedInstrument&) = delete;
  ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

  uint16_t port() const { return port_; }
  std::string resource() const;  // "TCPIP0::127.0.0.1::<port>::SOCKET"

  // Script. Precedence for a received line: once (first in, first used) > on (exact) > the longest
  // matching prefix of onPrefix and onQuery > the defaults > no reply. A later rule for the same line or
  // prefix replaces the earlier one. Rules apply to any line; the defaults only answer queries.
  void on(const std::string& line, Reply reply);
  void onPrefix(const std::string& prefix, Reply reply);
  void onQuery(const std::string& prefix, ReplyHandler handler);  // handler runs on the serving thread
  void once(const std::string& line, Reply reply);
  void setEsr(int value);  // "*ESR?" answer (default 0)

  // Transcript: every line received, LF stripped (a CR before it kept), in order, over all connections.
  std::vector<std::string> lines() const;
  bool waitForLines(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  void clearLines();

  // Connections.
  // Closes every client socket and returns once they are closed (from a handler: right after its line).
  void dropConnection();
  int connectionCount() const;  // connections accepted so far
  bool clientConnected() const;
  // True once no client is connected (for example after the driver closed its session).
  bool waitForDisconnect(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {  // one piece of output due at a time
    Clock::time_point due;
    std::string bytes;
    bool close = false;
  };
  struct Client {
    int fd = -1;
    std::string input;          // bytes received after the last line feed
    std::string output;         // bytes due and not yet sent
    std::deque<Pending> queue;  // pieces not yet due, in order
    bool closing = false;       // close once output is sent
  };
  struct PrefixRule {
    Reply reply;
    ReplyHandler handler;  // when set, decides the reply
  };

  void serve();
  void acceptClient();
  void readClient(Client& client, std::unique_lock<std::mutex>& lock);
  void writeClient(Client& client);
  void closeClient(Client& client);
  void handleLine(Client& client, const std::string& line, std::unique_lock<std::mutex>& lock);
  // Decides the answer to a line; called with lock held, which it releases while a handler runs.
  Reply replyFor(const std::string& line, std::unique_lock<std::mutex>& lock);
  void schedule(Client& client, const Reply& reply);
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // lines recorded, clients connected or closed, drops done

  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;

  // Guarded by mutex_.
  bool stop_ = false;
  unsigned dropRequests_ = 0;
  unsigned dropsDone_ = 0;
  std::map<std::string, Reply> exact_;
  std::map<std::string, std::deque<Reply>> once_;
  std::map<std::string, PrefixRule> prefixes_;
  int esr_ = 0;
  std::vector<std::string> lines_;
  std::vector<std::unique_ptr<Client>> clients_;  // changed only by the serving thread
  int connections_ = 0;
};

}  // namespace kt::test
