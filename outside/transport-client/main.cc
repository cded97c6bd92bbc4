// TransportClient.exe: a remote client of the UDP transport mode, built on the transport's client
// role. It connects to a server with a session id, receives video, audio and cursor frames (and
// input feedback), sends input records, and reports what it got on standard output (the usage
// text below lists the lines). A client that received no frame at all says so and fails: the
// programs that run it (tests, benchmarks, a person) must not take silence for a stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PayloadType.h"
#include "server/transport/PeerConnection.h"
#include "server/transport/PeerSocketClient.h"
#include "server/transport/TransportClock.h"

namespace {

using namespace Sarvon;

constexpr int kExitTimeout = 3;
constexpr int kExitNoFrame = 4;

const char kUsage[] =
    "usage: TransportClient.exe --port <p> --session <id> [options]\n"
    "A test client of the UDP transport mode: it pings the server at <ip>:<p> with the session\n"
    "id, receives the mode's video, audio, cursor and feedback frames and reports them.\n"
    "  --port <p>        the server's UDP port (the mode listens on 58008)\n"
    "  --session <id>    the id to present: the server's session id (its first 10 characters\n"
    "                    count, a shorter one is padded with zero bytes)\n"
    "  --server <ip>     the server's IPv4 address (127.0.0.1)\n"
    "  --timeout <ms>    server silence that ends the client with exit code 3 (15000)\n"
    "  --input <n>       input records to send once the server answered (0)\n"
    "  --record <hex>    the input record to send in place of the default one\n"
    "  --seconds <s>     end after s seconds (0: only when standard input closes)\n"
    "  --dump <file>     write every frame received as \"<type> <sequence> <length>\" (three\n"
    "                    little-endian int32) and its bytes\n"
    "  --close 1         send a close request before ending\n"
    "  --help            this text\n"
    "It stops when its standard input closes (or after --seconds). Standard output:\n"
    "  answer rtt=<ms> rto=<ms> loss=<server's loss> bandwidth=<server's bandwidth>\n"
    "  got video=<n> audio=<n> cursor=<n> feedback=<n> bytes=<n> order_errors=<n>\n"
    "  timeout                                        (the server went silent)\n"
    "  report video=<n> ...                           (at the end, as \"got\")\n"
    "  latency video=<n> p50=<ms> p99=<ms> max=<ms> longest_gap=<ms>\n"
    "                    (at the end: from each video frame's send time on the wire to its\n"
    "                    delivery here, and the longest wait between two video frames)\n"
    "Exit codes: 0 frames were received; 2 bad options; 3 time-out; 4 no frame was received;\n"
    "1 the transport could not start.\n";

struct Options {
  std::string server = "127.0.0.1";
  int port = 0;
  std::string session;
  int timeoutMs = 15000;
  int inputRecords = 0;
  int seconds = 0;
  std::vector<uint8_t> record = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool numberRecords = true;  // the default record carries its number at offset 4
  std::string dump;
  bool close = false;
};

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 2 != 0)
    return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long value = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0')
      return false;
    out->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      return true;
  }
  return false;
}

bool Parse(int argc, char** argv, Options* options) {
  if (argc % 2 == 0)
    return false;  // an option without its value
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--server") {
      options->server = value;
    } else if (name == "--port") {
      options->port = std::atoi(value);
    } else if (name == "--session") {
      options->session = value;
    } else if (name == "--timeout") {
      options->timeoutMs = std::atoi(value);
    } else if (name == "--input") {
      options->inputRecords = std::atoi(value);
    } else if (name == "--seconds") {
      options->seconds = std::atoi(value);
    } else if (name == "--record") {
      if (!ParseHex(value, &options->record))
        return false;
      options->numberRecords = false;
    } else if (name == "--dump") {
      options->dump = value;
    } else if (name == "--close") {
      options->close = std::atoi(value) != 0;
    } else {
      return false;
    }
  }
  return options->port > 0 && options->port <= 0xFFFF && !options->session.empty();
}

