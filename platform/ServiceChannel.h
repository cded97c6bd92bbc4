// The local socket between the service manager's callers and a service process (AF_UNIX stream
// sockets in the service's folder): the start handshake (the new process names its service, the
// starter answers with an error number) and controls (a control code, answered by an error number
// and the status after the handler ran). Only ServiceManager and ServiceDispatcher use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/ServiceTypes.h"

namespace platform {

class ServiceChannel {
 public:
  ServiceChannel() = default;
  ~ServiceChannel();
  ServiceChannel(ServiceChannel&& other) noexcept;
  ServiceChannel& operator=(ServiceChannel&& other) noexcept;
  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;

  // A listening socket at path (a stale one there is replaced); invalid with the last error set.
  static ServiceChannel Listen(const std::string& path);
  // A connection to the socket at path; invalid with the last error set when none listens.
  static ServiceChannel Connect(const std::string& path);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The next connection within timeoutMs; invalid when none came.
  ServiceChannel Accept(uint32_t timeoutMs);
  // The process id of the connected peer (from the kernel, so it cannot be forged); 0 on failure.
  pid_t PeerPid() const;
  // Removes the socket file of a listening socket.
  void Unlink();

  bool WriteWord(uint32_t word);
  bool ReadWord(uint32_t* word, uint32_t timeoutMs);
  bool WriteText(const std::string& text);
  bool ReadText(std::string* text, uint32_t timeoutMs);  // up to 512 bytes
  bool WriteReply(uint32_t error, const ServiceStatus& status);
  bool ReadReply(uint32_t* error, ServiceStatus* status, uint32_t timeoutMs);

 private:
  explicit ServiceChannel(int fd, std::string path = std::string())
      : fd_(fd), path_(std::move(path)) {}
  bool ReadExact(void* data, size_t size, uint32_t timeoutMs);
  bool WriteAll(const void* data, size_t size);

  int fd_ = -1;
  std::string path_;  // of a listening socket
};

}  // namespace platform
