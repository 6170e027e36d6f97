/*
 * Takes one unit through header lookup, parameters, mode check and handler, stopping at the first
 * error. The LineState carries the header path and joined replies onward, so a line's units must
 * run in order on the same object.
 */
#include "commands.h"

#include "arguments.h"
#include "instrument.h"
#include "scpi.h"

namespace emulator {
namespace {

bool modeAllows(ModeReq req, OutputMode mode) {
  // A kChargeDischarge row passes only in that mode; a row with any other requirement except kAny
  // passes only outside it.
  return req == ModeReq::kAny || (req == ModeReq::kChargeDischarge) == (mode == OutputMode::kChargeDischarge);
}

}  // namespace

void executeUnit(Instrument& inst, std::string_view unit, LineState& line) {
  std::string& previousPath = line.path;
  unit = scpi::trim(unit);
  if (unit.empty()) return;
  size_t split = unit.find_first_of(" \t");
  std::string_view header = unit.substr(0, split);
  std::string_view data =
      split == std::string_view::npos ? std::string_view() : scpi::trim(unit.substr(split));
  bool query = !header.empty() && header.back() == '?';
  if (query) header.remove_suffix(1);
  bool absolute = !header.empty() && header.front() == ':';
  if (absolute) header.remove_prefix(1);
  if (!scpi::validHeader(header)) {
    inst.pushError(ErrorCode::kSyntaxError);
    return;
  }
  const Command* cmd = findCommand(header, query);
  std::string resolved(header);
  bool common = header.front() == '*';
  if (cmd == nullptr && !absolute && !common && !previousPath.empty() &&
      previousPath.size() + header.size() < scpi::kMaxHeader) {
    // A unit after ';' may name a sibling of the previous command.
    resolved = previousPath + ":" + std::string(header);
    cmd = findCommand(resolved, query);
  }
  if (cmd == nullptr) {
    inst.pushError(ErrorCode::kUndefinedHeader);
    return;
  }
  // Done before the parameters are read, so a unit that fails later still moves the path. After
  // A:B:C the path is A:B, and a following D is looked up as D, then as A:B:D.
  if (!common) {
    size_t last = resolved.rfind(':');
    previousPath = last == std::string::npos ? std::string() : resolved.substr(0, last);
  }
  std::string piece;
  Context ctx{inst, *cmd, {}, 0, piece, {}};
  ErrorCode e = parseArgs(*cmd, inst, data, ctx);
  if (e == ErrorCode::kNone && !modeAllows(cmd->mode, inst.outputMode())) e = ErrorCode::kSettingsConflict;
  if (e == ErrorCode::kNone) e = cmd->handler(ctx);
  if (e != ErrorCode::kNone) {
    inst.pushError(e);
    return;
  }
  if (query) {
    // Tests the flag rather than the reply's length, so an empty first reply still gets its
    // separator. A failed query has returned already and adds nothing.
    if (line.answered) line.reply += ';';
    line.reply += piece;
    line.answered = true;
    // Injected faults spare the emulator's own queries, so a test can arm one and check it is armed.
    if (std::string_view(cmd->pattern).compare(0, 4, "EMUL") != 0) line.faultable = true;
  }
}

}  // namespace emulator