// Also watches the video channel's datagrams on the socket: each carries its frame's send time
// (the server's clock, which on one machine is this one's), so a delivered frame's latency is
// known. A datagram resent on a negative acknowledgement carries the time of that resend, so
// the earliest time seen for a frame is taken.
class Client : public PeerConnectionObserver,
               public PeerRecieverObserver,
               public PeerSocketObserver {
 public:
  void OnPeerTimeout(int, PayloadType) override {
    std::printf("timeout\n");
    std::fflush(stdout);
    Finish(kExitTimeout);
  }
  void OnPeerClosed(int, PayloadType) override {}
  void OnPeerAuthed(int, PayloadType) override {}
  void OnProbeBandwidth(int) override {}
  void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) override {
    {
      // Set under the wait's lock: a waiter that has just found it false is then already waiting.
      platform::MutexLock hold(&waitLock_);
      answered_ = true;
    }
    wake_.notify_all();
    platform::MutexLock hold(&lock_);
    std::printf("answer rtt=%d rto=%d loss=%.3f bandwidth=%d\n", rtt, rto, loss, bandwidth);
    PrintCounts("got");
  }
  void OnReceiveStats(float, int, int, int) override {}

  // PeerSocketObserver, on the socket's receive thread (after the channels had the datagram).
  void OnPeerAuthed(int) override {}
  int OnPeerSocketData(int length, const uint8_t* datagram) override {
    PacketHeader header = PacketHeader::Decode(datagram, static_cast<size_t>(length));
    if (header.payloadType != static_cast<uint32_t>(kPayloadVideo) ||
        header.kind != PacketHeader::kKindData)
      return 0;
    platform::MutexLock hold(&lock_);
    if (header.sequence <= lastVideo_)
      return 0;
    auto delivered = deliveredMs_.find(header.sequence);
    if (delivered != deliveredMs_.end()) {
      // The datagram that completed the frame: the channel delivered it before this call.
      latencies_.push_back(delivered->second - header.sendTimeMs);
      deliveredMs_.erase(delivered);
      return 0;
    }
    auto sent = sendMs_.emplace(header.sequence, header.sendTimeMs).first;
    sent->second = std::min(sent->second, header.sendTimeMs);
    return 0;
  }
  void OnPeerSocketError(int, const char*) override {}
  void OnPeerNetworkStats(const NetworkStats*) override {}
  void OnProberBwe(int) override {}
  void OnPeerTimeout(int) override {}
  void OnPeerClosed(int) override {}

  void OnPacket(const MediaFrame* frame, int payloadType) override {
    platform::MutexLock hold(&lock_);
    ++frames_;
    bytes_ += frame->length;
    if (dump_) {
      int32_t head[3] = {payloadType, frame->sequence, frame->length};
      std::fwrite(head, sizeof head, 1, dump_);
      std::fwrite(frame->data, 1, static_cast<size_t>(frame->length), dump_);
    }
    switch (payloadType) {
      case kPayloadVideo:
        if (frame->sequence != lastVideo_ + 1)
          ++orderErrors_;
        lastVideo_ = frame->sequence;
        ++video_;
        TimeVideoFrame(frame->sequence);
        break;
      case kPayloadAudio:
        ++audio_;
        break;
      case kPayloadCursor:
        ++cursor_;
        break;
      case kPayloadInput:
        ++feedback_;
        break;
      default:
        break;
    }
  }

  // Waits for the first answer, for the end, or for the given time; returns the exit code, or
  // -1 when the first answer came.
  int Wait(std::chrono::steady_clock::time_point until, bool forAnswer) EXCLUDES(waitLock_) {
    platform::MutexLock hold(&waitLock_);
    hold.WaitUntil(&wake_, until,
                   [&]() REQUIRES(waitLock_) { return finished_ || (forAnswer && answered_); });
    if (finished_)
      return exitCode_;
    return forAnswer && answered_ ? -1 : 0;
  }

  void Finish(int code) EXCLUDES(waitLock_) {
    {
      platform::MutexLock hold(&waitLock_);
      if (finished_)
        return;
      finished_ = true;
      exitCode_ = code;
    }
    wake_.notify_all();
  }

  // Prints the final lines; true when any frame was received.
  bool Report() EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    PrintCounts("report");
    if (!latencies_.empty()) {
      std::vector<int64_t> sorted = latencies_;
      std::sort(sorted.begin(), sorted.end());
      std::printf("latency video=%zu p50=%lld p99=%lld max=%lld longest_gap=%lld\n", sorted.size(),
                  static_cast<long long>(sorted[sorted.size() / 2]),
                  static_cast<long long>(sorted[(sorted.size() - 1) * 99 / 100]),
                  static_cast<long long>(sorted.back()), static_cast<long long>(longestGapMs_));
    }
    if (dump_) {
      std::fclose(dump_);
      dump_ = nullptr;
    }
    std::fflush(stdout);
    return frames_ > 0;
  }

  bool OpenDump(const std::string& path) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    dump_ = std::fopen(path.c_str(), "wb");
    return dump_ != nullptr;
  }

 private:
  void TimeVideoFrame(int32_t sequence) REQUIRES(lock_) {
    int64_t now = SystemTimeMs();
    if (lastVideoMs_ > 0)
      longestGapMs_ = std::max(longestGapMs_, now - lastVideoMs_);
    lastVideoMs_ = now;
    auto sent = sendMs_.find(sequence);
    if (sent == sendMs_.end()) {
      deliveredMs_[sequence] = now;  // its only datagram comes to the tap next
    } else {
      latencies_.push_back(now - sent->second);
    }
    sendMs_.erase(sendMs_.begin(), sendMs_.upper_bound(sequence));
  }

  void PrintCounts(const char* what) REQUIRES(lock_) {
    std::printf("%s video=%d audio=%d cursor=%d feedback=%d bytes=%lld order_errors=%d\n", what,
                video_, audio_, cursor_, feedback_, bytes_, orderErrors_);
    std::fflush(stdout);
  }

  platform::Mutex lock_;
  int video_ GUARDED_BY(lock_) = 0;
  int audio_ GUARDED_BY(lock_) = 0;
  int cursor_ GUARDED_BY(lock_) = 0;
  int feedback_ GUARDED_BY(lock_) = 0;
  int orderErrors_ GUARDED_BY(lock_) = 0;
  int lastVideo_ GUARDED_BY(lock_) = -1;
  int frames_ GUARDED_BY(lock_) = 0;
  long long bytes_ GUARDED_BY(lock_) = 0;
  // Video frames under way: the earliest send time seen.
  std::map<int32_t, int64_t> sendMs_ GUARDED_BY(lock_);
  // Delivered before their datagram reached the tap.
  std::map<int32_t, int64_t> deliveredMs_ GUARDED_BY(lock_);
  std::vector<int64_t> latencies_ GUARDED_BY(lock_);
  int64_t lastVideoMs_ GUARDED_BY(lock_) = 0;
  int64_t longestGapMs_ GUARDED_BY(lock_) = 0;
  std::FILE* dump_ GUARDED_BY(lock_) = nullptr;
  // The waits of the main thread; wake_ is waited on with waitLock_.
  platform::Mutex waitLock_;
  std::condition_variable wake_;
  bool answered_ GUARDED_BY(waitLock_) = false;
  bool finished_ GUARDED_BY(waitLock_) = false;
  int exitCode_ GUARDED_BY(waitLock_) = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  TransportConfig config;
  config.role = 1;
  config.ip = options.server;
  config.port = options.port;
  config.SetSessionId(options.session.c_str());
  config.timeoutMs = options.timeoutMs;

  Client client;
  if (!options.dump.empty() && !client.OpenDump(options.dump)) {
    std::fprintf(stderr, "can not open %s\n", options.dump.c_str());
    return 1;
  }
  std::unique_ptr<PeerConnection> connection = PeerConnection::Create(config);
  connection->SetObserver(&client);
  std::shared_ptr<PeerSender> input;
  for (int type : {kPayloadControl, kPayloadAudio, kPayloadVideo, kPayloadInput, kPayloadCursor}) {
    std::shared_ptr<PeerSender> sender;
    std::shared_ptr<PeerReciever> receiver;
    if (!connection->CreateChannel(type, sender, receiver)) {
      std::fprintf(stderr, "can not create channel %d\n", type);
      return 1;
    }
    receiver->SetObserver(&client);
    if (type == kPayloadInput)
      input = sender;
  }
  if (PeerSocketClient* socket = PeerSocketClient::Instance())
    socket->AddObserver(&client);
  if (!connection->Start()) {
    std::fprintf(stderr, "can not start the transport\n");
    return 1;
  }

  // Standard input closing ends the client.
  std::thread([&client] {
    while (std::getchar() != EOF) {
    }
    client.Finish(0);
  }).detach();

  auto end = options.seconds > 0
                 ? std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds)
                 : std::chrono::steady_clock::time_point::max();
  int code = client.Wait(end, true);
  if (code == -1) {
    // Answered: the server knows this client, so input records reach it.
    for (int sequence = 0; sequence < options.inputRecords; ++sequence) {
      std::vector<uint8_t> record = options.record;
      if (options.numberRecords)
        record[4] = static_cast<uint8_t>(sequence);
      MediaFrame frame{static_cast<int32_t>(record.size()), sequence, kPayloadInput, record.data()};
      input->Send(&frame);
    }
    code = client.Wait(end, false);
  }
  if (options.close) {
    // The close request: its first word, padded to the shortest datagram the server takes.
    uint8_t request[8] = {0xFC, 0xFF, 0, 0, 0, 0, 0, 0};
    if (PeerSocketClient* socket = PeerSocketClient::Instance())
      socket->SendTo(sizeof request, request);
  }
  bool gotFrames = client.Report();
  connection->Shutdown();
  if (!gotFrames) {
    std::printf("no frame received\n");
    std::fprintf(stderr, "TransportClient: no frame received from %s:%d\n", options.server.c_str(),
                 options.port);
    if (code == 0)
      code = kExitNoFrame;
  }
  std::fflush(stdout);
  // The standard input thread may still be blocked in getchar.
  std::_Exit(code);
}
