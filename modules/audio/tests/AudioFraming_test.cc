// Cutting captured packets into frames: boundaries across polls, silence, pause and resume,
// reconfiguration while capturing, and the device formats.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/audio/tests/AudioModuleFixture.h"

namespace testing_audio {
namespace {

// One packet of a script: its sample frames, and whether it is flagged silent.
struct Packet {
  // Sample frames per channel. A silent packet is still pushed, but the device flags it.
  int frames;
  bool silent = false;
};

// frameSize is the configured frame in sample frames. expectedFrames is how many frames the script
// must produce.
struct FramingCase {
  const char* name;
  int frameSize;
  std::vector<Packet> packets;
  size_t expectedFrames;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FramingCase& c, std::ostream* out) {
  *out << c.name;
}

class FramingTest : public AudioModuleTest, public ::testing::WithParamInterface<FramingCase> {};

// Every delivered frame holds exactly the next frameSize sample frames of sound, in order,
// whatever the packet boundaries and the silence between them.
TEST_P(FramingTest, FramesHoldTheSoundInOrderAcrossPolls) {
  const FramingCase& c = GetParam();
  // A 16-bit stereo integer mix format needs no conversion. Each sample frame is then 4 bytes, and
  // Render gives the exact bytes captured.
  device_->mixFormat = zq::WaveFormat::Integer(48000, 2, 16);
  AudioCaptureConfig config = Config(0, 2, 48000, 16, c.frameSize);
  ASSERT_EQ(module_.Configure(&config), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);

  std::vector<uint8_t> sound;  // every non-silent byte, in capture order
  // The count moves on only for sound. The next non-silent packet therefore continues where the
  // last one stopped, and a missing or repeated sample frame shows up in the comparison.
  int counter = 0;
  for (const Packet& packet : c.packets) {
    const std::vector<double> samples = Counting(counter, packet.frames);
    if (!packet.silent) {
      const std::vector<uint8_t> bytes = Render(samples, device_->initialized);
      sound.insert(sound.end(), bytes.begin(), bytes.end());
      counter += packet.frames;
    }
    // Silent packets are pushed too, so the module sees the flag and leaves them out of every
    // frame.
    PushAndWait(samples, packet.silent);
  }

  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), c.expectedFrames);
  // 2 channels times 2 bytes gives 4 bytes per sample frame.
  const size_t frameBytes = static_cast<size_t>(c.frameSize) * 4;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].bytes.size(), frameBytes) << "frame " << i;
    // 48000 Hz, 2 channels and 16 bits give format code 1, as the SampleFormatCode table below
    // shows.
    EXPECT_EQ(frames[i].formatCode, 1);
    EXPECT_EQ(frames[i].sampleRate, 48000);
    // Frame i must equal bytes i*frameBytes onward of the sound, with no gap or overlap.
    EXPECT_EQ(0, std::memcmp(frames[i].bytes.data(), sound.data() + i * frameBytes, frameBytes))
        << "frame " << i << " holds other samples";
  }
}

