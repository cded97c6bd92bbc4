/*
 * Wraps one IPv4 TCP socket. Connect makes a blocking connect bounded by the send time-out, then
 * switches the socket to non-blocking for everything after. Send and Recv loop over non-blocking
 * calls and sleep in poll when the socket is not ready, bounded by the reply time-out. Send is
 * serialized by its own mutex and reports its failures to the observer; Recv only returns a code.
 * Shutdown wakes blocked threads without closing the descriptor, which only the destructor closes,
 * so a thread holding the client never sees its number reused.
 */
#include "telemetry/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "telemetry/Console.h"
#include "telemetry/SocketError.h"
#include "telemetry/TcpClientObserver.h"

namespace Sarvon {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits for the socket to become ready; >0 ready, 0 timed out, <0 failed (errno set).
int WaitReady(int socket, short events, int timeoutMs) {
  pollfd entry{socket, events, 0};
  for (;;) {
    // A signal restarts the wait with the full time-out.
    int result = ::poll(&entry, 1, timeoutMs);
    if (result < 0 && errno == EINTR)
      continue;
    return result;
  }
}

}  // namespace

TcpClient::TcpClient(TcpClientObserver* observer, const TcpClientTimings& timings)
    : observer_(observer), timings_(timings) {}

TcpClient::~TcpClient() {
  if (socket_ >= 0)
    ::close(socket_);
}

int32_t TcpClient::Connect(const std::string& address, uint16_t port) {
  // A second Connect on the same client fails without touching the socket.
  if (socket_ >= 0)
    return -1;  // one connection per client
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    SetLastSocketError(errno);
    return -1;
  }
  // TCP_NODELAY sends each small frame at once. For the limit below, 2500 ms becomes 2 s and
  // 500000 µs.
  int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // The connect blocks, but not for ever: the send time-out bounds a blocking connect.
  timeval limit{timings_.connectTimeoutMs / 1000, (timings_.connectTimeoutMs % 1000) * 1000};
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  int result = -1;
  // Only a dotted IPv4 text parses; anything else fails as EINVAL and returns -2.
  if (::inet_pton(AF_INET, address.c_str(), &remote.sin_addr) == 1) {
    do {
      result = ::connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));
    } while (result < 0 && errno == EINTR);
  } else {
    errno = EINVAL;
  }
  if (result != 0) {
    // A connect cut short by the send time-out fails with EINPROGRESS or EAGAIN and is reported as
    // a time-out.
    SetLastSocketError(errno == EINPROGRESS || errno == EAGAIN ? ETIMEDOUT : errno);
    ConsolePrint("[data]select client connect failed:%d. \n", static_cast<int>(LastSocketError()));
    return -2;
  }
  ConsolePrint("[data]select client connect to remote success. \n");

  // From here on every send and recv is non-blocking; the loops below do their own waiting.
  int flags = ::fcntl(socket_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) < 0) {
    SetLastSocketError(errno);
    ConsolePrint("[data]select client set nonblock mode failed:%d.\n",
                 static_cast<int>(LastSocketError()));
    ::shutdown(socket_,
               SHUT_RDWR);  // closed with the client, never while another thread may see it
    return -4;
  }

  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    localPort_ = ntohs(local.sin_port);
  }
  ConsolePrint("[data]local port : %d. \n", localPort_);
  return 0;
}

int32_t TcpClient::Send(int32_t length, const char* bytes) {
  platform::MutexLock lock(&sendMutex_);
  int32_t sent = 0;
  // blockedSince marks the start of the current stall; progress clears it, so each stall gets its
  // own totalMs.
  Clock::time_point blockedSince{};
  bool blocked = false;
  while (sent < length) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here, never a SIGPIPE for the process.
    ssize_t result = socket_ < 0 ? -1
                                 : ::send(socket_, bytes + sent, static_cast<size_t>(length - sent),
                                          MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result >= 0) {
      sent += static_cast<int32_t>(result);
      blocked = false;
      continue;
    }
    int error = socket_ < 0 ? EBADF : errno;
    if (error == EINTR)
      continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      ConsolePrint("[launcher]send block and wait. \n");
      if (!blocked) {
        blocked = true;
        blockedSince = Clock::now();
      }
      // Waits for room instead of spinning, but only as long as a reply may take.
      int64_t left = timings_.totalMs - MsSince(blockedSince);
      // A poll that times out goes round once more, and the recomputed left, now 0 or less, turns
      // the next EAGAIN into a time-out.
      if (left > 0 && WaitReady(socket_, POLLOUT, static_cast<int>(left)) >= 0)
        continue;
      error = ETIMEDOUT;
    }
    SetLastSocketError(error);
    // The send lock is released before the observer runs, because its error handling pauses and
    // would otherwise hold every other sender.
    lock.Unlock();
    observer_->OnError(-1, this);
    return -1;
  }
  return 0;
}

int32_t TcpClient::Recv(int32_t n, char* buffer) {
  // Recv takes no lock; callers keep one reader at a time, as LogHelper does with its channel.
  if (socket_ < 0) {
    SetLastSocketError(EBADF);
    return -1;
  }
  // Returns 0 when nothing arrives within firstWaitMs, -1 on a socket failure, -2 when the read
  // passes totalMs, -3 when the peer closed, and n when all n bytes came.
  int ready = WaitReady(socket_, POLLIN, timings_.firstWaitMs);
  if (ready < 0) {
    SetLastSocketError(errno);
    return -1;
  }
  if (ready == 0)
    return 0;

  Clock::time_point start = Clock::now();
  int32_t received = 0;
  while (received < n) {
    ssize_t result =
        ::recv(socket_, buffer + received, static_cast<size_t>(n - received), MSG_DONTWAIT);
    // errno is saved before MsSince can change it; totalMs runs from the first readiness, not from
    // the call.
    int error = errno;
    int64_t elapsed = MsSince(start);
    if (elapsed > timings_.totalMs) {
      ConsolePrint("[launcher]read timeout, need:%d and recv:%d. \n", n, received);
      return -2;
    }
    if (result < 0) {
      if (error == EINTR)
        continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // Sleeps until data comes or the limit passes, rather than polling every millisecond.
        if (WaitReady(socket_, POLLIN, static_cast<int>(timings_.totalMs - elapsed) + 1) < 0) {
          SetLastSocketError(errno);
          return -1;
        }
        continue;
      }
      SetLastSocketError(error);
      ConsolePrint("[launcher]read failed: %d. \n", static_cast<int>(LastSocketError()));
      return -1;
    }
    // A zero-byte read means the peer closed its side; the bytes read so far are dropped.
    if (result == 0) {
      ConsolePrint("[launcher]socket disconnected by remote:%d. \n",
                   static_cast<int>(LastSocketError()));
      return -3;
    }
    received += static_cast<int32_t>(result);
  }
  return n;
}

void TcpClient::Shutdown() {
  // No close here: the descriptor stays valid until the destructor, so a concurrent Recv or poll
  // wakes or fails instead of touching a reused number.
  if (socket_ >= 0)
    ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace Sarvon
