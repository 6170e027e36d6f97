// The wire trace: one line per open, write, read, timeout and close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace kt::test {
namespace {

TEST(VisaTrace, QueryAndTimeoutAppearAsLines) {
  char path[] = "/tmp/visa-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VISA_TRACE", path, 1);
  ScriptedInstrument inst;
  inst.on("*IDN?", Reply::line("Morvale,KT5810,SN1,1.00\r"));
  std::string rsrc = inst.resource();
  ViSession handle = VI_NULL;
  {
    VisaSession s(rsrc, 60);
    handle = s.get();
    std::string got;
    ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
    ASSERT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
    ASSERT_EQ(s.write("NONE?\n"), VI_SUCCESS);
    ASSERT_EQ(s.read(&got), VI_ERROR_TMO);
    ASSERT_EQ(s.write("\x01\"q\\\n"), VI_SUCCESS);
  }
  unsetenv("VISA_TRACE");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  remove(path);
  const std::string h = std::to_string(handle) + " " + rsrc + " ";
  const std::vector<std::string> expected = {
      h + "open \"\" VI_SUCCESS",
      h + "write \"*IDN?\\n\" VI_SUCCESS",
      h + "read \"Morvale,KT5810,SN1,1.00\\r\\n\" VI_SUCCESS_TERM_CHAR",
      h + "write \"NONE?\\n\" VI_SUCCESS",
      h + "read \"\" VI_ERROR_TMO",
      h + "write \"\\x01\\\"q\\\\\\n\" VI_SUCCESS",
      h + "close \"\" VI_SUCCESS",
  };
  ASSERT_EQ(lines.size(), expected.size());
  long long previous = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, std::regex("([0-9]+) (.*)")));
    long long t = std::stoll(m[1]);
    EXPECT_GE(t, previous);  // monotonic microseconds
    previous = t;
    EXPECT_EQ(m[2].str(), expected[i]);
  }
}

// Standard error of the process, caught in a file while the object lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    char path[] = "/tmp/visa-stderr-XXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStderr() {
    restore();
    remove(path_.c_str());
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A trace path that names a FIFO (with or without a reader) or a folder: the resource manager and the
// sessions open at once and work, the trace stays off, and standard error says why once.
TEST(VisaTrace, PathThatIsNotARegularFileLeavesTracingOff) {
  char folder[] = "/tmp/visa-trace-dir-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string subfolder = std::string(folder) + "/sub";
  ASSERT_EQ(mkdir(subfolder.c_str(), 0700), 0);
  struct Case {
    std::string path;
    bool reader;  // a reader holds the FIFO open: an open would not block, writes would
  };
  const Case cases[] = {{fifo, false}, {fifo, true}, {subfolder, false}};
  ScriptedInstrument inst;
  inst.on("*IDN?", Reply::line("Morvale,KT5810,SN1,1.00"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.reader ? " with a reader" : ""));
    int reader = c.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    CapturedStderr err;
    setenv("VISA_TRACE", c.path.c_str(), 1);
    auto opened = std::async(std::launch::async, [&]() {
      VisaSession s(inst.resource());
      std::string got;
      ViStatus writeStatus = s.write("*IDN?\n");
      ViStatus readStatus = s.read(&got);
      VisaRm again;  // the same path again: not reported a second time
      return std::vector<ViStatus>{s.openStatus(), writeStatus, readStatus};
    });
    if (opened.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      // Release an open stuck on the FIFO so that the test ends, then fail.
      int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      opened.wait();
      close(unblock);
      ADD_FAILURE() << "viOpenDefaultRM blocked on the trace path";
    }
    EXPECT_EQ(opened.get(), (std::vector<ViStatus>{VI_SUCCESS, VI_SUCCESS, VI_SUCCESS_TERM_CHAR}));
    unsetenv("VISA_TRACE");
    { VisaRm reset; }
    EXPECT_EQ(err.text(), "VISA_TRACE: " + c.path + " is not a regular file or a terminal; tracing is off\n");
    if (reader >= 0) {
      char byte = 0;
      EXPECT_EQ(read(reader, &byte, 1), 0);  // no writer left and nothing was written
      close(reader);
    }
  }
  remove(fifo.c_str());
  rmdir(subfolder.c_str());
  rmdir(folder);
}

// A terminal is a trace destination: the lines reach the pseudo-terminal's other side.
TEST(VisaTrace, TerminalTakesTheTrace) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  setenv("VISA_TRACE", terminal.c_str(), 1);
  ScriptedInstrument inst;
  std::string rsrc = inst.resource();
  ViSession handle = VI_NULL;
  {
    VisaSession s(rsrc);
    handle = s.get();
    ASSERT_EQ(s.write("TERM\n"), VI_SUCCESS);
  }
  unsetenv("VISA_TRACE");
  { VisaRm reset; }
  std::string seen;
  char buf[4096];
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  close(master);
  EXPECT_NE(seen.find(" " + std::to_string(handle) + " " + rsrc + " write \"TERM\\n\" VI_SUCCESS"),
            std::string::npos)
      << seen;
}

}  // namespace
}  // namespace kt::test
