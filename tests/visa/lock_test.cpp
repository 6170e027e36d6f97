// viLock / viUnlock between sessions to one resource, and the attributes of a session.
#include <thread>

#include "scripted_instrument.h"
#include "visa_session.h"

namespace kt::test {
namespace {

// Locks count per session: a locks twice, so it must unlock twice. The first viUnlock still
// returns VI_SUCCESS_NESTED_EXCLUSIVE because one level is left, the second returns VI_SUCCESS,
// and a third finds nothing to release. Both sessions run on one thread, so the lock belongs to
// the session and not to the thread.
TEST(VisaLock, ExclusiveLockKeepsOtherSessionsOut) {
  ScriptedInstrument inst;
  inst.on("Q?", Reply::line("a"));
  VisaSession a(inst.resource()), b(inst.resource());
  ASSERT_EQ(viLock(a.get(), VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viLock(a.get(), VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  // 99 is no lock state, so the check below fails if viGetAttribute leaves the variable untouched.
  ViAccessMode state = 99;
  viGetAttribute(a.get(), VI_ATTR_RSRC_LOCK_STATE, &state);
  EXPECT_EQ(state, static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  // The two refusals differ: a write to a locked resource gives VI_ERROR_RSRC_LOCKED, while viLock
  // has a timeout of its own, here 50 ms, and gives VI_ERROR_TMO.
  EXPECT_EQ(b.write("Q?\n"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 50, nullptr, nullptr), VI_ERROR_TMO);
  EXPECT_EQ(a.write("Q?\n"), VI_SUCCESS);
  EXPECT_EQ(viUnlock(a.get()), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viUnlock(a.get()), VI_SUCCESS);
  EXPECT_EQ(viUnlock(a.get()), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(b.write("Q?\n"), VI_SUCCESS);
}

TEST(VisaLock, LockWaitsForTheOtherSessionsUnlock) {
  ScriptedInstrument inst;
  VisaSession a(inst.resource()), b(inst.resource());
  ASSERT_EQ(viLock(a.get(), VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  // The thread may reach viLock before or after the unlock below. Either order must end in
  // VI_SUCCESS, so no sleep is needed; 5000 ms only bounds the wait if the unlock fails to wake b.
  std::thread other(
      [&] { EXPECT_EQ(viLock(b.get(), VI_EXCLUSIVE_LOCK, 5000, nullptr, nullptr), VI_SUCCESS); });
  EXPECT_EQ(viUnlock(a.get()), VI_SUCCESS);
  // Once joined, b is sure to hold the lock. Without the join, a's next write could run before b
  // has it and succeed.
  other.join();
  EXPECT_EQ(a.write("X\n"), VI_ERROR_RSRC_LOCKED);
  // Closing a session gives up its locks.
  viClose(b.get());
  EXPECT_EQ(a.write("X\n"), VI_SUCCESS);
}

TEST(VisaLock, SharedLockByAccessKey) {
  ScriptedInstrument inst;
  VisaSession a(inst.resource()), b(inst.resource()), c(inst.resource());
  ViChar key[VI_FIND_BUFLEN] = "";
  ASSERT_EQ(viLock(a.get(), VI_SHARED_LOCK, 0, "bench-key", key), VI_SUCCESS);
  EXPECT_STREQ(key, "bench-key");
  ViChar key2[VI_FIND_BUFLEN] = "";
  // a already holds the shared lock under "bench-key", so another key is refused as wrong and not
  // reported as a timeout.
  EXPECT_EQ(viLock(b.get(), VI_SHARED_LOCK, 0, "wrong", key2), VI_ERROR_INV_ACCESS_KEY);
  // The key a got back is passed on as the requested key, which is how a second session joins a
  // shared lock.
  EXPECT_EQ(viLock(b.get(), VI_SHARED_LOCK, 0, key, key2), VI_SUCCESS);
  EXPECT_STREQ(key2, "bench-key");
  EXPECT_EQ(a.write("A\n"), VI_SUCCESS);
  EXPECT_EQ(b.write("B\n"), VI_SUCCESS);
  EXPECT_EQ(c.write("C\n"), VI_ERROR_RSRC_LOCKED);
  // A session that holds no share cannot lock exclusively while others share. With a timeout of 0
  // the refusal is still VI_ERROR_TMO.
  EXPECT_EQ(viLock(c.get(), VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_TMO);
  // 7 is neither lock type. The resource is still locked here, so a bad type must be reported
  // ahead of the lock conflict.
  EXPECT_EQ(viLock(c.get(), 7, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
  viUnlock(a.get());
  viUnlock(b.get());
  EXPECT_EQ(c.write("C\n"), VI_SUCCESS);
  // Without a requested key a shared lock gets one of its own.
  ASSERT_EQ(viLock(c.get(), VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS);
  EXPECT_GT(strlen(key), 0u);
  ASSERT_TRUE(inst.waitForLines(3));
  // c wrote "C" twice but it is listed once: the refused write must send nothing to the
  // instrument.
  EXPECT_EQ(inst.lines(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(VisaAttributes, DefaultsAccessAndRefusals) {
  ScriptedInstrument inst;
  VisaRm rm;
  ViSession vi = VI_NULL;
  // The 0 is the timeout for opening. It does not become the I/O timeout, which reads 2000 ms
  // below.
  ASSERT_EQ(viOpen(rm.get(), inst.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt32 tmo = 0;
  ViUInt8 term = 0;
  // 9 is neither VI_TRUE nor VI_FALSE, so a getter that writes nothing cannot pass for either.
  ViBoolean en = 9, nodelay = 9;
  ViUInt16 prot = 0, port = 0, type = 0;
  ViChar text[VI_FIND_BUFLEN] = "";
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(tmo, 2000u);
  viGetAttribute(vi, VI_ATTR_TERMCHAR, &term);
  EXPECT_EQ(term, '\n');
  viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &en);
  EXPECT_EQ(en, VI_FALSE);
  viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &nodelay);
  EXPECT_EQ(nodelay, VI_TRUE);
  viGetAttribute(vi, VI_ATTR_IO_PROT, &prot);
  EXPECT_EQ(prot, VI_PROT_NORMAL);
  viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &port);
  EXPECT_EQ(port, inst.port());
  viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type);
  EXPECT_EQ(type, VI_INTF_TCPIP);
  viGetAttribute(vi, VI_ATTR_TCPIP_ADDR, text);
  EXPECT_STREQ(text, "127.0.0.1");
  viGetAttribute(vi, VI_ATTR_RSRC_CLASS, text);
  EXPECT_STREQ(text, "SOCKET");
  ViSession owner = 0;
  viGetAttribute(vi, VI_ATTR_RM_SESSION, &owner);
  EXPECT_EQ(owner, rm.get());
  // 0x100 is one more than a ViUInt8 can hold. Cut to eight bits it would become 0, so it has to
  // be refused.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x100), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
  // Three kinds of refusal: an attribute that can only be read, a serial attribute on a TCP socket
  // session, and an id that no attribute has.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RSRC_NAME, 0), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(vi, 0x3FFF0FFF, &tmo), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_FALSE), VI_SUCCESS);
  viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &nodelay);
  EXPECT_EQ(nodelay, VI_FALSE);
  // Closing the resource manager closes the sessions it opened.
  ViSession rm2 = VI_NULL, vi2 = VI_NULL;
  // A second resource manager is used so that closing it leaves rm and vi open.
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm2, inst.resource().c_str(), VI_NULL, 0, &vi2), VI_SUCCESS);
  EXPECT_EQ(viClose(rm2), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi2, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  viClose(vi);
}

// The session a thread used last answers its attribute calls from the thread's cache: the user data set
// there is the session's own (another thread reads the same), a resource manager's handle still reaches
// its own object, and a closed session is refused at once, its handle still in the cache.
TEST(VisaAttributes, TheThreadsLastSessionAnswersAndAClosedOneIsRefused) {
  ScriptedInstrument inst;
  VisaRm rm;
  ViSession a = VI_NULL, b = VI_NULL;
  ASSERT_EQ(viOpen(rm.get(), inst.resource().c_str(), VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm.get(), inst.resource().c_str(), VI_NULL, 0, &b), VI_SUCCESS);
  // b gets its value before a becomes the last session used, so a mix-up of the two would show as
  // 1 instead of 7.
  ASSERT_EQ(viSetAttribute(b, VI_ATTR_USER_DATA, 7), VI_SUCCESS);
  ASSERT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("X\n"), 2, VI_NULL),
            VI_SUCCESS);  // a is the thread's last
  ASSERT_EQ(viSetAttribute(a, VI_ATTR_USER_DATA, 1), VI_SUCCESS);
  ViAttrState data = 0;
  EXPECT_EQ(viGetAttribute(a, VI_ATTR_USER_DATA, &data), VI_SUCCESS);
  EXPECT_EQ(data, 1u);
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_USER_DATA, &data), VI_SUCCESS);
  EXPECT_EQ(data, 7u);
  // A new thread has used no session yet, so it must find a by its handle.
  std::thread([&] {
    ViAttrState seen = 0;
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_USER_DATA, &seen), VI_SUCCESS);
    EXPECT_EQ(seen, 1u);
  }).join();
  ViUInt32 tmo = 0;
  // a was this thread's last session, yet the value must land in the resource manager's own
  // object.
  EXPECT_EQ(viSetAttribute(rm.get(), VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(rm.get(), VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(tmo, 1234u);
  // Uses a once more, so that it is the last session used when it is closed.
  EXPECT_EQ(viGetAttribute(a, VI_ATTR_USER_DATA, &data), VI_SUCCESS);
  EXPECT_EQ(viClose(a), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(a, VI_ATTR_USER_DATA, &data), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viSetAttribute(a, VI_ATTR_USER_DATA, 2), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_USER_DATA, &data), VI_SUCCESS);
  EXPECT_EQ(data, 7u);
  EXPECT_EQ(viClose(b), VI_SUCCESS);
}

TEST(VisaStatus, DescriptionsComeFromOneTable) {
  ViChar desc[VI_FIND_BUFLEN];
  EXPECT_EQ(viStatusDesc(VI_NULL, VI_ERROR_TMO, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "Timeout expired before the operation completed.");
  EXPECT_EQ(viStatusDesc(VI_NULL, VI_SUCCESS_TERM_CHAR, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "The specified termination character was read.");
  EXPECT_EQ(viStatusDesc(VI_NULL, VI_ERROR_CONN_LOST, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "The connection for the session has been lost.");
  // An unknown code still fills the buffer, with the code in hex, and only the return value warns
  // of it.
  EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0xBFFF0FFF), desc), VI_WARN_UNKNOWN_STATUS);
  EXPECT_STREQ(desc, "Unknown status code 0xBFFF0FFF.");
  EXPECT_EQ(viStatusDesc(VI_NULL, VI_SUCCESS, nullptr), VI_ERROR_USER_BUF);
}

}  // namespace
}  // namespace kt::test
