// The numbers a client sends through the signalling library, as ControlStream takes them: each
// in range reaches the Conductor as before, each out of range is refused whole with one log line
// and changes nothing. ControlStream is bound to the library double beside the program, so every
// call is played synchronously on the test's thread.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/LimitedLogSite.h"
#include "server/core/ControlStream.h"
#include "server/core/RefusalLog.h"
#include "server/core/tests/support/SignalDouble.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

class Recorder : public ControlStreamObserver {
 public:
  void OnClientConnected(int, int, ZmarlInputMode) override {}
  void OnSignalClosed(int clientId) override { Add("closed " + Str(clientId)); }
  void OnClientEvent(int, int) override {}
  void OnInOutTime(std::string, std::string, std::string, int, int) override {}
  void OnRemoteSdp(std::string, std::string, int) override {}
  void OnRemoteCandidate(std::string, std::string, int, int) override {}
  void OnRequestKeyFrame() override {}
  int OnRepairApp(int, int) override { return 0; }
  void OnChangeBitrate(int kbps, int) override { Add("bitrate " + Str(kbps)); }
  ClientConnectResult OnSarvonClientConnect(ClientConfig) override { return kClientConnected; }
  ClientConnectResult OnZMarlClientConnect(ClientConfig) override { return kClientConnected; }
  void OnChangeFps(int fps) override { Add("fps " + Str(fps)); }
  void OnTurnServers(std::string) override {}
  void OnChangeQuality(int width, int height, int bitrate, int fps) override {
    Add("quality " + Str(width) + "x" + Str(height) + " " + Str(bitrate) + " " + Str(fps));
  }

  std::string calls;

 private:
  static std::string Str(int value) { return std::to_string(value); }
  void Add(const std::string& call) { calls += (calls.empty() ? "" : ", ") + call; }
};

class ClientRequestsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing_support::TempFolder root("client-requests-");
    setenv("TOLVANE_PLATFORM_ROOT", root.path().c_str(), 1);
  }
  void SetUp() override { Bind(); }
  // A fresh stream, bound to the double in place of the last one.
  void Bind() {
    stream_ = ControlStream::Create(ControlStreamConfig());
    ASSERT_TRUE(stream_);
    stream_->SetObserver(&recorder_);
    ASSERT_TRUE(TakeSignalDoubleTable(&signal_));
  }

  const SignalCallbacks& table() const { return *signal_.table; }

  // Runs one call with the console captured; the text of the refusal line, or empty.
  template <typename Call>
  std::string Refusal(Call call) {
    testing::internal::CaptureStdout();
    call();
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t at = out.find("[WARN]refused ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  }

  Recorder recorder_;
  std::unique_ptr<ControlStream> stream_;
  SignalDoubleTable signal_;
};

struct QualityCase {
  int width, height, bitrate, fps;
  const char* calls;  // what reaches the Conductor; empty: refused
};

TEST_F(ClientRequestsTest, QualityRequestsOutOfRangeAreRefusedWhole) {
  const QualityCase cases[] = {
      {0, 0, 0, 25, "fps 25"},
      {1280, 720, 0, 0, "quality 1280x720 0 0"},
      {1280, 720, 4000, 30, "bitrate 4000, fps 30, quality 1280x720 4000 30"},
      {16384, 16384, 2147483, 240, "bitrate 2147483, fps 240, quality 16384x16384 2147483 240"},
      {0, 0, 0, 1, "fps 1"},
      {1280, 0, 0, 0, ""},  // half a size: no size change, as before, and nothing to refuse
      // Out of range: nothing of the request is applied.
      {0, 0, 0, 2000000000, nullptr},
      {0, 0, 0, 241, nullptr},
      {0, 0, 0, -1, nullptr},
      {1280, 720, 8000, INT_MAX, nullptr},
      {-1280, 720, 0, 0, nullptr},
      {1280, 16385, 0, 0, nullptr},
      {1280, 720, -1, 30, nullptr},
      {1280, 720, 2147484, 30, nullptr},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, nullptr},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " bitrate " +
                 std::to_string(c.bitrate) + " fps " + std::to_string(c.fps));
    Bind();
    const int fps = stream_->GetCachedFps();
    const int bitrate = stream_->GetCachedBitrate();
    const std::string refusal = Refusal([&] {
      EXPECT_EQ(0,
                table().OnRuntimeSetQuality(c.width, c.height, c.bitrate, c.fps, 0, signal_.user));
    });
    if (c.calls) {
      EXPECT_EQ(c.calls, recorder_.calls);
      EXPECT_EQ("", refusal);
    } else {
      EXPECT_EQ("", recorder_.calls);
      EXPECT_EQ(fps, stream_->GetCachedFps());
      EXPECT_EQ(bitrate, stream_->GetCachedBitrate());
      EXPECT_NE(std::string::npos, refusal.find("quality request " + std::to_string(c.width)));
    }
    recorder_.calls.clear();
  }
}

