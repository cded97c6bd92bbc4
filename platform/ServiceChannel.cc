/*
 * Wraps one AF_UNIX stream socket descriptor, either listening at a path or connected, and moves
 * whole fixed-size messages over it. Listen and Connect both turn the path into an address through
 * MakeAddress, so paths too long for sun_path still work, and Accept hands out connected channels.
 * Every read runs against a deadline through ReadExact and every write loops through WriteAll, so
 * each word, text and reply either arrives whole or the call returns false. Only a channel made by
 * Listen keeps its path, which Unlink needs.
 */
#include "platform/ServiceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/LastError.h"

namespace platform {
namespace {

// Socket paths are limited to 107 bytes; a longer one is reached through its folder's descriptor
// (/proc/self/fd/N/name), which the kernel resolves like any path. *folderFd must be closed after
// the bind or connect.
bool MakeAddress(const std::string& path, sockaddr_un* address, int* folderFd) {
  *folderFd = -1;
  // Zeroing the whole address leaves sun_path NUL-terminated, which is why a target must be
  // shorter than sun_path, not merely fit in it.
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::string target = path;
  // Example: a 150-byte path /x/.../svc/start opens /x/.../svc as, say, descriptor 5 and becomes
  // /proc/self/fd/5/start; the part after the last slash keeps its slash.
  if (path.size() >= sizeof(address->sun_path)) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
      return false;
    *folderFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*folderFd < 0)
      return false;
    target = "/proc/self/fd/" + std::to_string(*folderFd) + path.substr(slash);
    // The name after the folder can itself be too long, and then no address can be made.
    if (target.size() >= sizeof(address->sun_path))
      return false;
  }
  std::memcpy(address->sun_path, target.c_str(), target.size());
  return true;
}

}  // namespace

ServiceChannel::~ServiceChannel() {
  if (fd_ >= 0)
    close(fd_);
}

ServiceChannel::ServiceChannel(ServiceChannel&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // The source gives up its descriptor so that its destructor does not close the one now owned
  // here.
  other.fd_ = -1;
}

ServiceChannel& ServiceChannel::operator=(ServiceChannel&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

ServiceChannel ServiceChannel::Listen(const std::string& path) {
  sockaddr_un address;
  int folderFd = -1;
  if (!MakeAddress(path, &address, &folderFd)) {
    SetLastError(kErrorInvalidName);
    return ServiceChannel();
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0;
  if (ok) {
    // A socket file left at the path would make bind fail with EADDRINUSE, so it is removed first.
    unlink(address.sun_path);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
         listen(fd, 16) == 0;
  }
  // errno is taken before close(folderFd), which may change it; the folder descriptor is needed
  // only until bind or connect has resolved the path.
  const int err = errno;
  if (folderFd >= 0)
    close(folderFd);
  if (!ok) {
    if (fd >= 0)
      close(fd);
    SetLastError(ErrorFromErrno(err));
    return ServiceChannel();
  }
  return ServiceChannel(fd, path);
}

ServiceChannel ServiceChannel::Connect(const std::string& path) {
  sockaddr_un address;
  int folderFd = -1;
  if (!MakeAddress(path, &address, &folderFd)) {
    SetLastError(kErrorInvalidName);
    return ServiceChannel();
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  const int err = errno;
  if (folderFd >= 0)
    close(folderFd);
  if (!ok) {
    if (fd >= 0)
      close(fd);
    SetLastError(ErrorFromErrno(err));
    return ServiceChannel();
  }
  // Connected channels carry no path, so Unlink on them does nothing.
  return ServiceChannel(fd);
}

ServiceChannel ServiceChannel::Accept(uint32_t timeoutMs) {
  pollfd p = {fd_, POLLIN, 0};
  // A timeout, an interrupted poll and a poll error all give an invalid channel; the caller cannot
  // tell them apart.
  if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0)
    return ServiceChannel();
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return fd >= 0 ? ServiceChannel(fd) : ServiceChannel();
}

pid_t ServiceChannel::PeerPid() const {
  ucred credentials;
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return 0;
  return credentials.pid;
}

void ServiceChannel::Unlink() {
  if (path_.empty())
    return;
  sockaddr_un address;
  int folderFd = -1;
  if (MakeAddress(path_, &address, &folderFd))
    unlink(address.sun_path);
  if (folderFd >= 0)
    close(folderFd);
  path_.clear();
}

bool ServiceChannel::WriteAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE; a short send
    // continues from where it stopped.
    const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ServiceChannel::ReadExact(void* data, size_t size, uint32_t timeoutMs) {
  char* p = static_cast<char*>(data);
  // One deadline covers the whole read, so many partial receives still end within timeoutMs; a
  // zero timeout fails before anything is read.
  const uint64_t deadline = TickCount64() + timeoutMs;
  while (size > 0) {
    const uint64_t now = TickCount64();
    if (now >= deadline)
      return false;
    pollfd pfd = {fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    const ssize_t n = recv(fd_, p, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // recv returning 0 means the peer closed before size bytes came.
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ServiceChannel::WriteWord(uint32_t word) {
  // Words go in host byte order, which both ends share because the socket is local.
  return WriteAll(&word, sizeof(word));
}

bool ServiceChannel::ReadWord(uint32_t* word, uint32_t timeoutMs) {
  return ReadExact(word, sizeof(*word), timeoutMs);
}

bool ServiceChannel::WriteText(const std::string& text) {
  // The 512-byte limit matches ReadText, which refuses longer lengths; a longer text sends nothing
  // at all.
  return text.size() <= 512 && WriteWord(static_cast<uint32_t>(text.size())) &&
         WriteAll(text.data(), text.size());
}

bool ServiceChannel::ReadText(std::string* text, uint32_t timeoutMs) {
  uint32_t size = 0;
  if (!ReadWord(&size, timeoutMs) || size > 512)
    return false;
  text->assign(size, '\0');
  // An empty text needs no read after its length word.
  return size == 0 || ReadExact(&(*text)[0], size, timeoutMs);
}

bool ServiceChannel::WriteReply(uint32_t error, const ServiceStatus& status) {
  // Nine words in this order; ReadReply unpacks the same order, so the two must change together.
  const uint32_t words[9] = {error,
                             status.serviceType,
                             status.currentState,
                             status.controlsAccepted,
                             status.win32ExitCode,
                             status.serviceSpecificExitCode,
                             status.checkPoint,
                             status.waitHint,
                             static_cast<uint32_t>(status.processId)};
  return WriteAll(words, sizeof(words));
}

bool ServiceChannel::ReadReply(uint32_t* error, ServiceStatus* status, uint32_t timeoutMs) {
  uint32_t words[9];
  if (!ReadExact(words, sizeof(words), timeoutMs))
    return false;
  *error = words[0];
  status->serviceType = words[1];
  status->currentState = words[2];
  status->controlsAccepted = words[3];
  status->win32ExitCode = words[4];
  status->serviceSpecificExitCode = words[5];
  status->checkPoint = words[6];
  status->waitHint = words[7];
  status->processId = static_cast<pid_t>(words[8]);
  return true;
}

}  // namespace platform
