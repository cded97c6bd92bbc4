// The server's handling of what the signalling library calls it with. ControlStream is bound to
// the library double beside the program, which hands back the callback table; each input line
// is one call of the library, with its texts and numbers:
//   handshake <version> <bitrate> <fps> <runLevel> <appcode>   (and, as the library does, the
//                                                               quality call that follows it)
//   resolutions | set_resolution <width> <height> | rate <kbps> | fps <fps>
//   quality <width> <height> <kbps> <fps> | sdp <text, "\n" for a line end>
//   candidate <mline> <mid> <text> | turn <list> | close
// A client that gets connected gets a real WebRTCConductor peer on the fake WebRTC layer, started
// and stopped on this thread as the Conductor does on its main thread, so the frame rate and
// bitrate reach the capture clock. After every call the numbers that reached a consumer are
// checked against what it takes; one outside aborts.
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "rtc/testing/FakePeerConnectionFactory.h"
#include "server/core/BitrateLimits.h"
#include "server/core/ControlStream.h"
#include "server/core/VideoLimits.h"
#include "server/core/tests/support/SignalDouble.h"
#include "server/webrtc/WebRTCConductor.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

[[noreturn]] void Fail(const char* what, long long value) {
  std::fprintf(stderr, "signalling fuzz: %s (%lld)\n", what, value);
  std::abort();
}

void Expect(bool ok, const char* what, long long value) {
  if (!ok)
    Fail(what, value);
}

bool UpTo(int value, int most) {
  return value >= 0 && value <= most;
}

// What the Conductor does with the calls, reduced to the WebRTC mode's session: the connect and
// the close are taken up on the harness's thread; every number is checked on arrival.
class Harness : public ControlStreamObserver, public WebRTCConductorObserver {
 public:
  Harness() {
    // No name server is asked: the STUN server's name stays without an address.
    zmarl_ = WebRTCConductor::Create(IceSettings(),
                                     [](const std::string&, std::string*) { return false; });
    zmarl_->SetObserver(this);
    zmarl_->SetVideoProcessor(nullptr);
    stream_ = ControlStream::Create(ControlStreamConfig());
    if (!stream_ || !TakeSignalDoubleTable(&signal_))
      Fail("no signalling double beside the program", 0);
    stream_->SetObserver(this);
  }

  void Run(const std::string& input) {
    std::istringstream lines(input);
    std::string line;
    while (std::getline(lines, line)) {
      Call(line);
      Settle();
    }
    signal_.table->OnConnClose(0, signal_.user);
    Settle();
  }

  // ControlStreamObserver.
  void OnClientConnected(int, int, ZmarlInputMode) override {}
  void OnSignalClosed(int) override { closeWanted_ = true; }
  void OnClientEvent(int, int) override {}
  void OnInOutTime(std::string, std::string, std::string, int, int) override {}
  void OnRemoteSdp(std::string type, std::string sdp, int) override { zmarl_->AddSdp(sdp, type); }
  void OnRemoteCandidate(std::string candidate, std::string mid, int mline, int) override {
    zmarl_->AddRemoteCandidate(candidate, mline, mid);
  }
  void OnRequestKeyFrame() override {}
  int OnRepairApp(int, int) override { return 0; }
  void OnChangeBitrate(int kbps, int) override {
    Expect(kbps <= kMaxVideoBitrateKbps, "bitrate request reached the conductor", kbps);
    const int bitrate = LimitBitrate(0, kbps);
    if (bitrate > 0)
      zmarl_->SetBitrate(bitrate);
  }
  ClientConnectResult OnSarvonClientConnect(ClientConfig) override { return kClientConnected; }
  ClientConnectResult OnZMarlClientConnect(ClientConfig client) override {
    // Runs on the library's thread or on ControlStream's connect worker.
    Expect(UpTo(client.bitrate, kMaxVideoBitrateKbps), "client bitrate", client.bitrate);
    Expect(VideoFpsInRange(client.fps), "client fps", client.fps);
    Expect(VideoSideInRange(client.width) && VideoSideInRange(client.height), "client size",
           client.width);
    connectWanted_ = true;
    return kClientConnected;
  }
  void OnChangeFps(int fps) override {
    Expect(VideoFpsInRange(fps), "frame rate reached the conductor", fps);
    zmarl_->ChangeFPS(fps);
  }
  void OnTurnServers(std::string list) override {
    std::vector<std::string> hosts;
    for (const std::string& piece : SplitString(list, ";")) {
      if (!piece.empty())
        hosts.push_back(piece);
    }
    zmarl_->AddTurnServers(hosts);
  }
  void OnChangeQuality(int width, int height, int bitrate, int fps) override {
    Expect(VideoSideInRange(width) && VideoSideInRange(height), "quality size", width);
    Expect(UpTo(bitrate, kMaxVideoBitrateKbps), "quality bitrate", bitrate);
    Expect(UpTo(fps, kMaxVideoFps), "quality fps", fps);
  }

  // WebRTCConductorObserver.
  void OnLocalSdp(std::string type, std::string sdp) override { stream_->SendSdp(type, sdp); }
  void OnLocalCandidate(std::string candidate, int mline, std::string mid) override {
    stream_->SendCandidate(candidate, mline, mid);
  }
  void OnIceState(IceReport state) override { stream_->SetIceState(state); }
  void OnClientCommand(uint8_t, uint8_t, uint8_t) override {}

