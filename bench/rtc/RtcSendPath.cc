// Send path of one session at 1920x1080, 20 Mbps, 60 frames a second, webrtcbin to webrtcbin in a
// private network namespace (run as root):
//  - latency from handing an access unit to OnEncodedImage until its last RTP packet enters the
//    ICE socket sink (nicesink, right before the sendmsg), median and p99;
//  - CPU time of the process per frame (both ends run in this process; the far side only counts
//    packets, it does not decode);
//  - memory: resident size added by the sending side's set-up, and by the whole running session.
// The access units are real openh264 output, encoded before the measurement and replayed.
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GstAnswerer.h"
#include "PrivateNetwork.h"
#include "rtc/PeerConnection.h"
#include "rtc/gst/GstPeerConnection.h"
#include "rtc/testing/PacedVideoSource.h"
#include "rtc/testing/PushAudioDeviceModule.h"
#include "rtc/testing/media/OpenH264Encoder.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60, kBitrate = 20000000;
constexpr int kNoise = 12;
constexpr int kClipFrames = 120, kWarmupFrames = 120, kMeasuredFrames = 600;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Heap bytes in use (small blocks and mmapped ones), in KiB: unlike the resident size it goes
// down again when memory is freed.
long HeapKb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::vector<rtc::testing::OpenH264Encoder::AccessUnit> g_clip;
std::mutex g_lock;
std::deque<int64_t> g_handedOver;  // hand-over times of AUs whose last packet has not left yet
std::deque<int64_t> g_notArrived;  // the same, for arrival at the far side's socket source
std::vector<int64_t> g_latencies;
std::vector<int64_t> g_arrivals;
std::atomic<bool> g_measuring{false};
std::atomic<int> g_sent{0};

// Replays the clip, one access unit per frame token; a key-frame request restarts at the IDR.
class ReplayEncoder : public webrtc::VideoEncoder {
 public:
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* cb) override {
    callback_ = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  void SetRates(const RateControlParameters&) override {}
  int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* types) override {
    if (types && !types->empty() && (*types)[0] == webrtc::VideoFrameType::kVideoFrameKey) index_ = 0;
    const auto& au = g_clip[index_];
    index_ = (index_ + 1) % g_clip.size();
    if (index_ == 0) index_ = 1;  // loop over the delta frames after the first pass
    webrtc::EncodedImage image;
    image._encodedWidth = kWidth;
    image._encodedHeight = kHeight;
    image.SetTimestamp(frame.timestamp());
    image._frameType = au.key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(au.bytes.data(), au.bytes.size()));
    webrtc::CodecSpecificInfo info;
    info.codecType = webrtc::kVideoCodecH264;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      const int64_t now = NowUs();
      g_handedOver.push_back(now);
      g_notArrived.push_back(now);
    }
    callback_->OnEncodedImage(image, &info);
    ++g_sent;
    return 0;
  }

 private:
  webrtc::EncodedImageCallback* callback_ = nullptr;
  size_t index_ = 0;
};

class ReplayFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {webrtc::SdpVideoFormat("H264")}; }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<ReplayEncoder>();
  }
};

// The last RTP packet (marker bit) of each video access unit entering nicesink (data != null:
// leaving the far side's nicesrc).
GstPadProbeReturn OnOutgoing(GstPad*, GstPadProbeInfo* info, gpointer arrival) {
  const int64_t now = NowUs();
  auto check = [now, arrival](GstBuffer* b) {
    GstMapInfo map;
    if (!gst_buffer_map(b, &map, GST_MAP_READ)) return;
    // SRTP keeps the RTP header in clear: version 2, payload type 96, marker bit.
    const bool marker = map.size >= 12 && (map.data[0] >> 6) == 2 && (map.data[1] & 0x7F) == 96 && (map.data[1] & 0x80);
    gst_buffer_unmap(b, &map);
    if (!marker) return;
    std::lock_guard<std::mutex> hold(g_lock);
    std::deque<int64_t>& pending = arrival ? g_notArrived : g_handedOver;
    if (pending.empty()) return;
    const int64_t start = pending.front();
    pending.pop_front();
    if (g_measuring) (arrival ? g_arrivals : g_latencies).push_back(now - start);
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) check(gst_buffer_list_get(list, i));
  } else {
    check(GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

bool ProbeElement(GstElement* webrtcbin, const char* factory, const char* pad, bool arrival) {
  bool found = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::string(GST_OBJECT_NAME(f)) == factory) {
      GstPad* p = gst_element_get_static_pad(e, pad);
      gst_pad_add_probe(p, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        OnOutgoing, arrival ? p : nullptr, nullptr);
      gst_object_unref(p);
      found = true;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

class Observer : public webrtc::PeerConnectionObserver, public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState s) override { state = s; }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    std::string t;
    c->ToString(&t);
    answerer->AddCandidate(static_cast<unsigned>(c->sdp_mline_index()), t);
  }
  void AddRef() const override {}
  rtc::RefCountReleaseStatus Release() const override { return rtc::RefCountReleaseStatus::kOtherRefsRemained; }
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override { desc->ToString(&offer), local.reset(desc); }
  void OnFailure(webrtc::RTCError) override {}

  GstAnswerer* answerer = nullptr;
  int state = 0;
  std::string offer;
  std::unique_ptr<webrtc::SessionDescriptionInterface> local;
};

