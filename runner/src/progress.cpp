/*
 * Prints step changes and channel statuses to stdout, one caller at a time under a mutex. On a
 * terminal the statuses form a block at the bottom: each update erases the block, prints what is
 * new and draws it again, with the count of drawn lines linking the two halves. The other modes
 * never draw a block.
 */
#include "progress.h"

#include <cstdio>

#include "kt5810run.h"

namespace kt5810run {

void Progress::begin(size_t channels, bool several) {
  std::lock_guard<std::mutex> lock(mutex_);
  several_ = several;
  lines_.assign(channels, "");
}

void Progress::announce(const std::string& channel, const std::string& text) {
  if (mode_ == KT5810RUN_PROGRESS_NONE) return;
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
  std::printf("%s%s\n", several_ ? (channel + " ").c_str() : "", text.c_str());
  draw();
}

void Progress::status(size_t slot, const std::string& channel, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == KT5810RUN_PROGRESS_LINES) {
    std::printf("%s%s\n", several_ ? (channel + " ").c_str() : "", text.c_str());
    std::fflush(stdout);
    return;
  }
  if (slot < lines_.size()) lines_[slot] = (several_ ? channel + " " : "") + text;
  erase();
  draw();
}

void Progress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Forgetting the block keeps a later erase from wiping the final statuses.
  drawn_ = 0;
  std::fflush(stdout);
}

void Progress::erase() {
  // Moves the cursor up to the first of the drawn lines and clears from there down.
  if (mode_ == KT5810RUN_PROGRESS_TERMINAL && drawn_ > 0) std::printf("\033[%zuF\033[J", drawn_);
  drawn_ = 0;
}

void Progress::draw() {
  if (mode_ == KT5810RUN_PROGRESS_TERMINAL) {
    for (const std::string& line : lines_)
      if (!line.empty()) std::printf("%s\n", line.c_str()), ++drawn_;
  }
  std::fflush(stdout);
}

}  // namespace kt5810run
