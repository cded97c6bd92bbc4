// Goodput and frame latency of the transport's reliable channel against a TCP stream, both on
// the same spoiled path: the lossy relay between two TUN devices, 10 ms each way (a 20 ms round
// trip), a 100 Mbit/s link, and 0, 1 and 5 % random loss in each direction. Both carry the same
// paced stream: 50,000-byte frames every 8 ms (50 Mbit/s), then every 5 ms (80 Mbit/s), each
// stamped with its scheduled send time (latency counts the time a frame waited to be taken) and
// checked to arrive once, whole and in order.
//
// Run by hand, as root: transport_goodput_bench [seconds of sending per run, default 5]. The
// program puts its two ends in two network namespaces of its own (10.9.0.1 the client, 10.9.0.2
// the server) joined only through the relay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/lossyrelay/LossyRelay.h"
#include "server/transport/ChannelConfig.h"
#include "server/transport/PeerReciever.h"
#include "server/transport/PeerSocketClient.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/RRtpTransciever.h"

namespace {

using namespace Sarvon;
using Clock = std::chrono::steady_clock;

constexpr int kFrameBytes = 50000;
constexpr char kSessionId[] = "BenchBench";
constexpr uint16_t kTransportPort = 58008;
constexpr uint16_t kTcpPort = 5001;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

int OpenTun(const char* name) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One namespace with a TUN device addressed `address`/24; its namespace handle, or -1.
int MakeSide(const char* device, const char* address, int* tun) {
  if (::unshare(CLONE_NEWNET) != 0)
    return -1;
  *tun = OpenTun(device);
  if (*tun < 0)
    return -1;
  std::string setup = std::string("ip link set lo up && ip addr add ") + address + "/24 dev " +
                      device + " && ip link set " + device + " up";
  if (!Shell(setup))
    return -1;
  return ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
}

// What arrived at the receiving end of one run.
class Arrivals {
 public:
  void Frame(int sequence, const uint8_t* data, int length) {
    int64_t now = NowUs();
    int64_t scheduled = 0;
    std::memcpy(&scheduled, data, sizeof scheduled);
    std::lock_guard<std::mutex> hold(lock_);
    if (sequence != count_ || length != kFrameBytes || data[length - 1] != uint8_t(sequence)) {
      ++errors_;
    }
    ++count_;
    bytes_ += length;
    last_ = now;
    latencies_.push_back(static_cast<double>(now - scheduled) / 1000.0);
    changed_.notify_all();
  }
  bool WaitFor(int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return count_ >= count; });
  }
  void Report(const char* what, double loss, int64_t startUs, int sent) {
    std::lock_guard<std::mutex> hold(lock_);
    std::sort(latencies_.begin(), latencies_.end());
    auto at = [&](double q) {
      return latencies_.empty() ? 0.0
                                : latencies_[static_cast<size_t>(q * (latencies_.size() - 1))];
    };
    double seconds = static_cast<double>(last_ - startUs) / 1e6;
    std::printf(
        "%-16s loss %4.1f %%  goodput %7.2f Mbit/s  latency p50 %8.1f ms  p99 %8.1f ms  "
        "frames %d/%d  order or content errors %d\n",
        what, loss * 100, seconds > 0 ? bytes_ * 8 / seconds / 1e6 : 0.0, at(0.5), at(0.99), count_,
        sent, errors_);
    std::fflush(stdout);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
  int errors_ = 0;
  int64_t bytes_ = 0;
  int64_t last_ = 0;
  std::vector<double> latencies_;
};

class FrameSink : public PeerRecieverObserver {
 public:
  explicit FrameSink(Arrivals* arrivals) : arrivals_(arrivals) {}
  virtual ~FrameSink() = default;
  void OnPacket(const MediaFrame* frame, int) override {
    arrivals_->Frame(frame->sequence, frame->data, frame->length);
  }

 private:
  Arrivals* arrivals_;
};

class AuthWatch : public RtpTranscieverObserver {
 public:
  void OnPeerTimeout(int, int) override {}
  void OnPeerClosed(int, int) override {}
  void OnPeerAuthed(int, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    authed_ = true;
    changed_.notify_all();
  }
  void OnProbeBandwidth(int) override {}
  void OnNetworkStats(float, int, int, int) override {}
  void OnReceiveStats(float, int, int, int) override {}
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return authed_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool authed_ = false;
};

std::vector<uint8_t> FrameBytes(int sequence, int64_t scheduledUs) {
  std::vector<uint8_t> bytes(kFrameBytes, static_cast<uint8_t>(sequence));
  std::memcpy(bytes.data(), &scheduledUs, sizeof scheduledUs);
  return bytes;
}

// Runs `body` on a thread in the server's namespace and waits for it.
void OnServerSide(int serverNs, const std::function<void()>& body) {
  std::thread([&] {
    if (::setns(serverNs, CLONE_NEWNET) != 0)
      std::perror("setns");
    body();
  }).join();
}

