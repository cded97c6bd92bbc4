// Set on the video processor by the UDP transport mode's conductor.
#pragma once

#include <cstdint>

namespace Sarvon {

class VideoProcessorObserver {
 public:
  virtual void OnVideoFrame(int kind, const uint8_t* data, int length) = 0;

 protected:
  ~VideoProcessorObserver() = default;
};

}  // namespace Sarvon
