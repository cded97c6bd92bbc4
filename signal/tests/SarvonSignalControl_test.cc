// The protocol engine on its own (no connection): what it sends is recorded, and the log's clock
// is used to hold the engine's sync thread at its first log line.
#include "signal/SarvonSignalControl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "signal/SignalLog.h"
#include "signal/SignalMessages.h"
#include "tests/support/EventLog.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

constexpr char kOld[] = "00000000000000000000000000000001";
constexpr char kNew[] = "00000000000000000000000000000002";

// Records the texts sent and lets a test wait for one.
class Sent {
 public:
  void Add(const std::string& text) { texts_.Add(text); }
  bool WaitFor(const std::string& text, int timeoutMs) {
    return texts_.WaitFor(
        [&](const std::vector<std::string>& texts) {
          return std::find(texts.begin(), texts.end(), text) != texts.end();
        },
        timeoutMs);
  }
  std::vector<std::string> Texts() { return texts_.Events(); }

 private:
  testing_support::EventLog<std::string> texts_;
};

// Holds every thread but the test's own in the log's clock while closed.
class LogGate {
 public:
  explicit LogGate(std::thread::id free) : free_(free) {}
  // The clock; any thread.
  std::chrono::system_clock::time_point Now() {
    if (std::this_thread::get_id() != free_ && closed_) {
      held_.Add(std::this_thread::get_id());
      // Until the test opens the gate (its tear-down does at the latest); the wait sees the flag.
      held_.WaitFor([this](const std::vector<std::thread::id>&) { return !closed_; }, kHoldMs);
    }
    return std::chrono::system_clock::now();
  }
  // The test's thread.
  void Close() { closed_ = true; }
  void Open() {
    closed_ = false;
    held_.Update([](std::vector<std::thread::id>&) {});  // wakes the held threads at once
  }
  bool WaitHeld(int timeoutMs) { return held_.WaitForCount(1, timeoutMs); }

 private:
  static constexpr int kHoldMs = 60000;

  std::thread::id free_;
  std::atomic<bool> closed_{false};
  testing_support::EventLog<std::thread::id> held_;  // the threads held, one entry per hold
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
