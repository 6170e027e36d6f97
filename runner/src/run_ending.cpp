#include "run_ending.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace kt5810run {

namespace {

// Lock-free, so a signal handler may set it; read by every channel's thread.
std::atomic<int> stopFlag{0};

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
  stopFlag = 1;
}
void clearStop() {
  stopFlag = 0;
}
bool stopRequested() {
  return stopFlag != 0;
}

bool sleepUntil(std::chrono::steady_clock::time_point until) {
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    if (stopRequested()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return !stopRequested();
}

}  // namespace kt5810run
