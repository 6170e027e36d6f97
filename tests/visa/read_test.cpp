// Basic I/O against real loopback peers: termination, counts, framing over many TCP segments, timeouts,
// lost connections and the late reply of a timed-out query.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace kt::test {
namespace {

using std::chrono::milliseconds;

TEST(VisaRead, TerminatorInTheMiddleOfAChunkKeepsTheRest) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::raw("first\nsecond\nthi"));
  VisaSession s(inst.resource());
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "first\n");
  EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "second\n");
  viSetAttribute(s.get(), VI_ATTR_TMO_VALUE, 50);
  EXPECT_EQ(s.read(&got), VI_ERROR_TMO);
  EXPECT_EQ(got, "thi");  // what arrived before the timeout is handed over
  ASSERT_EQ(inst.lines(), std::vector<std::string>{"Q?"});
}

TEST(VisaRead, ReplySplitAtEveryChunkSize) {
  ScriptedInstrument inst;
  const std::string reply = "Morvale,KT5810,SN000001,1.00\nNEXT\n";
  VisaSession s(inst.resource());
  for (size_t chunk = 1; chunk <= reply.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    inst.once("*IDN?", Reply::chunked(reply, chunk));
    ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
    std::string got;
    ASSERT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "Morvale,KT5810,SN000001,1.00\n");
    ASSERT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "NEXT\n");
  }
}

TEST(VisaRead, CountReachedLeavesTheRestForTheNextRead) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::line("0123456789"));
  VisaSession s(inst.resource());
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got, 4), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, "0123");
  EXPECT_EQ(s.read(&got, 6), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, "456789");
  // The terminator as the last byte of the count is a terminator.
  EXPECT_EQ(s.read(&got, 1), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "\n");
}

TEST(VisaRead, TerminatorDisabledReadsToTheCount) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::raw("AB\nCD\n"));
  VisaSession s(inst.resource(), 100);
  viSetAttribute(s.get(), VI_ATTR_TERMCHAR_EN, VI_FALSE);
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got, 5), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(got, "AB\nCD");
  EXPECT_EQ(s.read(&got, 5), VI_ERROR_TMO);
  EXPECT_EQ(got, "\n");
}

TEST(VisaRead, OverlongLineComesInCountSizedPieces) {
  ScriptedInstrument inst;
  std::string longLine(10000, 'x');
  for (size_t i = 0; i < longLine.size(); ++i) longLine[i] = static_cast<char>('a' + i % 26);
  inst.on("Q?", Reply::line(longLine));
  VisaSession s(inst.resource());
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string all, got;
  ViStatus st;
  int reads = 0;
  while ((st = s.read(&got, 512)) == VI_SUCCESS_MAX_CNT) {
    all += got;
    ++reads;
  }
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  all += got;
  EXPECT_EQ(all, longLine + "\n");
  EXPECT_EQ(reads, 19);  // 10001 bytes: 19 full reads of 512 and one of 273
  EXPECT_EQ(got.size(), 273u);
}

TEST(VisaRead, SilentPeerTimesOutWithinTheTimeoutAndTheNextQueryGetsItsOwnAnswer) {
  ScriptedInstrument inst;
  inst.on("A?", Reply::silent());
  inst.on("B?", Reply::line("b"));
  VisaSession s(inst.resource(), 150);
  ASSERT_EQ(s.write("A?\n"), VI_SUCCESS);
  std::string got;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.read(&got), VI_ERROR_TMO);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, milliseconds(1500));
  ASSERT_EQ(s.write("B?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "b\n");
}

TEST(VisaRead, LateReplyToATimedOutQueryIsDiscardedBeforeTheNextWrite) {
  ManualPeer peer;
  VisaSession s(peer.resource(), 50);
  peer.accept();
  ASSERT_EQ(s.write("SLOW?\n"), VI_SUCCESS);
  EXPECT_EQ(peer.readLine(), "SLOW?");
  std::string got;
  EXPECT_EQ(s.read(&got), VI_ERROR_TMO);
  // The late answer arrives in two pieces, both before the next query is written.
  peer.send("late ");
  peer.send("answer\n");
  // Only what has arrived can be dropped: give loopback delivery a moment before the next write.
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(s.write("FAST?\n"), VI_SUCCESS);
  EXPECT_EQ(peer.readLine(), "FAST?");
  peer.send("fast\n");
  EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "fast\n");
}

