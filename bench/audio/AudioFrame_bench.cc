// What one delivered 10 ms frame (480 sample frames, 48 kHz 16-bit stereo) costs the capture
// thread: reading packets of 441 sample frames, cutting them into frames, the carry copy, and
// for Opus the encoding. The device hands a whole batch in one polling cycle, and only the time
// from its first to its last packet is counted, so the poll interval's sleep is left out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio/AudioModule.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the benchmark thread, which arms a batch by setting remaining, and the device's calls
// on the capture thread, which count it down and stamp first and last. Every field is read and
// written under lock.
struct BatchState {
  platform::Mutex lock;
  std::condition_variable done;  // waited on with lock
  int remaining GUARDED_BY(lock) = 0;
  // Stays true from the first poll that finds work until the batch's last release, so first marks
  // the batch's first packet and is not moved by later polls.
  bool timing GUARDED_BY(lock) = false;
  Clock::time_point first GUARDED_BY(lock);
  Clock::time_point last GUARDED_BY(lock);
  // One second of a 1 kHz tone in the initialised format.
  std::vector<uint8_t> tone GUARDED_BY(lock);
  int blockAlign GUARDED_BY(lock) = 4;
  size_t offset GUARDED_BY(lock) = 0;
};

class BatchDevice : public zq::LoopbackDevice {
 public:
  explicit BatchDevice(std::shared_ptr<BatchState> state) : state_(std::move(state)) {}
  bool CreateEnumerator() override { return true; }
  bool GetDefaultEndpoint() override { return true; }
  bool Activate() override { return true; }
  bool GetDevicePeriod() override { return true; }
  bool GetMixFormat(const zq::FormatWish& wish, zq::WaveFormat* format) override {
    *format = zq::WaveFormat::Float(wish.sampleRate, wish.channels, true);
    return true;
  }
  bool Initialize(const zq::WaveFormat& format) override {
    platform::MutexLock guard(&state_->lock);
    state_->blockAlign = format.blockAlign;
    // The tone is one second long. At 48 kHz, 16-bit stereo that is 192,000 bytes, or 96,000 int16
    // samples, with the same value on each channel.
    state_->tone.resize(static_cast<size_t>(format.avgBytesPerSec));
    auto* samples = reinterpret_cast<int16_t*>(state_->tone.data());
    for (int i = 0; i < format.sampleRate; ++i)
      for (int c = 0; c < format.channels; ++c)
        samples[i * format.channels + c] =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / format.sampleRate));
    return true;
  }
  bool GetService() override { return true; }
  void Release() override {}
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool GetNextPacketSize(uint32_t* frames) override {
    platform::MutexLock guard(&state_->lock);
    if (state_->remaining > 0 && !state_->timing) {
      state_->timing = true;
      state_->first = Clock::now();
    }
    *frames = state_->remaining > 0 ? kPacket : 0;
    return true;
  }
  bool GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    platform::MutexLock guard(&state_->lock);
    const size_t bytes = kPacket * static_cast<size_t>(state_->blockAlign);
    // Wraps to the start before a packet would run past the tone. With 1764-byte packets (441 ×
    // 4), 108 packets fit in 192,000 bytes and the 109th restarts at 0.
    if (state_->offset + bytes > state_->tone.size())
      state_->offset = 0;
    *data = state_->tone.data() + state_->offset;
    state_->offset += bytes;
    *frames = kPacket;
    *flags = 0;
    return true;
  }
  void ReleaseBuffer(uint32_t) override {
    platform::MutexLock guard(&state_->lock);
    // Releasing the batch's last packet stamps last, ends timing and wakes the benchmark thread
    // waiting on done.
    if (--state_->remaining == 0) {
      state_->last = Clock::now();
      state_->timing = false;
      state_->done.notify_all();
    }
  }

 private:
  static constexpr uint32_t kPacket = 441;
  std::shared_ptr<BatchState> state_;
};

// These are plain globals because the callbacks get a null context. They are reset at the start of
// each benchmark run.
long long framesDelivered = 0;
long long bytesDelivered = 0;

void OnLog(const char*, void*) {}
void OnData(int, int, int length, const uint8_t*, void*) {
  ++framesDelivered;
  bytesDelivered += length;
}
void OnEvent(int, const char*, void*) {}

void DeliverFrames(benchmark::State& state, int encodeType) {
  auto batch = std::make_shared<BatchState>();
  // Any device the module creates shares batch, so the loop below can drive it.
  AudioModule module([batch] { return std::make_unique<BatchDevice>(batch); }, [] { return 0u; });
  const AudioModuleCallbacks callbacks{&OnLog, &OnData, &OnEvent};
  module.SetObserver(&callbacks, nullptr);
  AudioCaptureConfig config{encodeType, 2, 48000, 16, 480};
  module.Configure(&config);
  module.StartAudioCapture();
  constexpr int kPacketsPerBatch = 1000;  // 441,000 sample frames: 918 or 919 frames
  framesDelivered = bytesDelivered = 0;
  for (auto _ : state) {
    platform::MutexLock guard(&batch->lock);
    batch->remaining = kPacketsPerBatch;
    // The wait releases the lock while the capture thread works through the batch. It takes the
    // lock again once remaining reaches 0, so first and last are read under the lock.
    guard.Wait(&batch->done, [&]() REQUIRES(batch->lock) { return batch->remaining == 0; });
    state.SetIterationTime(std::chrono::duration<double>(batch->last - batch->first).count());
  }
  module.PauseAudioCapture();
  state.counters["frames"] = static_cast<double>(framesDelivered);
  // kIsRate divides the count by the total time and kInvert flips that, which gives the time per
  // delivered frame.
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(framesDelivered),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Divides by 1 when no frame came, giving 0 instead of a division by zero.
  state.counters["bytes_per_frame"] = static_cast<double>(bytesDelivered) /
                                      static_cast<double>(framesDelivered ? framesDelivered : 1);
}

void BM_PcmFrame(benchmark::State& state) {
  DeliverFrames(state, 0);
}
void BM_OpusFrame(benchmark::State& state) {
  DeliverFrames(state, 1);
}

// With manual time, each iteration counts only the span that SetIterationTime reports, so the wait
// before the batch's first packet is left out.
BENCHMARK(BM_PcmFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
