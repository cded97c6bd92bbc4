// The control operations: configuration refusals, operations without a capture object, each
// failing step of opening the device, and ResetCollector.
#include <gtest/gtest.h>

#include <algorithm>

#include "modules/audio/tests/AudioModuleFixture.h"

namespace testing_audio {
namespace {

using ::testing::ElementsAre;

// With no Configure, no capture object exists. Each call reports code 0 with its own operation in
// the text. Repeated identical reports are all delivered, not held back by a time window.
TEST_F(AudioModuleTest, OperationsWithoutACaptureObjectReportCodeZeroEveryTime) {
  EXPECT_EQ(module_.StartAudioCapture(), -1);
  EXPECT_EQ(module_.StartAudioCapture(), -1);
  EXPECT_EQ(module_.PauseAudioCapture(), -1);
  module_.StopAudioCapture();
  EXPECT_THAT(
      Events(),
      ElementsAre(DeliveredEvent{0, "SarvonAudio - StartAudioCapture - audio is nullpter!"},
                  DeliveredEvent{0, "SarvonAudio - StartAudioCapture - audio is nullpter!"},
                  DeliveredEvent{0, "SarvonAudio - PauseAudioCapture - audio is nullpter!"},
                  DeliveredEvent{0, "SarvonAudio - StopAudioCapture - audio is nullpter!"}));
}

// A refused encode type returns -1 while the running capture goes on. The refusal is reported
// under code 20001.
TEST_F(AudioModuleTest, RefusedEncodeTypesReportAndDropFrames) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  AudioCaptureConfig aac = Config(2, 2, 48000, 16, 480);
  EXPECT_EQ(module_.Configure(&aac), -1);
  AudioCaptureConfig seven = Config(7, 2, 48000, 16, 480);
  EXPECT_EQ(module_.Configure(&seven), -1);  // same code within 10 s: not reported
  now_ += 10000;
  // The clock has moved exactly 10000 ms, which is enough for code 20001 to be reported again.
  EXPECT_EQ(module_.Configure(&seven), -1);
  EXPECT_THAT(Events(), ElementsAre(DeliveredEvent{20001, "encode type error! not support aac!"},
                                    DeliveredEvent{20001, "encode type error! 7"}));
  // 960 sample frames would make two 480-frame frames, but the stored refused type drops them all.
  PushAndWait(Counting(0, 960));
  EXPECT_TRUE(Frames().empty()) << "the stored refused type drops every frame";

  // Configuring a good record replaces the stored refused type. Exactly 480 sample frames then
  // give one frame.
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  PushAndWait(Counting(0, 480));
  EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(AudioModuleTest, FrameSizesTheCarryCannotHoldAreRefused) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // 0, negative and 4801 are refused by both calls. Moving the clock 10 s before each size lets
  // that size's report through. Configure and ResetCollector then report the same code at the same
  // instant, so each text is expected once.
  for (int frameSamples : {0, -5, 4801}) {
    now_ += 10000;
    AudioCaptureConfig config = Config(0, 2, 48000, 16, frameSamples);
    EXPECT_EQ(module_.Configure(&config), -1) << frameSamples;
    EXPECT_EQ(module_.ResetCollector(&config), -1) << frameSamples;
  }
  // A zero sample rate is refused too. Only the return value is checked here.
  AudioCaptureConfig noRate = Config(0, 2, 0, 16, 480);
  now_ += 10000;
  EXPECT_EQ(module_.Configure(&noRate), -1);
  const std::vector<DeliveredEvent> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), DeliveredEvent{20003, "frame size error! 0"}),
            1);
  EXPECT_EQ(std::count(events.begin(), events.end(), DeliveredEvent{20003, "frame size error! -5"}),
            1);
  EXPECT_EQ(
      std::count(events.begin(), events.end(), DeliveredEvent{20003, "frame size error! 4801"}), 1);
  // The running capture kept its frame size.
  PushAndWait(Counting(0, 960));
  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  // 480 stereo 16-bit sample frames make 1920 bytes, so the refusals left the frame size
  // unchanged. The device was not reopened.
  EXPECT_EQ(frames[0].bytes.size(), 1920u);
  EXPECT_EQ(device_->opens, 1);
}

// 4800 is the largest accepted size. 4799 sample frames are carried whole. The next 4801 complete
// the first frame with 1 and leave exactly 4800 for the second.
TEST_F(AudioModuleTest, TheLargestFrameTheCarryHoldsIsCut) {
  AudioCaptureConfig config = Config(0, 2, 48000, 16, 4800);
  ASSERT_EQ(module_.Configure(&config), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Counting(0, 4799));
  PushAndWait(Counting(4799, 4801));
  EXPECT_EQ(Frames().size(), 2u);
}

// The parameter is the name of the open step the synthetic device fails at. That same name is also
// the expected console and event text.
class OpenStepTest : public AudioModuleTest, public ::testing::WithParamInterface<const char*> {};

