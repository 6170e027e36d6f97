// Reads a profile: the TOML tree with toml++, each table checked against the keys it may hold, each step
// text through the step grammar. The first refusal ends the reading with the file, the line and what was
// expected there.
#include "profile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "cell_names.h"
#include "drive_table.h"
#include "number_text.h"
#include "profile_check.h"
#include "regular_file.h"
#include "step_calls.h"
#include "step_text.h"
#include "toml_file.h"

namespace kt5810run {

namespace {

namespace cells = kt::runtime::cells;

// Bounds for one kind of number, both inclusive unless above is set; max itself is accepted in
// either case. An empty unit prints without a blank before it.
struct RangeRow {
  Range range;
  const char* unit;
  double min, max;
  bool above;  // the minimum itself is refused
};

// One row per Range, in its order. Voltage, current and power are the KT5810's ratings (1700 V, 400 A,
// 220 kW); a capacity goes up to the 9999.99 Ah a simulated battery's capacity may be, and an energy to that
// capacity at the highest voltage. A duration goes up to a year (the host times what the instrument's
// 65535 s timer cannot), a temperature from -50 to 200 degC, a simulated battery's resistance over the
// instrument's 0.005 to 1.5 ohm, and a cycle count to one more than the most repeats a step takes.
// clang-format off
constexpr RangeRow kRanges[] = {
    {Range::Current,       "A",    0,     400,      true},
    {Range::CurrentEnd,    "A",    0,     400,      false},
    {Range::Power,         "W",    0,     220000,   true},
    {Range::PowerEnd,      "W",    0,     220000,   false},
    {Range::Voltage,       "V",    0,     1700,     true},
    {Range::VoltageEnd,    "V",    0,     1700,     false},
    {Range::Duration,      "s",    0,     31536000, true},
    {Range::Temperature,   "degC", -50,   200,      false},
    {Range::Capacity,      "Ah",   0,     9999.99,  true},
    {Range::CapacityEnd,   "Ah",   0,     9999.99,  false},
    {Range::Energy,        "Wh",   0,     17000000, false},
    {Range::StateOfCharge, "%",    0,     100,      false},
    {Range::Resistance,    "ohm",  0.005, 1.5,      false},
    {Range::Load,          "A",    -400,  400,      false},
    {Range::VoltageSlope,  "V/s",  0,     1700,     true},
    {Range::CycleCount,    "",     0,     1000001,  false},
};
// clang-format on

constexpr bool rangesInOrder() {
  // Checked at compile time because outOfRange indexes kRanges by the enum's value: a row out of
  // place would hold a number to another quantity's bounds without a sign. Each row must also have
  // min below max.
  for (size_t i = 0; i < sizeof kRanges / sizeof kRanges[0]; ++i)
    if (static_cast<size_t>(kRanges[i].range) != i || !(kRanges[i].min < kRanges[i].max)) return false;
  // Ties the row count to the enum's CycleCount, so a Range inserted before it without a row here
  // stops the build.
  return static_cast<size_t>(Range::CycleCount) + 1 == sizeof kRanges / sizeof kRanges[0];
}
static_assert(rangesInOrder(), "kRanges has one row per Range, in its order");

// A refusal, thrown inside the reader only and turned into Profile::error before parseProfile returns.
struct Refusal {
  int line;
  std::string what;
};

// toml++ keeps the position each node was parsed from, counted from 1, which is what a refusal
// prints after the file name.
int lineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// Being noreturn, it lets number, text and readNamedFile end on a refusal without a return value
// after it.
[[noreturn]] void refuse(const toml::node& node, std::string what) {
  throw Refusal{lineOf(node), std::move(what)};
}

// Refuses a misspelt key instead of ignoring it, which would leave a setting or limit silently at
// its default. toml++ iterates a table in key order, so of two unknown keys the alphabetically
// first is reported, not the one written first.
void onlyKeys(const toml::table& table, std::initializer_list<const char*> keys, const std::string& where) {
  for (const auto& [key, value] : table) {
    bool known = false;
    for (const char* k : keys) known = known || key.str() == k;
    if (!known) {
      std::string list;
      for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
      refuse(value, "expected a key of " + where + " (" + list + "), found '" + std::string(key.str()) + "'");
    }
  }
}

// An absent table gives nullptr, which callers take as "keep the defaults". A [[cell]] written for
// [cell] is an array, not a table, and is refused here.
const toml::table* tableOf(const toml::table& root, const char* name) {
  const toml::node* node = root.get(name);
  if (node == nullptr) return nullptr;
  if (!node->is_table()) refuse(*node, std::string("expected [") + name + "] to be a table");
  return node->as_table();
}

// Bridges two conventions: the helpers return a message, empty when the value is accepted, while
// the reader stops by throwing. A non-empty message becomes a refusal at node's line.
void checked(const toml::node& node, const std::string& message) {
  if (!message.empty()) refuse(node, message);
}

// value_exact converts nothing, so a TOML integer (2) and a float (2.0) have to be tried in turn;
// a string or a boolean matches neither and is refused. nullopt means only that the key is absent.
std::optional<double> number(const toml::table& table, const char* key, const std::string& where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  if (auto f = node->value_exact<double>()) return *f;
  if (auto i = node->value_exact<int64_t>()) return static_cast<double>(*i);
  refuse(*node, "expected a number for " + where + " " + key);
}

// As with number, nullopt stands for an absent key alone: a value of another type throws, so
// callers need not tell the two apart.
std::optional<std::string> text(const toml::table& table, const char* key, const std::string& where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  if (auto s = node->value_exact<std::string>()) return *s;
  refuse(*node, "expected a string for " + where + " " + key);
}

// A number held to its range (TOML's nan and inf are refused there), or fallback when the key is absent.
double ranged(const toml::table& table, const char* key, const std::string& where, Range range,
              double fallback) {
  // The fallback is returned without a range check. Callers use this to mark an absent key with 0
  // where the range refuses 0 itself, as for a capacity or a voltage.
  std::optional<double> v = number(table, key, where);
  if (!v) return fallback;
  checked(*table.get(key), outOfRange(range, *v, where + " " + key));
  return *v;
}

// Keeps "not given" distinct from a number, which the limits need. The 0 passed to ranged is never
// returned, since the key is known to be present.
std::optional<double> rangedOptional(const toml::table& table, const char* key, const std::string& where,
                                     Range range) {
  if (table.get(key) == nullptr) return std::nullopt;
  return ranged(table, key, where, range, 0);
}

// record comes in by value holding the settings to inherit, and a key that is absent leaves its
// field as it was. With [record] every = 10, a step's record = { voltage_change = 0.01 } gives 10
// s and 0.01 V.
Record readRecord(const toml::table& table, const std::string& where, Record record) {
  onlyKeys(table, {"every", "voltage_change", "current_change"}, where);
  if (const toml::node* every = table.get("every")) {
    // every may be a string, which parseDuration reads into record.every, or a bare number, taken
    // as seconds and held to the Duration range.
    if (auto s = every->value_exact<std::string>()) {
      checked(*every, parseDuration(*s, record.every));
    } else {
      record.every = ranged(table, "every", where, Range::Duration, record.every);
    }
  }
  record.voltageChange = ranged(table, "voltage_change", where, Range::Voltage, record.voltageChange);
  record.currentChange = ranged(table, "current_change", where, Range::Current, record.currentChange);
  return record;
}

// A path a profile names, relative to the profile's folder.
std::string besideProfile(const std::string& profilePath, const std::string& path) {
  // Profile "tests/a.toml" naming "curve.csv" gives "tests/curve.csv". An absolute path stays as
  // written, and so does a relative one when the profile's own path has no folder.
  if (path.empty() || path[0] == '/') return path;
  size_t slash = profilePath.rfind('/');
  return slash == std::string::npos ? path : profilePath.substr(0, slash + 1) + path;
}

// The text of a file a profile names (a curve, a drive cycle): a regular file of at most largest bytes, else
// the refusal at node.
std::string readNamedFile(const toml::node& node, const std::string& path, size_t largest, const char* what) {
  std::string text;
  const char* kind = "";
  // Only None returns; the other cases throw through refuse, so a caller never sees a partly read
  // text. The refusal carries the line in the profile where the file is named, as the fault is not
  // in one of the file's own lines.
  switch (kt::runtime::readRegularFile(path, largest, text, &kind)) {
    case kt::runtime::FileFault::None:
      return text;
    case kt::runtime::FileFault::NotRegular:
      refuse(node,
             std::string("expected a regular file for the ") + what + ", found " + kind + " '" + path + "'");
    case kt::runtime::FileFault::TooLarge:
      refuse(node, std::string("expected a ") + what + " file of at most " + std::to_string(largest) +
                       " bytes, '" + path + "'");
    default:
      refuse(node, std::string("expected a readable ") + what + " file, cannot open '" + path + "'");
  }
}

// The curve file of a simulated battery: "state of charge %, voltage V" per line; a first line that is not
// numbers is a header; '#' starts a comment.
void readCurve(const toml::node& node, const std::string& profilePath, Simulator& sim) {
  // Fills curveSoc and curveVoltage in step, one entry in each per accepted line, so the two stay
  // the same length.
  const std::string path = besideProfile(profilePath, sim.curveFile);
  std::string text = readNamedFile(node, path, kLargestProfile, "curve");
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Counted before it is skipped, so the line number in a refusal matches what an editor shows
    // for the curve file.
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.find(',');
    double soc = 0, volts = 0;
    bool ok = comma != std::string::npos;
    if (ok) {
      // from_chars ignores the locale and skips no blanks, so the first number must fill the text
      // up to the comma: "50,3.7" is read, "50 ,3.7" is not.
      auto a = std::from_chars(line.data(), line.data() + comma, soc);
      // The second column is trimmed at both ends before it is parsed, which also takes off the
      // carriage return of a file with CRLF line ends.
      std::string rest = line.substr(comma + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
      size_t start = rest.find_first_not_of(' ');
      rest = start == std::string::npos ? "" : rest.substr(start);
      auto b = std::from_chars(rest.data(), rest.data() + rest.size(), volts);
      // Both numbers must be consumed to their ends. Without the pointer checks "3.7V" would be
      // read as 3.7 and its tail ignored.
      ok = a.ec == std::errc() && a.ptr == line.data() + comma && b.ec == std::errc() &&
           b.ptr == rest.data() + rest.size();
    }
    if (!ok) {
      if (sim.curveSoc.empty() && n == 1) continue;  // a header
      refuse(node, path + ":" + std::to_string(n) + ": expected 'state of charge %, voltage V'");
    }
    // The state of charge may be 0 or 100 %, while a voltage must be above 0. The message holds
    // two positions: the profile's line from refuse, then the curve file's path and line.
    for (const std::string& e : {outOfRange(Range::StateOfCharge, soc, "a state of charge"),
                                 outOfRange(Range::Voltage, volts, "a voltage")})
      if (!e.empty()) refuse(node, path + ":" + std::to_string(n) + ": " + e);
    sim.curveSoc.push_back(soc);
    sim.curveVoltage.push_back(volts);
    // The 151st point ends the loop and leaves the size above 150, which is what the check after
    // the loop looks for.
    if (sim.curveSoc.size() > 150) break;  // refused below, without reading the rest
  }
  if (sim.curveSoc.size() < 2 || sim.curveSoc.size() > 150)
    refuse(node, "expected 2 to 150 points in the curve file '" + path + "'");
}

// A change of 0 means no recording on that change and is left out. A profile cannot write that 0,
// because readRecord's ranges start above it, so it can only come from the defaults.
std::string describeRecord(const Record& r) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << "every " << r.every << " s";
  if (r.voltageChange > 0) o << ", dV " << r.voltageChange << " V";
  if (r.currentChange > 0) o << ", dI " << r.currentChange << " A";
  return o.str();
}

// A repeat step: back to an earlier step's tag, a number of times.
void readRepeat(const toml::node& s, const toml::table& t, const std::string& repeat,
                const std::map<std::string, int>& tags, Step& step) {
  // A repeat only jumps back, so the keys that belong to a driven step are refused beside it
  // before the tag is looked up.
  if (t.get("do") || t.get("then")) refuse(s, "expected either 'do' or 'repeat' in a step, not both");
  if (const toml::node* drive = t.get("drive")) refuse(*drive, "expected 'drive' only beside do = \"Run\"");
  // tags holds what readStep has registered so far, so the tag of a step further down is not
  // found. This differs from goto, which is resolved after the last step is read.
  auto found = tags.find(repeat);
  if (found == tags.end())
    refuse(*t.get("repeat"), "expected the tag of an earlier step, found '" + repeat + "'");
  const toml::node* times = t.get("times");
  if (times == nullptr) refuse(s, "expected 'times' beside 'repeat'");
  auto n = times->value_exact<int64_t>();
  // value_exact takes a TOML integer only, so times = 5.0 is refused as well. The upper bound lets
  // the value fit the int it is cast to.
  if (!n || *n < 1 || *n > 1000000) refuse(*times, "expected 'times' to be a whole number from 1 to 1000000");
  step.kind = StepKind::Repeat;
  step.repeatTag = repeat;
  // The index into Profile::steps, kept so that later code such as firstCycleStep need not look
  // the tag up again.
  step.repeatTarget = found->second;
  step.times = static_cast<int>(*n);
  step.text = "repeat " + repeat;
}

// Whether a full charge comes before the step about to be read: a Hold whose direction is a charge's.
bool fullChargeBefore(const std::vector<Step>& steps) {
  // Walks the steps in file order and does not follow repeats or gotos. A Hold before the first
  // Charge or Discharge counts as a charge's. Charge, Hold, Discharge gives true, as full is never
  // taken back; Discharge, Hold gives false.
  bool charging = true, full = false;
  for (const Step& s : steps) {
    if (s.kind == StepKind::Charge || s.kind == StepKind::Discharge) charging = s.kind == StepKind::Charge;
    if (s.kind == StepKind::Hold && charging) full = true;
  }
  return full;
}

// A drive cycle's table: the file "Run" names, or the step's drive key, an array of rows whose first names
// the columns as a file's header does: drive = [["time", "current"], [0, 1.5], [10, -3.0], [20, 0]].
void readDriveTable(const toml::node& doNode, const toml::table& t, const std::string& profilePath,
                    Step& step) {
  // Built apart and handed to step.drive only after the whole table has been accepted, on either
  // of the two ways out.
  auto table = std::make_shared<DriveTable>();
  const toml::node* key = t.get("drive");
  // parseStepText has already put the file named after "Run" into driveFile; empty means the rows
  // must come from the drive key. Having both is refused rather than letting one win.
  if (!step.driveFile.empty()) {
    if (key != nullptr) refuse(*key, "expected either a file after 'Run' or a drive key, not both");
    table->source = step.driveFile;
    const std::string path = besideProfile(profilePath, step.driveFile);
    const std::string text = readNamedFile(doNode, path, kLargestDriveFile, "drive cycle");
    if (std::string e = readDriveText(text, *table); !e.empty()) refuse(doNode, path + ":" + e);
    step.drive = table;
    return;
  }
  if (key == nullptr)
    refuse(doNode,
           "expected a file after 'Run' (Run drive.csv) or the step's drive key (drive = [[\"time\", "
           "\"current\"], [0, 1.5], ...])");
  const toml::array* rows = key->as_array();
  if (rows == nullptr || rows->empty())
    refuse(*key,
           "expected drive to be an array of rows, the first naming the columns: [\"time\", \"current\"]");
  // The reader fills *table and is called in a fixed order: header for the first row, row for each
  // one after it, then finish.
  DriveReader reader(*table);
  bool headed = false;
  for (const toml::node& r : *rows) {
    const toml::array* pair = r.as_array();
    if (!headed) {
      headed = true;
      // A first row that is not an array of exactly two leaves both pointers null, so wrong shape
      // and wrong type end in the same refusal below.
      const toml::node* a = pair != nullptr && pair->size() == 2 ? pair->get(0) : nullptr;
      const toml::node* b = pair != nullptr && pair->size() == 2 ? pair->get(1) : nullptr;
      auto time = a != nullptr ? a->value_exact<std::string>() : std::nullopt;
      auto value = b != nullptr ? b->value_exact<std::string>() : std::nullopt;
      if (!time || !value)
        refuse(r,
               "expected the drive key's first row to name the columns: [\"time\", \"current\"] or "
               "[\"time\", \"power\"]");
      checked(r, reader.header(*time, *value));
      continue;
    }
    // Both stay empty unless the row has exactly two elements, so a row of three fails the same
    // check as a row holding a string. As in number, floats and integers are tried separately.
    std::optional<double> numbers[2];
    for (size_t i = 0; pair != nullptr && pair->size() == 2 && i < 2; ++i) {
      const toml::node& n = *pair->get(i);
      if (auto f = n.value_exact<double>()) numbers[i] = *f;
      if (auto k = n.value_exact<int64_t>()) numbers[i] = static_cast<double>(*k);
    }
    if (!numbers[0] || !numbers[1])
      refuse(r, std::string("expected a row of two numbers, the time (s) and the ") +
                    (table->quantity == SetPoint::Power ? "power (W)" : "current (A)"));
    // Passes the row's own line, since a drive array may be spread over many lines of the profile.
    checked(r, reader.row(*numbers[0], *numbers[1], lineOf(r)));
  }
  // What finish finds concerns the table as a whole, so it is reported at the drive key and not at
  // a row.
  checked(*key, reader.finish());
  step.drive = table;
}

// A step's "do": its text in the step grammar, the limits its row requires, and its warnings.
void readDo(const toml::node& s, const toml::table& t, Profile& p, Step& step) {
  // The order matters: the text is parsed into step first, a drive table is attached next, and
  // only then do missingLimit and checkStep look at the step. The first check that fails ends the
  // reading, so a later one may rely on those before it.
  std::optional<std::string> doText = text(t, "do", "[[step]]");
  if (!doText) refuse(s, "expected 'do' (or 'repeat') in a step");
  if (t.get("times")) refuse(*t.get("times"), "expected 'times' only beside 'repeat'");
  step.text = *doText;
  const toml::node& node = *t.get("do");
  // readProfile reads [cell] before the steps, so the capacity is already known when the step text
  // is parsed.
  checked(node, parseStepText(*doText, p.cell.capacity, step));
  if (step.kind == StepKind::Drive) {
    readDriveTable(node, t, p.path, step);
    // Only a warning: the values are played with the signs they have in the table, and nothing is
    // negated here. A table of power does not get it.
    if (step.drive->pybammHeader && step.drive->quantity == SetPoint::Current)
      p.warnings.push_back(p.path + ":" + std::to_string(lineOf(node)) + ": warning: " +
                           (step.driveFile.empty() ? std::string("the drive table") : step.driveFile) +
                           ": its current is taken as positive charging the pack; PyBaMM's tables count a "
                           "discharge positive");
  } else if (t.get("drive") != nullptr) {
    refuse(*t.get("drive"), "expected 'drive' only beside do = \"Run\"");
  }
  checked(node, missingLimit(step, p.limits));
  // A state of charge end needs a starting point, either given in [cell] or reached by a full
  // charge. p.steps holds only the steps before this one, because readSteps appends a step after
  // it has been read.
  if (step.kind != StepKind::Simulate && step.until == UntilKind::StateOfCharge && !p.cell.socGiven &&
      !fullChargeBefore(p.steps))
    refuse(node, "expected [cell] soc or a full charge (a Hold after a Charge) before a state of charge end");
  // Together with the next check this makes a profile all Simulate steps or none, depending on
  // whether [simulator] is there. Repeat steps do not pass through readDo and may appear in both
  // kinds.
  if (step.kind == StepKind::Simulate && !p.simulator.present)
    refuse(node, "expected a [simulator] table for a Simulate step");
  if (step.kind != StepKind::Simulate && p.simulator.present)
    refuse(node, "expected only Simulate steps beside a [simulator] table");
  checked(node, checkStep(p, step, lineOf(node)));
  const std::string at = p.path + ":" + std::to_string(lineOf(node));
  // Such a step has only its state of charge to end on: no duration, and no simulated load to move
  // the charge by itself. It is allowed, because a load on the output may still do so.
  if (step.kind == StepKind::Simulate && step.until == UntilKind::StateOfCharge && p.simulator.load == 0 &&
      step.duration == 0)
    p.warnings.push_back(at +
                         ": warning: without a [simulator] load only the load on the output moves the state "
                         "of charge");
}

// A step's "then": its conditions and the tags they go to (resolved once every tag is known).
void readThen(const toml::node& then, Step& step) {
  // Appends one entry per condition in the order written; an empty array adds none. targetIndex is
  // not set here, since a goto may name a step that has not been read yet.
  const toml::array* list = then.as_array();
  if (list == nullptr) refuse(then, "expected an array of { if = \"...\", goto = \"...\" }");
  for (const toml::node& c : *list) {
    const toml::table* ct = c.as_table();
    if (ct == nullptr) refuse(c, "expected { if = \"...\", goto = \"...\" }");
    onlyKeys(*ct, {"if", "goto"}, "then");
    Then entry;
    // Kept because readSteps refuses an unknown tag later, when only the entry is at hand and not
    // its TOML node.
    entry.line = lineOf(c);
    std::optional<std::string> cond = text(*ct, "if", "then");
    std::optional<std::string> target = text(*ct, "goto", "then");
    if (!cond || !target) refuse(c, "expected both 'if' and 'goto'");
    checked(*ct->get("if"), parseCondition(*cond, entry));
    entry.target = *target;
    step.then.push_back(entry);
  }
}

// Reads one step against what p holds so far. The dereference below relies on readSteps having
// checked that the array holds tables only.
Step readStep(const toml::node& s, Profile& p, std::map<std::string, int>& tags) {
  const toml::table& t = *s.as_table();
  Step step;
  step.line = lineOf(s);
  // The profile's record settings apply unless the step has its own record table, which then
  // overrides them key by key.
  step.record = p.record;
  onlyKeys(t, {"do", "tag", "then", "record", "repeat", "times", "drive"}, "[[step]]");
  if (auto tag = text(t, "tag", "[[step]]")) {
    // "end" is what a goto writes to finish the test, so a step with that tag could never be
    // reached by name.
    if (tag->empty() || *tag == "end") refuse(*t.get("tag"), "expected a tag other than '' and 'end'");
    if (tags.count(*tag)) refuse(*t.get("tag"), "expected a tag not used before, found '" + *tag + "'");
    // The step is appended once this function returns, so the present size is the index it will
    // have: the third step finds two in the list and gets 2.
    tags[*tag] = static_cast<int>(p.steps.size());
    step.tag = *tag;
  }
  if (const toml::node* rec = t.get("record")) {
    if (!rec->is_table()) refuse(*rec, "expected a table for [[step]] record");
    step.record = readRecord(*rec->as_table(), "[[step]] record", p.record);
  }
  if (std::optional<std::string> repeat = text(t, "repeat", "[[step]]")) {
    // A "do" beside it is refused there, before the "do" is read.
    text(t, "do", "[[step]]");
    readRepeat(s, t, *repeat, tags, step);
  } else {
    readDo(s, t, p, step);
  }
  // Only a "do" step gets here with a "then", as readRepeat has refused it beside "repeat".
  if (const toml::node* then = t.get("then")) readThen(*then, step);
  return step;
}

// Works in two passes: the first reads the steps in file order, which tags and the full charge
// check depend on, and the second turns goto names into indices.
void readSteps(const toml::table& root, Profile& p) {
  const toml::node* node = root.get("step");
  if (node == nullptr) throw Refusal{1, "expected at least one [[step]]"};
  const toml::array* steps = node->as_array();
  if (steps == nullptr || !steps->is_array_of_tables()) refuse(*node, "expected [[step]] tables");
  if (steps->empty()) refuse(*node, "expected at least one [[step]]");
  std::map<std::string, int> tags;
  for (const toml::node& s : *steps) p.steps.push_back(readStep(s, p, tags));
  // Gotos may name any step, earlier or later: resolved once every tag is known.
  for (Step& step : p.steps) {
    for (Then& entry : step.then) {
      // Left without a lookup, since no step can carry this tag; targetIndex keeps its initial
      // value, and the target's name tells the case apart.
      if (entry.target == "end") continue;
      auto found = tags.find(entry.target);
      if (found == tags.end()) {
        std::string known;
        // The known tags come out in alphabetical order, because std::map is sorted, and not in
        // the order of the steps.
        for (const auto& [tag, index] : tags) known += (known.empty() ? "" : ", ") + tag;
        throw Refusal{entry.line, (tags.empty() ? std::string("expected 'end' for goto (no step has a tag)")
                                                : "expected a step tag (" + known + ") or 'end' for goto") +
                                      ", found '" + entry.target + "'"};
      }
      entry.targetIndex = found->second;
    }
  }
}

void readCell(const toml::table& cell, Cell& c) {
  onlyKeys(cell, {"id", "capacity", "series", "chemistry", "format", "soc", "pack"}, "[cell]");
  c.id = text(cell, "id", "[cell]").value_or("");
  // A capacity of 0 means not given, as the range refuses a written 0.
  c.capacity = ranged(cell, "capacity", "[cell]", Range::Capacity, 0);
  if (const toml::node* series = cell.get("series")) {
    auto n = series->value_exact<int64_t>();
    // As with times, only a TOML integer is accepted: series = 4.0 is refused. An absent key
    // leaves the default in place.
    if (!n || *n < 1 || *n > 1000)
      refuse(*series, "expected [cell] series to be a whole number from 1 to 1000");
    c.series = static_cast<int>(*n);
  }
  c.chemistry = text(cell, "chemistry", "[cell]").value_or("");
  // The name is not checked against a list here, unlike the format below; its line is stored so
  // that something found later can still point at it.
  if (const toml::node* chemistry = cell.get("chemistry")) c.chemistryLine = lineOf(*chemistry);
  c.format = text(cell, "format", "[cell]").value_or("");
  // find returns a negative index for an unknown name. An empty format counts as not given and
  // skips the check.
  if (!c.format.empty() && cells::find(cells::kFormats, c.format) < 0)
    refuse(*cell.get("format"),
           "expected [cell] format " + cells::alternatives(cells::kFormats) + ", found " + c.format);
  c.pack = text(cell, "pack", "[cell]").value_or("");
  c.soc = ranged(cell, "soc", "[cell]", Range::StateOfCharge, c.soc);
  // soc has a default, so its value cannot tell whether the profile gave one; readDo needs to know
  // that before it accepts a state of charge end.
  c.socGiven = cell.get("soc") != nullptr;
}

void readLimits(const toml::table& limits, Limits& l) {
  onlyKeys(limits, {"voltage_max", "voltage_min", "current_max", "capacity_max", "temperature_max"},
           "[limits]");
  l.voltageMax = rangedOptional(limits, "voltage_max", "[limits]", Range::Voltage);
  l.voltageMin = rangedOptional(limits, "voltage_min", "[limits]", Range::Voltage);
  l.currentMax = rangedOptional(limits, "current_max", "[limits]", Range::Current);
  l.capacityMax = rangedOptional(limits, "capacity_max", "[limits]", Range::Capacity);
  l.temperatureMax = rangedOptional(limits, "temperature_max", "[limits]", Range::Temperature);
  // Compared only when both are given. Equal values are refused too, as they would leave no
  // voltage to run in.
  if (l.voltageMax && l.voltageMin && *l.voltageMin >= *l.voltageMax)
    refuse(*limits.get("voltage_min"), "expected [limits] voltage_min below voltage_max");
}

void readSimulator(const toml::table& sim, const std::string& profilePath, Simulator& s) {
  onlyKeys(sim, {"capacity", "soc", "resistance", "full_voltage", "empty_voltage", "curve", "load"},
           "[simulator]");
  s.present = true;
  // Read once just to tell an absent capacity from a given one, because ranged would return its
  // fallback for the former. The second reading applies the range.
  std::optional<double> capacity = number(sim, "capacity", "[simulator]");
  if (!capacity) refuse(sim, "expected [simulator] capacity (Ah)");
  s.capacity = ranged(sim, "capacity", "[simulator]", Range::Capacity, 0);
  s.resistance = ranged(sim, "resistance", "[simulator]", Range::Resistance, s.resistance);
  // The Voltage range refuses 0, so 0 in either field means the key is absent; the check at the
  // end of this function depends on that.
  s.fullVoltage = ranged(sim, "full_voltage", "[simulator]", Range::Voltage, 0);
  s.emptyVoltage = ranged(sim, "empty_voltage", "[simulator]", Range::Voltage, 0);
  s.soc = ranged(sim, "soc", "[simulator]", Range::StateOfCharge, s.soc);
  s.load = ranged(sim, "load", "[simulator]", Range::Load, 0);
  // A curve makes the two voltages optional but does not exclude them; without a curve both are
  // required.
  if (std::optional<std::string> curve = text(sim, "curve", "[simulator]")) {
    s.curveFile = *curve;
    readCurve(*sim.get("curve"), profilePath, s);
  } else if (s.fullVoltage == 0 || s.emptyVoltage == 0) {
    refuse(sim, "expected [simulator] curve, or full_voltage and empty_voltage");
  }
}

// The tables are read in the order the steps need them: readDo and readStep use the cell, the
// limits, the record settings and the simulator. Moving readSteps up would check the steps against
// defaults.
void readProfile(const toml::table& root, Profile& p) {
  onlyKeys(root, {"test", "cell", "limits", "record", "simulator", "step"}, "the profile");
  const toml::table* test = tableOf(root, "test");
  if (test == nullptr) throw Refusal{1, "expected a [test] table with the test's name"};
  onlyKeys(*test, {"name"}, "[test]");
  std::optional<std::string> name = text(*test, "name", "[test]");
  if (!name || name->empty()) refuse(*test, "expected [test] name");
  p.name = *name;
  if (const toml::table* cell = tableOf(root, "cell")) readCell(*cell, p.cell);
  if (const toml::table* limits = tableOf(root, "limits")) readLimits(*limits, p.limits);
  // One missing limit is enough for the warning, not only both.
  if (!p.limits.voltageMin || !p.limits.voltageMax)
    p.warnings.push_back(p.path +
                         ":1: warning: no [limits] voltage_min and voltage_max: the test runs "
                         "without voltage protection");
  if (const toml::table* record = tableOf(root, "record"))
    p.record = readRecord(*record, "[record]", p.record);
  if (const toml::table* sim = tableOf(root, "simulator")) readSimulator(*sim, p.path, p.simulator);
  readSteps(root, p);
  // Runs last because loops can be judged only when repeat and goto targets are resolved to
  // indices.
  if (StepFault fault = checkLoops(p); !fault.what.empty()) throw Refusal{fault.line, fault.what};
}

// A profile is read within the bounds of toml_file.h: a regular file of at most kLargestProfile bytes,
// without NUL bytes, nested no deeper than toml++ can descend.
constexpr kt::runtime::TomlLimits kProfileLimits{kLargestProfile, 32};

// A TOML syntax error said in the profile's words, with the line as written (at most 60 characters, other
// than printable ASCII shown as \xNN).
// A value written with a decimal comma ("capacity = 2,5"): the number with a point, or "".
std::string decimalComma(const std::string& raw) {
  // For "capacity = 2,5 # Ah" the text after '=' is cut at the '#' and trimmed to "2,5"; the comma
  // becomes a point and the message ends "write 2.5".
  size_t eq = raw.find('=');
  if (eq == std::string::npos) return "";
  std::string value = raw.substr(
      eq + 1, raw.find('#', eq) == std::string::npos ? std::string::npos : raw.find('#', eq) - eq - 1);
  const size_t first = value.find_first_not_of(" \t"), last = value.find_last_not_of(" \t");
  if (first == std::string::npos) return "";
  value = value.substr(first, last - first + 1);
  const size_t comma = value.find(',');
  // Only a single number passes: one comma with a digit on each side, and nothing but digits and
  // signs around it. "-3,5" gets the hint; "[1,2]", "1,2,3" and "1,-2" return "" and keep the
  // general message.
  if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
      value.find(',', comma + 1) != std::string::npos ||
      value.find_first_not_of("0123456789,+-") != std::string::npos ||
      !std::isdigit(static_cast<unsigned char>(value[comma - 1])) ||
      !std::isdigit(static_cast<unsigned char>(value[comma + 1])))
    return "";
  std::string point = value;
  point[comma] = '.';
  return "expected a decimal point, found '" + value + "': write " + point;
}

