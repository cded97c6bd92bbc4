/*
 * Opens the loopback device through its ordered steps, then runs a thread that idles until Start
 * sets capturing and afterwards polls the device every kPollIntervalMs milliseconds. Each poll,
 * under the capture lock, drains every waiting packet and cuts it into frames of frameSize_ sample
 * frames. Whole frames go to the sink straight from the packet, and a trailing partial frame is
 * kept in carry_ until the next packet completes it. SetFrameFormatLocked needs the same lock, so
 * a reconfiguration never lands in the middle of a cut, and destruction stops and joins the thread
 * before releasing the device.
 */
#include "modules/audio/CoreAudioCaptureSoundCard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/AudioModuleApi.h"

namespace zq {

CoreAudioCaptureSoundCard::CoreAudioCaptureSoundCard(std::unique_ptr<LoopbackDevice> device,
                                                     common::EventThrottle* events)
    : device_(std::move(device)), events_(events) {}

CoreAudioCaptureSoundCard::~CoreAudioCaptureSoundCard() {
  // The thread must be joined before Release, since PollOnce calls the device without checking
  // open_.
  StopThread();
  if (open_)
    device_->Release();
  open_ = false;
}

void CoreAudioCaptureSoundCard::StopThread() {
  {
    // running_ is cleared under wakeLock_ so that a thread between checking its wait predicate and
    // blocking cannot miss the notify that follows.
    platform::MutexLock guard(&wakeLock_);
    running_ = false;
  }
  wake_.notify_all();
  // A thread that was never started is not joinable, so destroying an unopened object does not
  // block here.
  if (thread_.joinable())
    thread_.join();
}

void CoreAudioCaptureSoundCard::SetFrameFormatLocked(int formatCode,
                                                     int frameSamples,
                                                     const FormatWish& wish) {
  formatCode_ = formatCode;
  wish_ = wish;
  // A non-positive size keeps the current one, and so does an unchanged size, which leaves the
  // carried sample frames in place.
  if (frameSamples <= 0 || static_cast<uint32_t>(frameSamples) == frameSize_)
    return;
  frameSize_ = static_cast<uint32_t>(frameSamples);
  // Carried sample frames belong to the old framing; the same framing keeps them.
  carried_ = 0;
  // Before opening, format_ is not known yet; OpenCaptureDevice sizes the carry itself once the
  // format is set.
  if (open_)
    ResizeCarry();
}

void CoreAudioCaptureSoundCard::SetFrameSink(FrameSink sink) {
  platform::MutexLock guard(&lock_);
  sink_ = std::move(sink);
}

void CoreAudioCaptureSoundCard::ResizeCarry() {
  // One tenth of a second, and never less than one frame, so a copy never runs past it.
  carryCapacity_ = std::max<uint32_t>(static_cast<uint32_t>(format_.sampleRate / 10), frameSize_);
  carry_.assign(static_cast<size_t>(carryCapacity_) * format_.blockAlign, 0);
  carried_ = 0;
}

bool CoreAudioCaptureSoundCard::OpenCaptureDevice() {
  if (open_)
    return true;
  FormatWish wish;
  int formatCode;
  {
    // The wish and format code are copied under the capture lock, since SetFrameFormatLocked may
    // change them while the device opens.
    platform::MutexLock guard(&lock_);
    wish = wish_;
    formatCode = formatCode_;
  }
  const char* failed = nullptr;
  WaveFormat format;
  if (!device_->CreateEnumerator())
    failed = "CoCreateInstance";
  else if (!device_->GetDefaultEndpoint())
    failed = "GetDefaultAudioEndpoint";
  else if (!device_->Activate())
    failed = "Activate";
  else if (!device_->GetDevicePeriod())
    failed = "GetDevicePeriod";
  else if (!device_->GetMixFormat(wish, &format))
    failed = "GetMixFormat";
  if (failed == nullptr) {
    // The mix format is adjusted to the configured format code before Initialize, so the stream
    // and format_ use the same format.
    format.AdjustToPcm(formatCode);
    // The carry size and every delivered frame length are built from these two values, so zero or
    // negative ones fail as a mix-format error.
    if (format.blockAlign <= 0 || format.sampleRate <= 0)
      failed = "GetMixFormat";
    else if (!device_->Initialize(format))
      failed = "Initialize";
    else if (!device_->GetService())
      failed = "GetService";
  }
  if (failed != nullptr) {
    // Release what the earlier steps got, so that the next start tries the whole way again.
    device_->Release();
    events_->Report(kAudioEventOpenDevice, "%s", failed);
    // The error box of the Windows product; here a console line that never blocks.
    std::printf("错误: %s\n", failed);
    std::fflush(stdout);
    return false;
  }
  {
    // ResizeCarry requires the capture lock.
    platform::MutexLock guard(&lock_);
    format_ = format;
    ResizeCarry();
  }
  open_ = true;
  // running_ is set before the thread starts; otherwise its loop could see false and exit at once.
  running_ = true;
  thread_ = std::thread(&CoreAudioCaptureSoundCard::CaptureThreadLoop, this);
  return true;
}

bool CoreAudioCaptureSoundCard::Start() {
  if (!open_)
    return false;
  // capturing_ is set only after the stream starts, so a refused start leaves the thread idle.
  if (!device_->Start())
    return false;
  {
    platform::MutexLock guard(&wakeLock_);
    capturing_ = true;
  }
  wake_.notify_all();
  return true;
}

void CoreAudioCaptureSoundCard::Pause() {
  if (!open_)
    return;
  // The thread notices after its current wait, at most one poll interval later, and goes back to
  // idle waits.
  capturing_ = false;
  device_->Stop();
}

void CoreAudioCaptureSoundCard::CaptureThreadLoop() {
  while (running_) {
    // While idle the thread also rechecks every millisecond without a notify.
    if (!capturing_) {
      platform::MutexLock wait(&wakeLock_);
      wait.WaitFor(&wake_, std::chrono::milliseconds(1),
                   [this] { return !running_ || capturing_; });
      continue;
    }
    PollOnce();
    // The poll interval is slept outside the capture lock, so that a reconfiguration never
    // waits behind it.
    platform::MutexLock wait(&wakeLock_);
    // Only stopping cuts this wait short; Start's notify does not, because the predicate ignores
    // capturing_.
    wait.WaitFor(&wake_, std::chrono::milliseconds(kPollIntervalMs), [this] { return !running_; });
  }
}

void CoreAudioCaptureSoundCard::PollOnce() {
  platform::MutexLock guard(&lock_);
  uint32_t next = 0;
  // A read failure ends this cycle quietly; the next cycle tries again.
  if (!device_->GetNextPacketSize(&next))
    return;
  while (next != 0) {
    const uint8_t* data = nullptr;
    uint32_t frames = 0;
    uint32_t flags = 0;
    if (!device_->GetBuffer(&data, &frames, &flags))
      break;
    // Silence produces no frames; a frame carried before it is completed by the next sound.
    if ((flags & LoopbackDevice::kSilent) == 0 && data != nullptr)
      CutPacket(data, frames);
    device_->ReleaseBuffer(frames);
    if (frames == 0)
      break;  // a packet announced but empty: read again next cycle
    if (!device_->GetNextPacketSize(&next))
      break;
  }
}

void CoreAudioCaptureSoundCard::CutPacket(const uint8_t* data, uint32_t frames) {
  const uint32_t n = frameSize_;
  const size_t block = static_cast<size_t>(format_.blockAlign);
  uint32_t offset = 0;
  uint32_t remainder = frames;
  if (carried_ > 0) {
    if (carried_ + remainder < n) {
      std::memcpy(carry_.data() + carried_ * block, data, remainder * block);
      carried_ += remainder;
      return;
    }
    // Example with n = 480: 400 carried and a 500-frame packet take 80 to finish and deliver the
    // carried frame, leaving 420 that are carried in turn.
    const uint32_t take = n - carried_;
    std::memcpy(carry_.data() + carried_ * block, data, take * block);
    carried_ = 0;
    Deliver(carry_.data());
    offset = take;
    remainder -= take;
  }
  // Whole frames are delivered straight from the device's packet, which stays valid until
  // ReleaseBuffer.
  while (remainder >= n) {
    Deliver(data + offset * block);
    offset += n;
    remainder -= n;
  }
  if (remainder > 0) {
    // The remainder is below n, and carryCapacity_ is never below n, so it fits the carry.
    std::memcpy(carry_.data(), data + offset * block, remainder * block);
    carried_ = remainder;
  }
}

void CoreAudioCaptureSoundCard::Deliver(const uint8_t* frame) {
  if (sink_)
    sink_(frame, static_cast<int>(frameSize_) * format_.blockAlign, format_.bitsPerSample);
}

}  // namespace zq
