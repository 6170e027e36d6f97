#include "run_ending.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <time.h>

namespace kt5810run {

namespace {

// Lock-free, so a signal handler may set them; read by every channel's thread. 1: stop, the test left
// resumable; 2: a second request within kForGood of the first ends it for good.
std::atomic<int> stopFlag{0};
std::atomic<long long> firstStopNs{0};
constexpr long long kForGoodNs = 2000000000LL;

// The monotonic clock in ns; clock_gettime is async-signal-safe.
long long monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The driver's error description as one line of the event log: lines joined with "; ", no trailing blank.
std::string oneLine(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      bool joined = out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0;
      if (!out.empty() && !joined) out += "; ";
    } else {
      out += *c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

}  // namespace

bool retried(ViStatus s) {
  return s == kConnectionLost || s == kTimeout;
}

std::string explained(std::string what, ViStatus s) {
  if (!what.empty() && what.back() == '.') what.pop_back();
  return what + "; " +
         (s == kTimeout ? "the instrument did not answer within the timeout"
                        : "the instrument or the network dropped the connection");
}

std::string hexStatus(ViStatus s) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
  return text;
}

std::string failure(ViSession vi, ViStatus s, const char* what) {
  ViStatus code = 0;
  ViChar text[1024] = "";
  mrvKT5810_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
  return std::string(what) + " failed: " + hexStatus(s) + (text[0] != '\0' ? " " + oneLine(text) : "");
}

std::string cannotOpen(const std::string& resource, ViStatus s) {
  ViStatus code = 0;
  ViChar text[1024] = "";
  mrvKT5810_GetError(VI_NULL, &code, static_cast<ViInt32>(sizeof text), text);
  return "cannot open " + resource + ": " + hexStatus(s) + " " + oneLine(text);
}

void requestStop() {
  long long now = monotonicNs();
  if (stopFlag == 0) {
    firstStopNs = now;
    stopFlag = 1;
  } else if (now - firstStopNs <= kForGoodNs) {
    stopFlag = 2;
  }
}
void clearStop() {
  stopFlag = 0;
}
bool stopForGood() {
  return stopFlag == 2;
}
bool stopRequested() {
  return stopFlag != 0;
}

bool sleepUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>* also) {
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (stopRequested() || (also != nullptr && *also)) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return !stopRequested() && (also == nullptr || !*also);
}

}  // namespace kt5810run