// line counts from 1: the loop steps past line - 1 newlines to the start of the wanted line. If
// the text has fewer lines, start is npos and the message quotes an empty string.
std::string syntaxRefusal(const std::string& text, uint32_t line) {
  size_t start = 0;
  for (uint32_t n = 1; n < line && start != std::string::npos; ++n) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  std::string written;
  if (start != std::string::npos) {
    size_t end = text.find('\n', start);
    std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Tried before the general message, since it names the actual slip and the correction.
    if (std::string comma = decimalComma(raw); !comma.empty()) return comma;
    for (size_t i = 0; i < raw.size() && written.size() < 60; ++i) {
      const unsigned char c = static_cast<unsigned char>(raw[i]);
      // Control characters and bytes above ASCII are shown as hex, so a stray tab reads \x09 and a
      // two-byte UTF-8 letter appears as two escapes.
      if (c >= 0x20 && c < 0x7f) {
        written += static_cast<char>(c);
      } else {
        const char* hex = "0123456789abcdef";
        written += std::string("\\x") + hex[c >> 4] + hex[c & 15];
      }
    }
  }
  return "expected a TOML line: a [table] or [[table]] header, key = value or a # comment, found '" +
         written + "'";
}

// The reader's refusal as every refusal of a profile reads: "FILE:LINE: why", or "FILE: why" for the file
// as a whole.
std::string profileRefusal(const std::string& path, const kt::runtime::TomlError& e,
                           const std::string& text) {
  // Only a syntax error is reworded from the text; other faults keep the reason they came with. A
  // line of 0 marks a fault of the file as a whole and is left out.
  const std::string why = e.fault == kt::runtime::TomlFault::Syntax ? syntaxRefusal(text, e.line) : e.why;
  return path + (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) + ": " + why;
}

