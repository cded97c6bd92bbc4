// The messages between a device handle and its device server: one local-socket message a request
// (header, then the input bytes) and one a reply (header, then the output bytes).
#pragma once

#include <cstdint>

namespace platform {

struct DeviceIoRequestHeader {
  uint32_t code;     // the I/O control code
  uint32_t inSize;   // input bytes that follow
  uint32_t outSize;  // the caller's output capacity
};

struct DeviceIoReplyHeader {
  uint32_t status;    // 0, or the device's Windows error number
  uint32_t returned;  // output bytes that follow
};

}  // namespace platform
