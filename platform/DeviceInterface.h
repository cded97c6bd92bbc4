// Device interfaces and I/O control (SetupDiGetClassDevs with DIGCF_DEVICEINTERFACE |
// DIGCF_PRESENT, SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetail, CreateFile on the
// device path, DeviceIoControl). The devices themselves are stand-in programs: one registers an
// interface of a class for as long as it runs, and serves the I/O control requests sent on its
// device path with DeviceIoServer.
//
// Layout under the platform root: "interfaces/<class GUID>.<name>.iface" holds the device path and
// is locked by the registering process while it lives (a crashed device is not present); the device
// path is the local socket "interfaces/<name>.sock".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The device paths of the present interfaces of a class ("{XXXXXXXX-...}", any case), in name
// order; empty when there are none.
std::vector<std::string> PresentDeviceInterfaces(const std::string& classGuid);

// An interface registered by a stand-in device; present until the object ends (or the process).
class DeviceInterfaceRegistration {
 public:
  // Registers interface `name` of the class; the device path is where the device must listen.
  // Null with the last error set when it cannot be registered (87 for a bad name or class, or a
  // path too long for a local socket).
  static std::unique_ptr<DeviceInterfaceRegistration> Register(const std::string& classGuid,
                                                               const std::string& name);
  ~DeviceInterfaceRegistration();
  DeviceInterfaceRegistration(const DeviceInterfaceRegistration&) = delete;
  DeviceInterfaceRegistration& operator=(const DeviceInterfaceRegistration&) = delete;

  const std::string& devicePath() const { return devicePath_; }

 private:
  DeviceInterfaceRegistration(std::string file, std::string devicePath, int fd)
      : file_(std::move(file)), devicePath_(std::move(devicePath)), fd_(fd) {}
  std::string file_;
  std::string devicePath_;
  int fd_;
};

// An open device (the handle CreateFile returns for a device path). Requests are synchronous; a
// handle is used by one thread at a time.
class DeviceHandle {
 public:
  // Null with last error 2 when no device answers on the path.
  static std::unique_ptr<DeviceHandle> Open(const std::string& devicePath);
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  // DeviceIoControl: sends `inSize` bytes with the control code and takes up to `outSize` bytes
  // of answer; *returned is how many came. False with the last error set when the device failed
  // the request (its own error number) or is gone (21, not ready). Inputs above 64 KiB are refused
  // (87).
  bool IoControl(uint32_t code,
                 const void* in,
                 uint32_t inSize,
                 void* out,
                 uint32_t outSize,
                 uint32_t* returned);

 private:
  explicit DeviceHandle(int fd) : fd_(fd) {}
  int fd_;
};

constexpr uint32_t kMaxDeviceRequest = 65536;

}  // namespace platform