const char* compareName(Compare c) {
  switch (c) {
    case Compare::Less:
      return "<";
    case Compare::LessEqual:
      return "<=";
    case Compare::Greater:
      return ">";
    case Compare::GreaterEqual:
      return ">=";
  }
  return "";
}

}  // namespace

// Returns "" for an accepted value, otherwise the whole message. A current of 0 gives "expected
// ... above 0 and up to 400 A, found 0 A". exact is used so that a value just over a bound, such
// as 400.0000001, is not shown rounded to the bound itself.
std::string outOfRange(Range range, double value, const std::string& what) {
  const RangeRow& r = kRanges[static_cast<size_t>(range)];
  if ((r.above ? value > r.min : value >= r.min) && value <= r.max) return "";  // false for nan
  const std::string unit = r.unit[0] != '\0' ? std::string(" ") + r.unit : std::string();
  return "expected " + what +
         (r.above ? " above " + exact(r.min) + " and up to " : " from " + exact(r.min) + " to ") +
         exact(r.max) + unit + ", found " + exact(value) + unit;
}

// Returns "" with text filled, or the refusal in the same form parseProfile uses, under the same
// limits.
std::string readProfileFile(const std::string& path, std::string& text) {
  kt::runtime::TomlError e;
  return kt::runtime::readTomlFileText(path, kProfileLimits, text, e) ? "" : profileRefusal(path, e, text);
}

