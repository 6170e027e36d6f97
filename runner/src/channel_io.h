// One channel of the instrument through the run's session: its set-up, the protections, a step's
// settings, one sample and the output off. Each call that fails throws a DriverFailure; the caller
// decides what a lost link means.
#pragma once

#include <string>

#include "mrvKT5810.h"
#include "step.h"
#include "step_calls.h"

namespace kt5810run {

struct Simulator;

// One sample of the channel.
struct Sample {
  double voltage = 0, current = 0, power = 0, capacity = 0, work = 0, resistance = 0, time = 0;
  double temperature[8] = {};
  ViInt32 status = 0, mode = 0, alarm = 0;
};

// The alarm bits that end a test: the protections (charge/discharge) and the battery simulator's.
bool tripped(const Sample& sample);
// The names of the alarm bits that end a test, in bit order ("OVP, battery OCP").
std::string alarmText(ViInt32 bits);

class ChannelIo {
 public:
  explicit ChannelIo(int number);
  const std::string& name() const { return name_; }
  int number() const { return number_; }
  // The session to talk through (0: none, the link is down).
  void use(ViSession vi) { vi_ = vi; }
  ViSession session() const { return vi_; }

  // Throws a DriverFailure for a failed call.
  void call(ViStatus s, const char* what);
  void passThrough(const std::string& line);

  // The emulated pack's state of charge, in %.
  void setPackSoc(double soc);
  // The emulator's external load on the channel, in A (positive discharges).
  void setLoad(double amperes);
  void armProtections(const Limits& limits, bool simulator);
  void startTimer();
  // A step's settings; elapsed is the part of the step already run, taken off its cutoff time.
  void configure(const Step& step, const StepCall& how, const Limits& limits, double elapsed);
  // A drive cycle's next value, the output on: the source type only when the sign changes (with its
  // condition), the level unless it rests.
  void driveTo(const Step& step, double from, double to, const Limits& limits);
  void configureSimulator(const Simulator& simulator);
  void outputOn();
  void batteryOn();
  void switchOff();
  // The output (or the battery simulator's) off: the driver's status.
  ViStatus outputOff(bool simulator);
  Sample measure();

 private:
  int number_;
  std::string name_;
  ViSession vi_ = 0;
};

}  // namespace kt5810run
