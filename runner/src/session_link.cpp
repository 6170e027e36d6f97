/*
 * Opens a dropped instrument session again and keeps an emulator's clock at the run's time across
 * the gap. reconnect returns only with a working session in vi; otherwise it throws an Ending.
 * moveEmulator holds io while it changes emulatorTime and vi, and reconnect takes no lock itself.
 * Once giveUp has filled linkGone_, later calls of reconnect fail at once.
 */
#include "session_link.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "run_ending.h"

namespace kt5810run {

namespace {

constexpr const char* kClosing = "ended while the link was down: the test is resumed from its journal";

// Cast to the clock's own duration, so that the sums below have the deadline's type and std::min
// can compare them.
std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

// One byte of reply is kept for the terminator, and a count out of range makes the reply empty.
// now keeps the caller's value when the reply does not begin with a number.
ViStatus emulatorClock(ViSession vi, double& now) {
  ViChar reply[64] = "";
  ViInt32 count = 0;
  ViStatus s = mrvKT5810_WriteInstrData(vi, "EMUL:TIME?\n");
  if (s >= 0) s = mrvKT5810_ReadInstrData(vi, static_cast<ViInt32>(sizeof reply - 1), reply, &count);
  if (s < 0) return s;
  reply[count >= 0 && count < 64 ? count : 0] = '\0';
  std::from_chars(reply, reply + std::strlen(reply), now);
  return s;
}

void Link::reconnect(const std::string& channel, double testTime, const std::string& what, ViStatus cause) {
  if (!linkGone_.empty()) throw Ending{KT5810RUN_INTERRUPTED, linkGone_, true};
  double within = options_.reconnectWithin > 0 ? options_.reconnectWithin : 60;
  events_.write(channel, testTime,
                std::string(cause == kTimeout ? "no answer: " : "link lost: ") + explained(what, cause) +
                    "; opening the session again until it answers, for up to " + number(within) + " s");
  if (vi != 0) mrvKT5810_close(vi);
  vi = 0;
  auto lost = std::chrono::steady_clock::now();
  auto deadline = lost + seconds(within);
  // Doubles after each failure up to 5 s: 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 5.
  double delay = 0.1;
  std::string last;
  for (int attempt = 1;; ++attempt) {
    if (stopRequested()) throw Ending{KT5810RUN_INTERRUPTED, "interrupted while the link was down"};
    if (closing) throw Ending{KT5810RUN_INTERRUPTED, kClosing, true};
    ViSession session = 0;
    ViStatus s = mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, setup.c_str(), &session);
    const bool opened = s >= 0;
    // A session counts as back only once its clock is set too; if that fails it is closed and
    // tried again like one that did not open.
    if (opened && (s = setClock(session)) >= 0) {
      vi = session;
      events_.write(channel, testTime,
                    "link back: opened " + resource + " again without a reset (attempt " +
                        std::to_string(attempt) + ")");
      return;
    }
    // The driver's error text is fetched from the session, so this comes before the close.
    last = opened ? failure(session, s, "setting the emulator's clock") : cannotOpen(resource, s);
    if (opened) mrvKT5810_close(session);
    auto now = std::chrono::steady_clock::now();
    // giveUp throws, so the loop does not go on from here. The sleep below is cut at the deadline,
    // which leaves one last attempt there.
    if (now >= deadline)
      giveUp(channel, testTime, within, attempt, std::chrono::duration<double>(now - lost).count(), last);
    if (!sleepUntil(std::min(now + seconds(delay), deadline), &closing))
      throw closing ? Ending{KT5810RUN_INTERRUPTED, kClosing, true}
                    : Ending{KT5810RUN_INTERRUPTED, "interrupted while the link was down"};
    delay = std::min(delay * 2, 5.0);
  }
}

void Link::giveUp(const std::string& channel, double testTime, double within, int attempts, double down,
                  const std::string& last) {
  std::string spent = number(std::round(down * 10) / 10);
  events_.write(channel, testTime,
                "gave up: the instrument could not be reached again within " + number(within) + " s (" +
                    std::to_string(attempts) + " attempts in " + spent + " s); the last one: " + last);
  linkGone_ = "the link stayed down for " + spent + " s (" + std::to_string(attempts) +
              " attempts): kt5810 resume continues the run";
  throw Ending{KT5810RUN_INTERRUPTED, linkGone_, true};
}

// Steps the emulator only by what it lacks: at 12 s with emulatorTime 12.5 it gets 0.5. One that
// is ahead, or behind by 10 microseconds or less, is left alone.
ViStatus Link::setClock(ViSession session) {
  if (options_.target != KT5810RUN_TARGET_EMULATE) return VI_SUCCESS;
  double at = 0;
  ViStatus s = emulatorClock(session, at);
  if (s >= 0 && emulatorTime - at > 1e-5)
    s = mrvKT5810_WriteInstrData(session, ("EMUL:STEP " + exact(emulatorTime - at) + "\n").c_str());
  return s;
}

std::string Link::moveEmulator(double next, double testTime) {
  std::lock_guard<std::mutex> lock(io);
  double from = emulatorTime;
  // Set before the write, because reconnect brings the emulator to this time through setClock. A
  // step that arrived before the link dropped is thus not made twice.
  emulatorTime = next;
  std::string line = "EMUL:STEP " + number(next - from) + "\n";
  // No session is treated as a lost connection, so it takes the same way through reconnect.
  ViStatus s = vi != 0 ? mrvKT5810_WriteInstrData(vi, line.c_str()) : kConnectionLost;
  if (retried(s)) reconnect("", testTime, failure(vi, s, "mrvKT5810_WriteInstrData"), s);
  if (s < 0 && !retried(s)) return "mrvKT5810_WriteInstrData failed: " + hexStatus(s);
  return "";
}

void Link::close() {
  if (vi != 0) mrvKT5810_close(vi);
  // Zero marks the session as gone, so a second close does nothing.
  vi = 0;
}

}  // namespace kt5810run
