// Video frames and frame buffers, in libwebrtc's shape. The server's frames carry no pixels:
// its buffers are native handles whose H.264 comes from the video module.
#pragma once

#include <cstdint>
#include <optional>

#include "rtc/ScopedRefptr.h"

namespace webrtc {

enum VideoRotation {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270
};

// Colour description of a frame; carried along, never interpreted here.
struct ColorSpace {
  uint8_t primaries = 2;  // unspecified
  uint8_t transfer = 2;
  uint8_t matrix = 2;
  uint8_t range = 0;
  // Colour descriptions compare equal only when all four fields match.
  bool operator==(const ColorSpace& o) const {
    return primaries == o.primaries && transfer == o.transfer && matrix == o.matrix &&
           range == o.range;
  }
};

class I420BufferInterface;

class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  enum class Type { kNative, kI420, kI420A, kI444, kI010, kNV12 };
  virtual Type type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Gives the pixels as I420; an I420 buffer returns itself.
  virtual rtc::scoped_refptr<I420BufferInterface> ToI420() = 0;
  // Null unless the buffer already is I420, so callers can test for it without converting.
  virtual const I420BufferInterface* GetI420() const { return nullptr; }

 protected:
  // Protected, so code outside the class hierarchy cannot delete a buffer directly; its lifetime
  // goes through the reference count.
  ~VideoFrameBuffer() override = default;
};

class PlanarYuvBuffer : public VideoFrameBuffer {
 public:
  virtual int ChromaWidth() const = 0;
  virtual int ChromaHeight() const = 0;
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;
};

class PlanarYuv8Buffer : public PlanarYuvBuffer {
 public:
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;
};

class I420BufferInterface : public PlanarYuv8Buffer {
 public:
  Type type() const override { return Type::kI420; }
  // Chroma planes are half size rounded up, so a 641 by 361 frame has 321 by 181 chroma samples.
  int ChromaWidth() const final { return (width() + 1) / 2; }
  int ChromaHeight() const final { return (height() + 1) / 2; }
  // Wraps this object in a new reference instead of converting, so the caller shares the same
  // pixels.
  rtc::scoped_refptr<I420BufferInterface> ToI420() final {
    return rtc::scoped_refptr<I420BufferInterface>(this);
  }
  const I420BufferInterface* GetI420() const final { return this; }
};

class VideoFrame {
 public:
  class Builder;

  // The older forms of making a frame, kept by libwebrtc beside Builder.
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
             VideoRotation rotation,
             int64_t timestamp_us)
      : buffer_(buffer), timestamp_us_(timestamp_us), rotation_(rotation) {}
  // Takes the render time in milliseconds and stores it as microseconds, so 33 ms becomes 33000
  // us.
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
             uint32_t timestamp_rtp,
             int64_t render_time_ms,
             VideoRotation rotation)
      : buffer_(buffer),
        timestamp_us_(render_time_ms * 1000),
        timestamp_rtp_(timestamp_rtp),
        rotation_(rotation) {}

  // A frame without a buffer reports 0 by 0.
  int width() const { return buffer_ ? buffer_->width() : 0; }
  int height() const { return buffer_ ? buffer_->height() : 0; }
  // Pixel count in 32 bits, e.g. 1280 by 720 gives 921600.
  uint32_t size() const { return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height()); }
  uint16_t id() const { return id_; }
  int64_t timestamp_us() const { return timestamp_us_; }
  // Divides back with truncation, so 1999 us reads as 1 ms.
  int64_t render_time_ms() const { return timestamp_us_ / 1000; }
  uint32_t timestamp() const { return timestamp_rtp_; }
  void set_timestamp(uint32_t rtp) { timestamp_rtp_ = rtp; }
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  VideoRotation rotation() const { return rotation_; }
  const std::optional<ColorSpace>& color_space() const { return color_space_; }
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer() const { return buffer_; }

 private:
  // Only Builder, as a nested class, can start from this empty frame.
  VideoFrame() = default;
  rtc::scoped_refptr<VideoFrameBuffer> buffer_;
  int64_t timestamp_us_ = 0;
  uint32_t timestamp_rtp_ = 0;
  int64_t ntp_time_ms_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  std::optional<ColorSpace> color_space_;
  uint16_t id_ = 0;
};

class VideoFrame::Builder {
 public:
  Builder& set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
    frame_.buffer_ = buffer;
    return *this;
  }
  // This and set_timestamp_us write the same field, so the last call wins.
  Builder& set_timestamp_ms(int64_t ms) {
    frame_.timestamp_us_ = ms * 1000;
    return *this;
  }
  Builder& set_timestamp_us(int64_t us) {
    frame_.timestamp_us_ = us;
    return *this;
  }
  Builder& set_timestamp_rtp(uint32_t rtp) {
    frame_.timestamp_rtp_ = rtp;
    return *this;
  }
  Builder& set_ntp_time_ms(int64_t ms) {
    frame_.ntp_time_ms_ = ms;
    return *this;
  }
  Builder& set_rotation(VideoRotation rotation) {
    frame_.rotation_ = rotation;
    return *this;
  }
  Builder& set_color_space(const std::optional<ColorSpace>& cs) {
    frame_.color_space_ = cs;
    return *this;
  }
  Builder& set_id(uint16_t id) {
    frame_.id_ = id;
    return *this;
  }
  // Returns a copy, so the builder keeps its values and can build further frames.
  VideoFrame build() { return frame_; }

 private:
  VideoFrame frame_;
};

}  // namespace webrtc
