/*
 * Implements a test H.264 encoder that ignores the pixels it is given. Each call paints a
 * synthetic I420 picture from a running frame index, encodes it through OpenH264Stream, and joins
 * the output pieces into one access unit. Encode adapts this to webrtc::VideoEncoder: it turns a
 * key-frame request into a forced key frame, passes the result to the registered callback, and
 * keeps counters for tests. The factory advertises one H.264 format and builds encoders with its
 * stored size, rate and bitrate, remembering the last one.
 */
#include "rtc/testing/media/OpenH264Encoder.h"

#include <cstring>

namespace rtc {
namespace test {

OpenH264Encoder::OpenH264Encoder(int width, int height, int fps, int bitrateBps)
    : width_(width), height_(height), picture_(static_cast<size_t>(width) * height * 3 / 2) {
  OpenH264Stream::Settings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.bitrateBps = bitrateBps;
  // The result of Open is not kept; EncodeNext checks IsOpen instead.
  stream_.Open(settings);
}

OpenH264Encoder::~OpenH264Encoder() = default;

// A diagonal gradient that moves, and a bright square crossing the picture.
void OpenH264Encoder::Paint(int index) {
  uint8_t* y = picture_.data();
  // Each luma sample is (r + c + 3 * index) mod 256, so the gradient shifts by 3 per frame.
  for (int r = 0; r < height_; ++r) {
    uint8_t* row = y + static_cast<size_t>(r) * width_;
    for (int c = 0; c < width_; ++c)
      row[c] = static_cast<uint8_t>((r + c + index * 3) & 0xFF);
  }
  // The box side is height/6 + 1, for example 81 at a height of 480; it moves 7 pixels across and
  // 3 down per frame, wrapping within the free space.
  const int box = height_ / 6 + 1;
  // When the picture is no wider than the box, the modulus of 1 pins the box to column 0.
  const int bx = (index * 7) % (width_ > box ? width_ - box : 1);
  const int by = (index * 3) % (height_ > box ? height_ - box : 1);
  for (int r = by; r < by + box && r < height_; ++r)
    std::memset(y + static_cast<size_t>(r) * width_ + bx, 235, box);
  // Adds between 0 and noise_ - 1 to each luma sample, wrapping within uint8.
  if (noise_ > 0) {
    // Seeding from the index makes each frame's noise the same on every run.
    uint32_t seed = 2463534242u + static_cast<uint32_t>(index);
    const size_t n = static_cast<size_t>(width_) * height_;
    for (size_t i = 0; i < n; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      y[i] = static_cast<uint8_t>(y[i] + seed % static_cast<uint32_t>(noise_));
    }
  }
  uint8_t* u = y + static_cast<size_t>(width_) * height_;
  const size_t chroma = static_cast<size_t>(width_ / 2) * (height_ / 2);
  // Both chroma planes are flat and change every frame with a period of 64.
  std::memset(u, static_cast<uint8_t>(96 + index % 64), chroma);
  std::memset(u + chroma, static_cast<uint8_t>(160 - index % 64), chroma);
}

bool OpenH264Encoder::EncodeNext(bool forceKey, AccessUnit* out) {
  if (!stream_.IsOpen())
    return false;
  Paint(index_);
  std::vector<OpenH264Stream::Span> pieces;
  bool key = false;
  // The timestamp argument grows by 16 per frame.
  const bool ok =
      stream_.Encode(picture_.data(), static_cast<int64_t>(index_) * 16, forceKey, &pieces, &key);
  // The index advances even when encoding fails, so the next picture differs.
  ++index_;
  if (!ok)
    return false;
  out->bytes.clear();
  out->key = key;
  // Pieces are joined in the order the stream returned them.
  for (const auto& piece : pieces)
    out->bytes.insert(out->bytes.end(), piece.data, piece.data + piece.size);
  return true;
}

int32_t OpenH264Encoder::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

webrtc::VideoEncoder::EncoderInfo OpenH264Encoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = true;
  info.implementation_name = "openh264-test";
  info.is_hardware_accelerated = false;
  return info;
}

int32_t OpenH264Encoder::Encode(const webrtc::VideoFrame& frame,
                                const std::vector<webrtc::VideoFrameType>* types) {
  ++encodeCalls_;
  // Only the first entry of types is checked; a null or empty list asks for no key frame.
  const bool key =
      types && !types->empty() && (*types)[0] == webrtc::VideoFrameType::kVideoFrameKey;
  if (key)
    ++keyRequests_;
  AccessUnit au;
  if (!EncodeNext(key, &au))
    return WEBRTC_VIDEO_CODEC_ERROR;
  // An access unit with no bytes is not delivered, but it still counts as success.
  if (au.bytes.empty())
    return WEBRTC_VIDEO_CODEC_OK;
  // The callback is checked only after encoding, so the frame index has already advanced.
  if (!callback_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  webrtc::EncodedImage image;
  image._encodedWidth = static_cast<uint32_t>(width_);
  image._encodedHeight = static_cast<uint32_t>(height_);
  // The RTP timestamp and capture time come from the input frame, not from the painted index.
  image.SetTimestamp(frame.timestamp());
  image.capture_time_ms_ = frame.render_time_ms();
  image._frameType =
      au.key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  image.content_type_ = webrtc::VideoContentType::SCREENSHARE;
  image.SetEncodedData(webrtc::EncodedImageBuffer::Create(au.bytes.data(), au.bytes.size()));
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH264;
  info.codecSpecific.H264.idr_frame = au.key;
  callback_->OnEncodedImage(image, &info);
  ++delivered_;
  return WEBRTC_VIDEO_CODEC_OK;
}

std::vector<webrtc::SdpVideoFormat> OpenH264EncoderFactory::GetSupportedFormats() const {
  return {webrtc::SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                          {"level-asymmetry-allowed", "1"},
                                          {"packetization-mode", "1"}})};
}

std::unique_ptr<webrtc::VideoEncoder> OpenH264EncoderFactory::CreateVideoEncoder(
    const webrtc::SdpVideoFormat&) {
  auto encoder = std::make_unique<OpenH264Encoder>(width_, height_, fps_, bitrate_);
  // last is a raw pointer to an encoder the caller owns, and it is valid only while the caller
  // keeps that encoder.
  last = encoder.get();
  ++created;
  return encoder;
}

}  // namespace test
}  // namespace rtc
