// The emulator's VXI-11 and HiSLIP servers against fixed byte sequences: each call or message as a client
// puts it on the wire (RFC 5531 record marking and call header, the VXI-11 core, abort and interrupt
// channels' XDR structures; the HiSLIP 1.0 header and messages) and the answer the published layout gives,
// fed to the connection objects without a socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hislip.h"
#include "vxi11.h"

#include "config.h"
#include "emulator_peer.h"
#include "instrument.h"

namespace emulator::test {
namespace {

// A whole GETPORT record. The call header is ten 4-byte units and the arguments (program, version,
// protocol, port) are four, so the mark counts 56 = 0x38 bytes, with the top bit set for the last
// fragment. Arguments of another length would need another mark.
#define GETPORT(xid, args) hex("80000038" CALL(xid, "000186a0", "00000002", "00000003") args)

// One row of the table: the bytes fed in and the complete bytes expected back, record marks
// included.
struct Exchange {
  const char* what;
  std::string request;
  std::string reply;
};

// The rows share one connection and depend on their order: create_link hands out link 1,
// device_write leaves the reply that device_read fetches, the second device_unlock fails because
// the first let the lock go, and the last device_write fails because destroy_link came before it.
// A row put in between must leave that state as it was.
TEST(Vxi11Frames, CallsAndReplies) {
  Instrument inst(Config(), 0.0);
  vxi11::Shared shared;
  // Nothing listens on these ports. They are only the values that GETPORT and DUMP must report:
  // 0x1234 for the core channel and 111 = 0x6f for the portmapper.
  shared.corePort = 0x1234;
  shared.portmapperPort = 111;
  std::string out;
  bool closed = false;
  // The callback stands in for the socket. It writes to out and closed by reference, so both are
  // declared before the connection and outlive it. closed stays true once set, so a close in one
  // row also fails the rows after it.
  vxi11::Connection c(inst, shared, [&](const std::string& bytes, bool close) {
    out += bytes;
    closed = closed || close;
  });
  const std::string idn = "Morvale,KT5810,EMU00001,1.00\n";  // 29 bytes, 3 of padding
  // Marks can be checked by adding up the parts. A successful reply header is 24 bytes, so one
  // result unit gives 28 = 0x1c. The device_read reply has three units and 32 bytes of padded
  // data: 24 + 12 + 32 = 68 = 0x44. In the two-fragment write the first mark, 0x00000028, lacks
  // the top bit and covers just the 40-byte call header; the second, 0x8000001c, covers the 28
  // bytes of arguments and ends the record.
  const Exchange table[] = {
      {"GETPORT of the core channel, TCP", GETPORT("00000001", "000607af 00000001 00000006 00000000"),
       hex("8000001c" REPLY("00000001") "00001234")},
      {"GETPORT of another program", GETPORT("00000002", "000607b0 00000001 00000006 00000000"),
       hex("8000001c" REPLY("00000002") "00000000")},
      {"GETPORT of the core channel's version 0: its port, as rpcbind answers",
       GETPORT("00000020", "000607af 00000000 00000006 00000000"),
       hex("8000001c" REPLY("00000020") "00001234")},
      {"GETPORT of the core channel's version 2", GETPORT("00000021", "000607af 00000002 00000006 00000000"),
       hex("8000001c" REPLY("00000021") "00001234")},
      {"GETPORT of the portmapper itself, UDP", GETPORT("00000022", "000186a0 00000002 00000011 00000000"),
       hex("8000001c" REPLY("00000022") "0000006f")},
      {"DUMP: the portmapper's mappings, then the core channel's",
       hex("80000028" CALL("00000023", "000186a0", "00000002", "00000004")),
       hex("80000058" REPLY("00000023") "00000001 000186a0 00000002 00000006 0000006f "
                                        "00000001 000186a0 00000002 00000011 0000006f "
                                        "00000001 000607af 00000001 00000006 00001234 00000000")},
      {"SET: refused, the mappings are fixed",
       hex("80000038" CALL("00000024", "000186a0", "00000002",
                           "00000001") "00012345 00000001 00000006 00000400"),
       hex("8000001c" REPLY("00000024") "00000000")},
      {"CALLIT: not served", hex("80000028" CALL("00000025", "000186a0", "00000002", "00000005")),
       hex("80000018"
           "00000025 00000001 00000000 00000000 00000000 00000003")},
      {"create_link inst0",
       hex("80000040" CALL("00000003", CORE, "00000001",
                           "0000000a") "00000011 00000000 00000000 00000005 696e7374 "
                                       "30000000"),
       hex("80000028" REPLY("00000003") "00000000 00000001 00000000 00000400")},
      {"create_link of a device it does not have",
       hex("80000040" CALL("00000004", CORE, "00000001",
                           "0000000a") "00000011 00000000 00000000 00000005 67706962 "
                                       "30000000"),
       hex("80000028" REPLY("00000004") "00000003 00000000 00000000 00000000")},
      {"device_write *IDN? with END, in two fragments",
       hex("00000028" CALL("00000005", CORE, "00000001",
                           "0000000b") "8000001c 00000001 000003e8 00000000 00000008 "
                                       "00000006 2a49444e 3f0a0000"),
       hex("80000020" REPLY("00000005") "00000000 00000006")},
      {"device_read up to END",
       hex("80000040" CALL("00000006", CORE, "00000001",
                           "0000000c") "00000001 00000100 000003e8 00000000 00000000 "
                                       "00000000"),
       hex("80000044" REPLY("00000006") "00000000 00000004 0000001d") + idn + std::string(3, '\0')},
      {"device_readstb",
       hex("80000038" CALL("00000007", CORE, "00000001", "0000000d") "00000001 00000000 00000000 000003e8"),
       hex("80000020" REPLY("00000007") "00000000 00000000")},
      {"device_lock",
       hex("80000034" CALL("00000008", CORE, "00000001", "00000012") "00000001 00000000 00000000"),
       hex("8000001c" REPLY("00000008") "00000000")},
      {"device_unlock", hex("8000002c" CALL("00000009", CORE, "00000001", "00000013") "00000001"),
       hex("8000001c" REPLY("00000009") "00000000")},
      {"device_unlock without the lock",
       hex("8000002c" CALL("0000000a", CORE, "00000001", "00000013") "00000001"),
       hex("8000001c" REPLY("0000000a") "0000000c")},
      {"device_trigger: not supported",
       hex("80000038" CALL("0000000b", CORE, "00000001", "0000000e") "00000001 "
                                                                     "00000000 00000000 "
                                                                     "000003e8"),
       hex("8000001c" REPLY("0000000b") "00000008")},
      {"device_docmd: not supported, no data out",
       hex("80000048" CALL("00000026", CORE, "00000001", "00000016") "00000001 00000000 000003e8 00000000 "
                                                                     "00020000 00000001 00000004 00000000"),
       hex("80000020" REPLY("00000026") "00000008 00000000")},
      {"device_read that times out",
       hex("80000040" CALL("0000000c", CORE, "00000001",
                           "0000000c") "00000001 00000100 00000000 00000000 00000000 "
                                       "00000000"),
       hex("80000024" REPLY("0000000c") "0000000f 00000000 00000000")},
      {"destroy_link", hex("8000002c" CALL("0000000d", CORE, "00000001", "00000017") "00000001"),
       hex("8000001c" REPLY("0000000d") "00000000")},
      {"device_write on the destroyed link",
       hex("80000040" CALL("0000000e", CORE, "00000001",
                           "0000000b") "00000001 000003e8 00000000 00000008 00000002 "
                                       "2a0a0000"),
       hex("80000020" REPLY("0000000e") "00000004 00000000")},
      {"a program it does not serve", hex("80000028" CALL("0000000f", "00012345", "00000001", "00000000")),
       hex("80000018"
           "0000000f 00000001 00000000 00000000 00000000 00000001")},
      {"the core channel's version 2",
       hex("8000002c" CALL("00000010", CORE, "00000002", "00000017") "00000001"),
       hex("80000020"
           "00000010 00000001 00000000 00000000 00000000 00000002 00000001 00000001")},
      {"RPC version 3: denied, RPC_MISMATCH 2 to 2, its record mark counting all six units",
       hex("80000028"
           "00000011 00000000 00000003 000186a0 00000002 00000000 00000000 00000000 00000000 00000000"),
       hex("80000018"
           "00000011 00000001 00000001 00000000 00000002 00000002")},
  };
  // Five is no multiple of the 4-byte unit, so the cuts fall inside fields. In the two-fragment
  // write the second mark lies at bytes 44 to 47 and is split after its first byte, which the
  // connection can only get right by keeping partial input between feed() calls.
  for (const Exchange& e : table) {
    out.clear();
    // In pieces of 5 bytes, as a stream may deliver them.
    for (size_t i = 0; i < e.request.size(); i += 5)
      c.feed(e.request.data() + i, std::min<size_t>(5, e.request.size() - i));
    // Gives the connection the present time once the request is in. The device_read expected to
    // time out has a timeout of 0 ms, so it is already due and the test need not sleep.
    c.tick(vxi11::Connection::Clock::now());
    EXPECT_EQ(out, e.reply) << e.what;
    // Refused calls are included here: an unknown program, a wrong version or a denied RPC version
    // gets an answer, and the connection stays open.
    EXPECT_FALSE(closed) << e.what;
  }
}

// create_link beyond the links one connection may hold, or all of them together, is out of resources
// (error 9); a connection's links go with it.
TEST(Vxi11Frames, LinksBeyondTheLimitsAreOutOfResources) {
  Instrument inst(Config(), 0.0);
  vxi11::Shared shared;
  // The two limits are chosen so that each is met alone. The first connection's third link fails
  // with only 2 of 3 links in use overall; the second connection's second link fails while it
  // holds just 1 of its 2, because all 3 are taken.
  shared.maxLinksPerConnection = 2;
  shared.maxLinks = 3;
  std::string out;
  // Both connections append to the same string, which stays unambiguous because each row feeds
  // just one of them.
  auto sink = [&out](const std::string& bytes, bool) { out += bytes; };
  // Held by pointer so that the test can destroy it midway, while the second connection and the
  // shared state live on.
  auto first = std::make_unique<vxi11::Connection>(inst, shared, sink);
  vxi11::Connection second(inst, shared, sink);
// The mark counts 64 = 0x40 bytes: 40 of call header, four units (client id, lock flag, lock
// timeout, name length 5) and the name padded from 5 to 8 bytes.
#define CREATE_LINK(xid)                     \
  hex("80000040" CALL(xid, CORE, "00000001", \
                      "0000000a") "00000011 00000000 00000000 00000005 696e7374 30000000")
  // channel points to the connection to feed and does not own it.
  struct Row {
    const char* what;
    vxi11::Connection* channel;
    std::string request;
    std::string reply;
  };
  const auto run = [&](const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      out.clear();
      r.channel->feed(r.request.data(), r.request.size());
      EXPECT_EQ(out, r.reply) << r.what;
    }
  };
  // The results are error, link id, abort port and largest write, here 0x400 = 1024 bytes. Ids
  // count up across both connections, and a refused call uses none up: after the refusal of the
  // first connection's third link, the next one granted is 3. A refusal has zeros in the other
  // three fields.
  run({
      {"the first connection's first link", first.get(), CREATE_LINK("00000001"),
       hex("80000028" REPLY("00000001") "00000000 00000001 00000000 00000400")},
      {"its second", first.get(), CREATE_LINK("00000002"),
       hex("80000028" REPLY("00000002") "00000000 00000002 00000000 00000400")},
      {"its third: beyond one connection's links", first.get(), CREATE_LINK("00000003"),
       hex("80000028" REPLY("00000003") "00000009 00000000 00000000 00000000")},
      {"the second connection's first", &second, CREATE_LINK("00000004"),
       hex("80000028" REPLY("00000004") "00000000 00000003 00000000 00000400")},
      {"its second: beyond all links together", &second, CREATE_LINK("00000005"),
       hex("80000028" REPLY("00000005") "00000009 00000000 00000000 00000000")},
  });
  first.reset();  // the connection closes
  // Three links were open and two belonged to the closed connection, so the second connection's
  // single link is left. Its next create_link is then within both limits and gets id 4: the freed
  // ids 1 and 2 are not handed out again.
  EXPECT_EQ(shared.links.size(), 1u);
  run({{"a link again once the first connection's are gone", &second, CREATE_LINK("00000006"),
        hex("80000028" REPLY("00000006") "00000000 00000004 00000000 00000400")}});
#undef CREATE_LINK
}

// The interrupt channel (create_intr_chan, device_enable_srq, device_intr_srq, destroy_intr_chan) and the
// abort channel's device_abort ending a read that waits past its timeout on a hung reply.
TEST(Vxi11Frames, InterruptAndAbortChannels) {
  // The steps build on each other: the interrupt channel and the handle must be in place before
  // the service request, and the fault must be armed before the query whose reply is to hang.
  Instrument inst(Config(), 0.0);
  vxi11::Shared shared;
  // A port that nothing listens on; it has to turn up as the third result of create_link.
  shared.abortPort = 0x2345;
  std::string out, abortOut, interruptOut;
  std::vector<std::pair<uint32_t, uint16_t>> opened;
  int interruptCloses = 0;
  vxi11::Interrupt interrupt;
  // Records where the connection wants to connect and reports success, so create_intr_chan can
  // answer 0 without a real socket. What would go over that channel is collected in interruptOut.
  interrupt.open = [&](uint32_t address, uint16_t port) {
    opened.emplace_back(address, port);
    return true;
  };
  interrupt.send = [&](const std::string& bytes) { interruptOut += bytes; };
  interrupt.close = [&] { ++interruptCloses; };
  vxi11::Connection core(
      inst, shared, [&](const std::string& bytes, bool) { out += bytes; }, interrupt);
  // A second connection of the same type; it acts as the abort channel because its calls name
  // program 0x607b0 where the core channel's name 0x607af. It reaches the core connection's link
  // through the shared state, and its replies are collected apart.
  vxi11::Connection abort(inst, shared, [&](const std::string& bytes, bool) { abortOut += bytes; });
  // An empty reply or abortReply means that the channel must stay silent in that row.
  struct Row {
    const char* what;
    vxi11::Connection& channel;
    std::string request;
    std::string reply;       // on the core channel
    std::string abortReply;  // on the abort channel
  };
  // Both outputs are compared in every row, so an answer on the wrong channel fails. The core
  // connection is ticked even when the row feeds the abort channel, because the reply to the
  // aborted read belongs to the core channel.
  const auto run = [&](const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      out.clear();
      abortOut.clear();
      r.channel.feed(r.request.data(), r.request.size());
      core.tick(vxi11::Connection::Clock::now());
      EXPECT_EQ(out, r.reply) << r.what;
      EXPECT_EQ(abortOut, r.abortReply) << r.what;
    }
  };
  // In create_intr_chan the arguments are address, port, program, version and protocol, where 0 is
  // TCP and 1 is UDP; 0x1111 is port 4369. The handle cafe0001 given to device_enable_srq is what
  // the interrupt call further down must bring back.
  run({
      {"create_link announces the abort port", core,
       hex("80000040" CALL("00000001", CORE, "00000001",
                           "0000000a") "00000011 00000000 00000000 00000005 696e7374 30000000"),
       hex("80000028" REPLY("00000001") "00000000 00000001 00002345 00000400"), ""},
      {"create_intr_chan over UDP: not established", core,
       hex("8000003c" CALL("00000002", CORE, "00000001",
                           "00000019") "7f000001 00001111 000607b1 00000001 00000001"),
       hex("8000001c" REPLY("00000002") "0000001d"), ""},
      {"create_intr_chan to 127.0.0.1:4369 over TCP", core,
       hex("8000003c" CALL("00000003", CORE, "00000001",
                           "00000019") "7f000001 00001111 000607b1 00000001 00000000"),
       hex("8000001c" REPLY("00000003") "00000000"), ""},
      {"device_enable_srq with a 4-byte handle", core,
       hex("80000038" CALL("00000004", CORE, "00000001", "00000014") "00000001 00000001 00000004 cafe0001"),
       hex("8000001c" REPLY("00000004") "00000000"), ""},
  });
  // Two create_intr_chan calls were made but just one open: the UDP one was refused with error
  // 0x1d = 29 before the callback was reached.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::make_pair(0x7f000001u, uint16_t{0x1111}));
  // The interrupt call carries the client's handle and not the 0x40 passed here. Its mark counts
  // 40 bytes of header, 4 of handle length and 4 of handle, 48 = 0x30.
  core.serviceRequest(0x40);
  // device_intr_srq(handle): DEVICE_INTR, version 1, procedure 30.
  EXPECT_EQ(interruptOut,
            hex("80000030" CALL("00000001", "000607b1", "00000001", "0000001e") "00000004 cafe0001"));

