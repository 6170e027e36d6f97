// The wire trace: one line per open, write, read, timeout and close.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

}  // namespace
}  // namespace kt::test
