// kt5810-docgen: writes the reference pages of the driver from the sources that define it, so that they
// cannot drift from it.
//
//   kt5810-docgen OUTDIR SOURCE_DIR
//
// - functions.md: every prototype of include/mrvKT5810.h with the header's comments, and what the call puts
//   on the wire: each function is called once against a recording peer on 127.0.0.1 and the lines it
//   received are printed (the peer answers like an instrument with its default limits);
// - attributes.md: the driver's attribute table (attributes/attribute_table.h), with range tables, SCPI
//   headers, resolutions, instrument limits and invalidations;
// - status_codes.md: the driver's codes from its header and the engine's from ivi.h, each with the text
//   mrvKT5810_error_message gives for it.
//
// It fails (exit 1) when a function of the header has no example call here, or a call has no prototype, so
// a new function cannot be left out of the reference.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "attributes/attribute_table.h"
#include "mrvKT5810.h"

namespace {

// ---- The recording peer ----------------------------------------------------------------------------------

// Answers the queries a session needs (identity, limits, status, the measurement record) and records every
// line received. One client at a time; a new client is taken after a close.
class Recorder {
 public:
  // Leaves port_ at 0 and starts no thread when any socket call fails. writeFunctions tests port()
  // for 0 before it opens a session.
  Recorder() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port stays 0 from the value initialisation, so the kernel picks a free port at bind.
    // getsockname must then read the address back, since the chosen number is known nowhere else.
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Started in the constructor body, when all members exist. mutex_ and lines_ are declared
    // after thread_, so a thread started from the initialiser list could use them before they are
    // constructed.
    thread_ = std::thread([this] { serve(); });
  }
  ~Recorder() {
    // The order matters: the flag ends the loop in serve(), the join waits for it, and only then
    // is listen_ closed, because the thread may still be polling that descriptor. The client
    // socket is closed by the thread itself.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }
  // The lines received since the last take, once the peer has been idle for a moment (a command without a
  // reply gives no other sign that it has arrived).
  std::vector<std::string> take() {
    // No list can have this size, so the first pass cannot match and at least two looks are taken.
    // With 3 lines already in, the first pass sets seen to 3 and the second finds 3 again and
    // stops, after about 10 ms.
    size_t seen = static_cast<size_t>(-1);
    // Bounds the wait: 200 passes of 5 ms give up after about one second even if lines keep
    // coming, and what has arrived by then is returned.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Locked after the sleep and released at the end of the pass, so serve() can add lines while
      // this thread sleeps.
      std::lock_guard<std::mutex> lock(mutex_);
      if (lines_.size() == seen) break;
      seen = lines_.size();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Empties the list in the same step as it is read, so the next take() starts with the lines of
    // the next call only.
    out.swap(lines_);
    return out;
  }

 private:
  static std::string answer(const std::string& line) {
    // Keys are whole lines without the line feed and must match exactly. Adjacent string literals
    // are joined by the compiler, so the comma at the end of a part is needed to keep two fields
    // apart. The "MEAS:ALL?" reply has 21 fields, as has the record in bench/responder.h.
    static const std::map<std::string, std::string> kReplies = {
        {"*IDN?", "Morvale,KT5810,SN000001,1.00"},
        {"*ESR?", "0"},
        {"*OPC?", "1"},
        {"*STB?", "0"},
        {"SYST:ERR?", "0,\"No error\""},
        {"SPEC:VOLT:HIGH?", "1700.0"},
        {"SPEC:VOLT:LOW?", "0.0"},
        {"SPEC:CURR?", "400.0"},
        {"SPEC:POW?", "220000.0"},
        {"SPEC:CURR:SLEW?", "400.0"},
        {"BATT:SPEC:ALL?",
         "1700.0,0.0,400.0,220000.0,400.0,1.5,0.005,1700.0,0.0,1700.0,0.0,1700.0,0.0,1700.0,0.0,1785.0,0.0,"
         "1785.0,0.0,170.0,0.001"},
        {"MEAS:ALL?",
         "1,6000,RUN,2510,2509,2508,2507,2500,2500,2500,2500,3.820,2.500,9.549,0.0417,0.1587,0.0200,0,"
         "0,0,0"},
        {"SOUR:MOD?", "CCC"},
        {"OUTP:STAT?", "OFF"},
    };
    // A known query gets its table entry, so "OUTP:STAT?" gives "OFF" and a line feed. Another
    // line ending in a question mark gets "0", so the caller does not wait for a reply that would
    // not come. The rest gets an empty string, which serve() does not send.
    auto it = kReplies.find(line);
    if (it != kReplies.end()) return it->second + "\n";
    // The empty test must come first, since back() on an empty string is undefined.
    return !line.empty() && line.back() == '?' ? "0\n" : "";
  }

  // Runs on thread_ and owns the client socket and the partial input. It shares only stop_, lines_
  // under the mutex, and listen_, which stays open until this loop has ended.
  void serve() {
    int client = -1;
    std::string input;
    while (!stop_) {
      // One descriptor is watched at a time: the client while there is one, otherwise the
      // listener. A second connection waits in the backlog until the first is closed.
      pollfd p{client >= 0 ? client : listen_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again when nothing arrives. Timeouts and
      // interrupted polls both come back here.
      if (poll(&p, 1, 20) <= 0) continue;
      if (client < 0) {
        // On failure client stays negative, and the next pass polls the listener again.
        client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        // Turns off Nagle's algorithm, so a short reply goes out at once instead of waiting for an
        // earlier segment to be acknowledged.
        int one = 1;
        if (client >= 0) setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A partial line left by the previous client must not become the start of this one's first
        // line.
        input.clear();
        continue;
      }
      char buffer[4096];
      ssize_t n = read(client, buffer, sizeof buffer);
      // Zero means the peer closed the connection and a negative value an error. Both drop the
      // client, and the next pass goes back to the listener.
      if (n <= 0) {
        close(client);
        client = -1;
        continue;
      }
      input.append(buffer, static_cast<size_t>(n));
      // A read may hold several lines or part of one. From "*IDN?\n*ES" the loop takes "*IDN?" and
      // leaves "*ES" in input for the next read to complete.
      for (size_t lf; (lf = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, lf);
        input.erase(0, lf + 1);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Recorded before the reply is sent, so a caller that has its answer can count on the
          // query being in lines_ when it calls take().
          lines_.push_back(line);
        }
        std::string reply = answer(line);
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE, which
        // would end the generator. The failure only leaves this inner loop, and the following read
        // then finds out the state of the connection.
        if (!reply.empty() && send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    if (client >= 0) close(client);
  }

  int listen_ = -1;
  // Stays 0 unless the constructor succeeds. It is written before the thread starts and not
  // changed afterwards, so it needs no lock.
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards lines_, which the server thread fills and take() empties from the caller's thread.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// ---- The header ------------------------------------------------------------------------------------------

struct Function {
  // readPrototypes fills these by position, so their order must match its braced list.
  std::string name, section, comment, parameters;
};

// Brings a prototype's parameter list onto one line. A line feed with its indentation becomes one
// space, and spaces at the start, after an opening parenthesis and at the end are dropped:
// "ViSession vi,\n      ViReal64* max" gives "ViSession vi, ViReal64* max".
std::string squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '(')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The comment text of "/* ... */", without the markers and the leading stars.
std::string commentText(const std::string& block) {
  // Drops two characters at each end. The block must have at least four, which the token pattern
  // in readPrototypes guarantees.
  std::string inner = block.substr(2, block.size() - 4);
  std::string out;
  std::istringstream lines(inner);
  for (std::string line; std::getline(lines, line);) {
    // Skips the indentation and the star of a continuation line. A line with nothing else is left
    // out, and the remaining lines are joined with one space, so paragraphs in the header run
    // together.
    size_t b = line.find_first_not_of(" *");
    if (b == std::string::npos) continue;
    if (!out.empty()) out += ' ';
    out += line.substr(b);
  }
  return out;
}

// The prototypes in header order, each with its section and the comment just before it. A comment right
// after a section title (before the section's first prototype) is a note on the whole section.
std::vector<Function> readPrototypes(const std::string& header, std::map<std::string, std::string>* notes) {
  std::vector<Function> out;
  // Matches either a whole comment or a prototype, and group 1 is set only for a prototype. The
  // prototype must be spelled with exactly these words and single spaces before the name. The
  // parameters may span lines, as they run up to the closing parenthesis and semicolon. A
  // prototype inside a comment is consumed with that comment and not listed.
  static const std::regex kToken(R"(/\*[\s\S]*?\*/|MRVKT5810_API ViStatus _VI_FUNC (\w+)\(([^;]*)\);)");
  // The title lies between the four dashes and the trailing run of dashes, on the first line of
  // the comment, as a dot does not match a line feed.
  static const std::regex kSection(R"(^/\* ---- (.*?) -+)");
  std::string section, comment;
  // True from a section title until the next comment or prototype. It decides whether a comment is
  // a note on the section or belongs to a function.
  bool sectionStart = false;
  // The iterator keeps references to the header text and to kToken, so both must live through the
  // loop. Here one is the caller's string and the other is static.
  for (auto it = std::sregex_iterator(header.begin(), header.end(), kToken); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) {
      out.push_back({m[1], section, comment, squeeze(m[2])});
      // A comment serves one prototype only. Without this, the following functions without a
      // comment would inherit it.
      comment.clear();
      sectionStart = false;
      continue;
    }
    std::string block = m[0];
    std::smatch title;
    if (std::regex_search(block, title, kSection)) {
      section = title[1];
      // A comment still waiting for a prototype belongs to the previous section and is dropped.
      comment.clear();
      sectionStart = true;
    } else if (sectionStart && !section.empty()) {
      (*notes)[section] = commentText(block);
      sectionStart = false;
    } else {
      // Overwrites an earlier comment, so of several in a row the last one before the prototype is
      // kept.
      comment = commentText(block);
    }
  }
  return out;
}

// ---- Example calls ---------------------------------------------------------------------------------------

using Call = std::function<ViStatus(ViSession)>;
// Sample curves at namespace scope, because the lambdas of exampleCalls capture nothing. The calls
// pass 3 as the number of points, which must stay equal to the length of these arrays.
const ViReal64 kPoints[] = {3.0, 3.7, 4.2};
const ViReal64 kPercent[] = {0.0, 50.0, 100.0};
const ViReal64 kDcr[] = {0.03, 0.02, 0.025};

// One representative call per function; the session is live against the recorder, on CH2 where a channel
// is taken.
std::vector<std::pair<std::string, Call>> exampleCalls() {
  // Output areas of the calls. They are static because the lambdas run after this function has
  // returned and have no captures to hold them. The calls share them and overwrite each other's
  // results, which nobody reads. temps, arr and text have the sizes the header asks for: 8
  // elements, 3 elements and 256 bytes.
  static ViInt16 i16;
  static ViInt32 i32, arr[3];
  static ViReal64 r, r2, temps[8];
  static ViBoolean b;
  static ViSession s;
  static ViChar text[256], text2[256];
  static ViStatus code;
  static ViInt64 count;
  static ViByte bytes[64];
// Makes a pair of the function's name and a lambda that calls it. The vi in the argument list
// binds to the lambda's parameter. The # operator takes the name as written, without expanding it,
// so an entry must use the spelling of the prototype to be found in the header.
#define CALL(name, ...)                                   \
  {                                                       \
#name, [](ViSession vi) { return name(__VA_ARGS__); } \
  }
  // The calls run in this order on one session, so what an earlier call sets is in force for the
  // later ones, and moving an entry can change the printed lines. Some depend on their neighbour:
  // viRead and ReadInstrData collect the reply to the query written just before them. A new
  // function of the header needs an entry here, except the open and close functions, which
  // writeFunctions calls itself.
  return {
      CALL(mrvKT5810_reset, vi),
      CALL(mrvKT5810_ResetWithDefaults, vi),
      CALL(mrvKT5810_Disable, vi),
      CALL(mrvKT5810_self_test, vi, &i16, text),
      CALL(mrvKT5810_revision_query, vi, text, text2),
      CALL(mrvKT5810_error_query, vi, &i32, text),
      CALL(mrvKT5810_error_message, vi, MRVKT5810_ERROR_INSTRUMENT_STATUS, text),
      CALL(mrvKT5810_ConfigureSourceType, vi, "CH2", MRVKT5810_VAL_SOURCE_TYPE_CVC),
      CALL(mrvKT5810_ConfigureCCChargeCurrentLevel, vi, "CH2", 10.0),
      CALL(mrvKT5810_ConfigureCCChargeVoltageCondition, vi, "CH2", 4.2, 4.1),
      CALL(mrvKT5810_ConfigureCCChargePowerLimit, vi, "CH2", 100.0),
      CALL(mrvKT5810_ConfigureCVChargeVoltageLevel, vi, "CH2", 4.2),
      CALL(mrvKT5810_ConfigureCVChargeCurrentCondition, vi, "CH2", 5.0, 0.5),
      CALL(mrvKT5810_ConfigureCVChargePowerLimit, vi, "CH2", 200.0),
      CALL(mrvKT5810_ConfigureCPChargePowerLevel, vi, "CH2", 50.0),
      CALL(mrvKT5810_ConfigureCPChargeVoltageCondition, vi, "CH2", 4.3, 4.25),
      CALL(mrvKT5810_ConfigureCPChargeCurrentCondition, vi, "CH2", 7.0),
      CALL(mrvKT5810_ConfigureCCDischargeCurrentLevel, vi, "CH2", 11.0),
      CALL(mrvKT5810_ConfigureCCDischargeVoltageCondition, vi, "CH2", 2.9, 3.0),
      CALL(mrvKT5810_ConfigureCCDischargePowerLimit, vi, "CH2", 110.0),
      CALL(mrvKT5810_ConfigureCVDischargeVoltageLevel, vi, "CH2", 3.1),
      CALL(mrvKT5810_ConfigureCVDischargeCurrentCondition, vi, "CH2", 6.0, 0.6),
      CALL(mrvKT5810_ConfigureCVDischargePowerLimit, vi, "CH2", 210.0),
      CALL(mrvKT5810_ConfigureCPDischargePowerLevel, vi, "CH2", 60.0),
      CALL(mrvKT5810_ConfigureCPDischargeVoltageCondition, vi, "CH2", 2.8, 3.0),
      CALL(mrvKT5810_ConfigureCPDischargeCurrentCondition, vi, "CH2", 8.0),
      CALL(mrvKT5810_ConfigureCVSourceVoltageLevel, vi, "CH2", 12.5),
      CALL(mrvKT5810_ConfigureCVSourceCurrentLimit, vi, "CH2", 3.5),
      CALL(mrvKT5810_ConfigureCutoffTime, vi, "CH2", 3600.0),
      CALL(mrvKT5810_ConfigureCurrentSlewRate, vi, "CH2", 2.5),
      CALL(mrvKT5810_ConfigureOverVoltageProtection, vi, "CH2", VI_TRUE, 4.3),
      CALL(mrvKT5810_ConfigureUnderVoltageProtection, vi, "CH2", VI_TRUE, 2.5),
      CALL(mrvKT5810_ConfigurePositiveDeltaVoltageProtection, vi, "CH2", 0.5),
      CALL(mrvKT5810_ConfigureNegativeDeltaVoltageProtection, vi, "CH2", 0.4),
      CALL(mrvKT5810_ConfigureOverCurrentProtection, vi, "CH2", 20.0),
      CALL(mrvKT5810_ConfigurePositiveDeltaCurrentProtection, vi, "CH2", 2.0),
      CALL(mrvKT5810_ConfigureNegativeDeltaCurrentProtection, vi, "CH2", 1.5),
      CALL(mrvKT5810_ConfigureOverCapacityProtection, vi, "CH2", 50.0),
      CALL(mrvKT5810_ConfigureBatteryTotalCapacity, vi, "CH2", 5.0),
      CALL(mrvKT5810_ConfigureBatteryChargeStateVoltage, vi, "CH2", 4.2, 3.0),
      CALL(mrvKT5810_ConfigureBatteryInitialCapacityMode, vi, "CH2", 40.0),
      CALL(mrvKT5810_ConfigureBatteryInitialVoltageMode, vi, "CH2", 3.7),
      CALL(mrvKT5810_ConfigureBatteryOverCurrentProtection, vi, "CH2", 10.0),
      CALL(mrvKT5810_ConfigureBatteryInternalResistance, vi, "CH2", 0.05),
      CALL(mrvKT5810_ConfigureBatterySOCWarningLimit, vi, "CH2", 90.0, 10.0),
      CALL(mrvKT5810_ConfigureBatteryVoltageWarningLimit, vi, "CH2", 4.1, 3.2),
      CALL(mrvKT5810_ConfigureBatteryEfficiency, vi, "CH2", 98.0, 97.0),
      CALL(mrvKT5810_ConfigureBatterySOCProtectionLimit, vi, "CH2", 99.0, 1.0),
      CALL(mrvKT5810_ConfigureBatteryVoltageProtectionLimit, vi, "CH2", 4.25, 2.9),
      CALL(mrvKT5810_ConfigureBatteryVoltageSlewRate, vi, "CH2", 1.5),
      CALL(mrvKT5810_UploadBatteryVoltageCurve, vi, "CH2", 3, kPoints),
      CALL(mrvKT5810_UploadBatteryCapacityCurve, vi, "CH2", 3, kPercent),
      CALL(mrvKT5810_UploadBatteryDischargeDCRCurve, vi, "CH2", 3, kDcr),
      CALL(mrvKT5810_UploadBatteryChargeDCRCurve, vi, "CH2", 3, kDcr),
      CALL(mrvKT5810_SetOutputState, vi, "CH2", MRVKT5810_VAL_OUTPUT_STATE_ON),
      CALL(mrvKT5810_SetBatteryOutputState, vi, "CH2", MRVKT5810_VAL_BATT_OUTPUT_STATE_ON),
      CALL(mrvKT5810_SetTimerState, vi, "CH2", VI_TRUE),
      CALL(mrvKT5810_ResetTimer, vi, "CH2"),
      CALL(mrvKT5810_ClearProtection, vi, "CH2"),
      CALL(mrvKT5810_InitiateMeasurement, vi, "CH2"),
      CALL(mrvKT5810_FetchOperationStatus, vi, "CH2", &i32),
      CALL(mrvKT5810_FetchOperationMode, vi, "CH2", &i32),
      CALL(mrvKT5810_FetchTime, vi, "CH2", &r),
      CALL(mrvKT5810_FetchTemeratureArray, vi, "CH2", temps),
      CALL(mrvKT5810_FetchMeasurement, vi, "CH2", MRVKT5810_VAL_MEASURE_VOLTAGE, &r),
      CALL(mrvKT5810_FetchAlarmStatus, vi, "CH2", &i32),
      CALL(mrvKT5810_FetchErrorArray, vi, "CH2", arr),
      CALL(mrvKT5810_QueryVoltageSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryCurrentSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryPowerSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryCurrentSlewRateSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryBatteryVoltageSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryBatteryCurrentSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryBatteryResistanceSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryBatteryVoltageProtectionSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_QueryBatteryVoltageSlewRateSpecification, vi, "CH1", &r, &r2),
      CALL(mrvKT5810_GetAttributeViInt32, vi, "CH2", MRVKT5810_ATTR_SOURCE_TYPE, &i32),
      CALL(mrvKT5810_GetAttributeViReal64, vi, "CH2", MRVKT5810_ATTR_CURRENT, &r),
      CALL(mrvKT5810_GetAttributeViString, vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, sizeof text, text),
      CALL(mrvKT5810_GetAttributeViBoolean, vi, "", 1050002, &b),  // IVI_ATTR_RANGE_CHECK
      CALL(mrvKT5810_GetAttributeViSession, vi, "", 1050322, &s),  // IVI_ATTR_IO_SESSION
      CALL(mrvKT5810_SetAttributeViInt32, vi, "CH2", MRVKT5810_ATTR_SOURCE_TYPE,
           MRVKT5810_VAL_SOURCE_TYPE_REST),
      CALL(mrvKT5810_SetAttributeViReal64, vi, "CH2", MRVKT5810_ATTR_CURRENT, 4.5),
      CALL(mrvKT5810_SetAttributeViString, vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, "x"),
      CALL(mrvKT5810_SetAttributeViBoolean, vi, "CH2", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE,
           VI_TRUE),
      CALL(mrvKT5810_SetAttributeViSession, vi, "", 1050322, 0),
      CALL(mrvKT5810_CheckAttributeViInt32, vi, "CH2", MRVKT5810_ATTR_SOURCE_TYPE, 8),
      CALL(mrvKT5810_CheckAttributeViReal64, vi, "CH2", MRVKT5810_ATTR_CURRENT, 1000.0),
      CALL(mrvKT5810_CheckAttributeViString, vi, "", MRVKT5810_ATTR_ID_QUERY_RESPONSE, "x"),
      CALL(mrvKT5810_CheckAttributeViBoolean, vi, "CH2", MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE,
           VI_TRUE),
      CALL(mrvKT5810_CheckAttributeViSession, vi, "", 1050322, 0),
      CALL(mrvKT5810_LockSession, vi, &b),
      CALL(mrvKT5810_UnlockSession, vi, &b),
      CALL(mrvKT5810_InvalidateAllAttributes, vi),
      CALL(mrvKT5810_GetChannelName, vi, 2, sizeof text, text),
      CALL(mrvKT5810_IsNotANumber, vi, NAN, &b),
      CALL(mrvKT5810_viWrite, vi, (ViByte*)"*OPC?\n", 6, &count),
      CALL(mrvKT5810_viRead, vi, sizeof bytes, bytes, &count),
      CALL(mrvKT5810_WriteInstrData, vi, "*IDN?\n"),
      CALL(mrvKT5810_ReadInstrData, vi, sizeof text, text, &i32),
      CALL(mrvKT5810_GetError, vi, &code, sizeof text, text),
      CALL(mrvKT5810_ClearError, vi),
      CALL(mrvKT5810_GetNextCoercionRecord, vi, sizeof text, text),
      CALL(mrvKT5810_GetNextInterchangeWarning, vi, sizeof text, text),
      CALL(mrvKT5810_ResetInterchangeCheck, vi),
      CALL(mrvKT5810_ClearInterchangeWarnings, vi),
  };
#undef CALL
}

// Prints the code as the header writes it. The cast to unsigned avoids formatting a negative
// value, and the result is 10 characters, which fit the buffer with the terminator.
std::string hex(ViStatus s) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08X", static_cast<unsigned>(s));
  return t;
}

std::string statusText(ViStatus s) {
  // Starts empty, so a call that writes nothing yields an empty text. The size is the 256 bytes
  // the header requires for text outputs.
  ViChar text[256] = "";
  // Uses session 0, since texts are also needed when no session is open: after a failed open and
  // for the status code page.
  mrvKT5810_error_message(0, s, text);
  return text;
}

// The result continues the words "Sends:" of the page, hence the leading space in one case and the
// blank line before the fenced block in the other.
std::string transcript(const std::vector<std::string>& lines) {
  if (lines.empty()) return " nothing\n";
  std::string out = "\n\n```\n";
  for (const auto& l : lines) out += l + "\n";
  return out + "```\n";
}

std::string code(const std::string& text) {
  return "`" + text + "`";
}

// ---- The pages -------------------------------------------------------------------------------------------

bool writeFunctions(const std::string& path, const std::vector<Function>& functions,
                    const std::map<std::string, std::string>& notes) {
  // Declared before the session is opened, and destroyed only when the function returns, so the
  // peer is there for all the driver calls below.
  Recorder peer;
  if (peer.port() == 0) {
    std::fprintf(stderr, "kt5810-docgen: cannot listen on 127.0.0.1\n");
    return false;
  }
  const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(peer.port()) + "::SOCKET";
  // Also printed in the page's introduction, so the text follows a change made here.
  const char* options = "QueryInstrStatus=1, DriverSetup=OutputMode:CHARGE_DISCHARGE";
  // Status and received lines by function name. Its keys are compared with the prototypes further
  // down.
  std::map<std::string, std::pair<ViStatus, std::vector<std::string>>> sent;

  ViSession vi = 0;
  ViStatus s = mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, VI_TRUE, options, &vi);
  // The lines of opening the session are taken here, so they are not counted for the first example
  // call.
  sent["mrvKT5810_InitWithOptions"] = {s, peer.take()};
  // Only negative codes are errors. A warning is positive and does not stop the run.
  if (s < 0) {
    std::fprintf(stderr, "kt5810-docgen: cannot open a session on the recorder: %s %s\n", hex(s).c_str(),
                 statusText(s).c_str());
    return false;
  }
  // A call that fails does not end the run: its status goes into the page like any other.
  for (const auto& [name, call] : exampleCalls()) {
    ViStatus st = call(vi);
    // take() after each call assigns the lines to the function that sent them. It also waits until
    // the peer is idle, since a command without a reply may arrive after the call has returned.
    sent[name] = {st, peer.take()};
  }
  // Elements of a braced list are evaluated from left to right, so the close runs before its lines
  // are taken.
  sent["mrvKT5810_close"] = {mrvKT5810_close(vi), peer.take()};
  ViSession vi2 = 0;
  // A second session, opened with the identity query and the reset both off, while the first one
  // had both on. The recorder can accept it because the first session is closed.
  s = mrvKT5810_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi2);
  sent["mrvKT5810_init"] = {s, peer.take()};
  if (vi2 != 0) mrvKT5810_close(vi2);
  // Drops the lines of this close, which belong to no entry.
  peer.take();

