// Cuts a byte stream from one connection into telemetry frames (8-byte head: big-endian body
// length and a second word, then the body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace omrix {

struct Frame {
  uint32_t reserved = 0;  // the head's second word; clients send 0
  std::string body;
};

class FrameReader {
 public:
  // Frames announcing a longer body are refused (the stream cannot be followed any more). The
  // limit takes the longest report a client sends: a compressed text of up to 16 MiB in base64
  // within the report command.
  static constexpr uint32_t kMaxCompressedReport = 16u << 20;
  static constexpr uint32_t kMaxBody = 4 * ((kMaxCompressedReport + 2) / 3) + 64;

  void Feed(const char* data, size_t length);

  enum class Result { kFrame, kNeedMore, kTooLong };
  // Takes the next complete frame from the bytes fed so far.
  Result Next(Frame* frame);

 private:
  std::string pending_;
};

}  // namespace omrix
