#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Utility.h"
#include "platform/ThreadMessageQueue.h"
#include "server/program/ServerMain.h"
#include "server/program/tests/mocks/MockConductor.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

using ::testing::InSequence;

// The loop runs on the thread whose queue got the messages; here that is the test's own thread,
// so everything is posted before the loop starts and the loop ends on its own.
TEST(MainLoopTest, PeerMessagesReachConductorAndOnlyServerQuitLeaves) {
  MockConductor conductor;
  {
    InSequence order;
    EXPECT_CALL(conductor, DoZMarlPeerAuthed(1));
    EXPECT_CALL(conductor, DoZMarlPeerClosed(5));
    EXPECT_CALL(conductor, DoZMarlPeerAuthed(2));
  }
  EXPECT_CALL(conductor, Start()).Times(0);
  EXPECT_CALL(conductor, Stop()).Times(0);

  platform::ThreadId self = platform::GetCurrentThreadId();
  ASSERT_TRUE(platform::PostThreadMessage(self, WM_PEER_AUTHED, 1, 0));
  platform::PostQuitMessage(0);                                // does not end the loop
  ASSERT_TRUE(platform::PostThreadMessage(self, 1127, 0, 0));  // passed over
  ASSERT_TRUE(platform::PostThreadMessage(self, WM_PEER_CLOSE, 5, 6));
  ASSERT_TRUE(platform::PostThreadMessage(self, WM_PEER_AUTHED, 2, 0));
  ASSERT_TRUE(platform::PostThreadMessage(self, WM_SERVER_QUIT, 0, 0));
  ASSERT_TRUE(platform::PostThreadMessage(self, WM_PEER_CLOSE, 0, 0));  // after the leave

  RunMainLoop(conductor);

  // The message behind WM_SERVER_QUIT is still queued.
  platform::ThreadMessage left{};
  ASSERT_TRUE(platform::PeekMessage(&left, true));
  EXPECT_EQ(left.message, WM_PEER_CLOSE);
}

TEST(MainLoopTest, MessagesFromAnotherThreadOfTheProcess) {
  MockConductor conductor;
  EXPECT_CALL(conductor, DoZMarlPeerClosed(0)).Times(2);
  platform::ThreadId self = platform::GetCurrentThreadId();
  std::thread poster([self] {
    platform::PostThreadMessage(self, WM_PEER_CLOSE, 0, 0);
    platform::PostThreadMessage(self, WM_PEER_CLOSE, 0, 0);
    platform::PostThreadMessage(self, WM_SERVER_QUIT, 0, 0);
  });
  RunMainLoop(conductor);
  poster.join();
}

class RetryTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
    path_ = dir_ + "/Server.ini";
  }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() { return testing_support::ReadFileText(path_); }
  testing_support::TempFolder temp_{"retrytimes."};
  std::string dir_, path_;
};

TEST_F(RetryTimesTest, Table) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;
  };
  // The values themselves are checked on the real program; here the file's own forms.
  const std::vector<Case> cases = {
      {nullptr, "[config]\r\nretryTimes=3\r\n"},
      {"[Config]\r\nConsole=1\r\nRETRYTIMES=2\r\n", "[Config]\r\nConsole=1\r\nRETRYTIMES=1\r\n"},
      {"[config]\nRegion=1\n", "[config]\nRegion=1\nretryTimes=3\n"},
      {"[serverinfo]\r\nconnected=1\r\n[config]\r\nretryTimes=12abc\r\n",
       "[serverinfo]\r\nconnected=1\r\n[config]\r\nretryTimes=11\r\n"},
  };
  for (const Case& c : cases) {
    std::remove(path_.c_str());
    if (c.before)
      Write(c.before);
    LowerRetryTimes(Utf8ToWide(path_));
    EXPECT_EQ(Read(), c.after) << (c.before ? c.before : "(no file)");
  }
}

}  // namespace
}  // namespace Sarvon
