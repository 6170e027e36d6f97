#include "engine.h"

#include <csignal>
#include <fstream>
#include <sstream>

namespace kt5810run {

namespace {
volatile std::sig_atomic_t stopFlag = 0;
}

void requestStop() {
  stopFlag = 1;
}
void clearStop() {
  stopFlag = 0;
}
bool stopRequested() {
  return stopFlag != 0;
}

bool readWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

int runProfile(const Profile&, const kt5810run_options&, std::string& reason) {
  reason = "not available";
  return KT5810RUN_ERROR;
}

}  // namespace kt5810run
