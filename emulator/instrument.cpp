/*
 * Holds the status registers, the bounded error queue, the simulated clock and the pending fault,
 * and drives the three channels. Errors go into the queue and the event status register together,
 * and the status byte is worked out from both at each read. Real time is scaled in one place and
 * then handed to the channels as one common step.
 */
#include "instrument.h"

#include <algorithm>
#include <cmath>

namespace emulator {

// The channels get the address of the member config_.spec, not of the parameter, which may be a
// temporary. This needs config_ declared before channels_.
Instrument::Instrument(const Config& config, double timeScale)
    : config_(config),
      channels_{Channel(&config_.spec, config_.packs[0], config_.ambient),
                Channel(&config_.spec, config_.packs[1], config_.ambient),
                Channel(&config_.spec, config_.packs[2], config_.ambient)},
      timeScale_(timeScale),
      ambient_(config.ambient),
      lastSync_(std::chrono::steady_clock::now()) {}

void Instrument::pushError(ErrorCode code) {
  esr_ |= esrBitFor(code);
  if (static_cast<int>(errors_.size()) < kErrorQueueSize) {
    errors_.push_back(code);
  } else {
    // A full queue keeps its oldest entries and reports the loss in its last place.
    errors_.back() = ErrorCode::kQueueOverflow;
    // With 16 codes queued, a 17th is not stored and overwrites the 16th with the overflow code,
    // but the register gets the bits of both.
    esr_ |= esrBitFor(ErrorCode::kQueueOverflow);
  }
}

ErrorCode Instrument::popError() {
  if (errors_.empty()) return ErrorCode::kNone;
  ErrorCode e = errors_.front();
  errors_.pop_front();
  return e;
}

// The enable masks ese_ and sre_ stay as set.
void Instrument::clearStatus() {
  esr_ = 0;
  errors_.clear();
}

std::uint8_t Instrument::takeEsr() {
  std::uint8_t v = esr_;
  esr_ = 0;
  return v;
}

std::uint8_t Instrument::statusByte() const {
  std::uint8_t stb = 0;
  if (!errors_.empty()) stb |= 0x04;          // error/event queue not empty
  if ((esr_ & ese_) != 0) stb |= 0x20;        // event status summary
  // The mask keeps bit 6 out of its own summary. With sre_ 0x20 and an enabled event pending, 0x20
  // becomes 0x60.
  if ((stb & sre_ & 0xBF) != 0) stb |= 0x40;  // master summary
  return stb;
}

void Instrument::reset() {
  for (Channel& c : channels_) c.reset();
  selected_ = 0;
}

bool Instrument::anyOutputActive() const {
  return std::any_of(std::begin(channels_), std::end(channels_), [](const Channel& c) {
    return c.runMode() != RunMode::kStop || c.batteryOutput() != BatteryOutput::kOff;
  });
}

void Instrument::syncClock() {
  auto now = std::chrono::steady_clock::now();
  double real = std::chrono::duration<double>(now - lastSync_).count();
  // Moved even while the scale is 0, so frozen time is not caught up later.
  lastSync_ = now;
  if (timeScale_ > 0.0 && real > 0.0) advance(real * timeScale_);
}

void Instrument::advance(double seconds) {
  // Written as a negation so that NaN is refused too.
  if (!(seconds > 0.0)) return;
  simTime_ += seconds;
  bool simulator = mode_ == OutputMode::kBatterySimulator;
  for (Channel& c : channels_) c.advance(seconds, simulator, ambient_);
}

void Instrument::setTimeScale(double scale) {
  // Charges the time elapsed so far at the old scale before the new one applies.
  syncClock();
  timeScale_ = scale;
}

// Taking a fault disarms it, so it applies once.
Fault Instrument::takeFault(int& delayMs) {
  Fault f = fault_;
  delayMs = faultDelayMs_;
  fault_ = Fault::kNone;
  faultDelayMs_ = 0;
  return f;
}

}  // namespace emulator
