/*
 * Runs the relay's single thread, which polls either the loopback UDP socket or the two TUN
 * devices, plus an eventfd that Stop writes to wake it. Each datagram read passes through
 * `arrive`, which under lock_ applies the drop rule and the random impairments, updates counters_,
 * and pushes copies with their release times into a min-heap local to Run. Each turn of the loop
 * first sends every held datagram whose release time has passed, counts it as sent and notifies
 * sentMore_ for WaitUntilDrained. It then polls no longer than the time until the next release.
 * Stop wakes and joins the thread, and any datagrams still held at that point are discarded with
 * the heap.
 */
#include "outside/lossyrelay/LossyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

namespace lossyrelay {
namespace {

// Steady clock in microseconds, so a change of wall-clock time does not move any release time.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both the address and the port are stored in network byte order, ready for bind, sendto and
// comparison with recvfrom's source.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Datagrams taken from one source per wake-up at most, so that the release of held datagrams
// is not put off for long.
constexpr int kBatch = 64;

}  // namespace

// One held datagram: side indexes counters_ and picks the device to write to, while `to` is used
// only in socket mode.
struct LossyRelay::Pending {
  int64_t releaseUs;
  uint64_t order;  // keeps datagrams of equal release time in arrival order
  int side;
  sockaddr_in to;
  std::vector<uint8_t> bytes;
  // With std::greater this makes the priority_queue a min-heap: the earliest release is on top,
  // and ties go to the lower arrival order.
  bool operator>(const Pending& other) const {
    return releaseUs != other.releaseUs ? releaseUs > other.releaseUs : order > other.order;
  }
};

LossyRelay::LossyRelay(uint16_t serverPort, uint64_t seed, uint16_t listenPort)
    : serverPort_(serverPort), listenPort_(listenPort), random_(seed) {}

LossyRelay::~LossyRelay() {
  Stop();
}

LossyRelay::LossyRelay(int clientDevice, int serverDevice, uint64_t seed)
    : serverPort_(0),
      listenPort_(0),
      devices_(true),
      clientDevice_(clientDevice),
      serverDevice_(serverDevice),
      random_(seed) {}

// A second Start while running returns true without doing anything. In device mode no socket is
// opened; only the wake eventfd is created, and the fcntl results are not checked.
bool LossyRelay::Start() {
  if (running_)
    return true;
  if (devices_) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
      return false;
    for (int device : {clientDevice_, serverDevice_})
      ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);
    running_ = true;
    thread_ = std::thread(&LossyRelay::Run, this);
    return true;
  }
  // In socket mode any failure goes through Stop to close whatever did open. errno is saved around
  // Stop because its close calls may overwrite it.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in local = Loopback(listenPort_);
  if (fd_ < 0 || wakeFd_ < 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    int error = errno;
    Stop();
    errno = error;
    return false;
  }
  // Asks for 8 MiB (8 << 20) receive and send buffers; the results are not checked.
  int buffer = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // Reads back the bound address so that Port reports the port the kernel chose when listenPort_
  // is 0.
  socklen_t size = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
  port_ = ntohs(local.sin_port);
  running_ = true;
  thread_ = std::thread(&LossyRelay::Run, this);
  return true;
}

// running_ is cleared before the eventfd write, so the woken poll returns to a loop that then
// exits. The thread is joined before the descriptors are closed. Calling Stop again, or before
// Start, finds nothing to join or close.
void LossyRelay::Stop() {
  running_ = false;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    ssize_t written = ::write(wakeFd_, &one, sizeof one);
    (void)written;
  }
  if (thread_.joinable())
    thread_.join();
  if (fd_ >= 0)
    ::close(fd_);
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
  fd_ = -1;
  wakeFd_ = -1;
}

// Impairments take effect only for datagrams that arrive afterwards, because a datagram's fate is
// fixed on arrival.
void LossyRelay::SetImpairment(Direction direction, const Impairment& impairment) {
  platform::MutexLock hold(&lock_);
  impairment_[static_cast<int>(direction)] = impairment;
}

void LossyRelay::SetDropRule(DropRule rule) {
  platform::MutexLock hold(&lock_);
  rule_ = std::move(rule);
}

RelayCounters LossyRelay::Counters(Direction direction) const {
  platform::MutexLock hold(&lock_);
  return counters_[static_cast<int>(direction)];
}

// sent and forwarded are compared under lock_, and the relay thread notifies sentMore_ after every
// send. Datagrams dropped on arrival never count as forwarded, so they do not hold the wait open.
bool LossyRelay::WaitUntilDrained(Direction direction, int timeoutMs) const {
  platform::MutexLock hold(&lock_);
  const int side = static_cast<int>(direction);
  return hold.WaitFor(&sentMore_, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(lock_) {
    return counters_[side].sent == counters_[side].forwarded;
  });
}

