// How a run's work fails and ends: a failed driver call (thrown inside the engine only), the end of a
// channel's test, the stop request, and the texts they carry.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "mrvKT5810.h"
#include "number_text.h"

namespace kt5810run {

// A failed driver call.
struct DriverFailure {
  std::string what;
  ViStatus status = 0;
};

// A test ended by the run itself: the status and the reason; linkDown when the instrument stayed
// unreachable (the journal is then left open for resume).
struct Ending {
  int status;
  std::string reason;
  bool linkDown = false;
};

// VISA's status for a connection the peer or the network dropped.
constexpr ViStatus kConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
// VISA's status for an instrument that did not answer within the session's timeout: stopped, hung or
// too busy for a while. The run opens the session again, as for a dropped connection.
constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015);

// The failures the run outlasts by opening the session again.
bool retried(ViStatus s);
// A retried failure's text followed by what it means, in words.
std::string explained(std::string what, ViStatus s);
std::string hexStatus(ViStatus s);
// A failed driver call, with the driver's description of its error.
std::string failure(ViSession vi, ViStatus s, const char* what);
// A session that did not open, with the driver's description of why.
std::string cannotOpen(const std::string& resource, ViStatus s);

// A stop leaves the test resumable (output off, journal open); a second request within 2 s of the first
// ends it for good.
void requestStop();
void clearStop();
bool stopRequested();
bool stopForGood();
// Sleeps until the time given, or until a stop is requested (or also is set); false then.
bool sleepUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>* also = nullptr);

}  // namespace kt5810run
