#include "step_calls.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kt5810run {

namespace {

#define KT_CALLS(type, level, condition) \
  MRVKT5810_VAL_SOURCE_TYPE_##type, level, #level, condition, #condition
#define KT_NO_CALLS(type) type, nullptr, nullptr, nullptr, nullptr

// Without a voltage end a charge is still bounded by the test's upper voltage limit. A discharge is not:
// the instrument takes no lower bound without a cutoff voltage at or above it, and the under-voltage
// protection guards that side. A hold's current limit is always [limits] current_max, never the
// instrument's own maximum.
// clang-format off
const StepCall kStepCalls[] = {
    {StepKind::Charge, SetPoint::Current, +1, "CCC",
     KT_CALLS(CCC, mrvKT5810_ConfigureCCChargeCurrentLevel, mrvKT5810_ConfigureCCChargeVoltageCondition),
     UntilKind::Voltage, Bound::CutoffElseLimit, StepLimit::VoltageMax, false},
    {StepKind::Charge, SetPoint::Power, +1, "CPC",
     KT_CALLS(CPC, mrvKT5810_ConfigureCPChargePowerLevel, mrvKT5810_ConfigureCPChargeVoltageCondition),
     UntilKind::Voltage, Bound::CutoffElseLimit, StepLimit::VoltageMax, false},
    {StepKind::Discharge, SetPoint::Current, -1, "CCD",
     KT_CALLS(CCD, mrvKT5810_ConfigureCCDischargeCurrentLevel, mrvKT5810_ConfigureCCDischargeVoltageCondition),
     UntilKind::Voltage, Bound::CutoffElseLimit, StepLimit::None, false},
    {StepKind::Discharge, SetPoint::Power, -1, "CPD",
     KT_CALLS(CPD, mrvKT5810_ConfigureCPDischargePowerLevel, mrvKT5810_ConfigureCPDischargeVoltageCondition),
     UntilKind::Voltage, Bound::CutoffElseLimit, StepLimit::None, false},
    {StepKind::Hold, SetPoint::Voltage, +1, "CVC",
     KT_CALLS(CVC, mrvKT5810_ConfigureCVChargeVoltageLevel, mrvKT5810_ConfigureCVChargeCurrentCondition),
     UntilKind::Current, Bound::Limit, StepLimit::CurrentMax, true},
    {StepKind::Hold, SetPoint::Voltage, -1, "CVD",
     KT_CALLS(CVD, mrvKT5810_ConfigureCVDischargeVoltageLevel, mrvKT5810_ConfigureCVDischargeCurrentCondition),
     UntilKind::Current, Bound::Limit, StepLimit::CurrentMax, true},
    {StepKind::Rest, SetPoint::None, 0, "REST", KT_NO_CALLS(MRVKT5810_VAL_SOURCE_TYPE_REST),
     UntilKind::None, Bound::Limit, StepLimit::None, false},
    {StepKind::Simulate, SetPoint::None, 0, "BATTERY", KT_NO_CALLS(-1),
     UntilKind::None, Bound::Limit, StepLimit::None, false},
    // A drive cycle runs each value of its table as the charge, the discharge (above) or the rest of its sign.
    {StepKind::Drive, SetPoint::None, 0, "DRIVE", KT_NO_CALLS(-1),
     UntilKind::None, Bound::Limit, StepLimit::None, false},
    {StepKind::Repeat, SetPoint::None, 0, "REPEAT", KT_NO_CALLS(-1),
     UntilKind::None, Bound::Limit, StepLimit::None, false},
};
// clang-format on
#undef KT_CALLS
#undef KT_NO_CALLS

// A step's direction: a hold's is that of the charge or discharge before it.
int directionOf(const Step& step, bool afterDischarge) {
  switch (step.kind) {
    case StepKind::Charge:
      return 1;
    case StepKind::Discharge:
      return -1;
    case StepKind::Hold:
      return afterDischarge ? -1 : 1;
    default:
      return 0;
  }
}

}  // namespace

