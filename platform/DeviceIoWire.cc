/*
 * Makes the unbound, unconnected AF_UNIX sequenced-packet socket and the address for a device
 * path, ready for a caller to bind or connect.
 */
#include "platform/DeviceIoWire.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/LastError.h"

namespace platform {

DeviceSocket OpenDeviceSocket(const std::string& devicePath, uint32_t pathError) {
  DeviceSocket device;
  device.address.sun_family = AF_UNIX;
  // sun_path must keep room for a terminating NUL, which the zeroed address supplies, so the path
  // must be shorter than the array.
  if (devicePath.empty() || devicePath.size() >= sizeof device.address.sun_path) {
    SetLastError(pathError);
    return device;
  }
  std::memcpy(device.address.sun_path, devicePath.data(), devicePath.size());
  device.fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (device.fd < 0)
    SetLastError(ErrorFromErrno(errno));
  return device;
}

}  // namespace platform