  // The comparison goes both ways: a prototype without a call and a call without a prototype are
  // each reported. All mismatches are printed before the function gives up.
  std::set<std::string> declared;
  for (const auto& f : functions) declared.insert(f.name);
  bool complete = true;
  for (const auto& f : functions)
    if (!sent.count(f.name)) {
      std::fprintf(stderr, "kt5810-docgen: no example call for %s\n", f.name.c_str());
      complete = false;
    }
  for (const auto& [name, result] : sent)
    if (!declared.count(name)) {
      std::fprintf(stderr, "kt5810-docgen: %s is not declared in the header\n", name.c_str());
      complete = false;
    }
  if (!complete) return false;

  // Opened only after the check, so an incomplete set of examples leaves an existing page as it
  // was.
  std::ofstream out(path);
  out << "# Function reference\n\n"
      << "Generated by `kt5810-docgen` from `include/mrvKT5810.h` and from calls of the driver: each "
         "function "
         "was called once on a live session (opened with `"
      << options
      << "`) against a recording peer that answers like an instrument with its default limits; \"Sends\" "
         "lists every line the peer received for that call, in order. Channel arguments are `CH2` (the "
         "specification queries read the limits of `CH1`, loaded at start-up). Every function returns a "
         "`ViStatus`: 0 success, negative an error, positive a warning (see [status "
         "codes](status_codes.md)).\n\n"
      << functions.size() << " functions.\n";
  // The functions come in header order, so a heading is due whenever the section differs from that
  // of the function before.
  std::string section;
  for (const auto& f : functions) {
    if (f.section != section) {
      section = f.section;
      out << "\n## " << section << "\n";
      if (notes.count(section)) out << "\n" << notes.at(section) << "\n";
    }
    // The check above ensures that the name is present, so the lookup does not add an empty entry.
    const auto& [status, lines] = sent[f.name];
    out << "\n### " << f.name << "\n\n```c\nViStatus " << f.name << "(" << f.parameters << ");\n```\n\n";
    if (!f.comment.empty()) out << f.comment << "\n\n";
    // Status 0 is printed alone. Another status, warnings included, gets its text in parentheses.
    out << "Example status: " << code(hex(status)) << (status == 0 ? "" : " (" + statusText(status) + ")")
        << ". Sends:" << transcript(lines);
  }
  // False if the file could not be opened or a write has failed, since the stream keeps its error
  // state.
  return static_cast<bool>(out);
}

