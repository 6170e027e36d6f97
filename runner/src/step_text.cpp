/*
 * Turns the text of a profile's step, of a duration or of a "then" condition into numbers in SI
 * units. parseStepText first cuts a trailing "(... period)" off, sends a "Run" text to readDrive
 * and reads the others word by word through a Reader: verb, set point, then the end in readEnd and
 * readUntil. The read functions return "" or the message of the first thing that did not fit, and
 * callers pass that message straight up. The step's kind has to be set before its set point and
 * end are read, because both consult it. After a failure the Step may be partly filled.
 */
#include "step_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace kt5810run {

namespace {

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A sign does not start a number, so "-1" stays one word and the callers that care about a minus
// look for it themselves. A lone "." passes here and is turned down by toNumber.
bool startsNumber(const std::string& s) {
  return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.');
}

// Words separated by blanks; a number with its unit attached ("4.2V", "10%") becomes two words, so that
// both spellings read alike.
std::vector<std::string> words(const std::string& text) {
  // "4.2V" gives "4.2" and "V"; "1e-3A" gives "1e-3" and "A", the sign being taken since it
  // follows the e. A word that starts otherwise stays whole, as "C/3", "dV/dt" and "T1" must, so
  // an operator needs blanks around it: "T1>45" would be one word.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Blanks at the end of the text lead here with nothing left; without the break an empty word
    // would be added.
    if (start == i) break;
    std::string word = text.substr(start, i - start);
    if (startsNumber(word)) {
      size_t n = 0;
      while (n < word.size() &&
             (std::isdigit(static_cast<unsigned char>(word[n])) || word[n] == '.' || word[n] == 'e' ||
              word[n] == 'E' ||
              ((word[n] == '-' || word[n] == '+') && n > 0 && (word[n - 1] == 'e' || word[n - 1] == 'E'))))
        ++n;
      // "1e" followed by no digits is a number then a unit starting with e: give the e back.
      while (n > 0 && (word[n - 1] == 'e' || word[n - 1] == 'E')) --n;
      // The number part is never empty, since the word's first character is a digit or a dot and
      // neither loop above gives that back.
      out.push_back(word.substr(0, n));
      if (n < word.size()) out.push_back(word.substr(n));
    } else {
      out.push_back(word);
    }
  }
  return out;
}