namespace {

// A "then" quantity's name and the unit its value is held in, in Quantity's order.
struct QuantityRow {
  Quantity quantity;
  const char* name;
  const char* unit;  // after a blank, "" for the cycle count
};
constexpr QuantityRow kQuantities[] = {
    {Quantity::Voltage, "voltage", " V"},
    {Quantity::Current, "current", " A"},
    {Quantity::Temperature, "temperature", " degC"},
    {Quantity::StepTime, "step time", " s"},
    {Quantity::StepCapacity, "step capacity", " Ah"},
    {Quantity::StepEnergy, "step energy", " Wh"},
    {Quantity::CycleCount, "cycle count", ""},
};

// The same guard as rangesInOrder: quantityName and quantityUnit index the table by the enum's
// value without a check.
constexpr bool quantitiesInOrder() {
  for (size_t i = 0; i < sizeof kQuantities / sizeof kQuantities[0]; ++i)
    if (static_cast<size_t>(kQuantities[i].quantity) != i) return false;
  return static_cast<size_t>(Quantity::CycleCount) + 1 == sizeof kQuantities / sizeof kQuantities[0];
}
static_assert(quantitiesInOrder(), "kQuantities has one row per Quantity, in its order");

const char* quantityUnit(Quantity q) {
  return kQuantities[static_cast<size_t>(q)].unit;
}

}  // namespace

