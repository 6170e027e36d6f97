// The same exchange through Debian's pyvisa with pyvisa-py and through our VISA, against the same scripted
// peer: replies, statuses and the lines on the wire must agree.
#include <cstdio>
#include <string>
#include <vector>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace kt::test {
namespace {

// Both peers get these replies, so any difference in results comes from the client. The test runs
// the Python script first and collects its output lines, then makes the same queries through our
// VISA, and compares both lists with fixed values and the two peers' received lines with each
// other.
void script(ScriptedInstrument& inst) {
  inst.on("SYST:ERR?", Reply::line("-113,\"Undefined header\""));
  inst.on("CHUNK?", Reply::chunked("+1.25000E+01,+3.00000E+00\n", 3));
  inst.on("TWO?", Reply::raw("one\ntwo\n"));
}

// Makes line ends inside a reply visible, so a stray one shows up in the comparison as a backslash
// and a letter.
std::string escape(std::string s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

TEST(VisaPyvisa, SameExchangeSameResults) {
  // The exit status of the import tells whether both packages are there.
  FILE* probe = popen("/usr/bin/python3 -c 'import pyvisa, pyvisa_py' 2>/dev/null", "r");
  if (!probe || pclose(probe) != 0) GTEST_SKIP() << "python3-pyvisa with pyvisa-py is not installed";

  ScriptedInstrument theirsPeer;
  script(theirsPeer);
  std::string cmd = "/usr/bin/python3 " KT_PYVISA_SCRIPT " " + theirsPeer.resource() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> theirs;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string l = line;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    theirs.push_back(l);
  }
  ASSERT_EQ(pclose(p), 0);

  ScriptedInstrument oursPeer;
  script(oursPeer);
  std::vector<std::string> mine;
  {
    VisaSession s(oursPeer.resource());
    auto query = [&](const char* q, bool write) {
      char reply[512] = "";
      // 511 characters plus the closing null just fill reply.
      ViStatus st = write ? viQueryf(s.get(), "%s\n", "%511t", q, reply) : viScanf(s.get(), "%511t", reply);
      if (st < 0) return "error " + std::to_string(st);
      std::string r = reply;
      if (!r.empty() && r.back() == '\n') r.pop_back();
      return escape(r);
    };
    mine.push_back(query("*IDN?", true));
    EXPECT_EQ(viPrintf(s.get(), "CHAN 2\n"), VI_SUCCESS);
    // A command has no reply; the empty entry keeps both lists in step.
    mine.push_back("");
    mine.push_back(query("SYST:ERR?", true));
    mine.push_back(query("CHUNK?", true));
    // Kept as its own statement because the operands of + may be evaluated in either order, and
    // "one" must be read before "two".
    std::string first = query("TWO?", true);
    mine.push_back(first + "|" + query(nullptr, false));
    // NONE? has no scripted reply, so a short timeout keeps the wait brief.
    viSetAttribute(s.get(), VI_ATTR_TMO_VALUE, 100);
    mine.push_back(query("NONE?", true));
  }
  const std::vector<std::string> expected = {
      "Morvale,KT5810,SN000001,1.00", "",        "-113,\"Undefined header\"",
      "+1.25000E+01,+3.00000E+00",    "one|two", "error " + std::to_string(VI_ERROR_TMO),
  };
  EXPECT_EQ(theirs, expected);
  EXPECT_EQ(mine, expected);
  EXPECT_EQ(oursPeer.lines(), theirsPeer.lines());
}

}  // namespace
}  // namespace kt::test