// The whole word has to be the number: "1.2.3" stops after 1.2 and is refused, though value has
// then been written already, so use value only on true. An overflow such as "1e999" is refused
// through ec. std::from_chars ignores the locale, so the decimal sign is a point everywhere.
bool toNumber(const std::string& s, double& value) {
  if (!startsNumber(s)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(value);
}

// A cursor over the words of one text, producing "expected ..." messages that name what it found.
class Reader {
 public:
  // The words are kept as written for the messages, while peek gives them in lower case for
  // comparing. At the end of the text peek and take give "", which matches no keyword or unit, so
  // callers need no separate check for a text that is too short.
  explicit Reader(const std::string& text) : words_(words(text)) {}
  bool done() const { return pos_ >= words_.size(); }
  std::string peek() const { return done() ? std::string() : lower(words_[pos_]); }
  std::string take() { return done() ? std::string() : words_[pos_++]; }
  bool accept(const char* word) {
    if (peek() != word) return false;
    ++pos_;
    return true;
  }
  // Names the word at the cursor, so call it before that word is taken. Otherwise the message
  // would point at the one after it.
  std::string expected(const std::string& what) const {
    // "0,5" reads as the number 0 and the word ",5": a decimal comma, said as such.
    if (!done() && pos_ > 0 && words_[pos_].size() > 1 && words_[pos_][0] == ',' &&
        std::isdigit(static_cast<unsigned char>(words_[pos_][1])) && startsNumber(words_[pos_ - 1])) {
      // With "4,2V" the words are "4" and ",2V": joined again they are "4,2V", and the comma
      // stands at index 1, the length of the first word, where the point is put: "4.2V".
      std::string written = words_[pos_ - 1] + words_[pos_];
      std::string point = written;
      point[words_[pos_ - 1].size()] = '.';
      return "expected a decimal point, found '" + written + "': write " + point;
    }
    return "expected " + what + (done() ? ", found the end of the text" : ", found '" + words_[pos_] + "'");
  }

 private:
  std::vector<std::string> words_;
  size_t pos_ = 0;
};

// A number and the factor its unit gives it, from a table of accepted units.
struct Unit {
  // In lower case, because it is compared with what peek returns.
  const char* name;
  double factor;
};

constexpr Unit kDurationUnits[] = {{"s", 1},       {"sec", 1},      {"second", 1},   {"seconds", 1},
                                   {"min", 60},    {"minute", 60},  {"minutes", 60}, {"h", 3600},
                                   {"hour", 3600}, {"hours", 3600}, {"d", 86400},    {"day", 86400},
                                   {"days", 86400}};
constexpr Unit kVoltageUnits[] = {{"v", 1}, {"mv", 1e-3}};
constexpr Unit kCurrentUnits[] = {{"a", 1}, {"ma", 1e-3}};
constexpr Unit kTemperatureUnits[] = {{"degc", 1}};
constexpr Unit kCapacityUnits[] = {{"ah", 1}, {"mah", 1e-3}};
constexpr Unit kEnergyUnits[] = {{"wh", 1}, {"mwh", 1e-3}};
// A voltage's rate of change, in V/s.
constexpr Unit kSlopeUnits[] = {{"v/s", 1},          {"mv/s", 1e-3},
                                {"v/min", 1.0 / 60}, {"mv/min", 1e-3 / 60},
                                {"v/h", 1.0 / 3600}, {"mv/h", 1e-3 / 3600}};

// The match is exact, so "ah" is not taken for "a" and the order in which tables are tried does
// not matter. The array's length comes from its type; nullptr means the unit is not in this table.
template <size_t N>
const Unit* findUnit(const Unit (&units)[N], const std::string& name) {
  for (const Unit& u : units)
    if (name == u.name) return &u;
  return nullptr;
}

// The word is taken only when it reads as a number, so that the message can still name it.
std::string readNumber(Reader& r, double& value, const std::string& what) {
  if (!toNumber(r.peek(), value)) return r.expected(what);
  r.take();
  return "";
}

std::string readDuration(Reader& r, double& seconds) {
  double n = 0;
  if (std::string e = readNumber(r, n, "a duration"); !e.empty()) return e;
  const Unit* unit = findUnit(kDurationUnits, r.peek());
  if (unit == nullptr) return r.expected("a unit of time (s, min, h, d, seconds, minutes, hours, days)");
  r.take();
  // "10 min" is 10 * 60 = 600 s. The range starts above 0, which keeps a duration of 0 free to
  // mean none in Step.
  seconds = n * unit->factor;
  return outOfRange(Range::Duration, seconds, "a duration");
}

// "C/<n>" as one word: a C-rate of 1/n.
bool cRateFraction(const std::string& word, double& rate) {
  // Expects the word in lower case, as peek gives it. The length check asks for something after
  // the slash, and n of 0 is refused before it would divide: "c/4" gives 0.25, "c/0" is no C-rate.
  if (word.size() < 3 || word[0] != 'c' || word[1] != '/') return false;
  double n = 0;
  if (!toNumber(word.substr(2), n) || n <= 0) return false;
  rate = 1.0 / n;
  return true;
}

// A capacity of 0 stands for none given. Without this check a C-rate would quietly become 0 A.
std::string needCapacity(double capacity, const char* what = "a C-rate") {
  return capacity > 0 ? "" : std::string("expected [cell] capacity for ") + what;
}

// "t1" to "t8": a temperature of the channel.
bool isSensor(const std::string& word) {
  return word.size() == 2 && word[0] == 't' && word[1] >= '1' && word[1] <= '8';
}

std::string readCompare(Reader& r, Compare& compare);

// "T<n> <op> <x> degC" or "dV/dt <op> <x> V|mV/s|min|h": an end the host compares at every sample.
std::string readComparedEnd(Reader& r, Step& step) {
  // The caller has already seen that the word is "dv/dt" or a sensor, which is what makes reading
  // its second character valid. "T3" gives '3' - '1' = 2, the sensor's index from 0.
  const bool slope = r.peek() == "dv/dt";
  if (!slope) step.untilSensor = r.peek()[1] - '1';
  r.take();
  if (std::string e = readCompare(r, step.untilCompare); !e.empty()) return e;
  double n = 0;
  // A temperature may be below zero.
  const bool negative =
      !slope && r.peek().size() > 1 && r.peek()[0] == '-' && toNumber(r.peek().substr(1), n);
  // "-10" is one word that startsNumber does not accept, so its digits were read above without the
  // sign and are negated here: n is 10, then -10. A slope gets no such treatment, as it is held as
  // a magnitude, and a minus there ends in the message below.
  if (negative)
    r.take(), n = -n;
  else if (std::string e = readNumber(r, n, slope ? "a voltage slope" : "a temperature"); !e.empty())
    return e;
  const Unit* u = slope ? findUnit(kSlopeUnits, r.peek()) : findUnit(kTemperatureUnits, r.peek());
  if (u == nullptr)
    return r.expected(slope ? "a unit (V/s, mV/s, V/min, mV/min, V/h, mV/h)" : "a unit (degC)");
  r.take();
  step.until = slope ? UntilKind::VoltageSlope : UntilKind::Temperature;
  // "6 mV/min" becomes 6 * 1e-3 / 60 = 1e-4 V/s.
  step.untilValue = n * u->factor;
  return slope ? outOfRange(Range::VoltageSlope, step.untilValue, "a voltage slope")
               : outOfRange(Range::Temperature, step.untilValue, "an end temperature");
}

// Reads a current for an "until" or a set point: <x> A|mA|C or C/<n>, in amperes.
std::string readCurrent(Reader& r, double capacity, double& amps, bool& matched) {
  // Only the C/<n> form is taken here. For any other word the result is "" with matched false and
  // nothing consumed, so callers must test matched as well as the message, and then read a number
  // and its unit themselves.
  matched = false;
  double rate = 0;
  if (cRateFraction(r.peek(), rate)) {
    matched = true;
    r.take();
    if (std::string e = needCapacity(capacity); !e.empty()) return e;
    // C/2 of a 5 Ah pack is 0.5 * 5 = 2.5 A.
    amps = rate * capacity;
    return "";
  }
  return "";
}

std::string readEnd(Reader& r, double capacity, Step& step);

std::string readCompare(Reader& r, Compare& compare) {
  static constexpr std::pair<const char*, Compare> kOperators[] = {{"<", Compare::Less},
                                                                   {"<=", Compare::LessEqual},
                                                                   {">", Compare::Greater},
                                                                   {">=", Compare::GreaterEqual}};
  // Whole words are compared, so "<=" cannot be taken for "<" whatever the order of the table.
  for (const auto& [op, c] : kOperators) {
    if (r.peek() != op) continue;
    compare = c;
    r.take();
    return "";
  }
  return r.expected("an operator (<, <=, >, >=)");
}

}  // namespace

