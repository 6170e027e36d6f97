// Running a configured channel: the two output states go through their never-cached attributes (so the
// range tables check them and every call reaches the instrument); the timer and protection commands are
// written directly.
#include <cstdio>

#include "mrvKT5810.h"
#include "core/frame.h"
#include "core/configure.h"

namespace kt5810::measure {
namespace {

using core::ConfigureRow;
using core::int32;
using core::single;

constexpr ConfigureRow kOutputRows[] = {
    single("SetOutputState", "outputState",
           int32(MRVKT5810_ATTR_OUTPUT_STATE, core::ValueFrom::kFirst, 3, "Output State")),
    single("SetBatteryOutputState", "outputState",
           int32(MRVKT5810_ATTR_BATT_OUTPUT_STATE, core::ValueFrom::kFirst, 3, "Output State")),
};

// A command written as it stands: the header, then the argument after a blank when there is one.
struct DirectCommand {
  const char* header;
  const char* argument;  // nullptr: none
};

constexpr DirectCommand kTimerOn = {"PROC:TIME:STAT", "ON"};
constexpr DirectCommand kTimerOff = {"PROC:TIME:STAT", "OFF"};
constexpr DirectCommand kTimerClear = {"PROC:TIME:STAT", "CLEAR"};
constexpr DirectCommand kProtectionClear = {"PROT:CLE", nullptr};

ViStatus sendChannelCommand(ViSession vi, ViConstString channelName, const DirectCommand& command) {
  core::SessionLock lock(vi);
  ViStatus status = lock.status();
  if (status < 0) return status;
  status = core::selectChannelByName(vi, channelName);
  if (status < 0) return status;
  char text[core::kCommandSize] = {};
  int length = command.argument == nullptr
                   ? std::snprintf(text, sizeof text, "%s\n", command.header)
                   : std::snprintf(text, sizeof text, "%s %s\n", command.header, command.argument);
  status = core::writeCommand(vi, text, static_cast<size_t>(length));
  if (status < 0) return status;
  return core::result(core::checkStatusAfterCall(vi));
}

}  // namespace
}  // namespace kt5810::measure

namespace measure = kt5810::measure;
using measure::kOutputRows;

KT_CONFIGURE_FUNCTION_1(kOutputRows, SetOutputState, ViInt32, outputState)
KT_CONFIGURE_FUNCTION_1(kOutputRows, SetBatteryOutputState, ViInt32, outputState)

extern "C" ViStatus _VI_FUNC mrvKT5810_SetTimerState(ViSession vi, ViConstString channelName,
                                                     ViBoolean timerState) {
  return measure::sendChannelCommand(vi, channelName,
                                     timerState != VI_FALSE ? measure::kTimerOn : measure::kTimerOff);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_ResetTimer(ViSession vi, ViConstString channelName) {
  return measure::sendChannelCommand(vi, channelName, measure::kTimerClear);
}

extern "C" ViStatus _VI_FUNC mrvKT5810_ClearProtection(ViSession vi, ViConstString channelName) {
  return measure::sendChannelCommand(vi, channelName, measure::kProtectionClear);
}
