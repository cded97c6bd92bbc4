// The video numbers the server takes from a client or the signalling agent. Each is checked
// where it comes in, before it is stored or handed on, against what its consumers take:
//  - frame rate: the capture clock ticks every 1,000,000,000 / fps ns and the video module
//    encodes 1 to 240 frames a second;
//  - bitrate (kbit/s): the encoder works in bit/s in a 32-bit int;
//  - frame width and height: what the video processor takes (1 to 16384).
#pragma once

namespace Sarvon {

constexpr int kMaxVideoFps = 240;
constexpr int kMaxVideoBitrateKbps = 2147483;  // 2147483000 bit/s still fit an int32
constexpr int kMaxVideoSide = 16384;

constexpr bool VideoFpsInRange(int fps) {
  return fps >= 1 && fps <= kMaxVideoFps;
}

constexpr bool VideoSideInRange(int side) {
  return side >= 1 && side <= kMaxVideoSide;
}

}  // namespace Sarvon