std::string parseDuration(const std::string& text, double& seconds) {
  Reader r(text);
  if (std::string e = readDuration(r, seconds); !e.empty()) return e;
  // Words left over refuse the text, as in "10 min or"; seconds has been written by then.
  if (!r.done()) return r.expected("the end of the duration");
  return "";
}

namespace {

// until <x> V|mV|A|mA|C|C/<n>, or <x> % for a simulated battery.
std::string readUntil(Reader& r, double capacity, Step& step) {
  // Three forms are told apart by the first word: a C/<n> rate, a compared end (dV/dt or a
  // sensor), or a number whose unit decides what kind of end it is.
  double amps = 0;
  bool matched = false;
  if (std::string e = readCurrent(r, capacity, amps, matched); !e.empty()) return e;
  if (matched) {
    step.until = UntilKind::Current;
    step.untilValue = amps;
  } else if (r.peek() == "dv/dt" || isSensor(r.peek())) {
    if (step.kind == StepKind::Simulate) return r.expected("a state of charge (<x> %)");
    if (std::string e = readComparedEnd(r, step); !e.empty()) return e;
  } else {
    double n = 0;
    const char* what = step.kind == StepKind::Simulate
                           ? "a state of charge (<x> %)"
                           : "an end (<x> V|mV|A|mA|C|Ah|mAh|%, C/<n>, T<n> > <x> degC, dV/dt < <x> mV/min)";
    if (!toNumber(r.peek(), n)) return r.expected(what);
    r.take();
    // The unit is only looked at here and taken after the branches, so a message about an unknown
    // one can still name it.
    std::string unit = r.peek();
    if (step.kind == StepKind::Simulate) {
      if (unit != "%") return r.expected("%");
      if (std::string e = outOfRange(Range::StateOfCharge, n, "a state of charge"); !e.empty()) return e;
      step.until = UntilKind::StateOfCharge;
      step.untilValue = n;
    } else if (unit == "%") {
      // A percentage only means something against the pack's capacity, so that has to be known
      // first.
      if (std::string e = needCapacity(capacity, "a state of charge"); !e.empty()) return e;
      if (std::string e = outOfRange(Range::StateOfCharge, n, "a state of charge"); !e.empty()) return e;
      step.until = UntilKind::StateOfCharge;
      step.untilValue = n;
    } else if (const Unit* c = findUnit(kCapacityUnits, unit)) {
      step.until = UntilKind::Capacity;
      // "500 mAh" is held as 0.5 Ah.
      step.untilValue = n * c->factor;
      if (std::string e = outOfRange(Range::CapacityEnd, step.untilValue, "an end capacity"); !e.empty())
        return e;
    } else if (const Unit* v = findUnit(kVoltageUnits, unit)) {
      step.until = UntilKind::Voltage;
      step.untilValue = n * v->factor;
    } else if (const Unit* a = findUnit(kCurrentUnits, unit)) {
      step.until = UntilKind::Current;
      step.untilValue = n * a->factor;
    } else if (unit == "c") {
      if (std::string e = needCapacity(capacity); !e.empty()) return e;
      step.until = UntilKind::Current;
      // 0.05 C of a 3 Ah pack ends at 0.15 A.
      step.untilValue = n * capacity;
    } else {
      return r.expected("a unit (V, mV, A, mA, C, Ah, mAh, %)");
    }
    r.take();
  }
  // Voltage and current are checked down here rather than in their branches, since a current can
  // arrive by three ways: C/<n>, amperes or a multiple of C. The other ends have been checked
  // where they were read.
  if (step.until == UntilKind::Voltage)
    if (std::string e = outOfRange(Range::VoltageEnd, step.untilValue, "an end voltage"); !e.empty())
      return e;
  if (step.until == UntilKind::Current)
    if (std::string e = outOfRange(Range::CurrentEnd, step.untilValue, "an end current"); !e.empty())
      return e;
  // A hold keeps the voltage fixed and its row in kStepCalls takes a cutoff current, so no other
  // end fits. A hold with just a duration does not come through here.
  if (step.kind == StepKind::Hold && step.until != UntilKind::Current)
    return "expected a current to end a hold (until <x> A|mA|C, C/<n>)";
  // These ends depend on current flowing, which a rest does not have: it could wait for them
  // forever.
  const bool charges = step.until == UntilKind::Current || step.until == UntilKind::Capacity ||
                       (step.until == UntilKind::StateOfCharge && step.kind != StepKind::Simulate);
  if (step.kind == StepKind::Rest && charges)
    return "expected a voltage, a temperature or a voltage slope to end a rest (until <x> V|mV, T<n> > <x> "
           "degC, dV/dt < <x> mV/min)";
  return "";
}

// Reads a duration, a condition or both, in either order; with both, the step holds the two ends
// side by side. Words left after them are not looked at here: the caller checks that the text is
// done.
std::string readEnd(Reader& r, double capacity, Step& step) {
  if (r.accept("for")) {
    if (std::string e = readDuration(r, step.duration); !e.empty()) return e;
    if (r.done()) return "";
    // After a duration "until" is required, so "for 1 h or 2.5 V" is refused, while the other
    // order takes a bare duration.
    if (!r.accept("or")) return r.expected("'or until' or the end of the step");
    if (!r.accept("until")) return r.expected("'until'");
    return readUntil(r, capacity, step);
  }
  if (r.accept("until")) {
    if (std::string e = readUntil(r, capacity, step); !e.empty()) return e;
    // The duration may also come second: "until 2.5 V or 10 minutes", "... or for 10 minutes".
    if (!r.accept("or")) return "";
    // The result is ignored on purpose: "for" is optional here.
    r.accept("for");
    return readDuration(r, step.duration);
  }
  return r.expected("'for <duration>' or 'until <condition>'");
}

}  // namespace

