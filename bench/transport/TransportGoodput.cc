// Frame latency and goodput of the transport's reliable channel against a TCP stream, both on
// the same spoiled path: the lossy relay between two TUN devices, 10 ms each way (a 20 ms round
// trip), a 100 Mbit/s link with a 100 ms queue, and 0, 1, 5 and 10 % random loss in each
// direction. Both carry the same paced stream of 50,000-byte frames (37 fragments), at 50 Mbit/s
// (below the link's rate) and at 90 Mbit/s (near it, where resends and retransmissions compete
// with the stream), each stamped with its scheduled send time: latency counts the time a frame
// waited to be taken, and every frame is checked to arrive once, whole and in order. A row
// gives median, p99 and max latency of both, their goodput, the frames the channel refused (its
// send ring full) and the frames either side never delivered; below it, where the time of a
// lost fragment went (the relay's rule follows every dropped data packet until a copy passes).
// The figures are of the steady stream: frames scheduled in the first second are delivered and
// checked but not timed, on both sides (TCP's slow start; the channel's initial rto of 200 ms,
// kept until the client's second ping brings a measured one); their worst is printed apart.
//
// Then the UDP mode as its client sees it: UdpModeHarness.exe (the conductor with the video
// module's test pattern, 1280x720, 8000 kbit/s) and TransportClient.exe, through the relay on
// loopback with the same delay and loss; a row gives the frames a second, the latency from each
// frame's send time on the wire to its delivery, the longest wait between two frames, the frames
// the transport refused and the conductor's pacing waits.
//
// Run by hand, as root: transport_goodput_bench [seconds of sending per run, default 6]. The
// program puts its two ends in two network namespaces of its own (10.9.0.1 the client, 10.9.0.2
// the server) joined only through the relay; the UDP mode's programs come from the install folder
// (../bin beside this program) and run in the client's namespace, on its loopback.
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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"
#include "outside/lossyrelay/LossyRelay.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/AckPacket.h"
#include "server/transport/ChannelConfig.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PeerReciever.h"
#include "server/transport/PeerSocketClient.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/RRtpTransciever.h"
#include "server/transport/tests/support/ChildProcess.h"