class NoopSet : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override {}
  void OnFailure(webrtc::RTCError e) override { std::fprintf(stderr, "set description failed: %s\n", e.message()); }
};

void Pump(const std::function<bool()>& pred, int ms) {
  const int64_t end = NowUs() + ms * 1000LL;
  platform::ThreadMessage msg;
  while (!pred() && NowUs() < end) platform::GetMessageFor(&msg, 10);
}

}  // namespace

int main() {
  std::string why;
  if (!EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "cannot make a private network namespace: %s\n", why.c_str());
    return 1;
  }
  gst_init(nullptr, nullptr);

  std::printf("encoding a %d-frame clip at %dx%d, %d kbit/s ...\n", kClipFrames, kWidth, kHeight, kBitrate / 1000);
  {
    rtc::testing::OpenH264Encoder encoder(kWidth, kHeight, kFps, kBitrate);
    encoder.SetNoise(kNoise);  // the plain pattern codes to far below 20 Mbit/s
    for (int i = 0; i < kClipFrames; ++i) {
      rtc::testing::OpenH264Encoder::AccessUnit au;
      if (!encoder.EncodeNext(i == 0, &au) || au.bytes.empty()) {
        std::fprintf(stderr, "encoder failed\n");
        return 1;
      }
      g_clip.push_back(std::move(au));
    }
  }
  size_t total = 0;
  for (auto& au : g_clip) total += au.bytes.size();
  std::printf("clip: key frame %zu bytes, mean %zu bytes per frame (%.1f Mbit/s at %d fps)\n", g_clip[0].bytes.size(),
              total / g_clip.size(), total * 8.0 * kFps / g_clip.size() / 1e6, kFps);

  platform::GetCurrentThreadId();
  // A first connection loads GStreamer's plugins; it is made and closed before measuring.
  {
    Observer warm;
    auto f = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 std::make_unique<ReplayFactory>(), nullptr, nullptr, nullptr);
    auto p = f->CreatePeerConnection({}, nullptr, nullptr, &warm);
    auto s = rtc::make_ref_counted<rtc::testing::PacedVideoSource>(kWidth, kHeight, kFps);
    p->CreateDataChannel("warm", nullptr);
    p->AddTrack(f->CreateAudioTrack("a", f->CreateAudioSource({}).get()), {"s"});
    p->AddTrack(f->CreateVideoTrack("v", s.get()), {"s"});
    p->CreateOffer(&warm, {});
    Pump([&] { return warm.local != nullptr; }, 5000);
    p->Close();
  }
  Pump([] { return false; }, 100);
  const long rss0 = RssKb();
  const long heap0 = HeapKb();
  auto adm = rtc::make_ref_counted<rtc::testing::PushAudioDeviceModule>();
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, adm, nullptr, nullptr,
                                                     std::make_unique<ReplayFactory>(), nullptr, nullptr, nullptr);
  Observer obs;
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  auto pc = factory->CreatePeerConnection(config, nullptr, nullptr, &obs);
  webrtc::DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 0;
  auto channel = pc->CreateDataChannel("option_label", &init);
  pc->AddTrack(factory->CreateAudioTrack("audio_label", factory->CreateAudioSource({}).get()), {"stream_id"});
  auto source = rtc::make_ref_counted<rtc::testing::PacedVideoSource>(kWidth, kHeight, kFps);
  pc->AddTrack(factory->CreateVideoTrack("video_label", source.get()), {"stream_id"});
  pc->CreateOffer(&obs, {});
  Pump([&] { return obs.local != nullptr; }, 5000);
  const long rssSender = RssKb();
  const long heapSender = HeapKb();

  GstAnswerer answerer(false);
  obs.answerer = &answerer;
  const platform::ThreadId main = platform::GetCurrentThreadId();
  answerer.onAnswer = [&, main](const std::string& sdp) {
    platform::PostThreadTask(main, [&, sdp] {
      pc->SetRemoteDescription(new rtc::RefCountedObject<NoopSet>(),
                               webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, sdp).release());
    });
  };
  answerer.onCandidate = [&, main](unsigned mline, const std::string& c) {
    platform::PostThreadTask(main, [&, mline, c] {
      std::unique_ptr<webrtc::IceCandidateInterface> cand(webrtc::CreateIceCandidate("", static_cast<int>(mline), c, nullptr));
      if (cand && pc->remote_description()) pc->AddIceCandidate(cand.get());
    });
  };
  pc->SetLocalDescription(new rtc::RefCountedObject<NoopSet>(), obs.local.release());
  Pump([&] { return pc->local_description() != nullptr; }, 5000);
  answerer.SetOffer(obs.offer);
  Pump([&] { return obs.state == webrtc::PeerConnectionInterface::kIceConnectionCompleted ||
                    obs.state == webrtc::PeerConnectionInterface::kIceConnectionConnected; }, 10000);
  if (obs.state != 2 && obs.state != 3) {
    std::fprintf(stderr, "no connection (state %d)\n", obs.state);
    return 1;
  }
  auto* gpc = static_cast<rtc::gst::GstPeerConnection*>(pc.get());
  if (!ProbeElement(gpc->webrtcbin(), "nicesink", "sink", false) ||
      !ProbeElement(answerer.webrtcbin(), "nicesrc", "src", true)) {
    std::fprintf(stderr, "no nicesink or nicesrc found\n");
    return 1;
  }
  source->Start();
  Pump([&] { return g_sent >= kWarmupFrames; }, 20000);
  const double cpu0 = CpuSeconds();
  const int sent0 = g_sent;
  g_measuring = true;
  Pump([&] { return g_sent >= sent0 + kMeasuredFrames; }, 30000);
  g_measuring = false;
  const double cpu1 = CpuSeconds();
  const int frames = g_sent - sent0;
  const long rssSession = RssKb();
  const long heapSession = HeapKb();
  Pump([] { return false; }, 200);

  std::vector<int64_t> lat, arr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    lat = g_latencies;
    arr = g_arrivals;
  }
  std::sort(lat.begin(), lat.end());
  std::sort(arr.begin(), arr.end());
  if (lat.empty() || arr.empty()) {
    std::fprintf(stderr, "no latency samples\n");
    return 1;
  }
  auto pctOf = [](const std::vector<int64_t>& v, double p) {
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))] / 1000.0;
  };
  auto pct = [&](double p) { return pctOf(lat, p); };
  std::printf("frames measured: %d (received by the far side: %d packets)\n", frames, answerer.videoFrames.load());
  std::printf("send-path latency, hand-over to last packet at the socket: median %.3f ms, p99 %.3f ms, max %.3f ms (%zu samples)\n",
              pct(0.5), pct(0.99), lat.back() / 1000.0, lat.size());
  std::printf("hand-over to last packet out of the far side's socket (loopback): median %.3f ms, p99 %.3f ms (%zu samples)\n",
              pctOf(arr, 0.5), pctOf(arr, 0.99), arr.size());
  std::printf("CPU time per frame (whole process, both ends, no decoding): %.3f ms\n", (cpu1 - cpu0) * 1000.0 / frames);
  std::printf("memory (heap in use): sending side set up %+ld KiB; running session, both ends %+ld KiB\n",
              heapSender - heap0, heapSession - heap0);
  std::printf("memory (resident): sending side set up %+ld KiB; running session, both ends %+ld KiB\n",
              rssSender - rss0, rssSession - rss0);
  source->Stop();
  pc->Close();
  answerer.Stop();
  pc = nullptr;
  channel = nullptr;
  factory = nullptr;
  Pump([] { return false; }, 300);
  std::printf("memory after both ends closed: heap %+ld KiB, resident %+ld KiB\n", HeapKb() - heap0, RssKb() - rss0);
  return 0;
}
