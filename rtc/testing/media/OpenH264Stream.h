// One libopenh264 encoder (Constrained Baseline, one slice, no frame skipping): I420 pictures in,
// Annex B access units out, with key-frame requests and bitrate and frame-rate changes. Shared by
// the test encoder of the send path (OpenH264Encoder) and the stand-in video module.
//
// Not thread-safe: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ISVCEncoder;

namespace rtc {
namespace test {

class OpenH264Stream {
 public:
  struct Settings {
    int width = 0;   // even, at least 16
    int height = 0;  // even, at least 16
    int fps = 30;
    int bitrateBps = 2000000;
  };
  // A piece of an access unit inside the encoder's own memory.
  struct Span {
    const uint8_t* data;
    size_t size;
  };

  OpenH264Stream() = default;
  ~OpenH264Stream();
  OpenH264Stream(const OpenH264Stream&) = delete;
  OpenH264Stream& operator=(const OpenH264Stream&) = delete;

  // (Re)creates the encoder; false (and closed) when libopenh264 refuses the settings.
  bool Open(const Settings& settings);
  void Close();
  bool IsOpen() const { return encoder_ != nullptr; }
  const Settings& settings() const { return settings_; }

  bool SetBitrate(int bitrateBps);
  bool SetFrameRate(int fps);

  // Encodes one tightly packed I420 picture of the open size; forceKey asks for an IDR. The
  // access unit is the concatenation of *pieces (empty when the encoder skipped the picture),
  // valid until the next call. False on an encoder failure.
  bool Encode(const uint8_t* i420,
              int64_t timestampMs,
              bool forceKey,
              std::vector<Span>* pieces,
              bool* key);

 private:
  ISVCEncoder* encoder_ = nullptr;
  Settings settings_;
};

// Total size of an access unit's pieces.
size_t AccessUnitSize(const std::vector<OpenH264Stream::Span>& pieces);

}  // namespace test
}  // namespace rtc
