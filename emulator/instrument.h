// The one instrument that every client shares: identity, output mode, selected channel, three channels,
// IEEE 488.2 status registers, the SCPI error queue, simulated time and the faults armed for the next reply.
// Not thread-safe: one thread (the server's loop, or a test) drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "channel.h"
#include "config.h"
#include "errors.h"

namespace emulator {

constexpr int kErrorQueueSize = 16;

enum class OutputMode : int { kChargeDischarge = 0, kBatterySimulator = 1 };

// A fault armed by EMUL:FAULT, applied to the next reply on any connection.
enum class Fault { kNone, kDelay, kDrop, kClose, kTruncate, kGarble, kHang };

class Instrument {
 public:
  // timeScale: simulated seconds per real second; 0 freezes the clock so that only EMUL:STEP moves it.
  explicit Instrument(const Config& config = Config(), double timeScale = 0.0);

  const Config& config() const { return config_; }
  const SpecLimits& spec() const { return config_.spec; }

  // Status reporting.
  void pushError(ErrorCode code);
  // Oldest error and its removal; {kNone} when the queue is empty.
  ErrorCode popError();
  int errorCount() const { return static_cast<int>(errors_.size()); }
  void clearStatus();  // *CLS
  std::uint8_t esr() const { return esr_; }
  std::uint8_t takeEsr();  // *ESR? reads and clears
  void setEsrBits(std::uint8_t bits) { esr_ |= bits; }
  std::uint8_t ese() const { return ese_; }
  void setEse(std::uint8_t v) { ese_ = v; }
  std::uint8_t sre() const { return sre_; }
  void setSre(std::uint8_t v) { sre_ = v; }
  std::uint8_t statusByte() const;

  void reset();  // *RST

  OutputMode outputMode() const { return mode_; }
  void setOutputMode(OutputMode m) { mode_ = m; }
  bool anyOutputActive() const;
  int selectedChannel() const { return selected_; }  // 0-based
  void selectChannel(int index) { selected_ = index; }
  Channel& channel() { return channels_[selected_]; }
  Channel& channel(int index) { return channels_[index]; }

  // Simulated time: syncClock() moves it by the real time elapsed since the last call times the time
  // scale; advance() moves it by exactly `seconds`.
  void syncClock();
  void advance(double seconds);
  double simulatedTime() const { return simTime_; }
  double timeScale() const { return timeScale_; }
  void setTimeScale(double scale);
  double ambient() const { return ambient_; }
  void setAmbient(double t) { ambient_ = t; }

  void armFault(Fault f, int delayMs = 0) {
    fault_ = f;
    faultDelayMs_ = delayMs;
  }
  Fault takeFault(int& delayMs);
  Fault armedFault() const { return fault_; }

  // The one device lock of the LAN protocols: a VXI-11 link and a HiSLIP session hold it alike, by a key
  // of their own (0 for none). The raw socket and the pseudo-terminal have no locks and are never refused.
  using LockKey = std::uint64_t;
  LockKey lockHolder() const { return lockHolder_; }
  bool lockedByOther(LockKey me) const { return lockHolder_ != 0 && lockHolder_ != me; }
  void setLockHolder(LockKey key) { lockHolder_ = key; }
  // Lets the lock go when `key` holds it.
  void releaseLock(LockKey key) {
    if (lockHolder_ == key) lockHolder_ = 0;
  }

 private:
  Config config_;
  Channel channels_[kChannelCount];
  OutputMode mode_ = OutputMode::kChargeDischarge;
  int selected_ = 0;
  std::uint8_t esr_ = kEsrPowerOn;
  std::uint8_t ese_ = 0;
  std::uint8_t sre_ = 0;
  std::deque<ErrorCode> errors_;
  double simTime_ = 0.0;
  double timeScale_;
  double ambient_;
  std::chrono::steady_clock::time_point lastSync_;
  Fault fault_ = Fault::kNone;
  int faultDelayMs_ = 0;
  LockKey lockHolder_ = 0;
};

}  // namespace emulator
