#include "modules/audio/tests/SyntheticLoopbackDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace testing_audio {

namespace {

int64_t Scale(double value, double fullScale, int64_t low, int64_t high) {
  const double scaled = std::round(value * fullScale);
  return std::clamp(static_cast<int64_t>(scaled), low, high);
}

}  // namespace

std::vector<uint8_t> Render(const std::vector<double>& samples, const zq::WaveFormat& format) {
  const int width = format.bitsPerSample / 8;
  std::vector<uint8_t> out(samples.size() * width);
  for (size_t i = 0; i < samples.size(); ++i) {
    uint8_t* p = out.data() + i * width;
    if (format.type == zq::WaveFormat::SampleType::kFloat) {
      const float f = static_cast<float>(samples[i]);
      std::memcpy(p, &f, 4);
      continue;
    }
    switch (width) {
      case 1:
        p[0] = static_cast<uint8_t>(Scale(samples[i], 128, -128, 127) + 128);
        break;
      case 2: {
        const int16_t v = static_cast<int16_t>(Scale(samples[i], 32768, -32768, 32767));
        std::memcpy(p, &v, 2);
        break;
      }
      case 4: {
        const int32_t v =
            static_cast<int32_t>(Scale(samples[i], 2147483648.0, INT32_MIN, INT32_MAX));
        std::memcpy(p, &v, 4);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

void SyntheticState::Push(const std::vector<double>& samples, bool isSilent) {
  std::lock_guard<std::mutex> guard(lock);
  if (!started)
    return;
  std::vector<uint8_t> bytes = Render(samples, initialized);
  if (isSilent)
    std::fill(bytes.begin(), bytes.end(), 0x5A);
  frames.push_back(static_cast<uint32_t>(samples.size() / initialized.channels));
  rendered.push_back(std::move(bytes));
  silent.push_back(isSilent);
}

bool SyntheticState::WaitDrained(int timeoutMs) {
  return drains.WaitFor(
      [this](const std::vector<int>&) {
        std::lock_guard<std::mutex> guard(lock);
        return rendered.empty();
      },
      timeoutMs);
}

bool SyntheticLoopbackDevice::Step(const char* name) {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->failStep != name;
}

bool SyntheticLoopbackDevice::GetMixFormat(const zq::FormatWish& wish, zq::WaveFormat* format) {
  if (!Step("GetMixFormat"))
    return false;
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->wish = wish;
  *format = state_->mixFormat;
  if (state_->followWish) {
    *format =
        state_->mixFormat.type == zq::WaveFormat::SampleType::kFloat
            ? zq::WaveFormat::Float(wish.sampleRate, wish.channels, state_->mixFormat.extensible)
            : zq::WaveFormat::Integer(wish.sampleRate, wish.channels,
                                      state_->mixFormat.bitsPerSample,
                                      state_->mixFormat.extensible);
  }
  return true;
}

bool SyntheticLoopbackDevice::Initialize(const zq::WaveFormat& format) {
  if (!Step("Initialize"))
    return false;
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->initialized = format;
  return true;
}

bool SyntheticLoopbackDevice::GetService() {
  if (!Step("GetService"))
    return false;
  std::lock_guard<std::mutex> guard(state_->lock);
  ++state_->opens;
  return true;
}

void SyntheticLoopbackDevice::Release() {
  int releases = 0;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    releases = ++state_->releases;
    state_->started = false;
    state_->rendered.clear();
    state_->frames.clear();
    state_->silent.clear();
  }
  state_->drains.Add(releases);
}

bool SyntheticLoopbackDevice::Start() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->started = true;
  return true;
}

bool SyntheticLoopbackDevice::Stop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->started = false;
  return true;
}

bool SyntheticLoopbackDevice::GetNextPacketSize(uint32_t* frames) {
  std::lock_guard<std::mutex> guard(state_->lock);
  *frames = state_->frames.empty() ? 0 : state_->frames.front();
  return true;
}

bool SyntheticLoopbackDevice::GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->failGetBufferOnce) {
    state_->failGetBufferOnce = false;
    return false;
  }
  if (state_->rendered.empty())
    return false;
  current_ = std::move(state_->rendered.front());
  *frames = state_->frames.front();
  *flags = state_->silent.front() ? kSilent : 0;
  *data = current_.data();
  return true;
}

void SyntheticLoopbackDevice::ReleaseBuffer(uint32_t) {
  int read = 0;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->rendered.empty())
      return;
    state_->rendered.pop_front();
    state_->frames.pop_front();
    state_->silent.pop_front();
    read = ++state_->packetsRead;
    current_.clear();
  }
  state_->drains.Add(read);
}

}  // namespace testing_audio