const char* quantityName(Quantity q) {
  return kQuantities[static_cast<size_t>(q)].name;
}

namespace {

// The step as the run drives it.
std::string describeStep(const Step& step, const StepCall& call) {
  // Builds one line in a fixed order: set point, end, time, conditions, recording. Numbers take
  // the stream's six significant digits, so this is for reading and not for restoring a value.
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << call.sourceType;
  if (step.kind == StepKind::Repeat) {
    // A repeat drives nothing itself, so the line ends here, without set point, time or recording.
    o << " '" << step.repeatTag << "' x" << step.times;
    return o.str();
  }
  // Indexed by SetPoint's value, so the order here must follow that enum; no static_assert guards
  // it as for the tables above.
  const char* units[] = {"", " A", " W", " V"};
  if (step.setPoint != SetPoint::None) o << ' ' << step.level << units[static_cast<int>(step.setPoint)];
  if (step.kind == StepKind::Drive) {
    // The table's range, signed as it is played: positive charges the pack, negative discharges it.
    const DriveTable& t = *step.drive;
    // The iterators are dereferenced below, so the table must hold at least one value.
    const auto [low, high] = std::minmax_element(t.value.begin(), t.value.end());
    const bool power = t.quantity == SetPoint::Power;
    // readDriveTable sets source only for a file, so an empty one means the rows came from the
    // step's drive key.
    o << ' ' << (t.source.empty() ? std::string("the step's drive table") : t.source) << ", " << t.time.size()
      << " rows over " << t.end() << " s, " << (power ? "power " : "current ") << *low << " to " << *high
      << (power ? " W" : " A") << " (positive charges, negative discharges)";
  }
  // until holds a single kind, so at most one of these lines adds an end; a kind not listed adds
  // nothing.
  if (step.until == UntilKind::Voltage) o << ", until " << step.untilValue << " V";
  if (step.until == UntilKind::Current) o << ", until " << step.untilValue << " A";
  if (step.until == UntilKind::StateOfCharge) o << ", until " << step.untilValue << " %";
  if (step.until == UntilKind::Capacity) o << ", until " << step.untilValue << " Ah";
  if (step.until == UntilKind::Temperature)
    o << ", until T" << step.untilSensor + 1 << ' ' << compareName(step.untilCompare) << ' '
      << step.untilValue << " degC";
  if (step.until == UntilKind::VoltageSlope)
    o << ", until dV/dt " << compareName(step.untilCompare) << ' ' << step.untilValue << " V/s";
  // A duration of 0 means the step has no time of its own.
  if (step.duration > 0) o << "; time " << step.duration << " s";
  for (const Then& t : step.then)
    o << "; then " << quantityName(t.quantity) << ' ' << compareName(t.compare) << ' ' << t.value
      << quantityUnit(t.quantity) << " -> " << t.target;
  o << "; record " << describeRecord(step.record);
  return o.str();
}

}  // namespace

