// The messages between a device handle and its device server: one local-socket message a request
// (header, then the input bytes) and one a reply (header, then the output bytes).
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <string>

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

// A device's socket, neither bound nor connected yet: an AF_UNIX sequenced-packet socket, so that
// each request and each reply is one message, and the address of the device's path.
struct DeviceSocket {
  int fd = -1;  // owned by the caller
  sockaddr_un address{};
};

// fd is -1 with the last error set when the path is empty or does not fit a socket address
// (pathError, the caller's number for a path it cannot use) or when no socket can be made.
DeviceSocket OpenDeviceSocket(const std::string& devicePath, uint32_t pathError);

}  // namespace platform
