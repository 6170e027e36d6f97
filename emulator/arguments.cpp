#include "arguments.h"

#include <cmath>

#include "instrument.h"
#include "scpi.h"

namespace emulator {

// The slack is a billionth of the limit's size, but at least 1e-9: a limit of 5000 allows 5e-6
// more, a limit of 0 allows 1e-9. NaN fails both comparisons.
bool withinLimits(double v, double lo, double hi) {
  return v >= lo - 1e-9 * std::fmax(1.0, std::fabs(lo)) && v <= hi + 1e-9 * std::fmax(1.0, std::fabs(hi));
}

namespace {

// Splits program data at commas outside double-quoted strings; false when there are more than `max`.
bool splitParams(std::string_view text, std::string_view* out, int max, int& count) {
  count = 0;
  bool quoted = false;
  size_t start = 0;
  // Runs one position past the end so that the last field is closed without a comma. "1,"
  // therefore gives a second, empty field, which parseArgs() reports as a syntax error.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i == text.size() || (text[i] == ',' && !quoted)) {
      if (count == max) return false;
      out[count++] = scpi::trim(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return true;
}

// SCPI string program data in double quotes, a quote inside it written twice; anything else is not a
// string.
ErrorCode readString(std::string_view part, std::string& out) {
  if (part.size() < 2 || part.front() != '"' || part.back() != '"') return ErrorCode::kDataTypeError;
  out.clear();
  for (size_t i = 1; i + 1 < part.size(); ++i) {
    if (part[i] == '"') {
      if (part[i + 1] != '"' || i + 2 == part.size()) return ErrorCode::kDataTypeError;
      ++i;
    }
    out += part[i];
  }
  return ErrorCode::kNone;
}

}  // namespace

ErrorCode parseArgs(const Command& cmd, const Instrument& inst, std::string_view data, Context& ctx) {
  std::string_view parts[kMaxArgs + 1];
  int n = 0;
  if (!data.empty() && !splitParams(data, parts, kMaxArgs + 1, n)) return ErrorCode::kParameterNotAllowed;
  for (int i = 0; i < n; ++i) {
    if (parts[i].empty()) return ErrorCode::kSyntaxError;
  }
  bool query = scpi::isQueryPattern(cmd.pattern);
  if (query || cmd.kind == ParamKind::kNone)
    return n == 0 ? ErrorCode::kNone : ErrorCode::kParameterNotAllowed;
  if (cmd.kind == ParamKind::kCurve) {
    if (n < 2) return ErrorCode::kMissingParameter;
    for (int i = 0; i < n; ++i) {
      if (!scpi::parseNumber(parts[i], ctx.args[i])) return ErrorCode::kDataTypeError;
    }
    // Kind and count are whole numbers, range-checked as the real numbers they were read as: narrowing
    // first would take 4294967297 for 1.
    const double kind = std::round(ctx.args[0]);
    const double count = std::round(ctx.args[1]);
    if (kind < 0 || kind >= kCurveKinds || count < 1 || count > kMaxCurvePoints)
      return ErrorCode::kDataOutOfRange;
    ctx.args[0] = kind;
    ctx.args[1] = count;
    if (n - 2 < count) return ErrorCode::kMissingParameter;
    if (n - 2 > count) return ErrorCode::kParameterNotAllowed;
    ctx.argCount = n;
    return ErrorCode::kNone;
  }
  if (n == 0) return ErrorCode::kMissingParameter;
  if (n > 1) return ErrorCode::kParameterNotAllowed;
  if (cmd.kind == ParamKind::kString) return readString(parts[0], ctx.text);
  double& v = ctx.args[0];
  ctx.argCount = 1;
  switch (cmd.kind) {
    case ParamKind::kBool: {
      bool b = false;
      if (!scpi::parseBoolean(parts[0], b)) return ErrorCode::kDataTypeError;
      v = b ? 1.0 : 0.0;
      return ErrorCode::kNone;
    }
    case ParamKind::kToken:
      for (int i = 0; cmd.tokens[i] != nullptr; ++i) {
        if (scpi::equalsNoCase(parts[0], cmd.tokens[i])) {
          v = i;
          return ErrorCode::kNone;
        }
      }
      return scpi::parseNumber(parts[0], v) ? ErrorCode::kDataTypeError : ErrorCode::kIllegalParameterValue;
    default:
      break;
  }
  if (!scpi::parseNumber(parts[0], v)) return ErrorCode::kDataTypeError;
  if (cmd.kind == ParamKind::kInt) v = std::round(v);
  double lo = 0, hi = 0;
  if (rangeLimits(cmd.range, inst, lo, hi)) {
    if (!withinLimits(v, lo, hi)) return ErrorCode::kDataOutOfRange;
  }
  return ErrorCode::kNone;
}

}  // namespace emulator
