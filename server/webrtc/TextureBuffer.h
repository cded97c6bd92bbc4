// The buffer of a pacing frame: a native-type buffer of the screen's size that carries no pixels.
// The picture itself is captured and encoded by the video module; the encoder adapter only needs
// to know that a frame is due. Made per frame by the capture source; reference-counted.
#pragma once

#include "rtc/ScopedRefptr.h"
#include "rtc/VideoFrame.h"

namespace Sarvon {

class TextureBuffer : public webrtc::I420BufferInterface {
 public:
  // handle: what DataY reports (the server passes null); never freed here.
  static rtc::scoped_refptr<TextureBuffer> Create(void* handle, int width, int height);

  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int StrideY() const override { return 0; }
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }
  const uint8_t* DataY() const override { return static_cast<const uint8_t*>(handle_); }
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }

 protected:
  TextureBuffer(void* handle, int width, int height)
      : handle_(handle), width_(width), height_(height) {}
  ~TextureBuffer() override { handle_ = nullptr; }

 private:
  void* handle_;
  const int width_;
  const int height_;
};

}  // namespace Sarvon