namespace {

using namespace Sarvon;
using Clock = std::chrono::steady_clock;
using bench::NowUs;
using lossyrelay::Direction;

constexpr int kFrameBytes = 50000;
constexpr char kSessionId[] = "BenchBench";
constexpr uint16_t kTransportPort = 58008;
constexpr uint16_t kTcpPort = 5001;
constexpr int kDelayMs = 10;
constexpr int64_t kLinkBytesPerSecond = 100000000 / 8;
constexpr int kQueueMs = 100;
constexpr double kLosses[] = {0.0, 0.01, 0.05, 0.10};
constexpr int64_t kUntimedUs = 1000000;  // the start of each stream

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

lossyrelay::Impairment Spoil(double loss) {
  lossyrelay::Impairment spoil;
  spoil.loss = loss;
  spoil.delayMs = kDelayMs;
  spoil.rateBytesPerSecond = kLinkBytesPerSecond;
  spoil.queueMs = kQueueMs;
  return spoil;
}

void SpoilBoth(lossyrelay::LossyRelay& relay, const lossyrelay::Impairment& spoil) {
  relay.SetImpairment(Direction::kToServer, spoil);
  relay.SetImpairment(Direction::kToClient, spoil);
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// What one side of a run achieved.
struct Outcome {
  std::string recovery;  // the transport's: where the lost fragments' time went
  double goodputMbps = 0;
  double p50 = 0, p99 = 0, max = 0;  // ms, of the steady stream
  double startMax = 0;               // ms, the worst of the untimed start
  int sent = 0;
  int refused = 0;    // not taken by the sender
  int lost = 0;       // taken but never delivered
  int damaged = 0;    // delivered out of order or with other bytes
  bool valid = true;  // the run could be set up
};

// What arrived at the receiving end of one run.
class Arrivals {
 public:
  // Frames scheduled before timedFromUs count as the untimed start.
  void TimeFrom(int64_t timedFromUs) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    timedFromUs_ = timedFromUs;
  }
  void Frame(int sequence, const uint8_t* data, int length) EXCLUDES(lock_) {
    int64_t now = NowUs();
    int64_t scheduled = 0;
    std::memcpy(&scheduled, data, sizeof scheduled);
    platform::MutexLock hold(&lock_);
    if (sequence != count_ || length != kFrameBytes || data[length - 1] != uint8_t(sequence)) {
      ++errors_;
    }
    ++count_;
    bytes_ += length;
    last_ = now;
    double latency = static_cast<double>(now - scheduled) / 1000.0;
    if (scheduled < timedFromUs_)
      startMax_ = std::max(startMax_, latency);
    else
      latencies_.push_back(latency);
    changed_.notify_all();
  }
  bool WaitFor(int count, int timeoutMs) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    return hold.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                        [&]() REQUIRES(lock_) { return count_ >= count; });
  }
  Outcome Result(int64_t startUs, int sent, int refused) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    Outcome outcome;
    double seconds = static_cast<double>(last_ - startUs) / 1e6;
    outcome.goodputMbps = seconds > 0 ? static_cast<double>(bytes_) * 8 / seconds / 1e6 : 0.0;
    outcome.p50 = Quantile(latencies_, 0.5);
    outcome.p99 = Quantile(latencies_, 0.99);
    outcome.max = Quantile(latencies_, 1.0);
    outcome.startMax = startMax_;
    outcome.sent = sent;
    outcome.refused = refused;
    outcome.lost = std::max(0, sent - count_);
    outcome.damaged = errors_;
    return outcome;
  }

 private:
  platform::Mutex lock_;
  std::condition_variable changed_;  // waited on with lock_
  int count_ GUARDED_BY(lock_) = 0;
  int errors_ GUARDED_BY(lock_) = 0;
  int64_t bytes_ GUARDED_BY(lock_) = 0;
  int64_t last_ GUARDED_BY(lock_) = 0;
  int64_t timedFromUs_ GUARDED_BY(lock_) = 0;
  double startMax_ GUARDED_BY(lock_) = 0;
  std::vector<double> latencies_ GUARDED_BY(lock_);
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
  void OnPeerTimeout(int, PayloadType) override {}
  void OnPeerClosed(int, PayloadType) override {}
  void OnPeerAuthed(int, PayloadType) override {
    platform::MutexLock hold(&lock_);
    authed_ = true;
    changed_.notify_all();
  }
  void OnProbeBandwidth(int) override {}
  void OnNetworkStats(float, int, int, int rto) override { rtos_.push_back(rto); }
  void OnReceiveStats(float, int, int, int) override {}
  bool Wait() EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    return hold.WaitFor(&changed_, std::chrono::seconds(10),
                        [&]() REQUIRES(lock_) { return authed_; });
  }
  // The rto the channel went by, as each ping reported it (receive thread; read after the run).
  const std::vector<int>& Rtos() const { return rtos_; }

 private:
  platform::Mutex lock_;
  std::condition_variable changed_;  // waited on with lock_
  bool authed_ GUARDED_BY(lock_) = false;
  std::vector<int> rtos_;
};

// Follows every data packet of the reliable channel that the relay drops until a copy gets
// through: when the receiver's first acknowledgement naming it passed the relay, when the sender
// sent it again, and how often. While it runs the relay's own loss is off and this rule decides,
// so that it knows which copies were dropped. Runs on the relay thread.
class RecoveryTrace {
 public:
  RecoveryTrace(double loss, uint64_t seed) : loss_(loss), random_(seed) {}

