// Resource names: the grammar, the canonical form, search expressions and the refusals of viOpen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "visa_session.h"

namespace kt::test {
namespace {

// Drives the library through its public calls and compares each status and output with tables or
// literals. Parsing is checked first as pure text, then opening, then searching, and last the
// closing of handles. Apart from the close test, each test holds its own resource manager in a
// VisaRm and passes rm.get() to the calls. Outputs are often preset to values that no correct call
// would leave, so a call that forgets to write one is caught. A parse row with a failing status
// has zeros and empty strings in the remaining fields, and these are not compared.
struct ParseCase {
  const char* name;
  ViStatus status;
  ViUInt16 intfType;
  ViUInt16 intfNum;
  const char* rsrcClass;
  const char* canonical;
};

// Accepted rows pin the defaults: a missing board number becomes 0, a missing class INSTR and a
// missing TCPIP device inst0, so "TCPIP::host" turns into "TCPIP0::host::inst0::INSTR". Keywords
// may be lower case and come back in upper case. A serial name with a device path reports
// interface number 0. Refused rows sit next to accepted ones to mark the limits: port 65535 passes
// while 0 and 65536 fail, ASRL1 passes while ASRL0 fails.
const ParseCase kParseCases[] = {
    {"TCPIP0::127.0.0.1::5025::SOCKET", VI_SUCCESS, VI_INTF_TCPIP, 0, "SOCKET",
     "TCPIP0::127.0.0.1::5025::SOCKET"},
    {"tcpip::10.0.0.5::5025::socket", VI_SUCCESS, VI_INTF_TCPIP, 0, "SOCKET",
     "TCPIP0::10.0.0.5::5025::SOCKET"},
    {"TCPIP3::lab-host::65535::SOCKET", VI_SUCCESS, VI_INTF_TCPIP, 3, "SOCKET",
     "TCPIP3::lab-host::65535::SOCKET"},
    {"TCPIP::host::inst0::INSTR", VI_SUCCESS, VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::host::inst0::INSTR"},
    {"TCPIP::host", VI_SUCCESS, VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::host::inst0::INSTR"},
    {"ASRL1::INSTR", VI_SUCCESS, VI_INTF_ASRL, 1, "INSTR", "ASRL1::INSTR"},
    {"asrl4", VI_SUCCESS, VI_INTF_ASRL, 4, "INSTR", "ASRL4::INSTR"},
    {"ASRL/dev/ttyUSB0::INSTR", VI_SUCCESS, VI_INTF_ASRL, 0, "INSTR", "ASRL/dev/ttyUSB0::INSTR"},
    {"GPIB0::12::INSTR", VI_SUCCESS, VI_INTF_GPIB, 0, "INSTR", "GPIB0::12::INSTR"},
    {"USB::0x1234::0x5678::SN1::INSTR", VI_SUCCESS, VI_INTF_USB, 0, "INSTR",
     "USB0::0x1234::0x5678::SN1::INSTR"},
    {"TCPIP0::127.0.0.1::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"TCPIP0::127.0.0.1::0::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"TCPIP0::127.0.0.1::65536::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"TCPIP0::127.0.0.1::50x::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"TCPIPX::host::5025::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"TCPIP0::::5025::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"TCPIP0::host::5025::SOCKET::extra", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"ASRL0::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"ASRL1::SOCKET", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIB0::31::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"COM1", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
};

TEST(VisaResource, ParseTable) {
  VisaRm rm;
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    ViUInt16 type = 0xFFFF, num = 0xFFFF;
    // The alias starts as "x" because the expected result is an empty string, which an untouched
    // empty buffer would also give.
    ViChar cls[VI_FIND_BUFLEN] = "", expanded[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "x";
    // A wrong status ends the whole table here, since the outputs checked below would mean
    // nothing.
    ASSERT_EQ(viParseRsrcEx(rm.get(), c.name, &type, &num, cls, expanded, alias), c.status);
    ViUInt16 type2 = 0, num2 = 0;
    // The short form has to agree with the extended one on refused names too, so it is called
    // before the failing rows are skipped.
    EXPECT_EQ(viParseRsrc(rm.get(), c.name, &type2, &num2), c.status);
    if (c.status != VI_SUCCESS) continue;
    EXPECT_EQ(type, c.intfType);
    EXPECT_EQ(num, c.intfNum);
    EXPECT_EQ(type2, c.intfType);
    EXPECT_STREQ(cls, c.rsrcClass);
    EXPECT_STREQ(expanded, c.canonical);
    EXPECT_STREQ(alias, "");
  }
}

TEST(VisaResource, OverlongNameIsRefused) {
  VisaRm rm;
  // The name has 8 + 300 + 14 = 322 characters, too long for a buffer of VI_FIND_BUFLEN (256). Its
  // grammar is otherwise right, so only the length can be the reason for the refusal.
  std::string name = "TCPIP0::" + std::string(300, 'h') + "::5025::SOCKET";
  EXPECT_EQ(viParseRsrc(rm.get(), name.c_str(), nullptr, nullptr), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viParseRsrc(rm.get(), nullptr, nullptr, nullptr), VI_ERROR_INV_RSRC_NAME);
  // This name is accepted in the parse table, so the error can only come from the handle.
  EXPECT_EQ(viParseRsrc(0x7777, "ASRL1::INSTR", nullptr, nullptr), VI_ERROR_INV_OBJECT);
}

TEST(VisaResource, OpenRefusals) {
  VisaRm rm;
  // A nonzero start value shows that a failed open writes VI_NULL to the handle instead of leaving
  // it alone.
  ViSession vi = 0x1234;
  // The name is well formed, so its refusal comes from trying to reach the port and not from the
  // parser.
  std::string refused = "TCPIP0::127.0.0.1::" + std::to_string(closedPort()) + "::SOCKET";
  EXPECT_EQ(viOpen(rm.get(), refused.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, VI_NULL);
  EXPECT_EQ(viOpen(rm.get(), "TCPIP0::127.0.0.1::SOCKET", VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
  // The same unreachable address now gives the access mode error, so a bad mode is reported in
  // preference to the failed connection.
  EXPECT_EQ(viOpen(rm.get(), refused.c_str(), 0x80, 0, &vi), VI_ERROR_INV_ACC_MODE);
  // A device path is valid grammar, as the parse table shows, so a missing device counts as not
  // found and not as a bad name.
  EXPECT_EQ(viOpen(rm.get(), "ASRL/nonexistent/tty::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(vi, refused.c_str(), VI_NULL, 0, &vi), VI_ERROR_INV_OBJECT);

  // A transport this library does not have says why through the resource manager's description.
  EXPECT_EQ(viOpen(rm.get(), "GPIB0::12::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  ViChar desc[VI_FIND_BUFLEN];
  // The closed port gave the same status on this resource manager, but the text in parentheses
  // belongs to the GPIB open. The description must therefore be asked for after that open, with no
  // other failing call between them.
  EXPECT_EQ(viStatusDesc(rm.get(), VI_ERROR_RSRC_NFOUND, desc), VI_SUCCESS);
  EXPECT_STREQ(desc,
               "The resource is not present in the system or cannot be reached. (this VISA has no GPIB "
               "interface)");
}

TEST(VisaResource, FindOverListedResources) {
  // The list has stray blanks, a lower case name and an entry that is no resource name. The
  // searches below expect canonical names and no trace of "garbage", so one bad entry must not
  // spoil the others. The variable is set before the resource manager opens.
  setenv("VISA_RESOURCES",
         " tcpip::10.0.0.1::5025::socket, TCPIP0::10.0.0.2::inst0::INSTR,garbage,"
         "TCPIP1::lab::5025::SOCKET",
         1);
  VisaRm rm;
  struct FindCase {
    const char* expr;
    ViStatus status;
    std::vector<std::string> found;
  };
  // In these patterns "?*" stands for any run of characters, brackets for a set, and "|" separates
  // whole alternatives. The part in braces filters the names that matched: with port 5025 and
  // interface number above 0, the first entry fails on its number 0 and only TCPIP1 remains. Text
  // compares without regard to case, and "<" on text is an invalid expression. The INSTR entry
  // does not satisfy a port below 5025 either, so that search finds nothing.
  const FindCase cases[] = {
      {"TCPIP?*SOCKET", VI_SUCCESS, {"TCPIP0::10.0.0.1::5025::SOCKET", "TCPIP1::lab::5025::SOCKET"}},
      {"tcpip0?*", VI_SUCCESS, {"TCPIP0::10.0.0.1::5025::SOCKET", "TCPIP0::10.0.0.2::inst0::INSTR"}},
      {"TCPIP[0-9]::10.0.0.2?*INSTR", VI_SUCCESS, {"TCPIP0::10.0.0.2::inst0::INSTR"}},
      {"TCPIP[^0]::?*", VI_SUCCESS, {"TCPIP1::lab::5025::SOCKET"}},
      {"TCPIP0::10.0.0.1::5025::SOCKET|TCPIP1?*",
       VI_SUCCESS,
       {"TCPIP0::10.0.0.1::5025::SOCKET", "TCPIP1::lab::5025::SOCKET"}},
      {"TCPIP?*{VI_ATTR_TCPIP_PORT==5025 && VI_ATTR_INTF_NUM>0}", VI_SUCCESS, {"TCPIP1::lab::5025::SOCKET"}},
      {"TCPIP?*{VI_ATTR_RSRC_CLASS==\"instr\" || VI_ATTR_TCPIP_HOSTNAME==\"LAB\"}",
       VI_SUCCESS,
       {"TCPIP0::10.0.0.2::inst0::INSTR", "TCPIP1::lab::5025::SOCKET"}},
      {"TCPIP?*{!(VI_ATTR_INTF_NUM==0x1) && VI_ATTR_INTF_TYPE==6}",
       VI_SUCCESS,
       {"TCPIP0::10.0.0.1::5025::SOCKET", "TCPIP0::10.0.0.2::inst0::INSTR"}},
      {"TCPIP?*{VI_ATTR_TCPIP_PORT<5025}", VI_ERROR_RSRC_NFOUND, {}},
      {"?*{VI_ATTR_NO_SUCH==1}", VI_ERROR_INV_EXPR, {}},
      {"?*{VI_ATTR_INTF_NUM==}", VI_ERROR_INV_EXPR, {}},
      {"?*{VI_ATTR_RSRC_CLASS<\"x\"}", VI_ERROR_INV_EXPR, {}},
      {"?*{VI_ATTR_INTF_NUM==1", VI_ERROR_INV_EXPR, {}},
      {"GPIB?*", VI_ERROR_RSRC_NFOUND, {}},
      {"TCPIP[0-9", VI_ERROR_INV_EXPR, {}},
      {"(TCPIP", VI_ERROR_INV_EXPR, {}},
      {"", VI_ERROR_INV_EXPR, {}},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.expr);
    // The odd start values prove that a failed search resets both the list and the count.
    ViFindList list = 0x55;
    ViUInt32 count = 99;
    ViChar desc[VI_FIND_BUFLEN] = "";
    // The first match arrives in desc with this call; the later ones have to be fetched through
    // the list.
    ASSERT_EQ(viFindRsrc(rm.get(), c.expr, &list, &count, desc), c.status);
    if (c.status != VI_SUCCESS) {
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(list, VI_NULL);
      continue;
    }
    // Serial ports of the machine never match these expressions, so the lists are exact.
    std::vector<std::string> found{desc};
    while (viFindNext(list, desc) == VI_SUCCESS) found.push_back(desc);
    // The comparison includes order: matches come in the order of VISA_RESOURCES, whichever
    // alternative of the pattern they fit.
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(count, c.found.size());
    // The loop has already run off the end once, so this checks that an exhausted list keeps
    // giving the same status.
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
    // A find list is an object of its own and needs its own close; a failed search leaves none to
    // close.
    EXPECT_EQ(viClose(list), VI_SUCCESS);
  }
}

// The handle is held bare instead of in a VisaRm, because the test closes it itself and then
// closes it again. Closing VI_NULL is only a warning, while closing a handle that is already
// closed is an error.
TEST(VisaResource, CloseRules) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
  EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_INV_PARAMETER);
}

}  // namespace
}  // namespace kt::test
