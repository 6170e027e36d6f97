// kt5810-emulator as a child of the run: started on a free loopback port with a frozen clock, so that the
// run advances simulated time itself; stopped and reaped when the run ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace kt5810run {

class EmulatorProcess {
 public:
  EmulatorProcess() = default;
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Starts program with --port 0 --time-scale 0 --config configFile; "" or why it did not start. An owner
  // that lets the emulator's clock run gives its scale (and may give no configuration file: its packs).
  std::string start(const std::string& program, const std::string& configFile, double timeScale = 0);
  std::string resource() const;  // TCPIP0::HOST::PORT::SOCKET
  long pid() const { return pid_; }
  // Takes charge of the emulator a run before started (a resumed run), when pid is still that program
  // started as start() starts one: stop() ends it. False when it is gone (or the number is another's now).
  bool adopt(long pid);
  // Lets an adopted emulator go on without this object (a resume that failed leaves the run resumable).
  void disown() { pid_ = -1; }
  void stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;  // kept open while it runs: it must never write into a closed pipe
  std::string host_;
  int port_ = 0;
};

// The emulator to start: explicit, else $KT5810_EMULATOR, else kt5810-emulator beside the running program.
std::string findEmulator(const char* explicitPath);

}  // namespace kt5810run
