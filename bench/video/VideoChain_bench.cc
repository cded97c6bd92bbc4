// The video chain's figures, against the stand-in TolvaneVideo.dll (test pattern, no display):
//
//   video_chain_bench pacing [frames]     error of each frame's delivery against its ideal tick
//                                         at 60 frames a second (default 3,600 frames), p50/p99
//   video_chain_bench latency [frames]    time from a frame tick to its access unit reaching the
//                                         send path, at 1280x720 and 1920x1080 (default 300 each):
//                                         the module's own encode time and the server's added time
//
// On a loaded machine the pacing error is mostly the scheduler's: run it also under
// `chrt -f 10` (as root) to see what the pacing itself adds.
//
// The send path is modelled as rtc/'s video send stream hands frames on: the source's sink keeps
// the newest frame, and an encoder thread takes it and calls Encode; the access unit "reaches
// rtc/" when the encoder's callback is entered. The server's added time is that span minus the
// time spent inside the module's GetEncodedFrame.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/Log.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/core/VideoProcessor.h"
#include "server/core/tests/support/StandInVideo.h"
#include "server/webrtc/AvcEncoderImpl.h"
#include "server/webrtc/DXGICaptureSource.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Percentile;

// Records the delivery time of every frame.
class TickSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit TickSink(size_t frames) : wanted_(frames) { times_.reserve(frames); }
  void OnFrame(const webrtc::VideoFrame&) override {
    platform::MutexLock hold(&lock_);
    if (times_.size() < wanted_)
      times_.push_back(Clock::now());
    if (times_.size() == wanted_)
      done_.notify_all();
  }
  std::vector<Clock::time_point> Wait() EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    hold.Wait(&done_, [&]() REQUIRES(lock_) { return times_.size() == wanted_; });
    return times_;
  }

 private:
  platform::Mutex lock_;
  std::condition_variable done_;  // waited on with lock_
  std::vector<Clock::time_point> times_ GUARDED_BY(lock_);
  const size_t wanted_;
};

int Pacing(size_t frames) {
  auto source = Sarvon::DXGICaptureSource::Create(1920, 1080, 20, 60, nullptr);
  TickSink sink(frames);
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  source->Start();
  const std::vector<Clock::time_point> times = sink.Wait();
  source->Stop();
  // Ideal ticks: a grid of whole intervals (1/60 s exactly). Its phase is that of the frames
  // that came on time: a frame never comes before its tick, so the earliest of the frames near
  // the median phase marks the grid. A frame's error is its lateness after the tick it was due
  // on; ticks the source dropped after a stall are counted apart.
  const double interval = 1000.0 / 60;
  std::vector<double> phases;
  for (const Clock::time_point& t : times) {
    const double at = std::chrono::duration<double, std::milli>(t - times[0]).count();
    double phase = std::fmod(at, interval);
    if (phase > interval / 2)
      phase -= interval;
    phases.push_back(phase);
  }
  const double median = Percentile(phases, 0.5);
  double offset = median;
  for (const double phase : phases) {
    if (phase >= median - 2.0)
      offset = std::min(offset, phase);
  }
  std::vector<double> errors;
  for (const double phase : phases)
    errors.push_back(std::fmod(phase - offset + 2 * interval, interval));
  const double total = std::chrono::duration<double, std::milli>(times.back() - times[0]).count();
  const long ticks = std::lround(total / interval) + 1;
  std::printf(
      "pacing 60 fps, %zu frames over %.3f s (%ld ticks, %ld dropped): tick error p50 "
      "%.3f ms, p99 %.3f ms, max %.3f ms\n",
      times.size(), total / 1000, ticks, ticks - static_cast<long>(times.size()),
      Percentile(errors, 0.5), Percentile(errors, 0.99),
      *std::max_element(errors.begin(), errors.end()));
  return 0;
}

