/*
 * Buffers the bytes fed from one connection and cuts them into frames. Feed only appends; Next
 * reads the 8-byte head, refuses an announced body over kMaxBody, and waits until the whole body
 * has arrived before taking head and body out of the buffer.
 */
#include "outside/telemetry-service/FrameReader.h"

namespace omrix {
namespace {

uint32_t BigEndianAt(const std::string& bytes, size_t offset) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3]));
}

}  // namespace

void FrameReader::Feed(const char* data, size_t length) {
  pending_.append(data, length);
}

FrameReader::Result FrameReader::Next(Frame* frame) {
  if (pending_.size() < 8)
    return Result::kNeedMore;
  uint32_t length = BigEndianAt(pending_, 0);
  if (length > kMaxBody)
    return Result::kTooLong;
  // The size is at least 8 here, so the subtraction cannot wrap; a length of 0 yields a frame with
  // an empty body.
  if (pending_.size() - 8 < length)
    return Result::kNeedMore;
  frame->reserved = BigEndianAt(pending_, 4);
  frame->body.assign(pending_, 8, length);
  pending_.erase(0, 8 + static_cast<size_t>(length));
  return Result::kFrame;
}

}  // namespace omrix
