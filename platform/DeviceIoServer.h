// The serving side of a stand-in device: accepts the handles opened on its device path and
// answers their I/O control requests with a handler of the device's own, knowing which process
// sent each one (the kernel's word for it, not the sender's).
//
// One thread of its own runs the handler for every request and the close function for every
// handle that goes; Stop (or the destructor) ends it and joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct DeviceRequest {
  uint64_t handle;     // which open handle sent it (a number of the server's own)
  uint32_t processId;  // the sending process
  uint32_t code;       // the I/O control code
  std::vector<uint8_t> input;
  uint32_t outputCapacity;  // the caller's output buffer size
};

class DeviceIoServer {
 public:
  // Answers one request: 0 with the output (cut to the capacity), or a Windows error number.
  using Handler = std::function<uint32_t(const DeviceRequest& request, std::vector<uint8_t>* out)>;
  // A handle was closed (or its process ended).
  using Closed = std::function<void(uint64_t handle, uint32_t processId)>;

  // Listens on the device path and starts the thread; null with the last error set on failure.
  static std::unique_ptr<DeviceIoServer> Start(const std::string& devicePath,
                                               Handler handler,
                                               Closed closed);
  ~DeviceIoServer();
  DeviceIoServer(const DeviceIoServer&) = delete;
  DeviceIoServer& operator=(const DeviceIoServer&) = delete;

  void Stop();

 private:
  DeviceIoServer(std::string path, int listenFd, int wakeFd, Handler handler, Closed closed);
  void Run();

  std::string path_;
  int listenFd_;
  int wakeFd_;  // eventfd: Stop wakes the thread
  Handler handler_;
  Closed closed_;
  std::thread thread_;
};

}  // namespace platform