  bool Decide(Direction direction, const uint8_t* ip, size_t length) {
    bool drop = loss_ > 0 && chance_(random_) < loss_;
    size_t header = (ip[0] & 0x0Fu) * 4u + 8u;  // IPv4, then UDP
    if (length < header + PacketHeader::kSize || ip[9] != IPPROTO_UDP)
      return drop;
    const uint8_t* datagram = ip + header;
    size_t size = length - header;
    PacketHeader packet = PacketHeader::Decode(datagram, size);
    if (packet.payloadType != 96)
      return drop;
    int64_t now = NowUs();
    if (direction == Direction::kToClient && packet.kind == PacketHeader::kKindData) {
      int64_t p = packet.packetNumber;
      if (p < 0 || p > 50000000)
        return drop;
      if (static_cast<size_t>(p) >= copies_.size())
        copies_.resize(static_cast<size_t>(p) * 2 + 1024, 0);
      uint8_t& copies = copies_[static_cast<size_t>(p)];
      if (copies == 0 && drop) {
        lost_[p].lostUs = now;
      } else if (copies > 0) {
        auto it = lost_.find(p);
        if (it != lost_.end() && it->second.arrivedUs < 0) {
          it->second.resendsUs.push_back(now);
          if (!drop)
            it->second.arrivedUs = now;
        }
      }
      copies = static_cast<uint8_t>(std::min(copies + 1, 255));
    } else if (direction == Direction::kToServer && packet.kind == AckPacket::kKind && !drop) {
      for (int64_t p : AckPacket::Decode(datagram, size).MissingPackets()) {
        auto it = lost_.find(p);
        if (it != lost_.end() && it->second.firstNakUs < 0)
          it->second.firstNakUs = now;
      }
    }
    return drop;
  }

  std::string Report(const std::vector<int>& rtos) const {
    std::vector<double> nak, resend, again, recovered;
    int timerFirst = 0;
    int never = 0;
    for (const auto& entry : lost_) {
      const Lost& lost = entry.second;
      if (lost.arrivedUs < 0) {
        ++never;
        continue;
      }
      recovered.push_back(static_cast<double>(lost.arrivedUs - lost.lostUs) / 1000.0);
      if (lost.firstNakUs >= 0)
        nak.push_back(static_cast<double>(lost.firstNakUs - lost.lostUs) / 1000.0);
      if (lost.firstNakUs < 0 || lost.resendsUs[0] < lost.firstNakUs)
        ++timerFirst;
      else
        resend.push_back(static_cast<double>(lost.resendsUs[0] - lost.firstNakUs) / 1000.0);
      for (size_t i = 1; i < lost.resendsUs.size(); ++i) {
        again.push_back(static_cast<double>(lost.resendsUs[i] - lost.resendsUs[i - 1]) / 1000.0);
      }
    }
    if (lost_.empty())
      return std::string();
    std::vector<double> rto(rtos.begin(), rtos.end());
    // Times at the relay: a NAK passes it one way after the receiver sent it, and a copy
    // reaches the receiver one way after it passes.
    char text[512];
    std::snprintf(
        text, sizeof text,
        "        %zu fragments lost; NAK %.1f ms after the loss, resent %.1f ms after the NAK "
        "(medians); %d resent first by a timer; %zu resends lost, next copy %.1f ms later "
        "(rto %.0f); recovered after %.1f ms median, %.1f p99%s\n",
        lost_.size(), Quantile(nak, 0.5), Quantile(resend, 0.5), timerFirst, again.size(),
        Quantile(again, 0.5), Quantile(rto, 0.5), Quantile(recovered, 0.5),
        Quantile(recovered, 0.99), never ? "; some never" : "");
    return text;
  }

 private:
  struct Lost {
    int64_t lostUs = 0;
    int64_t firstNakUs = -1;
    int64_t arrivedUs = -1;
    std::vector<int64_t> resendsUs;
  };
  const double loss_;
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> chance_{0.0, 1.0};
  std::vector<uint8_t> copies_;  // copies seen of each packet number
  std::map<int64_t, Lost> lost_;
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

Outcome ReliableRun(lossyrelay::LossyRelay& relay,
                    int serverNs,
                    double loss,
                    int seconds,
                    int periodUs) {
  Arrivals arrivals;
  FrameSink sink(&arrivals);
  AuthWatch auth;
  auto quiet = [](const std::string&) {};
  Outcome failed;
  failed.valid = false;

  RecoveryTrace trace(loss, 99);
  SpoilBoth(relay, Spoil(0.0));
  relay.SetDropRule([&trace](Direction direction, const uint8_t* data, size_t length, uint64_t) {
    return trace.Decide(direction, data, length);
  });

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
    relay.SetDropRule(nullptr);
    return failed;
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
    relay.SetDropRule(nullptr);
    return failed;
  }