const char* typeName(kt5810::attributes::Type t) {
  using kt5810::attributes::Type;
  switch (t) {
    case Type::Int32:
      return "ViInt32";
    case Type::Real64:
      return "ViReal64";
    case Type::Boolean:
      return "ViBoolean";
    case Type::String:
      return "ViString";
    case Type::Addr:
      return "ViAddr";
  }
  // Reached only for a value without a label. There is no default label, so a compiler that checks
  // switches over enumerations can report a new type missing above.
  return "?";
}

// Gives the table's name for an ID, used for the limit and invalidation columns. An ID that is not
// in the table appears as its decimal number.
std::string attributeName(ViAttr id) {
  for (const auto& row : kt5810::attributes::rows::kAttributeTable)
    if (row.id == id) return row.name;
  return std::to_string(id);
}

// As "%g" writes it in the C locale, whatever the locale the generator runs under.
std::string number(double v) {
  // Six significant digits: 220000 gives "220000" and 1000000 gives "1e+06". to_chars writes no
  // terminator, so the string is built from the start of the buffer and the returned end pointer.
  char t[32];
  return std::string(t, std::to_chars(t, t + sizeof t, v, std::chars_format::general, 6).ptr);
}

std::string flagWords(IviAttrFlags f) {
  struct Bit {
    IviAttrFlags bit;
    const char* word;
  };
  // The words appear in this order, whatever the numeric order of the bits.
  static const Bit kBits[] = {{IVI_VAL_NOT_READABLE, "not readable"},
                              {IVI_VAL_NOT_WRITABLE, "not writable"},
                              {IVI_VAL_NOT_USER_READABLE, "not user-readable"},
                              {IVI_VAL_NOT_USER_WRITABLE, "not user-writable"},
                              {IVI_VAL_NEVER_CACHE, "never cached"},
                              {IVI_VAL_ALWAYS_CACHE, "always cached"},
                              {IVI_VAL_HIDDEN, "hidden"},
                              {IVI_VAL_USE_CALLBACKS_FOR_SIMULATION, "callbacks in simulation"},
                              {IVI_VAL_DONT_CHECK_STATUS, "no status check"}};
  // Removes the four digits after "0x", so "0x00000005" becomes "0x0005". This expects flags that
  // fit in 16 bits.
  std::string out = hex(static_cast<ViStatus>(f)).replace(2, 4, "");
  std::string words;
  // Compares with the whole constant instead of testing for non-zero, so one made of several bits
  // matches only when all of them are set.
  for (const auto& b : kBits)
    if ((f & b.bit) == b.bit) words += (words.empty() ? "" : ", ") + std::string(b.word);
  return words.empty() ? out : out + " " + words;
}

