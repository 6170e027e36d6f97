/*
 * Turns a table row's symbolic range into numbers using the limits of the instrument at hand.
 */
#include "command.h"

#include "instrument.h"

namespace emulator {

bool rangeLimits(const Range& r, const Instrument& inst, double& lo, double& hi) {
  const SpecLimits& s = inst.spec();
  lo = r.lo;
  hi = r.hi;
  switch (r.from) {
    case Bound::kNone:
      // `lo` and `hi` then hold the row's own numbers, which are not limits.
      return false;
    case Bound::kFixed:
      break;
    case Bound::kSource:
      hi = sourceSpec(s, r.hiField);
      if (r.loField >= 0) lo = sourceSpec(s, r.loField);
      break;
    case Bound::kBattery:
      hi = s.battery[r.hiField];
      if (r.loField >= 0) lo = s.battery[r.loField];
      break;
    case Bound::kSymmetric:
      hi = sourceSpec(s, r.hiField);
      lo = -hi;
      break;
  }
  return true;
}

double sourceSpec(const SpecLimits& s, int field) {
  // The order must follow SpecField, whose values index this array.
  const double values[] = {s.voltageHigh, s.voltageLow, s.current, s.power, s.currentSlew};
  return values[field];
}

}  // namespace emulator