void ReliableRun(int serverNs, double loss, int seconds, int periodUs) {
  Arrivals arrivals;
  FrameSink sink(&arrivals);
  AuthWatch auth;
  auto quiet = [](const std::string&) {};

  SocketConfig serverConfig;
  serverConfig.ip = "10.9.0.2";
  serverConfig.port = kTransportPort;
  serverConfig.SetSessionId(kSessionId);
  PeerSocketServer server(serverConfig);
  server.SetConsoleSink(quiet);
  ChannelConfig sendConfig =
      ChannelConfig::For(96, kRoleServer, kTransportPort, "10.9.0.2", kSessionId);
  auto sendEnd = std::make_shared<PeerReciever>(96, kRoleServer, 3, true);
  RRtpTransciever sender(sendConfig, sendEnd);
  sender.Console().SetSink(quiet);
  sender.SetOwner(&auth);
  sender.AttachToSocket(&server);
  bool started = false;
  OnServerSide(serverNs, [&] { started = server.Start(); });
  if (!started) {
    std::printf("server socket did not start\n");
    return;
  }
  sender.Start();

  SocketConfig clientConfig = serverConfig;
  PeerSocketClient client(clientConfig);
  client.Console().SetSink(quiet);
  ChannelConfig receiveConfig =
      ChannelConfig::For(96, kRoleClient, kTransportPort, "10.9.0.2", kSessionId);
  auto receiveEnd = std::make_shared<PeerReciever>(96, kRoleClient, 3, true);
  receiveEnd->SetObserver(&sink);
  RRtpTransciever receiver(receiveConfig, receiveEnd);
  receiver.Console().SetSink(quiet);
  receiver.AttachToSocket(&client);
  receiver.Start();
  if (!client.Open() || !client.Start() || !auth.Wait()) {
    std::printf("client did not authenticate\n");
    return;
  }

  int64_t start = NowUs();
  int sent = 0;
  for (int64_t due = start; due < start + seconds * 1000000LL; due += periodUs) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::microseconds(due)));
    std::vector<uint8_t> bytes = FrameBytes(sent, due);
    MediaFrame frame{kFrameBytes, sent, 96, bytes.data()};
    if (sender.Send(&frame) == 0)
      ++sent;  // a refused frame's number is used again
  }
  arrivals.WaitFor(sent, 30000);
  arrivals.Report("reliable channel", loss, start, sent);
  client.Stop();
  server.Stop();
  sender.Shutdown();
  receiver.Shutdown();
}

void TcpRun(int serverNs, double loss, int seconds, int periodUs) {
  Arrivals arrivals;
  int listener = -1;
  OnServerSide(serverNs, [&] {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kTcpPort);
    inet_pton(AF_INET, "10.9.0.2", &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
      std::perror("tcp listen");
    }
  });
  std::thread reader([&] {
    int connection = ::accept(listener, nullptr, nullptr);
    std::vector<uint8_t> frame(kFrameBytes);
    for (int sequence = 0;; ++sequence) {
      size_t have = 0;
      while (have < frame.size()) {
        ssize_t got = ::recv(connection, frame.data() + have, frame.size() - have, 0);
        if (got <= 0)
          break;
        have += static_cast<size_t>(got);
      }
      if (have < frame.size())
        break;
      arrivals.Frame(sequence, frame.data(), kFrameBytes);
    }
    ::close(connection);
  });

  int stream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kTcpPort);
  inet_pton(AF_INET, "10.9.0.2", &server.sin_addr);
  if (::connect(stream, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    std::perror("tcp connect");
  }
  int64_t start = NowUs();
  int sent = 0;
  for (int64_t due = start; due < start + seconds * 1000000LL; due += periodUs) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::microseconds(due)));
    std::vector<uint8_t> bytes = FrameBytes(sent, due);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::send(stream, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put <= 0)
        break;
      done += static_cast<size_t>(put);
    }
    ++sent;
  }
  ::shutdown(stream, SHUT_WR);
  arrivals.WaitFor(sent, 60000);
  arrivals.Report("tcp stream", loss, start, sent);
  ::close(stream);
  ::shutdown(listener, SHUT_RDWR);
  reader.join();
  ::close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int serverTun = -1;
  int clientTun = -1;
  int serverNs = MakeSide("tvb", "10.9.0.2", &serverTun);
  int clientNs = MakeSide("tva", "10.9.0.1", &clientTun);  // the program stays here
  if (serverNs < 0 || clientNs < 0) {
    std::fprintf(stderr, "needs root: network namespaces and TUN devices (%s)\n",
                 std::strerror(errno));
    return 1;
  }
  lossyrelay::LossyRelay relay(clientTun, serverTun, 20261214);
  if (!relay.Start())
    return 1;
  for (int periodUs : {8000, 5000}) {
    std::printf(
        "20 ms round trip, 100 Mbit/s link, %d-byte frames every %d ms (%d Mbit/s), %d s "
        "per run\n",
        kFrameBytes, periodUs / 1000, kFrameBytes * 8 / periodUs, seconds);
    for (double loss : {0.0, 0.01, 0.05}) {
      lossyrelay::Impairment spoil;
      spoil.loss = loss;
      spoil.delayMs = 10;
      spoil.rateBytesPerSecond = 100000000 / 8;
      spoil.queueMs = 100;
      relay.SetImpairment(lossyrelay::Direction::kToServer, spoil);
      relay.SetImpairment(lossyrelay::Direction::kToClient, spoil);
      ReliableRun(serverNs, loss, seconds, periodUs);
      TcpRun(serverNs, loss, seconds, periodUs);
    }
  }
  relay.Stop();
  return 0;
}