  // Armed before *IDN? so that its reply hangs. The device_write is still acknowledged, but the
  // device_read stays unanswered although its timeout is 0; without the fault, a read with that
  // timeout ends at once, with the data or with error 15.
  inst.armFault(Fault::kHang);
  // The abort gives two answers: the pending read's, on the core channel with the read's xid 6 and
  // error 0x17 = 23, and its own, on the abort channel with its own xid 1. Aborting link 9, which
  // was never created, gives error 4 there and nothing on the core channel.
  run({
      {"device_write *IDN? with END", core,
       hex("80000044" CALL("00000005", CORE, "00000001",
                           "0000000b") "00000001 00000000 00000000 00000008 00000006 2a49444e 3f0a0000"),
       hex("80000020" REPLY("00000005") "00000000 00000006"), ""},
      {"device_read with no time to wait still waits on the hung reply", core,
       hex("80000040" CALL("00000006", CORE, "00000001",
                           "0000000c") "00000001 00000100 00000000 00000000 00000000 00000000"),
       "", ""},
      {"device_abort ends it with error 23", abort,
       hex("8000002c" CALL("00000001", "000607b0", "00000001", "00000001") "00000001"),
       hex("80000024" REPLY("00000006") "00000017 00000000 00000000"),
       hex("8000001c" REPLY("00000001") "00000000")},
      {"device_abort of a link nobody has", abort,
       hex("8000002c" CALL("00000002", "000607b0", "00000001", "00000001") "00000009"), "",
       hex("8000001c" REPLY("00000002") "00000004")},
      {"device_enable_srq off", core,
       hex("80000034" CALL("00000007", CORE, "00000001", "00000014") "00000001 00000000 00000000"),
       hex("8000001c" REPLY("00000007") "00000000"), ""},
      {"destroy_intr_chan", core, hex("80000028" CALL("00000008", CORE, "00000001", "0000001a")),
       hex("8000001c" REPLY("00000008") "00000000"), ""},
      {"destroy_intr_chan without one", core, hex("80000028" CALL("00000009", CORE, "00000001", "0000001a")),
       hex("8000001c" REPLY("00000009") "0000001d"), ""},
  });
  // Two device_abort calls were sent, but the one for the unknown link is not counted.
  EXPECT_EQ(shared.aborts.load(), 1u);
  // The second destroy_intr_chan found no channel, so it answered 0x1d without calling close
  // again.
  EXPECT_EQ(interruptCloses, 1);
  // Still holds the interrupt call from the first service request, which would hide whether the
  // second one sends anything.
  interruptOut.clear();
  core.serviceRequest(0x40);
  EXPECT_EQ(interruptOut, "");  // the channel is gone
}

