// A module of its own per test: a scripted device, a fake 32-bit clock and recorded callbacks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/AudioModuleApi.h"
#include "modules/audio/AudioModule.h"
#include "modules/audio/tests/SyntheticLoopbackDevice.h"
#include "tests/support/EventLog.h"

namespace testing_audio {

struct DeliveredFrame {
  int formatCode;
  int sampleRate;
  std::vector<uint8_t> bytes;
};

struct DeliveredEvent {
  int code;
  std::string text;
  bool operator==(const DeliveredEvent& other) const {
    return code == other.code && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const DeliveredEvent& event) {
  return out << "{" << event.code << ", \"" << event.text << "\"}";
}

class AudioModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { module_.SetObserver(&callbacks_, this); }

  static AudioCaptureConfig Config(int type, int channels, int rate, int bits, int frameSamples) {
    return AudioCaptureConfig{type, channels, rate, bits, frameSamples};
  }
  const AudioCaptureConfig pcm480_{0, 2, 48000, 16, 480};

  // Pushes one packet and waits until the capture thread has read it (so the next packet comes
  // in a later poll).
  void PushAndWait(const std::vector<double>& samples, bool silent = false) {
    device_->Push(samples, silent);
    ASSERT_TRUE(device_->WaitDrained());
  }

  std::vector<DeliveredFrame> Frames() { return frames_.Events(); }
  std::vector<DeliveredEvent> Events() { return events_.Events(); }
  bool WaitFrames(size_t count, int timeoutMs = 5000) {
    return frames_.WaitForCount(count, timeoutMs);
  }

  // Samples whose 16-bit rendering counts up from `start`, so every sample frame is recognisable.
  static std::vector<double> Counting(int start, int sampleFrames, int channels = 2) {
    std::vector<double> samples;
    for (int i = 0; i < sampleFrames * channels; ++i)
      samples.push_back(static_cast<double>(((start * channels + i) % 60000) - 30000) / 32768.0);
    return samples;
  }
  // A sine of `hz` with the given amplitude, continuing from sample frame `start`.
  static std::vector<double> Tone(double hz,
                                  double amplitude,
                                  int start,
                                  int sampleFrames,
                                  int rate = 48000,
                                  int channels = 2) {
    std::vector<double> samples;
    for (int i = 0; i < sampleFrames; ++i) {
      const double v = amplitude * std::sin(2 * M_PI * hz * (start + i) / rate);
      for (int c = 0; c < channels; ++c)
        samples.push_back(v);
    }
    return samples;
  }

  std::shared_ptr<SyntheticState> device_ = std::make_shared<SyntheticState>();
  std::atomic<uint32_t> now_{100000};
  AudioModule module_{[this] { return std::make_unique<SyntheticLoopbackDevice>(device_); },
                      [this] { return now_.load(); }};

 private:
  static void OnLog(const char*, void*) {}
  static void OnData(int formatCode, int sampleRate, int length, const uint8_t* data, void* user) {
    auto* self = static_cast<AudioModuleTest*>(user);
    self->frames_.Add({formatCode, sampleRate, std::vector<uint8_t>(data, data + length)});
  }
  static void OnEvent(int code, const char* text, void* user) {
    auto* self = static_cast<AudioModuleTest*>(user);
    self->events_.Add({code, text});
  }

  const AudioModuleCallbacks callbacks_{&OnLog, &OnData, &OnEvent};
  testing_support::EventLog<DeliveredFrame> frames_;
  testing_support::EventLog<DeliveredEvent> events_;
};

}  // namespace testing_audio