TEST_F(ClientRequestsTest, FrameRateAndBitrateRequests) {
  struct Case {
    bool fps;  // a frame-rate request, else a bitrate request
    int value;
    bool accepted;
  };
  const Case cases[] = {
      {true, 1, true},
      {true, 60, true},
      {true, 240, true},
      {true, 0, false},
      {true, -5, false},
      {true, 241, false},
      {true, 2000000000, false},
      {true, INT_MIN, false},
      // Negative and small bitrates go on to the Region limits, which raise them to the floor.
      {false, 6000, true},
      {false, -5, true},
      {false, 0, true},
      {false, 60000, true},
      {false, 2147483, true},
      {false, 2147484, false},
      {false, INT_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fps ? "fps " : "bitrate ") + std::to_string(c.value));
    Bind();
    const int fps = stream_->GetCachedFps();
    const int bitrate = stream_->GetCachedBitrate();
    const std::string refusal = Refusal([&] {
      if (c.fps)
        table().OnChangeFps(c.value, 0, signal_.user);
      else
        table().OnChangeBitrate(c.value, 0, signal_.user);
    });
    if (c.accepted) {
      EXPECT_EQ((c.fps ? "fps " : "bitrate ") + std::to_string(c.value), recorder_.calls);
      EXPECT_EQ(c.fps ? c.value : fps, stream_->GetCachedFps());
      // A negative bitrate reaches the Region limits but is not kept.
      EXPECT_EQ(c.fps || c.value < 0 ? bitrate : c.value, stream_->GetCachedBitrate());
      EXPECT_EQ("", refusal);
    } else {
      EXPECT_EQ("", recorder_.calls);
      EXPECT_EQ(fps, stream_->GetCachedFps());
      EXPECT_EQ(bitrate, stream_->GetCachedBitrate());
      EXPECT_NE(std::string::npos, refusal.find(std::to_string(c.value)));
    }
    recorder_.calls.clear();
  }
}

// A handshake whose bitrate the encoder cannot take still ends the previous client, but the new
// one is not taken: no resolution step connects it and the library applies none of its quality.
TEST_F(ClientRequestsTest, HandshakeWithABitrateOutOfRangeIsRefused) {
  auto handshake = [&](int bitrate) {
    return table().OnHttpHandshake(3, bitrate, 60, 0, 0, 0, "web", 1, "browser", 0, "", 0,
                                   signal_.user);
  };
  int result = 0;
  std::string refusal = Refusal([&] { result = handshake(-1); });
  EXPECT_EQ(-1, result);
  EXPECT_NE(std::string::npos, refusal.find("handshake: bitrate -1"));
  refusal = Refusal([&] { result = handshake(2147484); });
  EXPECT_EQ(-1, result);
  EXPECT_EQ("closed 0, closed 0", recorder_.calls);
  EXPECT_EQ(0, stream_->GetCachedBitrate());
  // Nothing was taken, so the size the client picks connects nobody.
  EXPECT_EQ(0, table().OnClientResolutionSet(1080, 1920, 0, signal_.user));
  EXPECT_EQ("closed 0, closed 0", recorder_.calls);

  EXPECT_EQ(0, handshake(8000));
  EXPECT_EQ(8000, stream_->GetCachedBitrate());
}

// A storm of requests, in range and out of it, and of handshakes and resolution choices: the log
// keeps at most a burst of lines of each kind (the refusals have their own, slower limit).
TEST_F(ClientRequestsTest, RequestStormsLeaveABoundedLog) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2000; ++i) {
    table().OnRuntimeSetQuality(0, 0, 0, i % 2 ? 30 : 999, 0, signal_.user);
    table().OnChangeFps(i % 2 ? 30 : 999, 0, signal_.user);
    table().OnHttpHandshake(3, 8000, 60, 0, 0, 0, "web", 1, "browser", 0, "", 0, signal_.user);
    table().OnClientResolutionSet(1, 1, 0, signal_.user);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, recorder_.calls.find("fps 30"));
  auto count = [&out](const std::string& part) {
    size_t n = 0;
    for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1))
      ++n;
    return n;
  };
  EXPECT_GE(count("OnRuntimeSetQuality: "), 1u);
  EXPECT_LE(count("OnRuntimeSetQuality: "), common::LimitedLogSite::kBurst);
  EXPECT_LE(count("OnHttpHandshake width"), common::LimitedLogSite::kBurst);
  size_t lines = count("\n");
  EXPECT_LE(lines, 100u) << out.substr(0, 2000);
}

TEST(RefusalLogTest, OneLineASecondCountingWhatWasHeldBack) {
  uint64_t now = 5000;
  RefusalLog log([&] { return now; });
  auto line = [&](int value) {
    testing::internal::CaptureStdout();
    log.Refuse("frame rate request %d", value);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_NE(std::string::npos, line(1).find("[WARN]refused frame rate request 1 \r\n"));
  now += 999;
  EXPECT_EQ("", line(2));
  EXPECT_EQ("", line(3));
  now += 1;
  EXPECT_NE(std::string::npos,
            line(4).find("refused frame rate request 4 (2 similar lines suppressed) \r\n"));
}

}  // namespace
}  // namespace Sarvon
