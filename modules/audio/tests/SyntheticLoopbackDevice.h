// A scripted loopback device for the tests: packets of samples (given as full-scale doubles and
// rendered in whatever format the capture object initialised), silence flags, any mix format,
// and a failure at any opening step or packet read.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio/LoopbackDevice.h"
#include "tests/support/EventLog.h"

namespace testing_audio {

// The state the test keeps while the capture object owns the device.
struct SyntheticState {
  std::mutex lock;  // guards the fields below
  // An event each time the capture object releases a packet (the packets read so far) or the
  // device (its releases so far): the drain's wait checks the queue at each.
  testing_support::EventLog<int> drains;

  zq::WaveFormat mixFormat = zq::WaveFormat::Float(48000, 2, true);
  bool followWish = false;         // offer the wished rate and channels, as PulseAudio does
  std::string failStep;            // the opening step that fails ("" for none)
  bool failGetBufferOnce = false;  // the next packet read fails

  // What happened.
  int opens = 0;  // successful passes through the last opening step
  int releases = 0;
  bool started = false;
  zq::WaveFormat initialized;
  zq::FormatWish wish;
  std::deque<std::vector<uint8_t>> rendered;  // packets waiting, in the initialised format
  std::deque<bool> silent;
  std::deque<uint32_t> frames;
  int packetsRead = 0;

  // Queues one packet of interleaved samples (ignored while the stream is stopped, as a stopped
  // loopback stream captures nothing). A silent packet carries the flag and garbage data.
  void Push(const std::vector<double>& samples, bool isSilent = false);
  // Waits until every queued packet was read and released.
  bool WaitDrained(int timeoutMs = 5000);
};

class SyntheticLoopbackDevice : public zq::LoopbackDevice {
 public:
  explicit SyntheticLoopbackDevice(std::shared_ptr<SyntheticState> state)
      : state_(std::move(state)) {}

  bool CreateEnumerator() override { return Step("CoCreateInstance"); }
  bool GetDefaultEndpoint() override { return Step("GetDefaultAudioEndpoint"); }
  bool Activate() override { return Step("Activate"); }
  bool GetDevicePeriod() override { return Step("GetDevicePeriod"); }
  bool GetMixFormat(const zq::FormatWish& wish, zq::WaveFormat* format) override;
  bool Initialize(const zq::WaveFormat& format) override;
  bool GetService() override;
  void Release() override;
  bool Start() override;
  bool Stop() override;
  bool GetNextPacketSize(uint32_t* frames) override;
  bool GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override;
  void ReleaseBuffer(uint32_t frames) override;

 private:
  bool Step(const char* name);

  std::shared_ptr<SyntheticState> state_;
  std::vector<uint8_t> current_;
};

// Renders samples (full scale -1..1, 8-bit unsigned) in a format.
std::vector<uint8_t> Render(const std::vector<double>& samples, const zq::WaveFormat& format);

}  // namespace testing_audio
