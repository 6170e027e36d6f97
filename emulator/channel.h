// One of the instrument's three channels: its settings, its run state, what it measures, and the two models
// behind it (the pack it charges and discharges, or the battery it simulates).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "alarm_bits.h"
#include "config.h"
#include "pack.h"

namespace emulator {

// Every numeric setting of a channel. Commands address settings by slot; *RST restores kSettingDefaults.
enum class Slot : int {
  kSourceType,
  kVoltage,
  kCurrent,
  kPower,
  kCutoffTime,
  kCutoffVoltage,
  kCutoffCurrent,
  kCurrentSlew,
  kOvpEnable,
  kOvpLimit,
  kUvpEnable,
  kUvpLimit,
  kOdvpLimit,
  kUdvpLimit,
  kOcpLimit,
  kOdcpLimit,
  kUdcpLimit,
  kOqpLimit,
  kBattInitialMode,
  kBattInitialCapacity,
  kBattInitialVoltage,
  kBattTotalCapacity,
  kBattOcp,
  kBattEsr,
  kBattBch,
  kBattBcl,
  kBattBvh,
  kBattBvl,
  kBattVh,
  kBattVl,
  kBattEffChg,
  kBattEffDsg,
  kBattBoh,
  kBattBol,
  kBattVoh,
  kBattVolp,
  kBattVoltSlew,
  kBattParameterType,
  kCount
};
constexpr int kSlotCount = static_cast<int>(Slot::kCount);
// The value of each slot after *RST, taken from its row of the command table.
extern const std::array<double, kSlotCount> kSettingDefaults;

// Source types in SOUR:MOD token order.
enum class SourceType : int { kCcc, kCvc, kCpc, kCcd, kCvd, kCpd, kCvs, kRest };

enum class RunMode { kStop, kRun, kPause };

// Operation status code (first field of MEAS:ALL?): why the channel is in its run mode.
enum OperationStatus : std::uint32_t {
  kStatusIdle = 0,
  kStatusRunning = 1,
  kStatusPaused = 2,
  kStatusCutoffVoltage = 3,
  kStatusCutoffCurrent = 4,
  kStatusCutoffTime = 5,
  kStatusProtection = 6,
};

// Battery output states of BATT:OUTP.
enum class BatteryOutput : int { kOff = 0, kOn = 1, kPause = 2 };

constexpr int kCurveKinds = 4;  // voltage, capacity, discharge DCR, charge DCR
constexpr int kMaxCurvePoints = 150;

struct Measurement {
  std::uint32_t status = kStatusIdle;
  RunMode mode = RunMode::kStop;
  double time = 0.0;  // seconds
  double temperatures[8] = {};
  double voltage = 0.0;
  double current = 0.0;
  double power = 0.0;
  double capacity = 0.0;
  double work = 0.0;
  double dcir = 0.0;
  std::uint32_t alarm = 0;  // alarm_bits.h's bits: protections latch until PROT:CLE, warnings follow
  std::uint32_t errors[3] = {};
};

class Channel {
 public:
  Channel(const SpecLimits* limits, const PackConfig& pack, double ambient);

  double setting(Slot s) const { return slots_[static_cast<int>(s)]; }
  void setSetting(Slot s, double v);
  // Restores every setting, stops the output and clears the timer and the protections; the pack keeps its
  // charge.
  void reset();

  // Output control of charge/discharge mode. Each returns false when the transition is not allowed now.
  bool canStart() const;
  void start();
  bool pause();
  bool resume();
  void stop();
  RunMode runMode() const { return mode_; }

  bool canStartBattery() const;
  void setBatteryOutput(BatteryOutput out);
  BatteryOutput batteryOutput() const { return battOutput_; }
  void setCurve(int kind, const double* points, int count);
  int curvePoints(int kind) const { return static_cast<int>(curves_[kind].size()); }
  void setLoad(double amps) { load_ = amps; }
  double load() const { return load_; }

  void setTimer(bool on) { timerOn_ = on; }
  bool timerOn() const { return timerOn_; }
  void clearTimer() { timer_ = 0.0; }
  void clearProtection();

  // Advances the channel by `dt` seconds of simulated time.
  void advance(double dt, bool simulator, double ambient);
  Measurement measure(bool simulator, double ambient) const;

  Pack& pack() { return pack_; }
  const Pack& pack() const { return pack_; }
  // A new pack on the channel, at rest at the ambient temperature, the settings and protections as they
  // were; false (nothing changed) while the output is on or paused.
  bool replacePack(const PackConfig& config, double ambient);

 private:
  double limitOrRated(Slot s, double rated) const;
  // One integration step of charge/discharge mode, in its phases: the current the source type aims at,
  // that current reached no faster than the slew rate, the pack and the step's sums advanced by it, the
  // protections, then the cutoffs (the operation status that ends the step, or kStatusRunning).
  void stepSource(double h, double ambient);
  double sourceTarget(SourceType type) const;
  double slewToward(double target, double h) const;
  double integrateSource(double i, double h, double ambient);
  std::uint32_t sourceProtections(double v, double i);
  std::uint32_t sourceCutoff(SourceType type, double v, double i, double target) const;
  void stepBattery(double h);
  double batteryOcv(double soc) const;
  double batteryResistance(double soc, bool charging) const;
  void initialiseBattery();
  void trip(std::uint32_t bit);
  void finish(std::uint32_t status);

  const SpecLimits* limits_;
  double slots_[kSlotCount];
  Pack pack_;
  RunMode mode_ = RunMode::kStop;
  std::uint32_t status_ = kStatusIdle;
  std::uint32_t latched_ = 0;
  double current_ = 0.0;
  double stepTime_ = 0.0;
  double capacity_ = 0.0;
  double work_ = 0.0;
  double timer_ = 0.0;
  bool timerOn_ = true;
  // Voltage and current one second ago, for the delta protections.
  double refTime_ = 0.0;
  double refVoltage_ = 0.0;
  double refCurrent_ = 0.0;

  BatteryOutput battOutput_ = BatteryOutput::kOff;
  bool battInitialised_ = false;
  double battSoc_ = 0.0;
  double load_ = 0.0;  // amps drawn from the simulated battery; negative charges it
  std::vector<double> curves_[kCurveKinds];
};

}  // namespace emulator