// HiSLIP: header 'H' 'S' type control, parameter, 64-bit length.
TEST(HislipFrames, SynchronousAndAsynchronousChannels) {
  // All three connections are of one type. The first message decides the role: Initialize makes a
  // synchronous channel and opens a session in the shared state, and AsyncInitialize joins the
  // session whose id it names.
  Instrument inst(Config(), 0.0);
  hislip::Shared shared;
  std::string syncOut, asyncOut, otherOut;
  int closes = 0;
  // Makes a callback that appends to the given string. The inner lambda's reference is to the
  // caller's string, not to the parameter, so it stays valid after sink() has returned. closes is
  // common to all three connections.
  auto sink = [&closes](std::string& into) {
    return [&into, &closes](const std::string& bytes, int, bool close) {
      into += bytes;
      closes += close ? 1 : 0;
    };
  };
  hislip::Connection sync(inst, shared, sink(syncOut));
  hislip::Connection async(inst, shared, sink(asyncOut));
  hislip::Connection other(inst, shared, sink(otherOut));
  const std::string idn = "Morvale,KT5810,EMU00001,1.00\n";  // 29 bytes
  // out is the string of the connection in channel; the two must be given as a pair, or the answer
  // is looked for in the wrong place.
  struct Row {
    const char* what;
    hislip::Connection& channel;
    std::string& out;
    std::string message;
    std::string answer;
  };
  // The rows depend on their order. Initialize is answered with parameter 01000001, version 1.0 in
  // the upper half and session 1 in the lower, and AsyncInitialize then names session 1. "*IDN" in
  // Data and "?\n" in DataEnd form one query, answered under the DataEnd's id ffffff02, not the
  // Data's ffffff00. The first lock release succeeds with code 1 and the second, with nothing
  // held, gets 3. Session 0x63 = 99 was never opened, so its answer is a fatal error with a
  // 15-byte text.
  const Row rows[] = {
      {"Initialize hislip0", sync, syncOut, hex("4853 00 00 01004b56 00000000 00000007") + "hislip0",
       hex("4853 01 00 01000001 00000000 00000000")},
      {"AsyncInitialize with the session id", async, asyncOut, hex("4853 11 00 00000001 00000000 00000000"),
       hex("4853 12 00 00004b45 00000000 00000000")},
      {"AsyncMaximumMessageSize", async, asyncOut,
       hex("4853 0f 00 00000000 00000000 00000008 00000000 00100000"),
       hex("4853 10 00 00000000 00000000 00000008 00000000 00001000")},
      {"Data, no END yet", sync, syncOut, hex("4853 06 00 ffffff00 00000000 00000004") + "*IDN", ""},
      {"DataEnd: the reply carries its message id", sync, syncOut,
       hex("4853 07 00 ffffff02 00000000 00000002") + "?\n",
       hex("4853 07 00 ffffff02 00000000 0000001d") + idn},
      {"AsyncStatusQuery", async, asyncOut, hex("4853 15 01 ffffff02 00000000 00000000"),
       hex("4853 16 00 00000000 00000000 00000000")},
      {"AsyncLock request", async, asyncOut, hex("4853 04 01 00000000 00000000 00000000"),
       hex("4853 05 01 00000000 00000000 00000000")},
      {"AsyncLockInfo", async, asyncOut, hex("4853 18 00 00000000 00000000 00000000"),
       hex("4853 19 01 00000001 00000000 00000000")},
      {"AsyncLock release", async, asyncOut, hex("4853 04 00 ffffff02 00000000 00000000"),
       hex("4853 05 01 00000000 00000000 00000000")},
      {"AsyncLock release without the lock", async, asyncOut, hex("4853 04 00 ffffff02 00000000 00000000"),
       hex("4853 05 03 00000000 00000000 00000000")},
      {"AsyncDeviceClear", async, asyncOut, hex("4853 13 00 00000000 00000000 00000000"),
       hex("4853 17 00 00000000 00000000 00000000")},
      {"DeviceClearComplete", sync, syncOut, hex("4853 08 00 00000000 00000000 00000000"),
       hex("4853 09 00 00000000 00000000 00000000")},
      {"AsyncInitialize of a session that does not exist", other, otherOut,
       hex("4853 11 00 00000063 00000000 00000000"),
       hex("4853 02 00 00000000 00000000 0000000f") + "no such session"},
  };
  // A header is 16 bytes, so pieces of 3 never end exactly with it: for Initialize the sixth piece
  // holds the last header byte and the first two of the name. The connection has to keep partial
  // headers and split header from payload itself.
  for (const Row& r : rows) {
    r.out.clear();
    // In pieces of 3 bytes, as a stream may deliver them.
    for (size_t i = 0; i < r.message.size(); i += 3)
      r.channel.feed(r.message.data() + i, std::min<size_t>(3, r.message.size() - i));
    EXPECT_EQ(r.out, r.answer) << r.what;
  }
  EXPECT_EQ(closes, 1);  // the fatal error closes that connection, and only that one
  // A request for service goes on the asynchronous channel only: AsyncServiceRequest, the status byte.
  syncOut.clear();
  // Still holds the answer to AsyncDeviceClear, the last row on that channel.
  asyncOut.clear();
  // Both connections are told, as the channel is for the connection to decide. The status byte
  // 0x60 travels in the control code, the fourth byte of the header, with no payload.
  sync.serviceRequest(0x60);
  async.serviceRequest(0x60);
  EXPECT_EQ(syncOut, "");
  EXPECT_EQ(asyncOut, hex("4853 14 60 00000000 00000000 00000000"));
}

}  // namespace
}  // namespace emulator::test