namespace {

// A charge's or discharge's set point after "at": a current (A, mA, a C-rate) or a power (W, mW), in range.
std::string readSetPoint(Reader& r, double capacity, Step& step) {
  double amps = 0;
  bool matched = false;
  if (std::string e = readCurrent(r, capacity, amps, matched); !e.empty()) return e;
  if (matched) {
    step.setPoint = SetPoint::Current;
    step.level = amps;
  } else {
    double n = 0;
    // The level is a magnitude and the verb gives the direction, so a minus is answered with the
    // opposite verb: "Charge at -1 A" is told to use 'Discharge at 1 A'. Words may be taken freely
    // here, as this branch always returns a message.
    if (std::string word = r.peek(); word.size() > 1 && word[0] == '-' && startsNumber(word.substr(1))) {
      const bool charge = step.kind == StepKind::Charge;
      std::string magnitude = r.take().substr(1);
      // "-1 A": the unit is the next word; "-1A": it is attached.
      if (!r.done() && magnitude.find_first_not_of("0123456789.") == std::string::npos)
        magnitude += " " + r.take();
      return "expected a current or power above 0, found '-" + magnitude + "': use '" +
             (charge ? "Discharge" : "Charge") + " at " + magnitude + "' for a current " +
             (charge ? "out of" : "into") + " the pack";
    }
    if (std::string e = readNumber(r, n, "a current or power (<x> A|mA|C|W|mW, C/<n>)"); !e.empty()) return e;
    std::string unit = r.peek();
    if (const Unit* a = findUnit(kCurrentUnits, unit)) {
      step.setPoint = SetPoint::Current;
      step.level = n * a->factor;
    } else if (unit == "c") {
      if (std::string e = needCapacity(capacity); !e.empty()) return e;
      step.setPoint = SetPoint::Current;
      // 0.5 C of a 3 Ah pack is 1.5 A.
      step.level = n * capacity;
    } else if (unit == "w" || unit == "mw") {
      step.setPoint = SetPoint::Power;
      step.level = unit == "w" ? n : n * 1e-3;
    } else {
      return r.expected("a unit (A, mA, C, W, mW)");
    }
    r.take();
  }
  const bool power = step.setPoint == SetPoint::Power;
  // All forms of the set point meet here, so a C-rate is held to the same range as amperes, after
  // its conversion. A level of 0 is outside both ranges.
  return outOfRange(power ? Range::Power : Range::Current, step.level, power ? "a power" : "a current");
}

// A hold's voltage after "at", in range.
std::string readHoldVoltage(Reader& r, Step& step) {
  double n = 0;
  if (std::string e = readNumber(r, n, "a voltage (<x> V|mV)"); !e.empty()) return e;
  const Unit* v = findUnit(kVoltageUnits, r.peek());
  if (v == nullptr) return r.expected("a unit (V, mV)");
  r.take();
  step.setPoint = SetPoint::Voltage;
  // "4200 mV" and "4.2 V" may differ in their last bits after the conversion; joinedHold allows
  // for that when it compares a hold's voltage with the end voltage before it.
  step.level = n * v->factor;
  return outOfRange(Range::Voltage, step.level, "a voltage");
}

// The quantity a condition names.
std::string readQuantity(Reader& r, Then& then) {
  struct Name {
    const char* first;
    // nullptr for a quantity of one word.
    const char* second;
    Quantity quantity;
  };
  static constexpr Name kNames[] = {
      {"voltage", nullptr, Quantity::Voltage},         {"current", nullptr, Quantity::Current},
      {"temperature", nullptr, Quantity::Temperature}, {"step", "time", Quantity::StepTime},
      {"step", "capacity", Quantity::StepCapacity},    {"step", "energy", Quantity::StepEnergy},
      {"cycle", "count", Quantity::CycleCount}};
  std::string first = r.peek();
  for (const Name& n : kNames) {
    if (first != n.first) continue;
    // Two-word names share their first word; decide on the second.
    Reader ahead = r;
    // Only the copy moves ahead, and r takes its place once a row has matched in full. For "step
    // capacity" the "step time" row fails on its second word and the next row starts from "step"
    // again; when no row matches, the message names the first word.
    ahead.take();
    if (n.second != nullptr && ahead.peek() != n.second) continue;
    if (n.second != nullptr) ahead.take();
    r = ahead;
    then.quantity = n.quantity;
    return "";
  }
  return r.expected(
      "a quantity (voltage, current, temperature, step time, step capacity, step energy, cycle count)");
}

// The value a condition compares with, in its quantity's units and range.
std::string readConditionValue(Reader& r, Then& then) {
  // A step time takes the units and range of a duration, so a comparison with 0 is refused.
  if (then.quantity == Quantity::StepTime) return readDuration(r, then.value);
  double n = 0;
  if (std::string e = readNumber(r, n, "a number"); !e.empty()) return e;
  std::string unit = r.peek();
  const Unit* u = nullptr;
  const char* units = nullptr;
  // Stays in force for a cycle count, the one quantity left to the default case: it has no unit,
  // units stays nullptr and no further word is taken.
  Range range = Range::CycleCount;
  switch (then.quantity) {
    case Quantity::Voltage:
      u = findUnit(kVoltageUnits, unit), units = "V, mV", range = Range::VoltageEnd;
      break;
    case Quantity::Current:
      u = findUnit(kCurrentUnits, unit), units = "A, mA", range = Range::CurrentEnd;
      break;
    case Quantity::Temperature:
      u = findUnit(kTemperatureUnits, unit), units = "degC", range = Range::Temperature;
      break;
    case Quantity::StepCapacity:
      u = findUnit(kCapacityUnits, unit), units = "Ah, mAh", range = Range::CapacityEnd;
      break;
    case Quantity::StepEnergy:
      u = findUnit(kEnergyUnits, unit), units = "Wh, mWh", range = Range::Energy;
      break;
    default:
      break;
  }
  if (units != nullptr) {
    if (u == nullptr) return r.expected(std::string("a unit (") + units + ")");
    r.take();
    // Converted before the range check, because the ranges are in the profile's own units: "500
    // mWh" is checked as 0.5 Wh.
    n *= u->factor;
  }
  if (std::string e = outOfRange(range, n, std::string("a ") + quantityName(then.quantity)); !e.empty())
    return e;
  then.value = n;
  return "";
}

}  // namespace

