// The status table is the one place a status is defined: every code once, each with a name and a text.
// The transport table gives each resource name the row that opens it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "status_table.h"
#include "transport.h"

namespace kt::test {
namespace {

// Every status code the header defines.
const ViStatus kHeaderCodes[] = {
    VI_SUCCESS,
    VI_SUCCESS_EVENT_EN,
    VI_SUCCESS_EVENT_DIS,
    VI_SUCCESS_QUEUE_EMPTY,
    VI_SUCCESS_TERM_CHAR,
    VI_SUCCESS_MAX_CNT,
    VI_SUCCESS_DEV_NPRESENT,
    VI_SUCCESS_TRIG_MAPPED,
    VI_SUCCESS_QUEUE_NEMPTY,
    VI_SUCCESS_NCHAIN,
    VI_SUCCESS_NESTED_SHARED,
    VI_SUCCESS_NESTED_EXCLUSIVE,
    VI_SUCCESS_SYNC,
    VI_WARN_QUEUE_OVERFLOW,
    VI_WARN_CONFIG_NLOADED,
    VI_WARN_NULL_OBJECT,
    VI_WARN_NSUP_ATTR_STATE,
    VI_WARN_UNKNOWN_STATUS,
    VI_WARN_NSUP_BUF,
    VI_WARN_EXT_FUNC_NIMPL,
    VI_ERROR_SYSTEM_ERROR,
    VI_ERROR_INV_OBJECT,
    VI_ERROR_RSRC_LOCKED,
    VI_ERROR_INV_EXPR,
    VI_ERROR_RSRC_NFOUND,
    VI_ERROR_INV_RSRC_NAME,
    VI_ERROR_INV_ACC_MODE,
    VI_ERROR_TMO,
    VI_ERROR_CLOSING_FAILED,
    VI_ERROR_INV_DEGREE,
    VI_ERROR_INV_JOB_ID,
    VI_ERROR_NSUP_ATTR,
    VI_ERROR_NSUP_ATTR_STATE,
    VI_ERROR_ATTR_READONLY,
    VI_ERROR_INV_LOCK_TYPE,
    VI_ERROR_INV_ACCESS_KEY,
    VI_ERROR_INV_EVENT,
    VI_ERROR_INV_MECH,
    VI_ERROR_HNDLR_NINSTALLED,
    VI_ERROR_INV_HNDLR_REF,
    VI_ERROR_INV_CONTEXT,
    VI_ERROR_QUEUE_OVERFLOW,
    VI_ERROR_NENABLED,
    VI_ERROR_ABORT,
    VI_ERROR_RAW_WR_PROT_VIOL,
    VI_ERROR_RAW_RD_PROT_VIOL,
    VI_ERROR_OUTP_PROT_VIOL,
    VI_ERROR_INP_PROT_VIOL,
    VI_ERROR_BERR,
    VI_ERROR_IN_PROGRESS,
    VI_ERROR_INV_SETUP,
    VI_ERROR_QUEUE_ERROR,
    VI_ERROR_ALLOC,
    VI_ERROR_INV_MASK,
    VI_ERROR_IO,
    VI_ERROR_INV_FMT,
    VI_ERROR_NSUP_FMT,
    VI_ERROR_LINE_IN_USE,
    VI_ERROR_NSUP_MODE,
    VI_ERROR_SRQ_NOCCURRED,
    VI_ERROR_INV_SPACE,
    VI_ERROR_INV_OFFSET,
    VI_ERROR_INV_WIDTH,
    VI_ERROR_NSUP_OFFSET,
    VI_ERROR_NSUP_VAR_WIDTH,
    VI_ERROR_WINDOW_NMAPPED,
    VI_ERROR_RESP_PENDING,
    VI_ERROR_NLISTENERS,
    VI_ERROR_NCIC,
    VI_ERROR_NSYS_CNTLR,
    VI_ERROR_NSUP_OPER,
    VI_ERROR_INTR_PENDING,
    VI_ERROR_ASRL_PARITY,
    VI_ERROR_ASRL_FRAMING,
    VI_ERROR_ASRL_OVERRUN,
    VI_ERROR_TRIG_NMAPPED,
    VI_ERROR_NSUP_ALIGN_OFFSET,
    VI_ERROR_USER_BUF,
    VI_ERROR_RSRC_BUSY,
    VI_ERROR_NSUP_WIDTH,
    VI_ERROR_INV_PARAMETER,
    VI_ERROR_INV_PROT,
    VI_ERROR_INV_SIZE,
    VI_ERROR_WINDOW_MAPPED,
    VI_ERROR_NIMPL_OPER,
    VI_ERROR_INV_LENGTH,
    VI_ERROR_INV_MODE,
    VI_ERROR_SESN_NLOCKED,
    VI_ERROR_MEM_NSHARED,
    VI_ERROR_LIBRARY_NFOUND,
    VI_ERROR_NSUP_INTR,
    VI_ERROR_INV_LINE,
    VI_ERROR_FILE_ACCESS,
    VI_ERROR_FILE_IO,
    VI_ERROR_NSUP_LINE,
    VI_ERROR_NSUP_MECH,
    VI_ERROR_INTF_NUM_NCONFIG,
    VI_ERROR_CONN_LOST,
    VI_ERROR_MACHINE_NAVAIL,
    VI_ERROR_NPERMISSION,
};

// Checks the table against the header's list, code by code. The sets hold std::string copies, so a
// repeated name or text is found by its content and not by its address; insert then returns false
// in second.
TEST(VisaTables, EveryStatusHasOneNameAndText) {
  std::set<std::string> names, texts;
  for (ViStatus code : kHeaderCodes) {
    const visa::StatusEntry* e = visa::findStatus(code);
    // Must be an ASSERT, since the lines below read through e.
    ASSERT_NE(e, nullptr) << std::hex << code;
    // Catches a lookup that returns a neighbouring row instead of the exact code.
    EXPECT_EQ(e->code, code);
    EXPECT_EQ(std::strncmp(e->name, "VI_", 3), 0);
    EXPECT_TRUE(names.insert(e->name).second) << e->name;
    EXPECT_TRUE(texts.insert(e->text).second) << e->text;
    // At most 254 characters, so a text and its closing null fit in 255 bytes.
    EXPECT_LT(std::strlen(e->text), 255u);
    // Completion codes are 0x3FFFxxxx, errors 0xBFFFxxxx.
    ViUInt32 block = code == 0 ? 0 : code > 0 ? 0x3FFFu : 0xBFFFu;
    // VI_SUCCESS is 0 and belongs to neither block, so it is left out.
    if (code != 0) {
      // Errors are negative as ViStatus, so the cast comes before the shift: 0xBFFF0015 gives
      // 0xBFFF, whereas shifting the signed value would carry the sign down and give 0xFFFFBFFF.
      EXPECT_EQ(static_cast<ViUInt32>(code) >> 16, block) << e->name;
    }
  }
  EXPECT_STREQ(visa::statusName(VI_ERROR_TMO), "VI_ERROR_TMO");
  // A code without a row gets a fixed placeholder name, so the result can be printed without a
  // null check.
  EXPECT_STREQ(visa::statusName(0x12345), "VI_STATUS_UNKNOWN");
  // The loop only compares the table with the header, and both would follow a changed constant.
  // These two lines pin the numbers themselves.
  EXPECT_EQ(VI_ERROR_TMO, static_cast<ViStatus>(0xBFFF0015));
  EXPECT_EQ(VI_ERROR_CONN_LOST, static_cast<ViStatus>(0xBFFF00A6));
}

// A LAN INSTR resource goes to HiSLIP by its device name, in any case, and to VXI-11 otherwise.
TEST(VisaTables, EachResourceOpensThroughItsTransportRow) {
  // Pairs a resource name with the open function its row must hold. The functions are only
  // compared and not called, so no instrument has to exist at these addresses.
  struct Row {
    const char* name;
    visa::OpenTransport open;
  };
  // The device name decides for INSTR: "hislip0" and "HiSLIP1,4881" choose HiSLIP, while "inst0",
  // "gpib0,5" and no device name at all choose VXI-11. A comma alone therefore does not mean
  // HiSLIP. SOCKET and ASRL names have rows of their own.
  const Row rows[] = {
      {"TCPIP::10.0.0.5::hislip0::INSTR", visa::hislip::open},
      {"TCPIP0::box::HiSLIP1,4881::INSTR", visa::hislip::open},
      {"TCPIP::box::INSTR", visa::vxi11::open},
      {"TCPIP::box::inst0::INSTR", visa::vxi11::open},
      {"TCPIP::box::gpib0,5::INSTR", visa::vxi11::open},
      {"TCPIP::box::5025::SOCKET", visa::tcp::open},
      {"ASRL/dev/ttyS0::INSTR", visa::serial::open},
  };
  for (const Row& row : rows) {
    visa::ResourceName parsed;
    // findTransport works on the parsed name, so a name that fails to parse ends the test here.
    ASSERT_EQ(visa::parseResource(row.name, &parsed), VI_SUCCESS) << row.name;
    const visa::TransportEntry* e = visa::findTransport(parsed);
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_EQ(e->open, row.open) << row.name;
  }
  // A USB name is valid and has a row, but that row's open is null and unavailable holds the
  // reason as text. Code that uses a row must check open before calling it; a row that was found
  // is not enough.
  visa::ResourceName usb;
  ASSERT_EQ(visa::parseResource("USB::0x1234::0x5678::SN1::INSTR", &usb), VI_SUCCESS);
  ASSERT_NE(visa::findTransport(usb), nullptr);
  EXPECT_EQ(visa::findTransport(usb)->open, nullptr);
  EXPECT_STREQ(visa::findTransport(usb)->unavailable, "this VISA has no USB interface");
}

}  // namespace
}  // namespace kt::test
