// A real H.264 encoder for tests and benchmarks of the send path: encodes a moving test
// pattern with libopenh264 (Constrained Baseline) at the given size, one access unit per Encode
// call, and honours key-frame requests. It stands where the server's encoder adapter stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtc/VideoEncoder.h"
#include "rtc/testing/media/OpenH264Stream.h"

namespace rtc {
namespace test {

class OpenH264Encoder : public webrtc::VideoEncoder {
 public:
  struct AccessUnit {
    std::vector<uint8_t> bytes;  // Annex B
    bool key;
  };

  OpenH264Encoder(int width, int height, int fps, int bitrateBps);
  ~OpenH264Encoder() override;

  // Adds pseudo-random noise of this amplitude to the picture, so the encoder needs more bits
  // (the plain pattern codes to far below a 20 Mbit/s target at 1080p).
  void SetNoise(int amplitude) { noise_ = amplitude; }
  // Encodes the next picture of the pattern; forceKey asks for an IDR. False on encoder failure.
  bool EncodeNext(bool forceKey, AccessUnit* out);

  int keyRequests() const { return keyRequests_.load(); }
  int encodeCalls() const { return encodeCalls_.load(); }
  int delivered() const { return delivered_.load(); }

  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* types) override;
  void SetRates(const RateControlParameters&) override {}
  EncoderInfo GetEncoderInfo() const override;

 private:
  void Paint(int index);

  int width_;
  int height_;
  OpenH264Stream stream_;
  std::vector<uint8_t> picture_;
  int index_ = 0;
  int noise_ = 0;
  webrtc::EncodedImageCallback* callback_ = nullptr;
  std::atomic<int> keyRequests_{0};
  std::atomic<int> encodeCalls_{0};
  std::atomic<int> delivered_{0};
};

// An encoder factory that makes OpenH264Encoders and remembers the last one.
class OpenH264EncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  OpenH264EncoderFactory(int width, int height, int fps, int bitrateBps)
      : width_(width), height_(height), fps_(fps), bitrate_(bitrateBps) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat& format) override;
  // The encoder made last (owned by the send path), or null.
  std::atomic<OpenH264Encoder*> last{nullptr};
  std::atomic<int> created{0};

 private:
  int width_, height_, fps_, bitrate_;
};

}  // namespace test
}  // namespace rtc