namespace {

// A step's record interval written after it, "(<duration> period)": "" when the text has none or it reads
// (body is the text before it), else what was expected.
std::string readPeriod(const std::string& text, std::string& body, Step& step) {
  // Set first, so that a text without a period goes on unchanged.
  body = text;
  // Only a ")" that ends the text counts. A quoted file name with brackets ends in its quote and
  // is left alone; an unquoted name ending in ")" would be read as a period, so it needs quotes.
  size_t close = text.find_last_not_of(" \t");
  if (close == std::string::npos || text[close] != ')') return "";
  size_t open = text.rfind('(', close);
  if (open == std::string::npos) return "expected '(' before ')'";
  Reader r(text.substr(open + 1, close - open - 1));
  double every = 0;
  if (std::string e = readDuration(r, every); !e.empty()) return e;
  if (!r.accept("period")) return r.expected("'period'");
  if (!r.done()) return r.expected("')'");
  // "Rest for 1 h (10 s period)" leaves "Rest for 1 h " as the body and 10 s as the interval. Both
  // are set only once the brackets have read in full; without a period the record interval keeps
  // the value it had.
  body = text.substr(0, open);
  step.record.every = every;
  return "";
}

}  // namespace

namespace {

// "Run <file>" or "Run" (the step's drive key), then its ends if any: the file's name is taken as written,
// a name with blanks in single or double quotes.
std::string readDrive(const std::string& text, double capacity, Step& step) {
  // Works on the text itself, not on words: those would split a name at its blanks, and one like
  // "1cycle.csv" after its leading digit.
  size_t at = text.find_first_not_of(" \t");
  at = text.find_first_of(" \t", at);  // after "Run"
  at = at == std::string::npos ? text.size() : text.find_first_not_of(" \t", at);
  // Nothing but blanks follow "Run", so there is no file name and no end.
  if (at == std::string::npos) at = text.size();
  size_t end = at;
  std::string file;
  if (at < text.size() && (text[at] == '\'' || text[at] == '"')) {
    end = text.find(text[at], at + 1);
    if (end == std::string::npos)
      return std::string("expected the closing ") + text[at] + " of the file name";
    file = text.substr(at + 1, end - at - 1);
    // Past the closing quote, so that the Reader below starts with the step's ends.
    ++end;
    if (file.empty()) return "expected a file name between the quotes";
  } else {
    // find_first_of gives npos, the largest size_t, when the name runs to the end of the text; the
    // minimum turns that into the text's length.
    end = std::min(text.size(), text.find_first_of(" \t", at));
    file = text.substr(at, end - at);
    const std::string word = lower(file);
    // In "Run for 10 min" the word is the start of an end, not a file: the name is cleared and end
    // goes back so that the Reader sees "for" again. A file that is really called "for" or "until"
    // needs quotes.
    if (word == "for" || word == "until") file.clear(), end = at;
  }
  step.kind = StepKind::Drive;
  step.driveFile = file;
  Reader r(text.substr(end));
  // Unlike the other steps, a drive cycle needs no end of its own, as it stops at its table's last
  // time.
  if (r.done()) return "";
  if (r.peek() != "for" && r.peek() != "until")
    return r.expected("'for <duration>', 'until <condition>' or the end of the step");
  if (std::string e = readEnd(r, capacity, step); !e.empty()) return e;
  if (!r.done()) return r.expected("the end of the step");
  // The table itself sets the current from row to row, so passing a current would not mark an end.
  if (step.until == UntilKind::Current)
    return "expected a voltage, a capacity, a state of charge, a temperature or a voltage slope to end a "
           "drive "
           "cycle (until <x> V|mV|Ah|mAh|%, T<n> > <x> degC, dV/dt < <x> mV/min)";
  return "";
}

}  // namespace