std::string rangeText(const IviRangeTable* t) {
  if (t == nullptr) return "";
  std::string out;
  // The table ends at the entry with a null cmdString. Entries before it need a non-null string,
  // which may be empty.
  for (const IviRangeTableEntry* e = t->rangeValues; e->cmdString != VI_NULL; ++e) {
    if (!out.empty()) out += ", ";
    // A discrete entry shows its value and the command text, or cmdValue when that text is empty.
    // Value 0 with the text "CCC" gives 0 followed by `CCC`. Entries of other tables give "minimum
    // to maximum".
    if (t->type == IVI_VAL_DISCRETE) {
      out += number(e->discreteOrMinValue) + " " +
             (e->cmdString[0] != '\0' ? code(e->cmdString) : code(std::to_string(e->cmdValue)));
    } else {
      out += number(e->discreteOrMinValue) + " to " + number(e->maxValue);
    }
  }
  return out;
}

bool writeAttributes(const std::string& path) {
  using namespace kt5810::attributes;
  std::ofstream out(path);
  const auto& table = rows::kAttributeTable;
  out << "# Attribute table\n\n"
      << "Generated by `kt5810-docgen` from the driver's attribute table (`attributes/attribute_table.h`), "
         "in "
         "registration order: "
      << std::size(table)
      << " attributes. Public IDs (1150000 block) have names in `mrvKT5810.h`; the 1200000 block is the "
         "driver's own (limits loaded from the instrument, measurement results, internal state). \"Command\" "
         "is "
         "the SCPI header written (and read back with `?`); \"Values\" the range table or the instrument "
         "limits "
         "that bound a setting; \"Resolution\" the step a value is rounded to before it is sent.\n\n"
      << "| ID | Name | Type | Channel | Default | Flags | Command | Values | Resolution | Invalidates |\n"
      << "|---|---|---|---|---|---|---|---|---|---|\n";
  // Each row must fill the ten columns of the heading in the same order. The Values column is
  // settled in three steps, where a later one replaces an earlier one.
  for (const auto& row : table) {
    std::string command = row.command != nullptr ? code(row.command) : "";
    std::string values = rangeText(row.rangeTable);
    // An upper limit ID of 0 means that the row has no instrument limits. Otherwise the lower end
    // is the name of an attribute or, if its ID is 0, the constant of the row.
    if (row.limits.high != 0)
      values = (row.limits.low != 0 ? attributeName(row.limits.low) : number(row.limits.lowConstant)) +
               " to " + attributeName(row.limits.high);
    // Takes precedence over both the range table and the limits.
    if (row.check == Check::NonNegative) values = "at least 0";
    // The first condition that holds decides. Defaults known only at run time are described in
    // words, then a text default is preferred to a number.
    std::string initial = row.initial.from == DefaultFrom::FirmwareVersion ? "from the identity"
                          : row.initial.from == DefaultFrom::OutputMode    ? "from DriverSetup"
                          : row.initial.text != nullptr                    ? code(row.initial.text)
                                                                           : number(row.initial.value);
    out << "| " << row.id << " | " << code(row.name) << " | " << typeName(row.type) << " | "
        << (row.scope == Scope::Channel ? "per channel" : "session") << " | " << initial << " | "
        << flagWords(row.flags) << " | " << command << " | " << values << " | "
        << (row.resolution != 0.0 ? number(row.resolution) : "") << " | "
        << (row.invalidates != 0 ? code(attributeName(row.invalidates)) : "") << " |\n";
  }
  return static_cast<bool>(out);
}