// A failing step is reported with its name, releases what was got, does not report success,
// and the next start tries again.
TEST_P(OpenStepTest, FailureIsReportedReleasedAndRetried) {
  device_->failStep = GetParam();
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ::testing::internal::CaptureStdout();
  // A failing step makes the start return -1 and prints one console line ending in the step name.
  EXPECT_EQ(module_.StartAudioCapture(), -1);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, std::string("错误: ") + GetParam() + "\n");
  EXPECT_THAT(Events(), ElementsAre(DeliveredEvent{21001, GetParam()}));
  // What the partial open got is released once. opens stays 0 because no open finished.
  EXPECT_EQ(device_->releases, 1);
  EXPECT_EQ(device_->opens, 0);

  {
    // failStep is state shared with the device, so it is cleared under the device's lock.
    std::lock_guard<std::mutex> guard(device_->lock);
    device_->failStep.clear();
  }
  // The same configuration starts now, so a failed start leaves nothing that blocks a retry.
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  EXPECT_EQ(device_->opens, 1);
  PushAndWait(Counting(0, 480));
  EXPECT_EQ(Frames().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps,
                         OpenStepTest,
                         ::testing::Values("CoCreateInstance",
                                           "GetDefaultAudioEndpoint",
                                           "Activate",
                                           "GetDevicePeriod",
                                           "GetMixFormat",
                                           "Initialize",
                                           "GetService"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Each instance is named after its step.
                           return std::string(info.param);
                         });

TEST_F(AudioModuleTest, ResetWithTheSameRecordChangesNothing) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // An identical record keeps the capture object and keeps capturing. The second call's 20002
  // report falls inside the 10-second window, so only one is delivered.
  EXPECT_EQ(module_.ResetCollector(&pcm480_), 0);
  EXPECT_EQ(module_.ResetCollector(&pcm480_), 0);
  EXPECT_THAT(Events(), ElementsAre(DeliveredEvent{20002, "reset collector!"}));
  PushAndWait(Counting(0, 480));
  EXPECT_EQ(Frames().size(), 1u) << "still capturing";
  EXPECT_EQ(device_->opens, 1);
  EXPECT_EQ(device_->releases, 0);
}

TEST_F(AudioModuleTest, ResetFromOpusToPcmRebuildsAndDeliversPcm) {
  // followWish makes the device offer a float mix format at the wished rate and channels.
  device_->followWish = true;
  AudioCaptureConfig opus = Config(1, 2, 48000, 16, 480);
  ASSERT_EQ(module_.Configure(&opus), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Tone(1000, 0.3, 0, 480));
  ASSERT_EQ(Frames().size(), 1u);
  // An Opus packet of 480 sample frames is smaller than the 1920 bytes the same sound takes as
  // 16-bit stereo PCM.
  EXPECT_LT(Frames()[0].bytes.size(), 1920u);

  // Changing from Opus to PCM destroys the capture object, so capture stops. The next start must
  // open the device again, which is why opens reaches 2.
  EXPECT_EQ(module_.ResetCollector(&pcm480_), 0);
  EXPECT_EQ(device_->releases, 1) << "the capture object was destroyed";
  PushAndWait(Tone(1000, 0.3, 0, 480));  // stopped: nothing captured until the next start
  EXPECT_EQ(Frames().size(), 1u);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  EXPECT_EQ(device_->opens, 2);
  const std::vector<double> tone = Tone(1000, 0.3, 480, 480);
  PushAndWait(tone);
  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  // The PCM frame must be byte-equal to the tone rendered in the format the device was initialised
  // with.
  EXPECT_EQ(frames[1].bytes, Render(tone, device_->initialized));
}

// The server keeps a record only when ResetCollector gives 0: a refused encode type still gives
// 0, the capture object is rebuilt with the refused type stored, and frames are dropped until a
// good record arrives.
TEST_F(AudioModuleTest, ResetWithARefusedEncodeTypeGivesZeroAndDropsFrames) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  AudioCaptureConfig aac = Config(2, 2, 48000, 16, 480);
  EXPECT_EQ(module_.ResetCollector(&aac), 0);
  EXPECT_EQ(device_->releases, 1);
  // The reset is reported before the refusal.
  EXPECT_THAT(Events(), ElementsAre(DeliveredEvent{20002, "reset collector!"},
                                    DeliveredEvent{20001, "encode type error! not support aac!"}));
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Counting(0, 960));
  EXPECT_TRUE(Frames().empty());

  // The clock moves past the 10-second window of the earlier reports before the good record is
  // sent.
  now_ += 10000;
  EXPECT_EQ(module_.ResetCollector(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Counting(0, 480));
  EXPECT_EQ(Frames().size(), 1u);
}

// StopAudioCapture pauses like PauseAudioCapture: nothing is captured until the next start, and
// that start does not open the device again.
TEST_F(AudioModuleTest, StopPausesLikePause) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  module_.StopAudioCapture();
  PushAndWait(Counting(0, 480));
  EXPECT_TRUE(Frames().empty());
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Counting(0, 480));
  EXPECT_EQ(Frames().size(), 1u);
  EXPECT_EQ(device_->opens, 1);
  // A stop while a capture object exists reports nothing.
  EXPECT_TRUE(Events().empty());
}

TEST_F(AudioModuleTest, SetObserverLetsKnownCodesThroughAgain) {
  ASSERT_EQ(module_.ResetCollector(&pcm480_), 0);
  ASSERT_EQ(module_.ResetCollector(&pcm480_), 0);
  // Registering the callbacks again clears the memory of codes already reported. The third
  // identical reset therefore reports 20002 again at the same instant, giving 2 events.
  SetUp();  // registers the same callbacks again
  ASSERT_EQ(module_.ResetCollector(&pcm480_), 0);
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(AudioModuleTest, UninitDestroysTheCaptureObject) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // After Uninit the module behaves as if it had no capture object: the start fails with a code-0
  // report.
  module_.Uninit();
  EXPECT_EQ(device_->releases, 1);
  EXPECT_EQ(module_.StartAudioCapture(), -1);
  EXPECT_EQ(Events().back(),
            (DeliveredEvent{0, "SarvonAudio - StartAudioCapture - audio is nullpter!"}));
}

}  // namespace
}  // namespace testing_audio
