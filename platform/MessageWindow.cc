#include "platform/MessageWindow.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/Guid.h"
#include "platform/LastError.h"
#include "platform/Mutex.h"
#include "platform/PlatformRoot.h"
#include "platform/WaitResult.h"

namespace platform {
namespace {

constexpr uint32_t kErrorInvalidWindowHandle = 1400;
// The largest payload a message may carry.
constexpr size_t kMaxPayload = 1 << 20;

// The record on the wire: wParam, kind, size, then the payload.
struct WireHeader {
  uint64_t wParam;
  uint32_t kind;
  uint32_t size;
};

// Abstract socket names are per network namespace, not per machine folder: the platform root's
// path keeps two machines on one host apart.
sockaddr_un AddressOf(WindowHandle handle, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string root = PlatformRoot();
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : root)
    hash = (hash ^ c) * 1099511628211ull;
  char name[96];
  int n = snprintf(name, sizeof(name), "tolvane-window-%016llx-%u",
                   static_cast<unsigned long long>(hash), handle);
  memcpy(address.sun_path + 1, name, static_cast<size_t>(n));
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

std::string RecordPath(WindowHandle handle) {
  std::string folder = PlatformFolder("windows");
  return folder.empty() ? std::string() : folder + "/" + std::to_string(handle);
}

// Waits for fd to become readable; false on timeout (kInfinite: no bound).
bool WaitReadable(int fd, uint32_t timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n > 0)
      return true;
    if (n == 0)
      return false;
    if (errno != EINTR)
      return true;  // let the read report the error
  }
}

}  // namespace

std::unique_ptr<MessageWindow> MessageWindow::Create(Procedure procedure) {
  ThreadId thread = GetCurrentThreadId();
  for (int attempt = 0; attempt < 16; ++attempt) {
    Guid guid;
    if (!CreateGuid(&guid))
      return nullptr;
    // Handles look like Windows' window handles: non-zero, positive as a 32-bit signed int.
    WindowHandle handle = (guid.data1 & 0x7FFFFFF0u) | 0x10u;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    socklen_t length = 0;
    sockaddr_un address = AddressOf(handle, &length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      int error = errno;
      close(fd);
      if (error == EADDRINUSE)
        continue;
      SetLastError(ErrorFromErrno(error));
      return nullptr;
    }
    if (listen(fd, 16) != 0) {
      SetLastError(ErrorFromErrno(errno));
      close(fd);
      return nullptr;
    }
    std::string record = RecordPath(handle);
    if (record.empty() || !(std::ofstream(record) << getpid() << "\n")) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<MessageWindow>(
        new MessageWindow(handle, fd, thread, std::move(procedure)));
  }
  SetLastError(ErrorFromErrno(EADDRINUSE));
  return nullptr;
}

MessageWindow::MessageWindow(WindowHandle handle,
                             int listener,
                             ThreadId thread,
                             Procedure procedure)
    : handle_(handle),
      listener_(listener),
      wake_(eventfd(0, EFD_CLOEXEC)),
      thread_(thread),
      procedure_(std::move(procedure)) {
  acceptor_ = std::make_unique<std::thread>(&MessageWindow::AcceptLoop, this);
}

MessageWindow::~MessageWindow() {
  uint64_t one = 1;
  if (write(wake_, &one, sizeof(one)) < 0) {
    // The accept loop also ends when the listener closes below.
  }
  acceptor_->join();
  close(listener_);
  close(wake_);
  unlink(RecordPath(handle_).c_str());
  PostThreadMessage(thread_, kWmQuit, 0, 0);
}

void MessageWindow::AcceptLoop() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (waits[1].revents)
      return;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      continue;
    Serve(connection);
    close(connection);
  }
}

// One message: read it whole, run the procedure on the window's thread, answer with its result.
void MessageWindow::Serve(int connection) {
  ucred credentials{};
  socklen_t credentialsLength = sizeof(credentials);
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength) != 0)
    return;
  if (!WaitReadable(connection, 5000))
    return;
  std::vector<uint8_t> packet(sizeof(WireHeader) + kMaxPayload);
  ssize_t n = recv(connection, packet.data(), packet.size(), 0);
  WireHeader header{};
  if (n < static_cast<ssize_t>(sizeof(header)))
    return;
  memcpy(&header, packet.data(), sizeof(header));
  // The size travels with the message and must match what arrived.
  if (header.size != static_cast<size_t>(n) - sizeof(header))
    return;

  // The task owns what it uses: a window destroyed while its thread no longer pumps abandons
  // the message instead of waiting for it.
  struct Pending {
    Mutex lock;
    std::condition_variable done;
    bool finished GUARDED_BY(lock) = false;
    intptr_t result GUARDED_BY(lock) = 0;
  };
  auto pending = std::make_shared<Pending>();
  auto payload = std::make_shared<std::vector<uint8_t>>(std::move(packet));
  Procedure procedure = procedure_;
  bool posted = PostThreadTask(thread_, [pending, payload, procedure, header, credentials] {
    CopyDataMessage message{header.wParam, header.kind,     payload->data() + sizeof(WireHeader),
                            header.size,   credentials.pid, credentials.uid};
    intptr_t r = procedure(message);
    Pending& p = *pending;
    MutexLock hold(&p.lock);
    p.result = r;
    p.finished = true;
    p.done.notify_all();
  });
  if (!posted)
    return;
  intptr_t result = 0;
  {
    Pending& p = *pending;
    MutexLock hold(&p.lock);
    while (!hold.WaitFor(&p.done, std::chrono::milliseconds(100),
                         [&p]() REQUIRES(p.lock) { return p.finished; })) {
      pollfd wake{wake_, POLLIN, 0};
      if (poll(&wake, 1, 0) > 0)
        return;  // destroyed: the sender learns the window is gone
    }
    result = p.result;
  }
  int64_t answer = result;
  send(connection, &answer, sizeof(answer), MSG_NOSIGNAL);
}

bool SendCopyData(WindowHandle target,
                  uint64_t wParam,
                  uint32_t kind,
                  const void* data,
                  uint32_t size,
                  uint32_t timeoutMs,
                  intptr_t* result) {
  if (target == 0 || size > kMaxPayload || (size > 0 && !data)) {
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  socklen_t length = 0;
  sockaddr_un address = AddressOf(target, &length);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  std::vector<uint8_t> packet(sizeof(WireHeader) + size);
  WireHeader header{wParam, kind, size};
  memcpy(packet.data(), &header, sizeof(header));
  if (size > 0)
    memcpy(packet.data() + sizeof(header), data, size);
  if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return false;
  }
  if (!WaitReadable(fd, timeoutMs)) {
    close(fd);
    SetLastError(kErrorTimeout);
    return false;
  }
  int64_t answer = 0;
  ssize_t n = recv(fd, &answer, sizeof(answer), 0);
  close(fd);
  if (n != sizeof(answer)) {
    // The window went away, or refused the message, before answering.
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  if (result)
    *result = static_cast<intptr_t>(answer);
  return true;
}

pid_t WindowOwner(WindowHandle handle) {
  if (handle == 0)
    return 0;
  std::ifstream in(RecordPath(handle));
  long pid = 0;
  if (!(in >> pid) || pid <= 0)
    return 0;
  // A record left by a process that has ended names no window.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
    return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace platform
