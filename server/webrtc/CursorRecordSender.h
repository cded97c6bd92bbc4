// What the WebRTC session makes of each cursor the pump captured: a PNG cursor tells the input
// library that the cursor shows (1), no cursor or a fully transparent one that it is hidden (0);
// then the shape record goes out on the data channel, unless it is larger than a message may be.
// The capture's result is not looked at: after a failure the last frame's values are sent again,
// as they stay in the frame. There is no comparison with the previous shape.
//
// Threads: called on the cursor pump's thread only (it keeps the record's buffer between calls).
// Owner: the pump's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/CursorModuleApi.h"

namespace Sarvon {

class CursorRecordSender {
 public:
  CursorRecordSender(size_t maxMessageSize,
                     std::function<void(int status)> notifyCursorStatus,
                     std::function<void(const uint8_t* data, size_t size)> send);

  void operator()(int result, const CursorFrame& frame);

 private:
  size_t maxMessageSize_;
  std::function<void(int status)> notifyCursorStatus_;
  // One whole record; the bytes are valid during the call only.
  std::function<void(const uint8_t* data, size_t size)> send_;
  std::vector<uint8_t> record_;
};

}  // namespace Sarvon