// The frame counts follow from the total sound divided by frameSize, with the rest carried. For
// example, 300+180 with 200 silent gives 1; 1000 gives 2 and carries 40; 479+1+481 gives 2 and
// carries 1; 10+2000 gives 4 and carries 90; 1200 at 120 gives 10.
INSTANTIATE_TEST_SUITE_P(
    Packets,
    FramingTest,
    ::testing::Values(
        // 441 carried whole; the second completes a frame with 39 and carries 402.
        FramingCase{"Carry441", 480, {{441}, {441}}, 1},
        FramingCase{"Carry441Thrice", 480, {{441}, {441}, {441}}, 2},
        FramingCase{"TwoStraightFromOnePacket", 480, {{960}}, 2},
        FramingCase{"SilenceBetweenHalves", 480, {{300}, {200, true}, {180}}, 1},
        FramingCase{"SilenceAlone", 480, {{480, true}, {960, true}}, 0},
        FramingCase{"ManySmallPackets",
                    480,
                    {{100}, {100}, {100}, {100}, {100}, {100}, {100}, {100}, {100}, {100}},
                    2},
        FramingCase{"OneShortThenOneOver", 480, {{479}, {1}, {481}}, 2},
        FramingCase{"CarryThenSeveralWhole", 480, {{10}, {2000}}, 4},
        FramingCase{"SmallFrames", 120, {{1000}, {200}}, 10},
        FramingCase{"FrameOfOneSampleFrame", 1, {{3}, {2}}, 5}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// The 500 pushed while paused are numbered 300 to 799. The resumed sound starts at 800, so the
// frame proves that nothing from the pause got in.
TEST_F(AudioModuleTest, PauseKeepsTheCarryAndResumeCompletesIt) {
  device_->mixFormat = zq::WaveFormat::Integer(48000, 2, 16);
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  const std::vector<double> before = Counting(0, 300);
  PushAndWait(before);
  ASSERT_EQ(module_.PauseAudioCapture(), 0);
  PushAndWait(Counting(300, 500));  // a stopped stream captures nothing
  EXPECT_TRUE(Frames().empty());

  ASSERT_EQ(module_.StartAudioCapture(), 0);
  const std::vector<double> after = Counting(800, 180);
  PushAndWait(after);
  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  std::vector<double> expected = before;
  expected.insert(expected.end(), after.begin(), after.end());
  // The first frame is the 300 carried before the pause followed by the 180 after it.
  EXPECT_EQ(frames[0].bytes, Render(expected, device_->initialized));
  EXPECT_EQ(device_->opens, 1) << "resuming does not open the device again";
}

TEST_F(AudioModuleTest, ReconfiguringWhileCapturingDropsTheCarry) {
  device_->mixFormat = zq::WaveFormat::Integer(48000, 2, 16);
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Counting(0, 300));
  AudioCaptureConfig smaller = Config(0, 2, 48000, 16, 240);
  // A different frame size drops the 300 carried sample frames.
  ASSERT_EQ(module_.Configure(&smaller), 0);
  const std::vector<double> next = Counting(300, 480);
  PushAndWait(next);
  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  const std::vector<uint8_t> bytes = Render(next, device_->initialized);
  // The 480 that follow make two 240-frame frames of 960 bytes each.
  EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 960));
  EXPECT_EQ(frames[1].bytes, std::vector<uint8_t>(bytes.begin() + 960, bytes.end()));
}

// Configuring again with the same frame size (another encode type, even a refused one) keeps
// the carried sample frames: no sound is lost between two frames.
TEST_F(AudioModuleTest, ReconfiguringWithTheSameFrameSizeKeepsTheCarry) {
  device_->mixFormat = zq::WaveFormat::Integer(48000, 2, 16);
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  const std::vector<double> before = Counting(0, 300);
  PushAndWait(before);
  AudioCaptureConfig aac = Config(2, 2, 48000, 16, 480);
  // The refused type returns -1 but keeps frame size 480, so the carry survives both calls.
  ASSERT_EQ(module_.Configure(&aac), -1);
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  const std::vector<double> after = Counting(300, 180);
  PushAndWait(after);
  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  std::vector<double> expected = before;
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(frames[0].bytes, Render(expected, device_->initialized));
}

