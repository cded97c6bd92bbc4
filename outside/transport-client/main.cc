// TransportClient.exe: a remote client of the UDP transport mode, built on the transport's client
// role. It connects to a server with a session id, receives video, audio and cursor frames (and
// input feedback), sends input records, and reports what it got on standard output:
//   answer rtt=<ms> rto=<ms> loss=<server's loss> bandwidth=<server's bandwidth>   (each answer)
//   got video=<n> audio=<n> cursor=<n> feedback=<n> bytes=<n> order_errors=<n>     (with it)
//   timeout                                                                        (server silent)
// It ends when its standard input closes, after --seconds, or on a time-out (exit code 3).
// --record gives the input record to send (hexadecimal) in place of the default one; --dump
// writes every frame received to a file as "<type> <sequence> <length>" (three little-endian
// int32) and its bytes; --close sends a close request before it ends.
//
//   TransportClient.exe --port <p> --session <id> [--server <ip>] [--timeout <ms>] [--input <n>]
//                       [--seconds <s>] [--record <hex>] [--dump <file>] [--close 1]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/transport/PayloadType.h"
#include "server/transport/PeerConnection.h"
#include "server/transport/PeerSocketClient.h"

namespace {

using namespace Sarvon;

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

bool Parse(int argc, char** argv, Options* options) {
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

class Client : public PeerConnectionObserver, public PeerRecieverObserver {
 public:
  void OnPeerTimeout(int, int) override {
    std::printf("timeout\n");
    std::fflush(stdout);
    Finish(3);
  }
  void OnPeerClosed(int, int) override {}
  void OnPeerAuthed(int, int) override {}
  void OnProbeBandwidth(int) override {}
  void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) override {
    answered_ = true;
    wake_.notify_all();
    std::lock_guard<std::mutex> hold(lock_);
    std::printf("answer rtt=%d rto=%d loss=%.3f bandwidth=%d\n", rtt, rto, loss, bandwidth);
    PrintCounts("got");
  }
  void OnReceiveStats(float, int, int, int) override {}

  void OnPacket(const MediaFrame* frame, int payloadType) override {
    std::lock_guard<std::mutex> hold(lock_);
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
  int Wait(std::chrono::steady_clock::time_point until, bool forAnswer) {
    std::unique_lock<std::mutex> hold(waitLock_);
    wake_.wait_until(hold, until, [&] { return finished_ || (forAnswer && answered_.load()); });
    if (finished_)
      return exitCode_;
    return forAnswer && answered_ ? -1 : 0;
  }

  void Finish(int code) {
    {
      std::lock_guard<std::mutex> hold(waitLock_);
      if (finished_)
        return;
      finished_ = true;
      exitCode_ = code;
    }
    wake_.notify_all();
  }

  void Report() {
    std::lock_guard<std::mutex> hold(lock_);
    PrintCounts("report");
    if (dump_) {
      std::fclose(dump_);
      dump_ = nullptr;
    }
  }

  bool OpenDump(const std::string& path) {
    dump_ = std::fopen(path.c_str(), "wb");
    return dump_ != nullptr;
  }

 private:
  void PrintCounts(const char* what) {
    std::printf("%s video=%d audio=%d cursor=%d feedback=%d bytes=%lld order_errors=%d\n", what,
                video_, audio_, cursor_, feedback_, bytes_, orderErrors_);
    std::fflush(stdout);
  }

  std::mutex lock_;
  int video_ = 0, audio_ = 0, cursor_ = 0, feedback_ = 0, orderErrors_ = 0;
  int lastVideo_ = -1;
  long long bytes_ = 0;
  std::FILE* dump_ = nullptr;
  std::atomic<bool> answered_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;
  bool finished_ = false;
  int exitCode_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: TransportClient.exe --port <p> --session <id> [--server <ip>] "
                 "[--timeout <ms>] [--input <n>] [--seconds <s>] [--record <hex>] "
                 "[--dump <file>] [--close 1]\n");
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
  client.Report();
  connection->Shutdown();
  std::fflush(stdout);
  // The standard input thread may still be blocked in getchar.
  std::_Exit(code);
}
