/*
 * Tests the recorded console session, moving a duplicated token to another session and starting a
 * process there, and the user identifiers that tokens carry. Under the scoped root, the console
 * and this process start in session 1.
 */
#include "platform/WindowsSession.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/AccessToken.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/ProcessAsUser.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace platform {
namespace {

TEST(WindowsSessionTest, TheConsoleSessionIsWhatWasRecorded) {
  test::ScopedPlatformRoot root;
  EXPECT_EQ(ActiveConsoleSessionId(), 1u);
  EXPECT_EQ(ProcessSessionId(getpid()), 1u);
  ASSERT_TRUE(SetActiveConsoleSessionId(kNoConsoleSession));
  EXPECT_EQ(ActiveConsoleSessionId(), kNoConsoleSession);
  ASSERT_TRUE(SetActiveConsoleSessionId(7));
  EXPECT_EQ(ActiveConsoleSessionId(), 7u);
}

TEST(WindowsSessionTest, AProcessStartedWithATokenRunsInItsSession) {
  test::ScopedPlatformRoot root;
  auto token = AccessToken::OpenProcessToken();
  ASSERT_TRUE(token);
  auto moved = token->Duplicate();
  // A token cannot be moved to kNoConsoleSession, and a valid id changes only the duplicate: the
  // original still reports 1, and both keep the same user.
  EXPECT_FALSE(moved->SetSessionId(kNoConsoleSession));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  ASSERT_TRUE(moved->SetSessionId(4));
  EXPECT_EQ(token->sessionId(), 1u);
  EXPECT_EQ(moved->userSid(), token->userSid());

  ProcessStartInfo info;
  info.program = "/bin/sleep";
  info.arguments = {"30"};
  auto process = StartProcessAsUser(*moved, info, kCreateNoWindow);
  ASSERT_TRUE(process);
  EXPECT_EQ(ProcessSessionId(process->pid()), 4u);
  // Besides its recorded session, the child leads a new POSIX session, so its session id equals
  // its pid.
  EXPECT_EQ(getsid(process->pid()), process->pid());  // a POSIX session of its own
  process->Terminate(0);
  EXPECT_EQ(process->Wait(10000), kWaitObject0);
  // Once the process has ended, its pid no longer maps to any session.
  EXPECT_EQ(ProcessSessionId(process->pid()), kNoConsoleSession);
}

TEST(AccessTokenTest, UsersHaveTheirOwnIdentifiers) {
  // Uid 0 gets one fixed identifier; other uids get one with a shared prefix ending in the uid,
  // and asking twice for the same uid gives the same text.
  EXPECT_EQ(AccessToken::SidOfUser(0), "S-1-5-18");
  const std::string a = AccessToken::SidOfUser(1000);
  EXPECT_EQ(a.rfind("S-1-5-21-", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 5), "-1000");
  EXPECT_NE(a, AccessToken::SidOfUser(1001));
  EXPECT_EQ(a, AccessToken::SidOfUser(1000));
}

}  // namespace
}  // namespace platform