// Capacity is the pack's in Ah, or 0 when not known, which refuses C-rates and, outside a
// simulated battery, ends in %. "Charge at C/2 until 4.2 V (5 s period)" with 3 Ah gives a level
// of 1.5 A, an end at 4.2 V and a record every 5 s.
std::string parseStepText(const std::string& whole, double capacity, Step& step) {
  std::string text;
  // This comes first because the readers after it refuse any words left over, and the period would
  // be such.
  if (std::string e = readPeriod(whole, text, step); !e.empty()) return e;
  Reader r(text);
  // The Reader is dropped here and the text, already without its period, is handed on.
  if (r.peek() == "run") return readDrive(text, capacity, step);
  std::string verb = r.peek();
  if (verb == "charge" || verb == "discharge") {
    r.take();
    step.kind = verb == "charge" ? StepKind::Charge : StepKind::Discharge;
    if (!r.accept("at")) return r.expected("'at'");
    if (std::string e = readSetPoint(r, capacity, step); !e.empty()) return e;
  } else if (verb == "hold") {
    r.take();
    step.kind = StepKind::Hold;
    if (!r.accept("at")) return r.expected("'at'");
    if (std::string e = readHoldVoltage(r, step); !e.empty()) return e;
  } else if (verb == "rest") {
    r.take();
    step.kind = StepKind::Rest;
  } else if (verb == "simulate") {
    r.take();
    step.kind = StepKind::Simulate;
  } else {
    return r.expected("'Charge', 'Discharge', 'Hold', 'Rest', 'Run' or 'Simulate'");
  }
  // An end is required: "Charge at 1 A" alone is refused, so a step cannot run without one.
  if (std::string e = readEnd(r, capacity, step); !e.empty()) return e;
  if (!r.done()) return r.expected("the end of the step");
  return "";
}

// The quantity is read first because it decides which units and range the value is held to. "step
// capacity < 500 mAh" gives StepCapacity, Less and 0.5. The target and the line of the entry are
// left to the caller.
std::string parseCondition(const std::string& text, Then& then) {
  Reader r(text);
  if (std::string e = readQuantity(r, then); !e.empty()) return e;
  if (std::string e = readCompare(r, then.compare); !e.empty()) return e;
  if (std::string e = readConditionValue(r, then); !e.empty()) return e;
  if (!r.done()) return r.expected("the end of the condition");
  return "";
}

}  // namespace kt5810run
