/*
 * Runs the emulator as a child process in a process group of its own and learns its address from
 * the first line it prints into a pipe. start() fills pid_, out_, host_ and port_, so resource()
 * has an address to give only once start() has returned "". adopt() sets pid_ alone, for a process
 * whose arguments match those start() gives. stop(), which the destructor calls too, ends the
 * process that pid_ names and closes the pipe.
 */
#include "emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "number_text.h"

namespace kt5810run {

EmulatorProcess::~EmulatorProcess() {
  stop();
}

std::string EmulatorProcess::start(const std::string& program, const std::string& configFile,
                                   double timeScale) {
  if (::access(program.c_str(), X_OK) != 0) return "cannot run the emulator '" + program + "'";
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  // adopt() compares these arguments byte by byte, so their order and spelling must change in both
  // places.
  std::vector<std::string> args = {program, "--port", "0", "--time-scale",
                                   timeScale > 0 ? exact(timeScale) : "0"};
  if (!configFile.empty()) args.insert(args.end(), {"--config", configFile});
  // argv points into the strings of args, so args must not change from here on. Both are built
  // before the fork, which leaves the child nothing to allocate.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    // The emulator must not see the terminal's Ctrl-C: the run ends it once the output is off.
    ::setpgid(0, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
  // The first line is "listening on HOST:PORT".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This return and those below leave pid_ and out_ set: the child is still this object's to
    // end, through stop().
    if (left.count() <= 0) return "the emulator did not report its port";
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "the emulator ended before listening";
    line.append(buf, static_cast<size_t>(n));
  }
  line.erase(line.find('\n'));
  const std::string prefix = "listening on ";
  size_t colon = line.rfind(':');
  if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos)
    return "unexpected first line from the emulator: " + line;
  host_ = line.substr(prefix.size(), colon - prefix.size());
  port_ = std::atoi(line.c_str() + colon + 1);
  if (port_ <= 0) return "unexpected first line from the emulator: " + line;
  return "";
}

bool EmulatorProcess::adopt(long pid) {
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // Its arguments after the program's path, as start() gives them; an exited one (a zombie) has none.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return false;
  std::string args(text, static_cast<size_t>(n));
  size_t first = args.find('\0');
  // The literal is split after "\0" because a digit right behind it would join the octal escape.
  static const char kArgs[] =
      "--port\0"
      "0\0--time-scale\0"
      "0\0--config";
  const std::string expected(kArgs, sizeof kArgs);  // the last NUL included
  if (first == std::string::npos || args.compare(first + 1, expected.size(), expected) != 0) return false;
  pid_ = static_cast<pid_t>(pid);
  return true;
}

std::string EmulatorProcess::resource() const {
  return "TCPIP0::" + host_ + "::" + std::to_string(port_) + "::SOCKET";
}

void EmulatorProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // An adopted emulator is not this process's child: waitpid() fails with ECHILD and the loop
    // ends at once.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::string findEmulator(const char* explicitPath) {
  if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
  if (const char* env = std::getenv("KT5810_EMULATOR"); env != nullptr && *env != '\0') return env;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "kt5810-emulator";
  std::string path(self, static_cast<size_t>(n));
  // Without a slash rfind() gives npos, and npos + 1 is 0: the bare name remains.
  return path.substr(0, path.rfind('/') + 1) + "kt5810-emulator";
}

}  // namespace kt5810run
