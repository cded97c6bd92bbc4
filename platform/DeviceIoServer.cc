#include "platform/DeviceIoServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/DeviceInterface.h"
#include "platform/DeviceIoWire.h"
#include "platform/LastError.h"

namespace platform {
std::unique_ptr<DeviceIoServer> DeviceIoServer::Start(const std::string& devicePath,
                                                      Handler handler,
                                                      Closed closed) {
  // Error 87 is what a caller sees for an empty path or one too long for a socket address.
  const DeviceSocket device = OpenDeviceSocket(devicePath, kErrorInvalidParameter);
  const int fd = device.fd;
  if (fd < 0)
    return nullptr;
  // bind fails while a file still holds the path, so a leftover socket file is removed first.
  unlink(devicePath.c_str());  // a socket left by a device that died
  if (bind(fd, reinterpret_cast<const sockaddr*>(&device.address), sizeof device.address) != 0 ||
      listen(fd, 16) != 0) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<DeviceIoServer>(
      new DeviceIoServer(devicePath, fd, wake, std::move(handler), std::move(closed)));
}

DeviceIoServer::DeviceIoServer(std::string path,
                               int listenFd,
                               int wakeFd,
                               Handler handler,
                               Closed closed)
    : path_(std::move(path)),
      listenFd_(listenFd),
      wakeFd_(wakeFd),
      handler_(std::move(handler)),
      closed_(std::move(closed)) {
  // The thread starts last, once every field it reads is set.
  thread_ = std::thread([this] { Run(); });
}

DeviceIoServer::~DeviceIoServer() {
  Stop();
  close(listenFd_);
  close(wakeFd_);
  unlink(path_.c_str());
}

void DeviceIoServer::Stop() {
  if (!thread_.joinable())
    return;
  // Any write makes the eventfd readable, which Run takes as the signal to stop; after the join,
  // joinable() is false, so a second Stop, as from the destructor, returns at once.
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void DeviceIoServer::Run() {
  struct Client {
    uint64_t handle;
    uint32_t processId;
  };
  std::map<int, Client> clients;
  uint64_t nextHandle = 1;
  // A request holds at most a header plus 64 KiB of input. recv on a sequenced-packet socket cuts
  // a larger message to this size, so its inSize no longer matches the bytes received and the
  // handle is closed.
  std::vector<uint8_t> buffer(sizeof(DeviceIoRequestHeader) + kMaxDeviceRequest);
  while (true) {
    // The wake fd is at index 0 and the listener at index 1, so clients start at 2; the set is
    // rebuilt each turn because clients come and go.
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& entry : clients)
      fds.push_back({entry.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // Any event on the wake fd ends the loop, not only readability.
    if (fds[0].revents != 0)
      break;
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        // The process id comes from the kernel's record of the peer, and handle numbers only grow,
        // so a closed handle's number is not given out again.
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size);
        clients[fd] = Client{nextHandle++, static_cast<uint32_t>(credentials.pid)};
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0)
        continue;
      const int fd = fds[i].fd;
      const Client client = clients[fd];
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      DeviceIoRequestHeader header{};
      if (n >= static_cast<ssize_t>(sizeof header))
        std::memcpy(&header, buffer.data(), sizeof header);
      // A request counts only when the header fits and inSize equals exactly the bytes after it;
      // for example, a 12-byte header followed by 20 bytes needs inSize 20. A closed peer (recv
      // returns 0) or a recv error (-1) fails this test too.
      const bool whole = n >= static_cast<ssize_t>(sizeof header) &&
                         header.inSize == static_cast<size_t>(n) - sizeof header &&
                         header.outSize <= kMaxDeviceRequest;
      if (!whole) {
        // Gone, or not speaking the protocol: the handle is closed.
        close(fd);
        clients.erase(fd);
        if (closed_)
          closed_(client.handle, client.processId);
        continue;
      }
      DeviceRequest request{
          client.handle, client.processId, header.code,
          std::vector<uint8_t>(buffer.begin() + sizeof header, buffer.begin() + n), header.outSize};
      std::vector<uint8_t> out;
      // Without a handler, every request fails with not-supported.
      const uint32_t status = handler_ ? handler_(request, &out) : kErrorNotSupported;
      // Output is cut to the caller's capacity; a failed request sends no output bytes and reports
      // 0 returned.
      if (out.size() > header.outSize)
        out.resize(header.outSize);
      const DeviceIoReplyHeader reply{status, status == 0 ? static_cast<uint32_t>(out.size()) : 0};
      std::vector<uint8_t> message(sizeof reply + (status == 0 ? out.size() : 0));
      std::memcpy(message.data(), &reply, sizeof reply);
      if (status == 0 && !out.empty())
        std::memcpy(message.data() + sizeof reply, out.data(), out.size());
      // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE in this process.
      send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
  }
  // Handles still open when the loop ends are closed and reported as well, so the close function
  // hears of each handle once.
  for (const auto& entry : clients) {
    close(entry.first);
    if (closed_)
      closed_(entry.second.handle, entry.second.processId);
  }
}

}  // namespace platform