void LossyRelay::Run() {
  const sockaddr_in server = Loopback(serverPort_);
  sockaddr_in client{};
  bool haveClient = false;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
  // Per direction, the time at which the modelled link finishes sending what it already carries.
  int64_t linkFreeUs[2] = {0, 0};
  uint64_t order = 0;
  // 65536 bytes holds any UDP datagram, so a single read never truncates one.
  std::vector<uint8_t> buffer(65536);
  std::uniform_real_distribution<double> chance(0.0, 1.0);

  // Decides the fate of one datagram of `direction` as it arrives.
  auto arrive = [&](Direction direction, size_t length, const sockaddr_in& to) {
    int side = static_cast<int>(direction);
    platform::MutexLock hold(&lock_);
    const Impairment& spoil = impairment_[side];
    RelayCounters& counters = counters_[side];
    uint64_t index = counters.received++;
    bool drop = rule_ && rule_(direction, buffer.data(), length, index);
    drop = drop || (spoil.loss > 0 && chance(random_) < spoil.loss);
    int copies = spoil.duplicate > 0 && chance(random_) < spoil.duplicate ? 2 : 1;
    bool reorder = spoil.reorder > 0 && chance(random_) < spoil.reorder;
    if (drop) {
      ++counters.dropped;
      return;
    }
    int64_t now = NowUs();
    for (int copy = 0; copy < copies; ++copy) {
      int64_t departUs = now;
      // Rate limiting: a copy starts when the link is free and occupies it for length * 1e6 / rate
      // microseconds. For example, 1000 bytes at 100000 bytes per second take 10000 us. A copy
      // that would wait more than queueMs is dropped and does not occupy the link.
      if (spoil.rateBytesPerSecond > 0) {
        int64_t startUs = std::max(now, linkFreeUs[side]);
        if (startUs - now > static_cast<int64_t>(spoil.queueMs) * 1000) {
          ++counters.dropped;
          continue;
        }
        linkFreeUs[side] =
            startUs + static_cast<int64_t>(length) * 1000000 / spoil.rateBytesPerSecond;
        departUs = linkFreeUs[side];
      }
      int64_t releaseUs = departUs + static_cast<int64_t>(spoil.delayMs) * 1000;
      // Only the first copy is held back for reordering, so a duplicate goes out at the normal
      // time.
      if (reorder && copy == 0) {
        releaseUs += static_cast<int64_t>(spoil.reorderMs) * 1000;
        ++counters.reordered;
      }
      if (copy == 1)
        ++counters.duplicated;
      ++counters.forwarded;
      // The bytes are copied out because buffer is reused by the next read.
      queue.push(Pending{releaseUs, order++, side, to,
                         std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
    }
  };

  while (running_) {
    int64_t now = NowUs();
    // Results of write and sendto are ignored, and sent is counted either way, so WaitUntilDrained
    // counts attempts.
    while (!queue.empty() && queue.top().releaseUs <= now) {
      const Pending& next = queue.top();
      if (devices_) {
        int device =
            next.side == static_cast<int>(Direction::kToServer) ? serverDevice_ : clientDevice_;
        ssize_t written = ::write(device, next.bytes.data(), next.bytes.size());
        (void)written;  // a full device queue drops, as a link would
      } else {
        ::sendto(fd_, next.bytes.data(), next.bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&next.to), sizeof next.to);
      }
      {
        platform::MutexLock hold(&lock_);
        ++counters_[next.side].sent;
      }
      sentMore_.notify_all();
      queue.pop();
    }
    // -1 lets poll wait indefinitely when nothing is held. Otherwise the wait is rounded up to
    // whole milliseconds, so poll does not wake early and spin: 1500 us left gives (1500 + 999) /
    // 1000 = 2 ms.
    int timeoutMs = -1;
    if (!queue.empty()) {
      timeoutMs =
          static_cast<int>(std::max<int64_t>(0, (queue.top().releaseUs - now + 999) / 1000));
    }
    // Each wake-up takes a batch of what is waiting: one datagram per poll costs this thread
    // two system calls a datagram, and on a busy machine it then falls behind the link it
    // stands for, delaying both directions beyond their settings.
    if (devices_) {
      pollfd polled[3] = {
          {clientDevice_, POLLIN, 0}, {serverDevice_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // A timeout or a poll error goes straight back to the release loop.
      if (::poll(polled, 3, timeoutMs) <= 0)
        continue;
      for (int i = 0; i < 2; ++i) {
        if (!(polled[i].revents & POLLIN))
          continue;
        for (int n = 0; n < kBatch; ++n) {
          // The devices are non-blocking (Start): an empty one ends the batch.
          ssize_t got = ::read(polled[i].fd, buffer.data(), buffer.size());
          if (got <= 0)
            break;
          // Device 0 is the client's, so its packets go toward the server. No address is needed,
          // because the release loop picks the device from the side.
          arrive(i == 0 ? Direction::kToServer : Direction::kToClient, static_cast<size_t>(got),
                 sockaddr_in{});
        }
      }
      continue;
    }
    pollfd polled[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A wake by the eventfd alone skips reading and returns to the running_ check.
    if (::poll(polled, 2, timeoutMs) <= 0 || !(polled[0].revents & POLLIN))
      continue;
    for (int n = 0; n < kBatch; ++n) {
      sockaddr_in from{};
      socklen_t fromSize = sizeof from;
      // MSG_DONTWAIT makes an emptied socket end the batch instead of blocking.
      ssize_t received = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (received < 0)
        break;
      // Only an exact match of the server's address and port counts as the server. Any other
      // source becomes the client, replacing the previous one. Server datagrams that arrive before
      // any client has sent are discarded without being counted.
      bool fromServer =
          from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port;
      if (!fromServer) {
        client = from;
        haveClient = true;
      } else if (!haveClient) {
        continue;
      }
      arrive(fromServer ? Direction::kToClient : Direction::kToServer,
             static_cast<size_t>(received), fromServer ? client : server);
    }
  }
}

}  // namespace lossyrelay