// The send path's hand-over: the newest frame waits for the encoder thread.
class EncoderQueue : public rtc::VideoSinkInterface<webrtc::VideoFrame>,
                     public webrtc::EncodedImageCallback {
 public:
  EncoderQueue(webrtc::VideoEncoder* encoder, const video_test::StandInVideo* module, size_t frames)
      : encoder_(encoder), module_(module), wanted_(frames) {
    encoder_->RegisterEncodeCompleteCallback(this);
    thread_ = std::thread(&EncoderQueue::Run, this);
  }
  ~EncoderQueue() override {
    {
      platform::MutexLock hold(&lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void OnFrame(const webrtc::VideoFrame& frame) override {
    {
      platform::MutexLock hold(&lock_);
      pending_ = frame;
      pendingTick_ = Clock::now();
    }
    wake_.notify_one();
  }
  Result OnEncodedImage(const webrtc::EncodedImage&, const webrtc::CodecSpecificInfo*) override {
    const Clock::time_point now = Clock::now();
    const double total = std::chrono::duration<double, std::milli>(now - tick_).count();
    // The module's time of this very call: the callback runs inside Encode, after the module.
    const double module = module_->State().lastFrameNs / 1e6;
    const double adapter =
        std::chrono::duration<double, std::milli>(now - encodeStart_).count() - module;
    platform::MutexLock hold(&lock_);
    if (figures_.totals.size() < wanted_) {
      figures_.totals.push_back(total);
      figures_.modules.push_back(module);
      figures_.added.push_back(handoff_ + adapter);
      figures_.adapter.push_back(adapter);
      figures_.queued.push_back(total - module - handoff_ - adapter);
    }
    if (figures_.totals.size() == wanted_)
      done_.notify_all();
    return Result(Result::OK);
  }
  // Per access unit: tick to callback; inside the module; the server's own (hand-over to the
  // encoder thread once it is free, and the adapter around the module); waiting behind the
  // previous frame's encode.
  struct Figures {
    std::vector<double> totals, modules, added, adapter, queued;
  };
  // The figures once every wanted access unit has come.
  Figures Wait() EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    hold.Wait(&done_, [&]() REQUIRES(lock_) { return figures_.totals.size() == wanted_; });
    return figures_;
  }

 private:
  void Run() EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    for (;;) {
      hold.Wait(&wake_, [&]() REQUIRES(lock_) { return stop_ || pending_.has_value(); });
      if (stop_)
        return;
      const webrtc::VideoFrame frame = *pending_;
      tick_ = pendingTick_;
      pending_.reset();
      encodeStart_ = Clock::now();
      // A frame that came while the previous one was encoded waited for the module, not for us.
      handoff_ =
          std::chrono::duration<double, std::milli>(encodeStart_ - std::max(tick_, previousEnd_))
              .count();
      hold.Unlock();
      const std::vector<webrtc::VideoFrameType> types{webrtc::VideoFrameType::kVideoFrameDelta};
      encoder_->Encode(frame, &types);
      hold.Lock();
      previousEnd_ = Clock::now();
    }
  }

  webrtc::VideoEncoder* encoder_;
  const video_test::StandInVideo* module_;
  const size_t wanted_;
  platform::Mutex lock_;
  std::condition_variable wake_, done_;  // waited on with lock_
  std::optional<webrtc::VideoFrame> pending_ GUARDED_BY(lock_);
  Clock::time_point pendingTick_ GUARDED_BY(lock_);
  // The encoder thread's own: its callback runs inside Encode, on that thread.
  Clock::time_point tick_, encodeStart_;
  Clock::time_point previousEnd_ GUARDED_BY(lock_);
  double handoff_ GUARDED_BY(lock_) = 0;
  bool stop_ GUARDED_BY(lock_) = false;
  Figures figures_ GUARDED_BY(lock_);
  std::thread thread_;
};

int Latency(size_t frames) {
  video_test::StandInVideo module;
  if (!module.ok()) {
    std::fprintf(stderr, "TolvaneVideo.dll not found in %s\n", video_test::InstallFolder().c_str());
    return 1;
  }
  Sarvon::InitLog();
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1280, 720}, Size{1920, 1080}}) {
    module.Reset();
    Sarvon::VideoConfig config;
    config.width = size.width;
    config.height = size.height;
    config.fps = 60;
    config.bitrate = 10000;
    auto processor = Sarvon::VideoProcessor::CreateFromFolder(video_test::InstallFolder(), config);
    if (!processor)
      return 1;
    std::atomic<uint8_t> cursorHidden{0};
    int frameArg = 0;
    Sarvon::AvcEncoderBinding binding{processor.get(), &frameArg, &cursorHidden};
    auto encoder = Sarvon::AvcEncoderImpl::Create(binding);
    auto source =
        Sarvon::DXGICaptureSource::Create(size.width, size.height, 20, 60, processor.get());
    {
      EncoderQueue queue(encoder.get(), &module, frames);
      source->AddOrUpdateSink(&queue, rtc::VideoSinkWants());
      source->Start();
      const EncoderQueue::Figures figures = queue.Wait();
      source->Stop();
      source->RemoveSink(&queue);
      std::printf(
          "\n%dx%d, %zu access units (p50 / p99 ms): tick to send path %.3f / %.3f; "
          "module encode %.3f / %.3f; server added %.3f / %.3f (of it the adapter around the "
          "module %.3f / %.3f); waiting behind the "
          "previous encode %.3f / %.3f\n",
          size.width, size.height, frames, Percentile(figures.totals, 0.5),
          Percentile(figures.totals, 0.99), Percentile(figures.modules, 0.5),
          Percentile(figures.modules, 0.99), Percentile(figures.added, 0.5),
          Percentile(figures.added, 0.99), Percentile(figures.adapter, 0.5),
          Percentile(figures.adapter, 0.99), Percentile(figures.queued, 0.5),
          Percentile(figures.queued, 0.99));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsetenv("DISPLAY");  // the module's test pattern: the figures do not depend on a desktop
  const std::string mode = argc > 1 ? argv[1] : "";
  const long frames = argc > 2 ? std::atol(argv[2]) : 0;
  if (mode == "pacing")
    return Pacing(frames > 1 ? frames : 3600);
  if (mode == "latency")
    return Latency(frames > 0 ? frames : 300);
  std::fprintf(stderr, "usage: %s pacing|latency [frames]\n", argv[0]);
  return 2;
}
