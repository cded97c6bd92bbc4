/*
 * Wraps a Linux UDP socket so callers see Winsock-style results: each failing call returns -1 or
 * false and stores the errno, translated by WsaErrorFromErrno, as the thread's last error. Open
 * must come first; it creates the socket and an eventfd that Wake writes to and Wait polls beside
 * the socket. Endpoints stay in host byte order and are converted only in ToSockaddr and after
 * recvfrom and getsockname. Close releases both descriptors and is also run by the destructor.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "platform/LastError.h"

namespace platform {

uint32_t WsaErrorFromErrno(int errnum) {
  switch (errnum) {
    case 0:
      return 0;
    case EINTR:
      return kWsaEintr;
    case EBADF:
      return kWsaEnotsock;
    case EACCES:
    case EPERM:
      return kWsaEacces;
    case EFAULT:
      return kWsaEfault;
    case EINVAL:
      return kWsaEinval;
    case EMFILE:
    case ENFILE:
      return kWsaEmfile;
    case EAGAIN:
      return kWsaEwouldblock;
    case ENOTSOCK:
      return kWsaEnotsock;
    case EMSGSIZE:
      return kWsaEmsgsize;
    case EAFNOSUPPORT:
      return kWsaEafnosupport;
    case EADDRINUSE:
      return kWsaEaddrinuse;
    case EADDRNOTAVAIL:
      return kWsaEaddrnotavail;
    case ENETDOWN:
      return kWsaEnetdown;
    case ENETUNREACH:
      return kWsaEnetunreach;
    case ECONNRESET:
      return kWsaEconnreset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaEnobufs;
    case ENOTCONN:
      return kWsaEnotconn;
    case ECONNREFUSED:
      return kWsaEconnrefused;
    case EHOSTUNREACH:
      return kWsaEhostunreach;
    // Any errno not listed above becomes WSAEINVAL.
    default:
      return kWsaEinval;
  }
}

bool Ipv4Endpoint::Parse(const std::string& text, uint16_t port, Ipv4Endpoint* out) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    return false;
  out->address = ntohl(parsed.s_addr);
  out->port = port;
  return true;
}

std::string Ipv4Endpoint::ToString() const {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
  return text;
}

namespace {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

}  // namespace

UdpSocket::~UdpSocket() {
  Close();
}

void UdpSocket::Fail(int errnum) {
  SetLastError(WsaErrorFromErrno(errnum));
}

bool UdpSocket::Open() {
  // A second Open keeps the existing descriptors and succeeds.
  if (IsOpen())
    return true;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) {
    Fail(errno);
    return false;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    // errno is saved first because Close calls close, which may change it.
    int saved = errno;
    Close();
    Fail(saved);
    return false;
  }
  return true;
}

void UdpSocket::Close() {
  if (fd_ >= 0)
    ::close(fd_);
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
  // Both descriptors are reset to -1 so IsOpen turns false and a second Close, such as the
  // destructor's, closes nothing.
  fd_ = -1;
  wakeFd_ = -1;
}

bool UdpSocket::SetNonBlocking() {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool UdpSocket::SetBufferSize(int option, int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, option, &bytes, sizeof bytes) < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool UdpSocket::SetReceiveBufferSize(int bytes) {
  return SetBufferSize(SO_RCVBUF, bytes);
}

bool UdpSocket::SetSendBufferSize(int bytes) {
  return SetBufferSize(SO_SNDBUF, bytes);
}

bool UdpSocket::Bind(const std::string& ip, uint16_t port) {
  Ipv4Endpoint endpoint;
  if (!Ipv4Endpoint::Parse(ip, port, &endpoint)) {
    SetLastError(kWsaEaddrnotavail);
    return false;
  }
  sockaddr_in address = ToSockaddr(endpoint);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) < 0)
    return 0;
  return ntohs(address.sin_port);
}

int UdpSocket::Wait(int timeoutMs) {
  // The eventfd is never read, so once Wake has written to it every later poll sees it readable
  // and returns at once.
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) {
    // An interrupted poll is reported as a time-out rather than an error.
    if (errno == EINTR)
      return 0;
    Fail(errno);
    return -1;
  }
  // A wake-up takes precedence over a readable socket, so a stopped receiver returns 0 even with
  // datagrams queued.
  if (ready == 0 || (fds[1].revents & POLLIN))
    return 0;
  if (fds[0].revents & POLLNVAL) {
    SetLastError(kWsaEnotsock);
    return -1;
  }
  return 1;
}

void UdpSocket::Wake() {
  if (wakeFd_ < 0)
    return;
  uint64_t one = 1;
  // Only fails when the counter is already near its limit, which still wakes every waiter.
  ssize_t written = ::write(wakeFd_, &one, sizeof one);
  (void)written;
}

int UdpSocket::ReceiveFrom(uint8_t* buffer, int capacity, Ipv4Endpoint* from) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // MSG_TRUNC makes the kernel report the datagram's real length, so an over-long one is seen.
  ssize_t received = ::recvfrom(fd_, buffer, capacity < 0 ? 0 : static_cast<size_t>(capacity),
                                MSG_TRUNC, reinterpret_cast<sockaddr*>(&address), &size);
  if (received < 0) {
    Fail(errno);
    return -1;
  }
  // The sender is filled in even when the datagram then fails with WSAEMSGSIZE.
  if (from) {
    from->address = ntohl(address.sin_addr.s_addr);
    from->port = ntohs(address.sin_port);
  }
  // With capacity 100 and a 150-byte datagram, 100 bytes are copied but received is 150, so the
  // call fails with WSAEMSGSIZE.
  if (received > capacity) {
    SetLastError(kWsaEmsgsize);
    return -1;
  }
  return static_cast<int>(received);
}

int UdpSocket::SendTo(const uint8_t* data, int length, const Ipv4Endpoint& to) {
  // A negative length would wrap to a huge size_t, so it is refused first.
  if (length < 0) {
    SetLastError(kWsaEinval);
    return -1;
  }
  sockaddr_in address = ToSockaddr(to);
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the failure comes back through errno
  // instead.
  ssize_t sent = ::sendto(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (sent < 0) {
    Fail(errno);
    return -1;
  }
  return static_cast<int>(sent);
}

}  // namespace platform