 private:
  static int Number(std::istringstream& in) {
    long long value = 0;
    in >> value;
    in.clear();
    // Every 32-bit value is reachable; larger texts wrap as the JSON reader's would not, which
    // only widens what is tried.
    return static_cast<int>(static_cast<uint32_t>(value));
  }
  static std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest.compare(i, 2, "\\n") == 0) {
        out += "\r\n";
        ++i;
      } else {
        out += rest[i];
      }
    }
    return out;
  }

  void Call(const std::string& line) {
    const SignalCallbacks& table = *signal_.table;
    void* user = signal_.user;
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "handshake") {
      const int version = Number(in);
      const int bitrate = Number(in);
      const int fps = Number(in);
      const int runLevel = Number(in);
      const std::string appcode = Rest(in);
      const int rc = table.OnHttpHandshake(version, bitrate, fps, 0, 0, 0, "web", 1, "browser",
                                           runLevel, appcode.c_str(), 0, user);
      if (rc >= 0 && (bitrate > 0 || fps > 0))
        table.OnRuntimeSetQuality(1920, 1080, bitrate, fps, 0, user);
    } else if (kind == "resolutions") {
      int count = -1;
      int* heights = nullptr;
      int* widths = nullptr;
      table.OnResolutionGet(&count, &heights, &widths, 0, user);
      Expect(UpTo(count, ControlStream::kMaxResolutions), "resolution count", count);
      for (int i = 0; i < count; ++i)
        Expect(heights[i] >= 0 && widths[i] >= 0, "offered size", heights[i]);
    } else if (kind == "set_resolution") {
      const int width = Number(in);
      const int height = Number(in);
      table.OnClientResolutionSet(height, width, 0, user);
    } else if (kind == "rate") {
      table.OnChangeBitrate(Number(in), 0, user);
    } else if (kind == "fps") {
      table.OnChangeFps(Number(in), 0, user);
    } else if (kind == "quality") {
      const int width = Number(in);
      const int height = Number(in);
      const int bitrate = Number(in);
      const int fps = Number(in);
      table.OnRuntimeSetQuality(width, height, bitrate, fps, 0, user);
    } else if (kind == "sdp") {
      table.OnRemoteSdp("answer", Rest(in).c_str(), 0, user);
    } else if (kind == "candidate") {
      const int mline = Number(in);
      std::string mid;
      in >> mid;
      table.OnRemoteCandidate(Rest(in).c_str(), mid.c_str(), mline, 0, user);
    } else if (kind == "turn") {
      table.OnTurnServers(Rest(in).c_str(), 0, user);
    } else if (kind == "close") {
      table.OnConnClose(0, user);
    }
  }

  // The Conductor's main-thread side: the peer starts with the cached quality, stops on close.
  void Settle() {
    if (closeWanted_.exchange(false))
      zmarl_->StopPeerConnection();
    if (connectWanted_.exchange(false) && zmarl_->StartPeerConnection()) {
      if (stream_->GetCachedBitrate() > 0)
        zmarl_->SetBitrate(stream_->GetCachedBitrate());
      if (stream_->GetCachedFps() > 0)
        zmarl_->ChangeFPS(stream_->GetCachedFps());
    }
    Expect(VideoFpsInRange(stream_->GetCachedFps()), "cached fps", stream_->GetCachedFps());
    Expect(stream_->GetCachedBitrate() <= kMaxVideoBitrateKbps, "cached bitrate",
           stream_->GetCachedBitrate());
    Expect(zmarl_->queuedRemoteCandidates() <= RemoteCandidateQueue::kMaxWaiting,
           "queued candidates", static_cast<long long>(zmarl_->queuedRemoteCandidates()));
    auto factory = rtc::test::FakePeerConnectionFactory::Last();
    auto pc = factory ? factory->LastPeerConnection() : nullptr;
    if (!pc || pc->closed())
      return;
    for (const auto& sender : pc->GetSenders()) {
      if (sender->media_type() != cricket::MEDIA_TYPE_VIDEO || !sender->track())
        continue;
      auto* track = static_cast<webrtc::VideoTrackInterface*>(sender->track().get());
      auto* source = static_cast<DXGITrackSourceDevice*>(track->GetSource());
      Expect(VideoFpsInRange(source->capture()->fps()), "capture fps", source->capture()->fps());
    }
  }

  std::unique_ptr<WebRTCConductor> zmarl_;
  std::unique_ptr<ControlStream> stream_;
  SignalDoubleTable signal_;
  std::atomic<bool> connectWanted_{false};
  std::atomic<bool> closeWanted_{false};
};

// A machine of the process's own: a display of three sizes, 1920x1080 current; removed when the
// process ends. It is made in the run's folder (the program links the test programs' reaper), so
// a run that is stopped or killed takes it along.
class Machine {
 public:
  Machine() : folder_("signalling-fuzz-") {
    if (!folder_.ok())
      Fail("no temp folder", 0);
    std::ofstream(folder_.path() + "/display.cfg")
        << "mode 1920 1080 60\nmode 1280 720 60\nmode 1280 1024 60\ncurrent 1920 1080 60\n";
    setenv("TOLVANE_PLATFORM_ROOT", folder_.path().c_str(), 1);
  }

 private:
  testing_support::TempFolder folder_;
};

Harness& TheHarness() {
  static const Machine machine;
  static Harness* harness = new Harness();  // the library double keeps pointing at it
  return *harness;
}

}  // namespace
}  // namespace Sarvon

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sarvon::TheHarness().Run(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