  int64_t start = NowUs();
  arrivals.TimeFrom(start + kUntimedUs);
  int sent = 0;
  int refused = 0;
  for (int64_t due = start; due < start + seconds * 1000000LL; due += periodUs) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::microseconds(due)));
    std::vector<uint8_t> bytes = FrameBytes(sent, due);
    MediaFrame frame{kFrameBytes, sent, 96, bytes.data()};
    if (sender.Send(&frame) == 0)
      ++sent;
    else
      ++refused;  // its number is used again by the next frame
  }
  arrivals.WaitFor(sent, 30000);
  Outcome outcome = arrivals.Result(start, sent, refused);
  client.Stop();
  server.Stop();
  sender.Shutdown();
  receiver.Shutdown();
  relay.SetDropRule(nullptr);
  outcome.recovery = trace.Report(auth.Rtos());
  return outcome;
}

Outcome TcpRun(lossyrelay::LossyRelay& relay,
               int serverNs,
               double loss,
               int seconds,
               int periodUs) {
  SpoilBoth(relay, Spoil(loss));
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
  arrivals.TimeFrom(start + kUntimedUs);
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
    ++sent;  // a stream takes every frame; a late one only waits
  }
  ::shutdown(stream, SHUT_WR);
  arrivals.WaitFor(sent, 60000);
  Outcome outcome = arrivals.Result(start, sent, 0);
  ::close(stream);
  ::shutdown(listener, SHUT_RDWR);
  reader.join();
  ::close(listener);
  return outcome;
}

void PrintRow(int mbps, double loss, const Outcome& transport, const Outcome& tcp) {
  auto side = [](const Outcome& o, bool refusals) {
    char text[160];
    if (!o.valid) {
      std::snprintf(text, sizeof text, "%-44s", "  (did not run)");
    } else if (refusals) {
      std::snprintf(text, sizeof text, "%6.1f %7.1f %7.1f %7.1f %5d/%-4d %4d", o.goodputMbps, o.p50,
                    o.p99, o.max, o.refused, o.sent + o.refused, o.lost);
    } else {
      std::snprintf(text, sizeof text, "%6.1f %7.1f %7.1f %7.1f %4d", o.goodputMbps, o.p50, o.p99,
                    o.max, o.lost);
    }
    return std::string(text);
  };
  std::printf("%4d %4.0f %% | %s | %s%s\n", mbps, loss * 100, side(transport, true).c_str(),
              side(tcp, false).c_str(),
              transport.damaged || tcp.damaged ? "  ORDER OR CONTENT ERRORS" : "");
  std::printf("        first second, untimed: worst %.1f ms transport, %.1f ms TCP\n",
              transport.startMax, tcp.startMax);
  if (!transport.recovery.empty())
    std::printf("%s", transport.recovery.c_str());
  std::fflush(stdout);
}

// The UDP mode's programs, from the install folder beside this program's folder.
std::string InstallFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "bin").string();
}

int CountLines(const test::ChildProcess& process, const char* text) {
  int count = 0;
  for (const std::string& line : process.Lines())
    count += line.find(text) != std::string::npos;
  return count;
}