const StepCall& stepCall(const Step& step, bool afterDischarge) {
  int direction = directionOf(step, afterDischarge);
  // A charge or discharge's set point is a current unless it is a power.
  SetPoint setPoint = step.setPoint;
  if ((step.kind == StepKind::Charge || step.kind == StepKind::Discharge) && setPoint != SetPoint::Power)
    setPoint = SetPoint::Current;
  if (step.kind == StepKind::Hold) setPoint = SetPoint::Voltage;
  if (step.kind == StepKind::Rest || step.kind == StepKind::Simulate || step.kind == StepKind::Repeat ||
      step.kind == StepKind::Drive)
    setPoint = SetPoint::None;
  for (const StepCall& c : kStepCalls)
    if (c.kind == step.kind && c.setPoint == setPoint && c.direction == direction) return c;
  return kStepCalls[sizeof kStepCalls / sizeof kStepCalls[0] - 1];  // every kind has its row
}

Step driveLevel(const Step& step, double value) {
  Step level;
  level.kind = value > 0 ? StepKind::Charge : value < 0 ? StepKind::Discharge : StepKind::Rest;
  level.setPoint = value == 0 || step.drive == nullptr ? SetPoint::None : step.drive->quantity;
  level.level = std::fabs(value);
  return level;
}

const StepCall& driveCall(const Step& step, double value) {
  return stepCall(driveLevel(step, value), false);
}

int joinedHold(const std::vector<Step>& steps, size_t index) {
  if (index + 1 >= steps.size()) return -1;
  const Step& s = steps[index];
  const Step& hold = steps[index + 1];
  const bool constantCurrent = (s.kind == StepKind::Charge || s.kind == StepKind::Discharge) &&
                               s.setPoint == SetPoint::Current && s.until == UntilKind::Voltage;
  if (!constantCurrent || s.duration > 0 || !s.then.empty() || hold.kind != StepKind::Hold ||
      std::fabs(hold.level - s.untilValue) > 1e-9)
    return -1;
  return static_cast<int>(index + 1);
}

const StepCall* stepCallOf(const char* sourceType) {
  for (const StepCall& c : kStepCalls)
    if (std::strcmp(sourceType, c.sourceType) == 0) return &c;
  return nullptr;
}

std::vector<const StepCall*> stepCalls(const std::vector<Step>& steps) {
  std::vector<const StepCall*> out;
  bool afterDischarge = false;
  for (const Step& s : steps) {
    out.push_back(&stepCall(s, afterDischarge));
    if (s.kind == StepKind::Charge) afterDischarge = false;
    if (s.kind == StepKind::Discharge) afterDischarge = true;
  }
  return out;
}

const char* limitKey(StepLimit limit) {
  switch (limit) {
    case StepLimit::VoltageMax:
      return "voltage_max";
    case StepLimit::CurrentMax:
      return "current_max";
    default:
      return "";
  }
}

namespace {

std::optional<double> limitOf(StepLimit limit, const Limits& limits) {
  switch (limit) {
    case StepLimit::VoltageMax:
      return limits.voltageMax;
    case StepLimit::CurrentMax:
      return limits.currentMax;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::pair<double, double> conditionValues(const StepCall& call, const Step& step, const Limits& limits) {
  double cutoff = call.cutoff != UntilKind::None && step.until == call.cutoff ? step.untilValue : 0;
  double limit = limitOf(call.limit, limits).value_or(0);
  double bound = call.bound == Bound::Limit || cutoff == 0 ? limit : cutoff;
  return {bound, cutoff};
}

std::string missingLimit(const Step& step, const Limits& limits) {
  // Both directions of a kind share their limit: the row of either tells.
  const StepCall& call = stepCall(step, false);
  if (!call.limitRequired || limitOf(call.limit, limits)) return "";
  const bool current = call.limit == StepLimit::CurrentMax;
  return std::string("expected [limits] ") + limitKey(call.limit) + ", this step's " +
         (current ? "current" : "voltage") + " limit: add " + limitKey(call.limit) + " (" +
         (current ? "A" : "V") + ") to [limits]";
}

}  // namespace kt5810run
