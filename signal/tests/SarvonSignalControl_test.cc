// The protocol engine on its own (no connection): what it sends is recorded, and the log's clock
// is used to hold a helper thread at its first log line.
#include "signal/SarvonSignalControl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "signal/SignalLog.h"
#include "signal/SignalMessages.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

constexpr char kOld[] = "00000000000000000000000000000001";
constexpr char kNew[] = "00000000000000000000000000000002";

// Records the texts sent and lets a test wait for one.
class Sent {
 public:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    texts_.push_back(text);
    changed_.notify_all();
  }
  bool WaitFor(const std::string& text, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& t : texts_) {
        if (t == text)
          return true;
      }
      return false;
    });
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// Holds every thread but the test's own in the log's clock while closed.
class LogGate {
 public:
  explicit LogGate(std::thread::id free) : free_(free) {}
  std::chrono::system_clock::time_point Now() {
    std::unique_lock<std::mutex> hold(lock_);
    if (std::this_thread::get_id() != free_) {
      held_ += closed_ ? 1 : 0;
      changed_.notify_all();
      changed_.wait(hold, [this] { return !closed_; });
    }
    return std::chrono::system_clock::now();
  }
  void Close() { Set(true); }
  void Open() { Set(false); }
  bool WaitHeld(int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [this] { return held_ > 0; });
  }

 private:
  void Set(bool closed) {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = closed;
    changed_.notify_all();
  }
  std::thread::id free_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false;
  int held_ = 0;
};

class SarvonSignalControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path();
    SignalLog::Instance().SetPath(folder_ + "/Signal.log");
  }
  void TearDown() override {
    gate_.Open();
    if (control_)
      control_->Shutdown();
    SignalLog::Instance().SetClock(nullptr);
    SignalLog::Instance().SetPath("Signal.log");
  }
  std::shared_ptr<SarvonSignalControl> Make(int ackWaitMs) {
    SignalSettings settings;
    settings.ackWaitMs = ackWaitMs;
    control_ = std::make_shared<SarvonSignalControl>(
        [this](const std::string& text) { sent_.Add(text); }, settings);
    control_->SetServerIniPath(folder_ + "/Server.ini");
    return control_;
  }

  testing_support::TempFolder temp_{"signal-control-"};  // removed after everything below
  std::string folder_;
  Sent sent_;
  LogGate gate_{std::this_thread::get_id()};
  std::shared_ptr<SarvonSignalControl> control_;
};

// A reconnection copies the pending key; a newer key submitted before the re-submission starts
// keeps its place, and the old key is not sent again.
TEST_F(SarvonSignalControlTest, ReconnectSyncOfAKeyReplacedMeanwhileSendsNothing) {
  auto control = Make(5000);
  ASSERT_EQ(0, control->SubmitSkAndWait(kOld, false, 1));  // pending, not acknowledged
  SignalLog::Instance().SetClock([this] { return gate_.Now(); });
  gate_.Close();
  control->OnOpen();  // the sync thread stops at its first log line
  ASSERT_TRUE(gate_.WaitHeld(5000));
  auto newer =
      std::async(std::launch::async, [&] { return control->SubmitSkAndWait(kNew, true, 1); });
  ASSERT_TRUE(sent_.WaitFor(SignalMessages::SubmitSk(kNew), 5000));
  gate_.Open();
  // The agent acknowledges the newer key: its submission ends with 0.
  control->RecvSdp(std::string(R"({"type":"submit_sk_ack","sk":")") + kNew + "\"}");
  EXPECT_EQ(0, newer.get());
  control->Shutdown();  // waits for the sync thread
  std::vector<std::string> expected = {SignalMessages::SubmitSk(kOld), SignalMessages::Create(),
                                       SignalMessages::SubmitSk(kNew)};
  EXPECT_EQ(expected, sent_.Texts());
}

TEST_F(SarvonSignalControlTest, ReconnectSyncOfAnAcknowledgedKeySendsNothing) {
  auto control = Make(5000);
  ASSERT_EQ(0, control->SubmitSkAndWait(kOld, false, 1));
  SignalLog::Instance().SetClock([this] { return gate_.Now(); });
  gate_.Close();
  control->OnOpen();
  ASSERT_TRUE(gate_.WaitHeld(5000));
  control->RecvSdp(std::string(R"({"type":"submit_sk","status":"ok","sk":")") + kOld + "\"}");
  gate_.Open();
  control->Shutdown();
  std::vector<std::string> expected = {SignalMessages::SubmitSk(kOld), SignalMessages::Create()};
  EXPECT_EQ(expected, sent_.Texts());
}

TEST(SignalSettings, ProductTimingsUnlessTheHiddenFileShortensThem) {
  testing_support::TempFolder folder("signal-settings-");
  ASSERT_TRUE(folder.ok());
  std::string ini = folder.path() + "/Signal.ini";
  struct Case {
    const char* text;  // nullptr: no file
    int reconnect, ackWait, fallback;
  } cases[] = {
      {nullptr, 3000, 2000, 800},
      {"[timing]\nreconnectDelayMs=150\nackWaitMs=100\nfallbackDelayMs=20\n", 150, 100, 20},
      {"[timing]\nreconnectDelayMs=0\nackWaitMs=-5\nfallbackDelayMs=x\n", 3000, 2000, 800},
      {"[other]\nreconnectDelayMs=150\n", 3000, 2000, 800},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ini);
    if (c.text)
      std::ofstream(ini) << c.text;
    SignalSettings s = SignalSettings::LoadFrom(ini);
    EXPECT_EQ(c.reconnect, s.reconnectDelayMs) << (c.text ? c.text : "no file");
    EXPECT_EQ(c.ackWait, s.ackWaitMs) << (c.text ? c.text : "no file");
    EXPECT_EQ(c.fallback, s.fallbackDelayMs) << (c.text ? c.text : "no file");
  }
}

}  // namespace
}  // namespace Sarvon