// One run of the UDP mode through the relay on loopback: harness, relay, client.
void UdpModeRun(const std::string& bin, double loss, int seconds) {
  const char kId[] = "Bench00001";
  test::ChildProcess harness(bin + "/UdpModeHarness.exe",
                             {"--session", kId, "--port", "0", "--ip", "127.0.0.1", "--width",
                              "1280", "--height", "720", "--bitrate", "8000"});
  std::string listening;
  if (!harness.WaitForLine([](const std::string& l) { return l.rfind("listening ", 0) == 0; },
                           20000, &listening)) {
    std::printf("%4.0f %% | UdpModeHarness.exe did not start\n", loss * 100);
    return;
  }
  lossyrelay::LossyRelay relay(static_cast<uint16_t>(std::atoi(listening.c_str() + 10)), 7);
  SpoilBoth(relay, Spoil(loss));
  if (!relay.Start()) {
    std::printf("%4.0f %% | the relay did not start\n", loss * 100);
    return;
  }
  test::ChildProcess client(bin + "/TransportClient.exe",
                            {"--port", std::to_string(relay.Port()), "--session", kId, "--seconds",
                             std::to_string(seconds)});
  int code = client.WaitExit((seconds + 30) * 1000);
  std::string report;
  std::string latency;
  client.WaitForLine([](const std::string& l) { return l.rfind("report ", 0) == 0; }, 0, &report);
  client.WaitForLine([](const std::string& l) { return l.rfind("latency ", 0) == 0; }, 0, &latency);
  int video = 0, audio = 0, cursor = 0, feedback = 0, orderErrors = 0;
  long long bytes = 0;
  std::sscanf(report.c_str(),
              "report video=%d audio=%d cursor=%d feedback=%d bytes=%lld order_errors=%d", &video,
              &audio, &cursor, &feedback, &bytes, &orderErrors);
  int timed = 0;
  long long p50 = 0, p99 = 0, max = 0, gap = 0;
  std::sscanf(latency.c_str(), "latency video=%d p50=%lld p99=%lld max=%lld longest_gap=%lld",
              &timed, &p50, &p99, &max, &gap);
  harness.CloseInput();
  harness.WaitExit(20000);
  std::printf("%4.0f %% | %6.1f %6.2f %7lld %7lld %7lld %8lld %7d %7d%s\n", loss * 100,
              static_cast<double>(video) / seconds, static_cast<double>(bytes) * 8 / seconds / 1e6,
              p50, p99, max, gap, CountLines(harness, "can not send a frame"),
              CountLines(harness, "send buffer count may overflow") +
                  CountLines(harness, "send buffer maybe full"),
              code != 0 || orderErrors ? "  CLIENT FAILED OR FRAMES OUT OF ORDER" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
  std::string bin = InstallFolder();
  int serverTun = -1;
  int clientTun = -1;
  int serverNs = MakeSide("tvb", "10.9.0.2", &serverTun);
  int clientNs = MakeSide("tva", "10.9.0.1", &clientTun);  // the program stays here
  if (serverNs < 0 || clientNs < 0) {
    std::fprintf(stderr, "needs root: network namespaces and TUN devices (%s)\n",
                 std::strerror(errno));
    return 1;
  }
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average at the start %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf(
      "%d ms round trip, 100 Mbit/s link (%d ms queue), the same loss each way; %d-byte frames, "
      "%d s per run.\nLatency in ms from a frame's scheduled send time to its delivery, of the "
      "frames after the first second; refused: "
      "frames the channel's send ring could not take; lost: taken, never delivered.\n",
      2 * kDelayMs, kQueueMs, kFrameBytes, seconds);
  std::printf(
      "Mbit/s loss | transport  Mbit/s     p50     p99     max refused lost | tcp Mbit/s     "
      "p50     p99     max lost\n");
  lossyrelay::LossyRelay relay(clientTun, serverTun, 20261214);
  if (!relay.Start())
    return 1;
  for (int mbps : {50, 90}) {
    int periodUs = kFrameBytes * 8 / mbps;
    for (double loss : kLosses) {
      Outcome transport = ReliableRun(relay, serverNs, loss, seconds, periodUs);
      Outcome tcp = TcpRun(relay, serverNs, loss, seconds, periodUs);
      PrintRow(mbps, loss, transport, tcp);
    }
  }
  relay.Stop();

  // The UDP mode on the client namespace's loopback.
  if (access((bin + "/UdpModeHarness.exe").c_str(), X_OK) != 0) {
    std::printf("no UdpModeHarness.exe in %s: the UDP mode's run is left out\n", bin.c_str());
    return 0;
  }
  std::string root = "/tmp/transport-bench-XXXXXX";
  if (!mkdtemp(root.data()))
    return 1;
  setenv("TOLVANE_PLATFORM_ROOT", root.c_str(), 1);
  unsetenv("DISPLAY");  // the video module's test pattern
  std::printf(
      "\nUDP mode: UdpModeHarness.exe (1280x720 test pattern, 8000 kbit/s) -> relay -> "
      "TransportClient.exe, %d s per run.\nLatency in ms from a frame's send time on the wire "
      "to its delivery; gap: the longest wait between two frames; refused: frames the transport "
      "refused; waits: the conductor's pacing waits (frames in flight or ring full).\n",
      seconds);
  std::printf("loss | frames/s Mbit/s     p50     p99     max      gap refused   waits\n");
  for (double loss : kLosses)
    UdpModeRun(bin, loss, seconds);
  std::filesystem::remove_all(root);
  if (getloadavg(load, 3) == 3)
    std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
