/*
 * Routes a set of host addresses through the namespace, binds a UDP socket and a TCP listener on
 * one port of each, and lets one thread poll them together with a wake pipe. Start makes the
 * hosts, the pipe and the sockets before the thread begins. After that, sockets_ belongs to the
 * thread and only seen_ is shared, under lock_. Stop wakes the thread, joins it and only then
 * closes the sockets.
 */
#include "tests/support/TurnAllocationRecorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/Wait.h"

namespace testing_support {
namespace {

constexpr uint16_t kAllocateRequest = 0x0003;
constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kStunHeader = 20;

// A TURN Allocate request starts the bytes: a STUN header of that type with the magic cookie.
// Over TCP the message may come framed with a two-byte length first.
bool StartsWithAllocate(const uint8_t* data, size_t size) {
  // Offset 0 is a bare STUN message and offset 2 is one framed by a two-byte TCP length; fewer
  // than offset plus 20 bytes cannot hold the header.
  for (size_t offset : {size_t{0}, size_t{2}}) {
    if (size < offset + kStunHeader)
      continue;
    const uint8_t* p = data + offset;
    // The fields are big-endian: the bytes 0x00 0x03 make type 0x0003, and bytes 4 to 7 must hold
    // the cookie in network order.
    const uint16_t type = static_cast<uint16_t>(p[0] << 8 | p[1]);
    const uint32_t cookie = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    if (type == kAllocateRequest && cookie == kMagicCookie)
      return true;
  }
  return false;
}

int BoundSocket(int type, const std::string& address, uint16_t port, std::string* error) {
  // Non-blocking, so a recv or accept that finds nothing returns at once and never stalls the
  // single thread polling every socket.
  const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0)) {
    *error = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

bool MakeHosts(const std::string& network, std::string* error) {
  // Every step either replaces a route or address or sets a fixed value, so running them again
  // succeeds. The routes go out through both v1 and v0, and the lower metric prefers v1.
  const std::string steps[] = {
      "ip addr replace " + network + ".1/24 dev lo",
      "ip route replace " + network + ".0/24 via 10.200.0.1 dev v1 metric 10",
      "ip route replace " + network + ".0/24 via 10.200.0.2 dev v0 metric 11",
      "sysctl -qw net.ipv4.conf.all.accept_local=1",
      "sysctl -qw net.ipv4.conf.v0.accept_local=1",
      "sysctl -qw net.ipv4.conf.v1.accept_local=1",
  };
  for (const std::string& step : steps) {
    if (std::system((step + " >/dev/null 2>&1").c_str()) != 0) {
      *error = "failed: " + step;
      return false;
    }
  }
  return true;
}

}  // namespace

TurnAllocationRecorder::~TurnAllocationRecorder() {
  Stop();
}

bool TurnAllocationRecorder::Start(const std::string& network,
                                   int count,
                                   uint16_t port,
                                   std::string* error) {
  if (!MakeHosts(network, error))
    return false;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int n = 1; n <= count; ++n) {
    const std::string address = network + "." + std::to_string(n);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      const int fd = BoundSocket(type, address, port, error);
      if (fd < 0) {
        Stop();
        return false;
      }
      Socket socket;
      socket.fd = fd;
      socket.address = address;
      socket.kind = type == SOCK_DGRAM ? Socket::Kind::kUdp : Socket::Kind::kListener;
      sockets_.push_back(std::move(socket));
    }
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TurnAllocationRecorder::Stop() {
  if (thread_.joinable()) {
    // One byte makes the pipe readable, which ends Run at its next poll. The thread is joined
    // before sockets_ is touched because it owns that list while running.
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (Socket& socket : sockets_)
    close(socket.fd);
  sockets_.clear();
  // Reset to -1 so that a second Stop, such as the destructor after an explicit Stop, closes
  // nothing twice.
  for (int& fd : wake_) {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
}

TurnAllocationRecorder::Seen TurnAllocationRecorder::seen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return seen_;
}

bool TurnAllocationRecorder::WaitFor(const std::function<bool(const Seen&)>& done,
                                     int timeoutMs) const {
  return WaitUntil([&] { return done(seen()); }, timeoutMs, 10);
}

bool TurnAllocationRecorder::WaitForConnectionsClosed(int timeoutMs) const {
  return WaitFor(
      [](const Seen& seen) {
        for (const auto& entry : seen) {
          if (entry.second.tcpOpen > 0)
            return false;
        }
        return true;
      },
      timeoutMs);
}

std::set<std::string> TurnAllocationRecorder::Allocated(const Seen& seen, int Traffic::*count) {
  std::set<std::string> addresses;
  for (const auto& entry : seen) {
    // A pointer to member picks the counter: with &Traffic::tcpAllocates, only addresses that got
    // a connection starting with an Allocate are returned.
    if (entry.second.*count > 0)
      addresses.insert(entry.first);
  }
  return addresses;
}

std::set<std::string> TurnAllocationRecorder::Reached(const Seen& seen) {
  // An address is in `seen` once a datagram or a connection has reached it.
  std::set<std::string> addresses;
  for (const auto& entry : seen)
    addresses.insert(entry.first);
  return addresses;
}

std::set<std::string> TurnAllocationRecorder::SentOtherThanAllocates(const Seen& seen) {
  std::set<std::string> addresses;
  for (const auto& entry : seen) {
    const Traffic& traffic = entry.second;
    // More datagrams than Allocate datagrams means at least one datagram was something else. A
    // connection that closed empty raises neither TCP counter.
    if (traffic.udpDatagrams > traffic.udpAllocates || traffic.tcpOthers > 0)
      addresses.insert(entry.first);
  }
  return addresses;
}

void TurnAllocationRecorder::Run() {
  pthread_setname_np(pthread_self(), "turn-recorder");
  std::vector<pollfd> fds;
  for (;;) {
    // Rebuilt on each pass because connections join and leave sockets_. Slot 0 is the wake pipe,
    // so fds[i] belongs to sockets_[i - 1].
    fds.assign(1, pollfd{wake_[0], POLLIN, 0});
    for (const Socket& socket : sockets_)
      fds.push_back(pollfd{socket.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[0].revents != 0)
      return;
    // New connections wait here, and closed ones are erased only after the loop, because changing
    // sockets_ inside it would break the index match with fds.
    std::vector<Socket> accepted;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0)
        continue;
      Socket& socket = sockets_[i - 1];
      if (socket.kind == Socket::Kind::kUdp) {
        uint8_t datagram[2048];
        // A datagram longer than the buffer is cut short but still counted, since only its first
        // 22 bytes can matter.
        const ssize_t size = recv(socket.fd, datagram, sizeof(datagram), 0);
        if (size < 0)
          continue;
        std::lock_guard<std::mutex> hold(lock_);
        Traffic& traffic = seen_[socket.address];
        ++traffic.udpDatagrams;
        if (StartsWithAllocate(datagram, static_cast<size_t>(size)))
          ++traffic.udpAllocates;
      } else if (socket.kind == Socket::Kind::kListener) {
        const int fd = accept4(socket.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
          continue;
        Socket connection;
        connection.fd = fd;
        connection.address = socket.address;
        connection.kind = Socket::Kind::kConnection;
        accepted.push_back(std::move(connection));
        std::lock_guard<std::mutex> hold(lock_);
        Traffic& traffic = seen_[socket.address];
        ++traffic.tcpConnections;
        ++traffic.tcpOpen;
      } else {
        ReadConnection(&socket);
      }
    }
    // Connections closed by their far end leave the set.
    for (size_t i = 0; i < sockets_.size();) {
      if (sockets_[i].kind == Socket::Kind::kConnection && sockets_[i].fd < 0)
        sockets_.erase(sockets_.begin() + static_cast<long>(i));
      else
        ++i;
    }
    for (Socket& socket : accepted)
      sockets_.push_back(std::move(socket));
  }
}

void TurnAllocationRecorder::ReadConnection(Socket* socket) {
  uint8_t bytes[4096];
  const ssize_t size = recv(socket->fd, bytes, sizeof(bytes), 0);
  if (size < 0 && (errno == EAGAIN || errno == EINTR))
    return;
  // Zero means the far end closed; any error other than EAGAIN or EINTR is treated as an end too.
  const bool ended = size <= 0;
  // Only a connection's first bytes are read, once they are all in or the connection ends: an
  // allocation starts with them.
  constexpr size_t kFirstBytes = kStunHeader + 2;
  if (!socket->read && !ended)
    socket->first.insert(socket->first.end(), bytes, bytes + size);
  // Twenty-two bytes cover a framed header. For example, 10 bytes then 12 more are judged on the
  // second read. A connection that ends after 5 bytes is judged on those and counts under
  // tcpOthers, since fewer than 20 cannot hold a header.
  const bool readNow =
      !socket->read && (socket->first.size() >= kFirstBytes || (ended && !socket->first.empty()));
  socket->read = socket->read || readNow;
  std::lock_guard<std::mutex> hold(lock_);
  Traffic& traffic = seen_[socket->address];
  if (readNow) {
    if (StartsWithAllocate(socket->first.data(), socket->first.size()))
      ++traffic.tcpAllocates;
    else
      ++traffic.tcpOthers;
  }
  // An fd of -1 is what Run's cleanup loop uses to erase this connection.
  if (ended) {
    close(socket->fd);
    socket->fd = -1;
    --traffic.tcpOpen;
  }
}

}  // namespace testing_support