TEST(VisaRead, ClosedPeerGivesConnectionLost) {
  ManualPeer peer;
  VisaSession s(peer.resource());
  peer.accept();
  peer.send("partial");
  peer.closeClient();
  std::string got;
  EXPECT_EQ(s.read(&got), VI_ERROR_CONN_LOST);
  EXPECT_EQ(got, "partial");
  EXPECT_EQ(s.read(&got), VI_ERROR_CONN_LOST);  // and again, without a spin or a hang
  // Writing to a closed peer fails as well once the kernel knows (the first send may still be taken).
  ViStatus st = VI_SUCCESS;
  for (int i = 0; i < 20 && st == VI_SUCCESS; ++i) st = s.write("X\n");
  EXPECT_EQ(st, VI_ERROR_CONN_LOST);
}

TEST(VisaRead, ScriptedCloseInsteadOfAnswer) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::closeConnection());
  VisaSession s(inst.resource());
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got), VI_ERROR_CONN_LOST);
}

TEST(VisaRead, ClearDropsPendingInput) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::raw("one\ntwo\n"));
  VisaSession s(inst.resource());
  ASSERT_EQ(s.write("Q?\n"), VI_SUCCESS);
  std::string got;
  ASSERT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(viClear(s.get()), VI_SUCCESS);  // "two\n" was buffered with "one\n"
  inst.on("R?", Reply::line("three"));
  ASSERT_EQ(s.write("R?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "three\n");
}

TEST(VisaRead, BadArgumentsAndClosedSessions) {
  ScriptedInstrument inst;
  VisaSession s(inst.resource());
  ViUInt32 n = 7;
  EXPECT_EQ(viRead(s.get(), nullptr, 10, &n), VI_ERROR_USER_BUF);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(viWrite(s.get(), nullptr, 3, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viRead(0xDEAD, reinterpret_cast<ViPBuf>(&n), 1, nullptr), VI_ERROR_INV_OBJECT);
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(s.rm(), inst.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("X\n"), 2, nullptr), VI_ERROR_INV_OBJECT);
}

// A thread keeps the session it used last: closing it, here or on another thread, still refuses the
// handle, and two sessions used in turn each reach their own instrument.
TEST(VisaRead, SessionsUsedInTurnAndClosedAfterUse) {
  ScriptedInstrument first, second;
  VisaSession s(first.resource());
  ViSession a = VI_NULL, b = VI_NULL;
  ASSERT_EQ(viOpen(s.rm(), first.resource().c_str(), VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(s.rm(), second.resource().c_str(), VI_NULL, 0, &b), VI_SUCCESS);
  for (const char* line : {"A1\n", "A2\n"}) {
    ASSERT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>(line), 3, nullptr), VI_SUCCESS);
    ASSERT_EQ(viWrite(b, reinterpret_cast<ViConstBuf>("B\n"), 2, nullptr), VI_SUCCESS);
  }
  ASSERT_TRUE(first.waitForLines(2));
  ASSERT_TRUE(second.waitForLines(2));
  EXPECT_EQ(first.lines(), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(second.lines(), (std::vector<std::string>{"B", "B"}));

  ASSERT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("A3\n"), 3, nullptr), VI_SUCCESS);  // a is the last used
  ViStatus closed = VI_ERROR_SYSTEM_ERROR;
  std::thread([&] { closed = viClose(a); }).join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("A4\n"), 3, nullptr), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(a), VI_ERROR_INV_OBJECT);

  ASSERT_EQ(viWrite(b, reinterpret_cast<ViConstBuf>("B\n"), 2, nullptr), VI_SUCCESS);
  ASSERT_EQ(viClose(b), VI_SUCCESS);
  EXPECT_EQ(viWrite(b, reinterpret_cast<ViConstBuf>("B\n"), 2, nullptr), VI_ERROR_INV_OBJECT);
  ASSERT_TRUE(first.waitForLines(3));
  ASSERT_TRUE(second.waitForLines(3));
  EXPECT_EQ(first.lines(), (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(second.lines(), (std::vector<std::string>{"B", "B", "B"}));
}

TEST(VisaRead, OneSessionSharedByThreadsKeepsEachQueryWhole) {
  ScriptedInstrument inst;
  inst.onQuery("Q", [](const std::string& line) { return Reply::line("A" + line.substr(1)); });
  VisaSession s(inst.resource());
  viSetAttribute(s.get(), VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
  auto worker = [&](int id, int* failures) {
    for (int i = 0; i < 50; ++i) {
      std::string q = "Q" + std::to_string(id) + "_" + std::to_string(i) + "?";
      char reply[64] = "";
      if (viQueryf(s.get(), "%s\n", "%63[^\n]", q.c_str(), reply) != VI_SUCCESS) ++*failures;
      if (std::string(reply) != "A" + q.substr(1)) ++*failures;
    }
  };
  int f1 = 0, f2 = 0;
  std::thread t1(worker, 1, &f1), t2(worker, 2, &f2);
  t1.join();
  t2.join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
}

// An unsolicited line, whether it came in with a reply or after it, is dropped by viFlush before the next
// query, which then reads its own reply; the trace shows what was dropped, and nothing when nothing was.
TEST(VisaRead, FlushDropsAWaitingExtraLineAndTheNextQueryReadsItsOwnReply) {
  struct Case {
    const char* withReply;  // sent together with the reply "A\n"
    const char* after;      // sent once the reply was read
    ViUInt16 mask;
    std::vector<std::string> discarded;  // trace lines from the direction on
  };
  const Case cases[] = {
      {"EXTRA\n", "", VI_IO_IN_BUF_DISCARD, {"discard \"EXTRA\\n\" VI_SUCCESS"}},
      {"", "EXTRA\n", VI_IO_IN_BUF_DISCARD, {"discard \"EXTRA\\n\" VI_SUCCESS"}},
      {"X1\n", "X2\n", VI_IO_IN_BUF, {"discard \"X1\\nX2\\n\" VI_SUCCESS"}},
      {"", "", VI_IO_IN_BUF_DISCARD, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.withReply) + "|" + c.after);
    TraceCapture trace;
    {
      ManualPeer peer;
      VisaSession s(peer.resource());
      peer.accept();
      ASSERT_EQ(s.write("A?\n"), VI_SUCCESS);
      EXPECT_EQ(peer.readLine(), "A?");
      peer.send(std::string("A\n") + c.withReply);
      std::string got;
      ASSERT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
      EXPECT_EQ(got, "A\n");
      if (*c.after) peer.send(c.after);
      // Only what has arrived can be dropped: give loopback delivery a moment.
      std::this_thread::sleep_for(milliseconds(20));
      EXPECT_EQ(viFlush(s.get(), c.mask), VI_SUCCESS);
      ASSERT_EQ(s.write("B?\n"), VI_SUCCESS);
      EXPECT_EQ(peer.readLine(), "B?");
      peer.send("B\n");
      EXPECT_EQ(s.read(&got), VI_SUCCESS_TERM_CHAR);
      EXPECT_EQ(got, "B\n");
    }
    EXPECT_EQ(trace.lines("discard"), c.discarded);
  }
}

// A peer that closed after an extra line: viFlush drops the line and reports nothing; the next read says
// the connection is lost, as it would have without the flush.
TEST(VisaRead, FlushAfterThePeerClosedLeavesTheLossToTheNextRead) {
  ManualPeer peer;
  VisaSession s(peer.resource());
  peer.accept();
  peer.send("LATE\n");
  peer.closeClient();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(viFlush(s.get(), VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viFlush(s.get(), VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(s.read(&got), VI_ERROR_CONN_LOST);
  EXPECT_EQ(got, "");
}

// A peer that never stops sending: viFlush drops one input buffer's worth and returns at once rather than
// racing the peer.
TEST(VisaRead, FlushReturnsPromptlyAgainstAFloodingPeer) {
  ManualPeer peer;
  VisaSession s(peer.resource());
  peer.accept();
  std::atomic<bool> stop{false};
  // Blocking sends keep the receive queue full: the kernel refills it as soon as the session takes bytes.
  timeval wait{0, 100000};
  setsockopt(peer.client(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  std::thread flood([&]() {
    const std::string chunk(1 << 20, 'f');
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!stop && std::chrono::steady_clock::now() < end)
      send(peer.client(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
  });
  std::this_thread::sleep_for(milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(viFlush(s.get(), VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  flood.join();
  EXPECT_LT(took, milliseconds(2000));  // a flush that followed the flood would last its 3 s
}

}  // namespace
}  // namespace kt::test