// The lowest index a repeat goes back to, or 0 when the profile has no repeat. Repeats to steps 3
// and 1 give 1; -1 serves only as "none found yet".
int firstCycleStep(const Profile& p) {
  int first = -1;
  for (const Step& s : p.steps)
    if (s.kind == StepKind::Repeat && (first < 0 || s.repeatTarget < first)) first = s.repeatTarget;
  return first < 0 ? 0 : first;
}

// Reports failure through Profile::error, so a caller must look at that before using the steps.
// Descriptions and the estimate are made only once the reading has succeeded.
Profile parseProfile(const std::string& text, const std::string& path) {
  Profile p;
  p.path = path;
  p.text = text;
  toml::table root;
  if (kt::runtime::TomlError e; !kt::runtime::parseTomlText(path, text, kProfileLimits, root, e)) {
    p.error = profileRefusal(path, e, text);
    return p;
  }
  try {
    readProfile(root, p);
  } catch (const Refusal& r) {
    // Refusal does not derive from std::exception, so it needs this handler of its own. Steps read
    // before the refusal are dropped with their warnings, so no partial test is left beside the
    // error.
    p.error = path + ":" + std::to_string(r.line) + ": " + r.what;
    p.steps.clear();
    p.warnings.clear();
    return p;
  } catch (const std::exception& e) {
    p.error = path + ": " + e.what();
    return p;
  }
  // calls is indexed alongside p.steps, and described gets one entry per step in the same order.
  std::vector<const StepCall*> calls = stepCalls(p.steps);
  for (size_t i = 0; i < p.steps.size(); ++i) {
    p.described.push_back(describeStep(p.steps[i], *calls[i]));
    // A result of 0 or more means this step runs on into a hold, which the description then says.
    if (joinedHold(p.steps, i) >= 0) p.described.back() += "; the output stays on into the hold";
  }
  p.estimate = estimateTest(p);
  return p;
}

}  // namespace kt5810run