TEST_F(AudioModuleTest, AFailedPacketReadEndsTheCycleOnly) {
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  {
    std::lock_guard<std::mutex> guard(device_->lock);
    // Exactly one packet read fails. The pushed packet is still turned into a frame, so the
    // failure cost only that poll.
    device_->failGetBufferOnce = true;
  }
  PushAndWait(Counting(0, 480));
  EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(AudioModuleTest, WithoutCallbacksFramesAreDropped) {
  // With no callbacks, captured frames are dropped without being delivered anywhere.
  module_.SetObserver(nullptr, nullptr);
  ASSERT_EQ(module_.Configure(&pcm480_), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  PushAndWait(Counting(0, 960));
  EXPECT_TRUE(Frames().empty());
}

// The device's mix format and the configured width decide what a frame holds.
struct FormatCase {
  const char* name;
  zq::WaveFormat mix;
  int configuredRate;
  int configuredBits;
  // The byte count is 480 sample frames times 2 channels times the adjusted width in bytes.
  int expectedBytes;  // per 480-sample-frame frame
  int expectedFormatCode;
  int expectedBits;  // of the format the device was initialised with
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

class FormatTest : public AudioModuleTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, FrameSizeAndWidthFollowTheAdjustedFormat) {
  const FormatCase& c = GetParam();
  device_->mixFormat = c.mix;
  AudioCaptureConfig config = Config(0, 2, c.configuredRate, c.configuredBits, 480);
  ASSERT_EQ(module_.Configure(&config), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // A float mix is always turned into integer PCM. blockAlign and the byte rate are recomputed for
  // 2 channels at the device's rate.
  EXPECT_EQ(device_->initialized.type, zq::WaveFormat::SampleType::kInteger);
  EXPECT_EQ(device_->initialized.bitsPerSample, c.expectedBits);
  EXPECT_EQ(device_->initialized.blockAlign, c.expectedBits / 8 * 2);
  EXPECT_EQ(device_->initialized.avgBytesPerSec, c.expectedBits / 8 * 2 * c.mix.sampleRate);
  if (c.mix.extensible) {
    EXPECT_EQ(device_->initialized.validBitsPerSample, c.expectedBits);
  }

  // The tone is made at the device's own rate, because that is the rate the device captures at.
  const std::vector<double> samples = Tone(1000, 0.5, 0, 480, c.mix.sampleRate);
  PushAndWait(samples);
  const std::vector<DeliveredFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(static_cast<int>(frames[0].bytes.size()), c.expectedBytes);
  EXPECT_EQ(frames[0].formatCode, c.expectedFormatCode);
  // The reported sample rate is the configured one, even when the device runs at another rate.
  EXPECT_EQ(frames[0].sampleRate, c.configuredRate);
  EXPECT_EQ(frames[0].bytes, Render(samples, device_->initialized));
}

INSTANTIATE_TEST_SUITE_P(
    Devices,
    FormatTest,
    ::testing::Values(
        FormatCase{"Float48kAs16", zq::WaveFormat::Float(48000, 2, true), 48000, 16, 1920, 1, 16},
        FormatCase{"Float48kAs32", zq::WaveFormat::Float(48000, 2, true), 48000, 32, 3840, 2, 32},
        FormatCase{"Float48kAs8", zq::WaveFormat::Float(48000, 2, false), 48000, 8, 960, 0, 8},
        FormatCase{"Integer16StaysWhenAsked32", zq::WaveFormat::Integer(48000, 2, 16), 48000, 32,
                   1920, 2, 16},
        FormatCase{"Device44kReportedAsConfigured", zq::WaveFormat::Float(44100, 2, true), 48000,
                   16, 1920, 1, 16},
        FormatCase{"Rate44kGivesCode1", zq::WaveFormat::Float(44100, 2, true), 44100, 32, 1920, 1,
                   16}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(SampleFormatCode, ChosenFromRateChannelsAndBits) {
  struct Row {
    int rate, channels, bits, code;
  };
  // Code 2 comes only from 48000 Hz stereo at 32 bits, and code 0 only from 48000 Hz stereo at 8
  // bits. Every other row gives 1.
  for (const Row& row :
       {Row{48000, 2, 16, 1}, Row{48000, 2, 32, 2}, Row{48000, 2, 8, 0}, Row{48000, 1, 32, 1},
        Row{48000, 1, 8, 1}, Row{44100, 2, 32, 1}, Row{44100, 2, 8, 1}, Row{96000, 2, 32, 1}}) {
    AudioCaptureConfig config{0, row.channels, row.rate, row.bits, 480};
    EXPECT_EQ(AudioModule::ChooseFormatCode(config), row.code)
        << row.rate << " Hz, " << row.channels << " channels, " << row.bits << " bits";
  }
}

}  // namespace
}  // namespace testing_audio
