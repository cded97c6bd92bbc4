// A display number is held for the machine until its holder lets go of it or ends, however it
// ends, and a holder in the same process counts as much as one in another.
#include "tests/support/DisplayNumberLock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace testing_support {
namespace {

constexpr int kWaitMs = 20000;

// Numbers far above those XvfbServer takes, apart for each test process: no other taker on the
// machine competes for them.
int PrivateNumber() {
  return (1 << 24) + 4 * static_cast<int>(getpid());
}

// A child process that holds `number` until it is killed or its line to the test closes.
class HoldingProcess {
 public:
  explicit HoldingProcess(int number) {
    int line[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(line[0]);
      DisplayNumberLock lock;
      const char taken = lock.Take(number, number + 1) ? 1 : 0;
      char end;
      if (write(line[1], &taken, 1) == 1)
        (void)!read(line[1], &end, 1);
      _exit(0);
    }
    close(line[1]);
    line_ = line[0];
    pollfd answer{line_, POLLIN, 0};
    char taken = 0;
    held_ = pid_ > 0 && poll(&answer, 1, kWaitMs) == 1 && read(line_, &taken, 1) == 1 && taken;
  }
  ~HoldingProcess() {
    Close();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  bool held() const { return held_; }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The child reads the end of its line and exits.
  void EndNormally() {
    Close();
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void Close() {
    if (line_ >= 0)
      close(line_);
    line_ = -1;
  }

  pid_t pid_ = -1;
  int line_ = -1;
  bool held_ = false;
};

struct Ending {
  const char* name;
  bool inThisProcess;  // else in a child process
  std::function<void(DisplayNumberLock&, HoldingProcess*)> end;
};

TEST(DisplayNumberLock, ANumberIsFreeAgainOnceItsHolderLetsGoOrEnds) {
  const Ending endings[] = {
      {"let go in this process", true,
       [](DisplayNumberLock& lock, HoldingProcess*) { lock.Release(); }},
      {"its process ended", false, [](DisplayNumberLock&, HoldingProcess* p) { p->EndNormally(); }},
      {"its process killed", false, [](DisplayNumberLock&, HoldingProcess* p) { p->Kill(); }},
  };
  const int number = PrivateNumber();
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    DisplayNumberLock here;
    std::unique_ptr<HoldingProcess> there;
    if (ending.inThisProcess) {
      ASSERT_TRUE(here.Take(number, number + 1));
    } else {
      there = std::make_unique<HoldingProcess>(number);
      ASSERT_TRUE(there->held());
    }

    DisplayNumberLock other;
    EXPECT_FALSE(other.Take(number, number + 1));
    EXPECT_EQ(other.number(), -1);
    ASSERT_TRUE(other.Take(number, number + 2));  // passes over the number held
    EXPECT_EQ(other.number(), number + 1);
    other.Release();

    ending.end(here, there.get());
    ASSERT_TRUE(other.Take(number, number + 2));
    EXPECT_EQ(other.number(), number);
  }
}

}  // namespace
}  // namespace testing_support
