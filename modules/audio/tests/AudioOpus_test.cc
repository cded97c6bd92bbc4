// Opus packets: they decode back (libopus decoder) to the tone that went in, whatever the
// captured sample width; encoder failures are reported once per 10 seconds.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>

#include "modules/audio/tests/AudioModuleFixture.h"

namespace testing_audio {
namespace {

struct ToneAnalysis {
  double rms = 0;
  double hz = 0;
};

// RMS and frequency (from rising zero crossings) of one channel of interleaved 16-bit audio.
ToneAnalysis Analyse(const std::vector<int16_t>& pcm, int channels, int channel, int rate) {
  // The frequency is the crossing count minus one, times the rate, over the span from first to
  // last crossing. For example, 11 crossings 480 frames apart at 48000 Hz give 10*48000/480 = 1000
  // Hz. With fewer than two crossings hz stays 0.
  ToneAnalysis result;
  const size_t frames = pcm.size() / channels;
  double sum = 0;
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double v = pcm[i * channels + channel];
    sum += v * v;
    if (i > 0 && pcm[(i - 1) * channels + channel] < 0 && v >= 0) {
      if (crossings == 0)
        first = i;
      last = i;
      ++crossings;
    }
  }
  result.rms = std::sqrt(sum / frames);
  if (crossings > 1)
    result.hz = (crossings - 1) * static_cast<double>(rate) / (last - first);
  return result;
}

class OpusTest : public AudioModuleTest {
 protected:
  // Plays `seconds` of a 1 kHz tone through the device in packets of 441 sample frames and
  // decodes every packet that comes out.
  std::vector<int16_t> PlayAndDecode(int channels, double seconds, size_t* packets) {
    // Only whole 441-frame packets are pushed. For 0.5 s that is 54 packets, or 23814 sample
    // frames, which cuts into 49 frames of 480 with the rest carried.
    const int total = static_cast<int>(48000 * seconds);
    for (int start = 0; start + 441 <= total; start += 441)
      device_->Push(Tone(1000, amplitude_, start, 441, 48000, channels));
    // One wait after all the pushes, unlike PushAndWait, so several packets may be read in one
    // poll.
    EXPECT_TRUE(device_->WaitDrained());
    const std::vector<DeliveredFrame> frames = Frames();
    *packets = frames.size();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, channels, &error);
    EXPECT_EQ(error, OPUS_OK);
    std::vector<int16_t> decoded;
    // 5760 sample frames per channel is the longest Opus frame at 48 kHz (120 ms).
    std::vector<int16_t> buffer(5760 * channels);
    for (const DeliveredFrame& frame : frames) {
      EXPECT_EQ(frame.sampleRate, 48000);
      const int n =
          opus_decode(decoder, frame.bytes.data(), static_cast<opus_int32>(frame.bytes.size()),
                      buffer.data(), 5760, 0);
      // Each packet must decode to 480 sample frames, the configured frame size.
      EXPECT_EQ(n, 480);
      if (n > 0)
        decoded.insert(decoded.end(), buffer.begin(), buffer.begin() + n * channels);
    }
    opus_decoder_destroy(decoder);
    return decoded;
  }

  const double amplitude_ = 0.3;
};

class OpusWidthTest : public OpusTest, public ::testing::WithParamInterface<int> {};