bool writeStatusCodes(const std::string& path, const std::string& driverHeader,
                      const std::string& engineHeader) {
  std::ofstream out(path);
  out << "# Status codes\n\n"
      << "Generated by `kt5810-docgen`: the codes defined in `include/mrvKT5810.h` and in the engine's "
         "`ivi.h`, each with the text `mrvKT5810_error_message` gives for it. Codes of VISA (0xBFFFxxxx, "
         "0x3FFFxxxx) reach the caller unchanged; `mrvKT5810_error_message` describes them too.\n\n"
      << "## The driver's codes\n\n| Name | Value | Text |\n|---|---|---|\n";
  // Reads only defines of exactly this form, with single spaces. The remark after a define is
  // ignored, as the text comes from the driver itself.
  static const std::regex kDriverCode(
      R"(#define (MRVKT5810_(?:ERROR|WARN)_\w+) \(\(ViStatus\)(0x[0-9A-Fa-f]+)\))");
  for (auto it = std::sregex_iterator(driverHeader.begin(), driverHeader.end(), kDriverCode);
       it != std::sregex_iterator(); ++it) {
    // stoul accepts the "0x" prefix and holds values above 0x7FFFFFFF, for which stoi would throw.
    // The cast then gives the negative code: 0xBFFA0001 becomes -1074135039.
    ViStatus value = static_cast<ViStatus>(std::stoul((*it)[2], nullptr, 16));
    out << "| " << code((*it)[1]) << " | " << code(hex(value)) << " | " << statusText(value) << " |\n";
  }
  out << "\n## The engine's codes\n\n| Name | Value | Text |\n|---|---|---|\n";
  // The engine's codes are written as a base plus an offset, so the base name and the offset are
  // captured separately.
  static const std::regex kEngineCode(
      R"(#define (IVI_(?:ERROR|WARN)_\w+) \(\(ViStatus\)\((IVI_ERROR_BASE|IVI_WARN_BASE) \+ (0x[0-9A-Fa-f]+)\)\))");
  for (auto it = std::sregex_iterator(engineHeader.begin(), engineHeader.end(), kEngineCode);
       it != std::sregex_iterator(); ++it) {
    // The pattern allows only these two base names, so anything but the error base is the warning
    // base.
    ViStatus base = (*it)[2] == "IVI_ERROR_BASE" ? IVI_ERROR_BASE : IVI_WARN_BASE;
    ViStatus value = static_cast<ViStatus>(base + static_cast<ViStatus>(std::stoul((*it)[3], nullptr, 16)));
    out << "| " << code((*it)[1]) << " | " << code(hex(value)) << " | " << statusText(value) << " |\n";
  }
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string. main relies on that instead of a separate
// error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call exits with 2, while failures of the generation exit with 1, so a build script can
  // tell them apart.
  if (argc != 3) {
    std::fprintf(stderr, "usage: kt5810-docgen OUTDIR SOURCE_DIR\n");
    return 2;
  }
  const std::string outDir = argv[1], sourceDir = argv[2];
  const std::string header = readFile(sourceDir + "/driver/include/mrvKT5810.h");
  const std::string engineHeader = readFile(sourceDir + "/runtime/ivi/include/ivi.h");
  std::map<std::string, std::string> notes;
  std::vector<Function> functions = readPrototypes(header, &notes);
  // An unreadable driver header has no prototypes, and neither has one whose prototypes do not fit
  // the pattern, so both end here.
  if (functions.empty() || engineHeader.empty()) {
    std::fprintf(stderr, "kt5810-docgen: cannot read the headers under %s\n", sourceDir.c_str());
    return 1;
  }
  // Stops at the first page that fails. The function page comes first, so a missing example call
  // prevents the other two from being written. The output directory must exist, as opening a file
  // does not create it.
  bool ok = writeFunctions(outDir + "/functions.md", functions, notes) &&
            writeAttributes(outDir + "/attributes.md") &&
            writeStatusCodes(outDir + "/status_codes.md", header, engineHeader);
  if (!ok) return 1;
  std::printf("kt5810-docgen: %zu functions, %zu attributes written to %s\n", functions.size(),
              std::size(kt5810::attributes::rows::kAttributeTable), outDir.c_str());
  return 0;
}
