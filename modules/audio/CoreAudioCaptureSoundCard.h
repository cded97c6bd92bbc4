// The capture object: opens loopback capture of the default render device, polls it on its own
// thread and cuts the captured audio into frames of a fixed number of sample frames. Whole frames
// go to the frame sink straight from the device's packet; only the frame split across two packets
// goes through the carry buffer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/EventThrottle.h"
#include "modules/audio/LoopbackDevice.h"
#include "modules/audio/WaveFormat.h"
#include "platform/Mutex.h"

namespace zq {

class CoreAudioCaptureSoundCard {
 public:
  // One frame: the bytes (valid only during the call), their count and the sample width in bits.
  using FrameSink = std::function<void(const uint8_t* frame, int length, int sampleBits)>;

  static constexpr int kPollIntervalMs = 5;

  CoreAudioCaptureSoundCard(std::unique_ptr<LoopbackDevice> device, common::EventThrottle* events);
  // Stops and joins the capture thread, then releases the device (DestroyCapture).
  virtual ~CoreAudioCaptureSoundCard();

  CoreAudioCaptureSoundCard(const CoreAudioCaptureSoundCard&) = delete;
  CoreAudioCaptureSoundCard& operator=(const CoreAudioCaptureSoundCard&) = delete;

  // Held by the capture thread during each polling cycle; the frame sink runs under it. A caller
  // that changes what the sink reads takes it too.
  platform::Mutex& CaptureLock() RETURN_CAPABILITY(lock_) { return lock_; }

  // Format code, frame size and the wished rate and channels; the caller holds Lock(). A change
  // of the frame size drops the carried sample frames.
  void SetFrameFormatLocked(int formatCode, int frameSamples, const FormatWish& wish)
      REQUIRES(lock_);

  void SetFrameSink(FrameSink sink);

  bool IsOpen() const { return open_; }
  // Runs the opening steps. On failure: event 21001 with the step's name, a console line in
  // place of the error box, everything obtained released, false.
  bool OpenCaptureDevice();

  // Starts the stream and sets capturing; false when the device is not open or will not start.
  bool Start();
  // Clears capturing and stops the stream; the thread idles.
  void Pause();

  // The format frames are delivered in (the adjusted mix format); valid once open.
  const WaveFormat& Format() const { return format_; }

 private:
  void CaptureThreadLoop();
  void PollOnce();
  void CutPacket(const uint8_t* data, uint32_t frames) REQUIRES(lock_);
  void Deliver(const uint8_t* frame) REQUIRES(lock_);
  void ResizeCarry() REQUIRES(lock_);
  void StopThread();

  std::unique_ptr<LoopbackDevice> device_;
  common::EventThrottle* events_;
  WaveFormat format_;
  std::atomic<bool> capturing_{false};
  int formatCode_ GUARDED_BY(lock_) = 1;
  FormatWish wish_ GUARDED_BY(lock_);
  std::atomic<bool> running_{false};
  std::atomic<bool> open_{false};
  std::thread thread_;
  platform::Mutex lock_;
  platform::Mutex wakeLock_;
  std::condition_variable wake_;
  FrameSink sink_ GUARDED_BY(lock_);
  std::vector<uint8_t> carry_ GUARDED_BY(lock_);
  uint32_t carryCapacity_ GUARDED_BY(lock_) = 0;  // sample frames
  // Sample frames waiting, always fewer than the frame size.
  uint32_t carried_ GUARDED_BY(lock_) = 0;
  uint32_t frameSize_ GUARDED_BY(lock_) = 480;  // sample frames per frame
};

}  // namespace zq
