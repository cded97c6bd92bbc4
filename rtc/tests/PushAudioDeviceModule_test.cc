// The device module that hands pushed PCM to the factory's transport: what each block becomes,
// and that a transport replaced is never called again.
#include "rtc/PushAudioDeviceModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EventLog.h"

namespace {

// Records what the audio device hands to the audio pipeline.
class RecordingTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples,
                                  size_t nSamples,
                                  size_t nBytesPerSample,
                                  size_t nChannels,
                                  uint32_t samplesPerSec,
                                  uint32_t totalDelayMS,
                                  int32_t clockDrift,
                                  uint32_t currentMicLevel,
                                  bool keyPressed,
                                  uint32_t&) override {
    calls.push_back(std::to_string(nSamples) + " " + std::to_string(nBytesPerSample) + " " +
                    std::to_string(nChannels) + " " + std::to_string(samplesPerSec) + " " +
                    std::to_string(totalDelayMS) + " " + std::to_string(clockDrift) + " " +
                    std::to_string(currentMicLevel) + " " + std::to_string(keyPressed));
    lastSamples = samples;
    return 0;
  }
  int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t&, int64_t*, int64_t*)
      override {
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

  std::vector<std::string> calls;
  const void* lastSamples = nullptr;
};

TEST(PushAudioDeviceModuleTest, PushesEachBlockAsWholeSixteenBitFramesOfTenMilliseconds) {
  auto module = rtc::make_ref_counted<rtc::PushAudioDeviceModule>();
  ASSERT_TRUE(module);
  // A device that is ready from the start, whose queries leave their outputs alone.
  EXPECT_TRUE(module->Recording());
  EXPECT_TRUE(module->Playing());
  bool available = false;
  EXPECT_EQ(0, module->StereoRecordingIsAvailable(&available));
  EXPECT_FALSE(available);
  EXPECT_EQ(-1, module->GetPlayoutUnderrunCount());

  std::vector<uint8_t> frame(1922);
  EXPECT_FALSE(module->Push(frame.data(), 1920, 2, 48000));  // no transport yet: dropped
  RecordingTransport transport;
  EXPECT_EQ(0, module->RegisterAudioCallback(&transport));
  struct Case {
    size_t bytes;
    int channels;
    const char* delivered;  // empty: nothing delivered
  } cases[] = {{1920, 2, "480 4 2 48000 10 0 0 0"},
               {1922, 2, "480 4 2 48000 10 0 0 0"},
               {960, 1, "480 2 1 48000 10 0 0 0"},
               {2, 2, ""},
               {0, 2, ""},
               {1920, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.channels) + " channels");
    transport.calls.clear();
    EXPECT_EQ(c.delivered[0] != 0, module->Push(frame.data(), c.bytes, c.channels, 48000));
    EXPECT_EQ(c.delivered[0] ? std::vector<std::string>{c.delivered} : std::vector<std::string>{},
              transport.calls);
  }
  EXPECT_EQ(frame.data(), transport.lastSamples);  // handed on without a copy
}

// A transport whose hand-over waits until the test lets it go: its steps are "entered" and "left"
// (the capture thread's) and "released" (the test's).
class HeldTransport : public RecordingTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*,
                                  size_t,
                                  size_t,
                                  size_t,
                                  uint32_t,
                                  uint32_t,
                                  int32_t,
                                  uint32_t,
                                  bool,
                                  uint32_t&) override {
    steps.Add("entered");
    steps.WaitFor(
        [](const std::vector<std::string>& s) {
          return std::find(s.begin(), s.end(), "released") != s.end();
        },
        60000);
    steps.Add("left");
    return 0;
  }
  bool Inside() const {
    return steps.CountIf([](const std::string& s) { return s == "entered"; }) >
           steps.CountIf([](const std::string& s) { return s == "left"; });
  }
  testing_support::EventLog<std::string> steps;
};

TEST(PushAudioDeviceModuleTest, UnregisteringWaitsForTheFrameBeingHandedOver) {
  // The factory destroys its transport as soon as it is unregistered.
  auto module = rtc::make_ref_counted<rtc::PushAudioDeviceModule>();
  HeldTransport transport;
  module->RegisterAudioCallback(&transport);
  std::vector<uint8_t> frame(1920);
  std::thread capture([&] { module->Push(frame.data(), 1920, 2, 48000); });
  ASSERT_TRUE(transport.steps.WaitForCount(1));
  testing_support::EventLog<bool> done;  // whether the frame was still inside when it came back
  std::thread unregister([&] {
    module->RegisterAudioCallback(nullptr);
    done.Add(transport.Inside());
  });
  // Unregistering while the frame is held would come back at once; it must not.
  EXPECT_FALSE(done.WaitForCount(1, 300));
  transport.steps.Add("released");
  capture.join();
  unregister.join();
  EXPECT_EQ(done.Events(), std::vector<bool>{false});
  EXPECT_FALSE(module->Push(frame.data(), 1920, 2, 48000));  // no transport: dropped, not held
}

}  // namespace
