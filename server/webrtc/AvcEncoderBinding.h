// What every H.264 encoder adapter of a session is bound to: the video processor, the address of
// the WebRTC conductor's frameArg and of its cursorHidden flag (written by the 3D-process
// monitor). Owned by the WebRTC conductor, which outlives the encoders; each encoder keeps a copy.
#pragma once

#include <atomic>
#include <cstdint>

namespace Sarvon {

class VideoProcessor;

struct AvcEncoderBinding {
  VideoProcessor* processor = nullptr;
  int* frameArg = nullptr;
  const std::atomic<uint8_t>* cursorHidden = nullptr;
};

}  // namespace Sarvon