TEST_P(OpusWidthTest, PacketsDecodeToTheToneThatWentIn) {
  device_->followWish = true;  // a float mix format at the wished rate and channels
  AudioCaptureConfig config = Config(1, 2, 48000, GetParam(), 480);
  ASSERT_EQ(module_.Configure(&config), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // The float mix is adjusted to the configured width, so 16, 32 and 8 bits are each what gets
  // encoded.
  EXPECT_EQ(device_->initialized.bitsPerSample, GetParam());
  size_t packets = 0;
  const std::vector<int16_t> decoded = PlayAndDecode(2, 0.5, &packets);
  EXPECT_EQ(packets, static_cast<size_t>(441 * (24000 / 441) / 480));
  for (const DeliveredFrame& frame : Frames())
    EXPECT_EQ(frame.bytes[0], 0xF4) << "CELT, 10 ms, stereo";
  // Past the encoder's start-up, both channels carry the tone at its level.
  const std::vector<int16_t> settled(decoded.begin() + 4800 * 2, decoded.end());
  // The first 4800 sample frames (100 ms) are skipped. A sine's RMS is its amplitude over the
  // square root of 2, which for 0.3 is about 6951 in 16-bit units, allowed within 10%.
  for (int channel = 0; channel < 2; ++channel) {
    const ToneAnalysis tone = Analyse(settled, 2, channel, 48000);
    EXPECT_NEAR(tone.hz, 1000, 5) << "channel " << channel;
    EXPECT_NEAR(tone.rms, amplitude_ * 32768 / std::sqrt(2.0),
                0.1 * amplitude_ * 32768 / std::sqrt(2.0));
  }
  EXPECT_TRUE(Events().empty());
}

INSTANTIATE_TEST_SUITE_P(SampleWidths, OpusWidthTest, ::testing::Values(16, 32, 8));

TEST_F(OpusTest, AnEncoderForOtherChannelsIsRecreated) {
  device_->followWish = true;
  AudioCaptureConfig stereo = Config(1, 2, 48000, 16, 480);
  AudioCaptureConfig mono = Config(1, 1, 48000, 16, 480);
  ASSERT_EQ(module_.Configure(&stereo), 0);
  // Configuring mono before the start recreates the stereo encoder for one channel.
  ASSERT_EQ(module_.Configure(&mono), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  size_t packets = 0;
  const std::vector<int16_t> decoded = PlayAndDecode(1, 0.3, &packets);
  ASSERT_GT(packets, 0u);
  EXPECT_EQ(Frames()[0].bytes[0], 0xF0) << "CELT, 10 ms, mono";
  const std::vector<int16_t> settled(decoded.begin() + 4800, decoded.end());
  EXPECT_NEAR(Analyse(settled, 1, 0, 48000).hz, 1000, 5);
}

TEST_F(OpusTest, FramesOpusCannotTakeFailOncePerTenSeconds) {
  device_->followWish = true;
  // 441 sample frames is not a frame length Opus takes at 48 kHz, so every encode fails and no
  // packet is delivered.
  AudioCaptureConfig config = Config(1, 2, 48000, 16, 441);
  ASSERT_EQ(module_.Configure(&config), 0);
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // Three failures at the same instant give one report. 9999 ms later the failure stays
  // unreported. At exactly 10000 ms it is reported again.
  PushAndWait(Tone(1000, 0.3, 0, 441 * 3));
  now_ += 9999;
  PushAndWait(Tone(1000, 0.3, 0, 441));
  now_ += 1;
  PushAndWait(Tone(1000, 0.3, 0, 441));
  EXPECT_TRUE(Frames().empty());
  EXPECT_THAT(Events(),
              ::testing::ElementsAre(DeliveredEvent{22003, "encode fail! invalid argument"},
                                     DeliveredEvent{22003, "encode fail! invalid argument"}));
}

TEST_F(OpusTest, AnEncoderOpusRefusesIsReportedAndItsFramesDropped) {
  device_->followWish = true;
  // Opus refuses 44100 Hz, so encoder creation fails with code 22001. Configure still returns 0.
  AudioCaptureConfig config = Config(1, 2, 44100, 16, 441);
  ASSERT_EQ(module_.Configure(&config), 0);  // 0 even though the encoder could not be made
  EXPECT_THAT(Events(), ::testing::ElementsAre(
                            DeliveredEvent{22001, "create encoder fail! invalid argument"}));
  ASSERT_EQ(module_.StartAudioCapture(), 0);
  // 882 sample frames make two 441-frame frames, and with no encoder both are dropped.
  PushAndWait(Tone(1000, 0.3, 0, 441 * 2, 44100));
  EXPECT_TRUE(Frames().empty());
}

}  // namespace
}  // namespace testing_audio
