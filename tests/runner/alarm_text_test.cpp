// The alarm bits a sample carries: which of them end a test and the names its end reason gives them.
#include <gtest/gtest.h>

#include <string>

#include "channel_io.h"

namespace {

struct AlarmCase {
  ViInt32 bits;
  bool tripped;
  const char* text;
};

TEST(AlarmText, ProtectionsEndATestByNameAndWarningsDoNot) {
  const AlarmCase cases[] = {
      {0, false, ""},
      {1 << 0, true, "OVP"},
      {1 << 7, true, "OQP"},
      {(1 << 0) | (1 << 8), true, "OVP, battery OCP"},
      {(1 << 9) | (1 << 10) | (1 << 11) | (1 << 12), false, ""},  // the simulator's warnings
      {(1 << 12) | (1 << 16), true, "VOLP"},
      {1 << 17, false, ""},  // past the instrument's bits
      {0x1FFFF, true, "OVP, UVP, ODVP, UDVP, OCP, ODCP, UDCP, OQP, battery OCP, BOH, BOL, VOH, VOLP"},
      {-1, true, "OVP, UVP, ODVP, UDVP, OCP, ODCP, UDCP, OQP, battery OCP, BOH, BOL, VOH, VOLP"},
  };
  for (const AlarmCase& c : cases) {
    kt5810run::Sample s;
    s.alarm = c.bits;
    EXPECT_EQ(kt5810run::tripped(s), c.tripped) << c.bits;
    EXPECT_EQ(kt5810run::alarmText(c.bits), c.text) << c.bits;
  }
}

}  // namespace
