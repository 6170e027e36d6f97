/*
 * Cuts a byte stream into lines, runs each line's units against the instrument and passes the
 * joined reply to the writer. feed() collects bytes across calls until a line feed, executeLine()
 * splits and runs the line, and send() applies an injected fault, if one is due, before writing.
 */
#include "session.h"

#include "commands.h"

namespace emulator {

Session::Session(Instrument& instrument, Writer writer) : inst_(instrument), writer_(std::move(writer)) {
  line_.reserve(256);
}

void Session::feed(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (discarding_) {
      if (c == '\n') discarding_ = false;
      continue;
    }
    if (c == '\n') {
      executeLine();
      line_.clear();
    } else if (line_.size() >= kMaxLine) {
      // The error is raised once, at the first byte past kMaxLine; the rest of the line is then
      // skipped.
      inst_.pushError(ErrorCode::kInputBufferOverrun);
      line_.clear();
      discarding_ = true;
    } else {
      line_ += c;
    }
  }
}

void Session::executeLine() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  inst_.syncClock();
  LineState state;
  // Units are separated by ';' outside double-quoted strings.
  bool quoted = false;
  size_t start = 0;
  std::string_view text(line_);
  // Runs one step past the end so that the last unit, which has no ';', is executed too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i == text.size() || (text[i] == ';' && !quoted)) {
      executeUnit(inst_, text.substr(start, i - start), state);
      start = i + 1;
      // Units after this one are not executed.
      if (state.reply.size() > kMaxReply) {
        inst_.pushError(ErrorCode::kQueryDeadlocked);
        return;
      }
    }
  }
  if (state.answered) send(state.reply, state.faultable);
}

void Session::send(std::string& text, bool faultable) {
  text += '\n';
  int delayMs = 0;
  switch (faultable ? inst_.takeFault(delayMs) : Fault::kNone) {
    case Fault::kNone:
      break;
    case Fault::kDelay:
      writer_(Reply{text.data(), text.size(), delayMs, false, false});
      return;
    case Fault::kDrop:
      return;
    case Fault::kHang:
      writer_(Reply{nullptr, 0, 0, false, true});
      return;
    case Fault::kClose:
      writer_(Reply{nullptr, 0, 0, true, false});
      return;
    case Fault::kTruncate:
      // Half the line and no terminator.
      writer_(Reply{text.data(), (text.size() - 1) / 2, 0, false, false});
      return;
    case Fault::kGarble:
      // Same length and terminator, but no number or separator survives.
      for (size_t i = 0; i + 1 < text.size(); ++i) {
        char& c = text[i];
        if ((c >= '0' && c <= '9') || c == '.' || c == '-')
          c = '#';
        else if (c == ',' || c == ';')
          c = '~';
      }
      break;
  }
  writer_(Reply{text.data(), text.size(), 0, false, false});
}

}  // namespace emulator
