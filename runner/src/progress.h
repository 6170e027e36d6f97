// The progress output of a run: a line for each step change and a status line per channel, refreshed in
// place on a terminal, or plain lines, or nothing (KT5810RUN_PROGRESS_*).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kt5810run {

class Progress {
 public:
  explicit Progress(int mode) : mode_(mode) {}
  int mode() const { return mode_; }
  void begin(size_t channels, bool several);
  // A step change: its own line, above the status lines.
  void announce(const std::string& channel, const std::string& text);
  // A channel's status: refreshed in place on a terminal (one line per channel), a line of its own else.
  void status(size_t slot, const std::string& channel, const std::string& text);
  // The run ended: the status lines stay as they are.
  void finish();

 private:
  void erase();
  void draw();
  int mode_;
  bool several_ = false;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  size_t drawn_ = 0;  // status lines on the terminal below the last step line
};

}  // namespace kt5810run
