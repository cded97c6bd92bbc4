// A libopenh264 decoder for tests: Annex B access units in, I420 pictures out, so a test can
// check that what a sender produced is H.264 of the expected size and picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ISVCDecoder;

namespace rtc {
namespace test {

class OpenH264Decoder {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;  // tightly packed planes
  };

  OpenH264Decoder();
  ~OpenH264Decoder();
  OpenH264Decoder(const OpenH264Decoder&) = delete;
  OpenH264Decoder& operator=(const OpenH264Decoder&) = delete;

  // Decodes one access unit. True when a picture came out (it is in *picture); false on a
  // decoding error or when the access unit gave no picture (as a delta without its key frame).
  bool Decode(const uint8_t* data, size_t size, Picture* picture);

 private:
  ISVCDecoder* decoder_ = nullptr;
};

}  // namespace test
}  // namespace rtc
