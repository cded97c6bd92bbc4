#include "platform/MessageWindow.h"

#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/Mutex.h"
#include "platform/ThreadMessageQueue.h"
#include "platform/WaitResult.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace platform {
namespace {

class MessageWindowTest : public ::testing::Test {
 protected:
  test::ScopedPlatformRoot root_;
};

// A window on a thread of its own that pumps until its window is destroyed.
struct WindowThread {
  explicit WindowThread(MessageWindow::Procedure procedure) {
    std::promise<WindowHandle> made;
    thread = std::thread([&] {
      window = MessageWindow::Create(procedure);
      made.set_value(window ? window->handle() : 0);
      ThreadMessage message;
      while (GetMessage(&message) > 0) {
      }
    });
    handle = made.get_future().get();
  }
  ~WindowThread() {
    window.reset();  // posts WM_QUIT to the pumping thread
    thread.join();
  }
  std::unique_ptr<MessageWindow> window;
  std::thread thread;
  WindowHandle handle = 0;
};

TEST_F(MessageWindowTest, SendRunsTheProcedureOnTheWindowThreadWithSizeAndSender) {
  // The procedure's thread and the test meet through a socket, which race detectors do not see
  // as an ordering: the lock makes it one.
  Mutex lock;
  std::thread::id procedureThread;
  std::string seen;
  WindowThread target([&](const CopyDataMessage& message) -> intptr_t {
    MutexLock hold(&lock);
    procedureThread = std::this_thread::get_id();
    seen = std::to_string(message.wParam) + " " + std::to_string(message.kind) + " " +
           std::string(static_cast<const char*>(message.data), message.size) + " " +
           std::to_string(message.senderPid == getpid()) + " " +
           std::to_string(message.senderUid == getuid());
    return 42;
  });
  ASSERT_NE(0u, target.handle);
  EXPECT_EQ(getpid(), WindowOwner(target.handle));

  intptr_t result = 0;
  ASSERT_TRUE(SendCopyData(target.handle, 77, 5, "abc", 3, kInfinite, &result));
  EXPECT_EQ(42, result);
  {
    MutexLock hold(&lock);
    EXPECT_EQ("77 5 abc 1 1", seen);
    EXPECT_EQ(target.thread.get_id(), procedureThread);
  }
  // An empty payload is a message too.
  ASSERT_TRUE(SendCopyData(target.handle, 1, 6, nullptr, 0, 1000, &result));
  MutexLock hold(&lock);
  EXPECT_EQ("1 6  1 1", seen);
}

TEST_F(MessageWindowTest, MissingWindowAndUnansweredSendFailWithTheirErrors) {
  EXPECT_FALSE(SendCopyData(0, 0, 3, "x", 1, 1000));
  EXPECT_EQ(1400u, GetLastError());
  EXPECT_EQ(0, WindowOwner(0));

  // A window whose thread does not pump answers nothing: the bounded send gives up.
  auto window = MessageWindow::Create([](const CopyDataMessage&) -> intptr_t { return 1; });
  ASSERT_TRUE(window);
  WindowHandle handle = window->handle();
  std::thread sender([&] {
    EXPECT_FALSE(SendCopyData(handle, 0, 3, "x", 1, 200));
    EXPECT_EQ(kErrorTimeout, GetLastError());
  });
  sender.join();
  window.reset();
  EXPECT_EQ(0, WindowOwner(handle));
  EXPECT_FALSE(SendCopyData(handle, 0, 3, "x", 1, 1000));
  EXPECT_EQ(1400u, GetLastError());
  // The destroyed window's thread was told to quit.
  ThreadMessage message;
  EXPECT_EQ(0, GetMessage(&message));
}

}  // namespace
}  // namespace platform
