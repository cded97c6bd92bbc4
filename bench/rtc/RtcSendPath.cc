// Send path of one session at 1920x1080, 20 Mbit/s, 60 frames a second, webrtcbin to webrtcbin
// in a private network namespace (run as root). The far side runs in a child process and only
// counts packets (no decoding), so the CPU and memory figures are the sending side's alone:
//  - latency from handing an access unit to OnEncodedImage until its last RTP packet enters the
//    ICE socket sink (nicesink, right before sendmsg), and until it comes out of the far side's
//    socket source (nicesrc, after recvmsg), median and p99;
//  - CPU time of the sending process per frame;
//  - video packets lost on the way (sequence numbers the far side never saw);
//  - memory of one session: heap in use and resident size added by the sending side.
// In the same run, the same access units go through the bare GStreamer reference and the wire
// floor (see ReferencePaths.h), and the layer's figures are printed as ratios of theirs.
// The access units are real openh264 output, encoded before the measurement and replayed.
#include <gst/gst.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GstAnswerer.h"
#include "ReferencePaths.h"
#include "SinkReturns.h"
#include "bench/BenchFigures.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/PeerConnection.h"
#include "rtc/PushAudioDeviceModule.h"
#include "rtc/gst/GstPeerConnection.h"
#include "rtc/testing/PacedVideoSource.h"
#include "rtc/testing/media/OpenH264Encoder.h"
#include "tests/support/NetworkNamespace.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60, kBitrate = 20000000;
constexpr int kNoise = 12;  // the plain test pattern codes to far below 20 Mbit/s
constexpr int kClipFrames = 120, kWarmupFrames = 120, kMeasuredFrames = 600;
using bench::kVideoPayload;
using bench::NowUs;
using bench::Percentile;

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

// Heap in use (small and mmapped blocks): unlike the resident size it goes down when freed.
long HeapKb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Messages between the two processes: a tag byte, the payload length, a line end, the payload.
bool WriteMsg(int fd, char tag, const std::string& payload) {
  const std::string head = std::string(1, tag) + std::to_string(payload.size()) + "\n";
  const std::string all = head + payload;
  size_t done = 0;
  while (done < all.size()) {
    const ssize_t n = write(fd, all.data() + done, all.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadMsg(int fd, char* tag, std::string* payload) {
  std::string head;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n')
      break;
    head += c;
  }
  if (head.size() < 2)
    return false;
  *tag = head[0];
  payload->resize(std::stoul(head.substr(1)));
  size_t done = 0;
  while (done < payload->size()) {
    const ssize_t n = read(fd, &(*payload)[done], payload->size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Calls onPacket(now, sequence number, last of its access unit) for a video RTP packet (SRTP
// keeps the RTP header in clear).
using OnVideoPacket = void (*)(int64_t now, uint16_t seq, uint32_t rtpTime, bool last);
void ForVideoPacket(GstBuffer* b, int64_t now, OnVideoPacket onPacket) {
  GstMapInfo map;
  if (!gst_buffer_map(b, &map, GST_MAP_READ))
    return;
  const uint8_t* p = map.data;
  if (map.size >= 12 && (p[0] >> 6) == 2 && (p[1] & 0x7F) == kVideoPayload)
    onPacket(now, static_cast<uint16_t>(p[2] << 8 | p[3]),
             static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7], p[1] & 0x80);
  gst_buffer_unmap(b, &map);
}

void ProbeVideoPackets(GstPad* pad, OnVideoPacket onPacket) {
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        const int64_t now = NowUs();
        auto onPacket = reinterpret_cast<OnVideoPacket>(data);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
          for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            ForVideoPacket(gst_buffer_list_get(list, i), now, onPacket);
        } else {
          ForVideoPacket(GST_PAD_PROBE_INFO_BUFFER(info), now, onPacket);
        }
        return GST_PAD_PROBE_OK;
      },
      reinterpret_cast<gpointer>(onPacket), nullptr);
}

// Video packets seen and sequence numbers missed (from the first packet seen to the highest).
struct SequenceCount {
  void Add(uint16_t seq) {
    ++packets;
    if (packets == 1) {
      highest = seq;
      first = seq;
      return;
    }
    const int16_t ahead = static_cast<int16_t>(seq - static_cast<uint16_t>(highest));
    if (ahead > 0)
      highest += ahead;
  }
  uint64_t Missed() const {
    const int64_t expected = packets ? highest - first + 1 : 0;
    return expected > static_cast<int64_t>(packets) ? expected - packets : 0;
  }
  uint64_t packets = 0;
  int64_t first = 0, highest = 0;
};

// ---------------- the far side (child process) ----------------

platform::Mutex g_farLock;
std::vector<int64_t> g_arrivals GUARDED_BY(g_farLock);
SequenceCount g_farSequence GUARDED_BY(g_farLock);

// What a decoder at the far side could show, from the packets leaving the jitter buffer (after
// SRTP): an access unit whose packets all came, when the one before it was shown or it starts
// with an IDR (or its SPS). A picture that cannot be shown makes the far side ask for a key
// frame, at most every 200 ms, as a browser does.
class PictureTracker {
 public:
  struct Shown {
    uint32_t rtpTime;
    int64_t at;
  };

  // Returns true when a key frame should be asked for.
  bool OnPacket(int64_t now, const uint8_t* p, size_t size) {
    if (size < 14 || (p[0] >> 6) != 2 || (p[1] & 0x7F) != kVideoPayload)
      return false;
    const size_t header = 12 + 4 * (p[0] & 0x0F);
    if (size <= header + 1)
      return false;
    const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    const uint32_t ts = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    const bool marker = p[1] & 0x80;
    const bool contiguous = !started_ || seq == static_cast<uint16_t>(lastSeq_ + 1);
    if (!started_ || ts != rtpTime_) {
      rtpTime_ = ts;
      whole_ = contiguous && lastWasMarker_;
      key_ = StartsKeyFrame(p + header, size - header);
    } else if (!contiguous) {
      whole_ = false;
    }
    started_ = true;
    lastSeq_ = seq;
    lastWasMarker_ = marker;
    if (!marker)
      return false;
    if (whole_ && (key_ || chain_)) {
      chain_ = true;
      shown_.push_back({ts, now});
      return false;
    }
    chain_ = false;
    if (now - lastAskUs_ < 200000)
      return false;
    lastAskUs_ = now;
    return true;
  }
  const std::vector<Shown>& shown() const { return shown_; }

 private:
  static bool StartsKeyFrame(const uint8_t* payload, size_t size) {
    int type = payload[0] & 0x1F;
    if (type == 24 && size > 3)  // STAP-A: the first aggregated unit
      type = payload[3] & 0x1F;
    else if (type == 28)  // FU-A
      type = payload[1] & 0x1F;
    return type == 5 || type == 7;
  }

  bool started_ = false, lastWasMarker_ = true, whole_ = false, key_ = false, chain_ = false;
  uint16_t lastSeq_ = 0;
  uint32_t rtpTime_ = 0;
  int64_t lastAskUs_ = 0;
  std::vector<Shown> shown_;
};

PictureTracker g_pictures GUARDED_BY(g_farLock);
GstAnswerer* g_answerer = nullptr;
// The last packet of every access unit out of the far side's socket (before the jitter buffer).
std::vector<PictureTracker::Shown> g_socketEnds GUARDED_BY(g_farLock);

// Follows the pictures on the video branch's first element (after the jitter buffer).
void OnFarElementAdded(GstBin*, GstElement* added, gpointer) {
  if (!GST_IS_BIN(added))
    return;
  GstElement* depay = gst_bin_get_by_name(GST_BIN(added), "depay");
  if (!depay)
    return;
  GstPad* pad = gst_element_get_static_pad(depay, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
        const int64_t now = NowUs();
        GstMapInfo map;
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!gst_buffer_map(b, &map, GST_MAP_READ))
          return GST_PAD_PROBE_OK;
        bool ask;
        {
          platform::MutexLock hold(&g_farLock);
          ask = g_pictures.OnPacket(now, map.data, map.size);
        }
        gst_buffer_unmap(b, &map);
        if (ask)
          g_answerer->RequestKeyFrame();
        return GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(pad);
  gst_object_unref(depay);
}

int RunFarSide(int fd) {
  gst_init(nullptr, nullptr);
  GstAnswerer answerer(false);
  g_answerer = &answerer;
  g_signal_connect(GST_ELEMENT_PARENT(answerer.webrtcbin()), "element-added",
                   G_CALLBACK(OnFarElementAdded), nullptr);
  platform::Mutex writeLock;  // one message at a time on the pipe
  answerer.onAnswer = [&](const std::string& sdp) {
    platform::MutexLock hold(&writeLock);
    WriteMsg(fd, 'A', sdp);
  };
  answerer.onCandidate = [&](unsigned mline, const std::string& c) {
    platform::MutexLock hold(&writeLock);
    WriteMsg(fd, 'C', std::to_string(mline) + " " + c);
  };
  g_signal_connect(answerer.webrtcbin(), "deep-element-added",
                   G_CALLBACK(+[](GstBin*, GstBin*, GstElement* e, gpointer) {
                     GstElementFactory* f = gst_element_get_factory(e);
                     if (!f || std::string(GST_OBJECT_NAME(f)) != "nicesrc")
                       return;
                     GstPad* pad = gst_element_get_static_pad(e, "src");
                     ProbeVideoPackets(pad, [](int64_t now, uint16_t seq, uint32_t ts, bool last) {
                       platform::MutexLock hold(&g_farLock);
                       g_farSequence.Add(seq);
                       if (last) {
                         g_arrivals.push_back(now);
                         g_socketEnds.push_back({ts, now});
                       }
                     });
                     gst_object_unref(pad);
                   }),
                   nullptr);
  char tag;
  std::string payload;
  while (ReadMsg(fd, &tag, &payload)) {
    if (tag == 'O') {
      answerer.SetOffer(payload);
    } else if (tag == 'C') {
      const size_t space = payload.find(' ');
      answerer.AddCandidate(static_cast<unsigned>(std::stoul(payload.substr(0, space))),
                            payload.substr(space + 1));
    } else if (tag == 'Q') {
      std::ostringstream out;
      {
        platform::MutexLock hold(&g_farLock);
        out << g_farSequence.packets << ' ' << g_farSequence.Missed() << ' ';
        for (int64_t t : g_arrivals)
          out << t << ' ';
      }
      std::ostringstream shown;
      {
        platform::MutexLock hold(&g_farLock);
        for (const PictureTracker::Shown& picture : g_pictures.shown())
          shown << picture.rtpTime << ' ' << picture.at << ' ';
        shown << "| ";
        for (const PictureTracker::Shown& end : g_socketEnds)
          shown << end.rtpTime << ' ' << end.at << ' ';
      }
      platform::MutexLock hold(&writeLock);
      WriteMsg(fd, 'P', shown.str());
      WriteMsg(fd, 'T', out.str());
      break;
    }
  }
  answerer.Stop();
  return 0;
}

// ---------------- the sending side ----------------

std::vector<rtc::test::OpenH264Encoder::AccessUnit> g_clip;
platform::Mutex g_lock;
// Hand-over time of every access unit, in order.
std::vector<int64_t> g_handedOver GUARDED_BY(g_lock);
// When its last packet entered nicesink, in order.
std::vector<int64_t> g_leftAt GUARDED_BY(g_lock);
// When nicesink had handed it to the kernel, in order.
std::vector<int64_t> g_sentAt GUARDED_BY(g_lock);
uint64_t g_videoPacketsSent GUARDED_BY(g_lock) = 0;
// The constrained run: each picture's hand-over.
std::map<uint32_t, int64_t> g_handedOverByRtpTime GUARDED_BY(g_lock);

// The payloader's RTP time of each access unit, with the hand-over time of the access unit the
// encoder thread is pushing through it at that moment.
void ProbePayloader(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::string(GST_OBJECT_NAME(f)) == "rtph264pay") {
      GstPad* pad = gst_element_get_static_pad(e, "src");
      gst_pad_add_probe(
          pad,
          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
            GstBuffer* b = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                               ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                               : GST_PAD_PROBE_INFO_BUFFER(info);
            GstMapInfo map;
            if (!b || !gst_buffer_map(b, &map, GST_MAP_READ))
              return GST_PAD_PROBE_OK;
            if (map.size >= 12) {
              const uint8_t* p = map.data;
              const uint32_t ts = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
              platform::MutexLock hold(&g_lock);
              if (!g_handedOver.empty())
                g_handedOverByRtpTime.emplace(ts, g_handedOver.back());
            }
            gst_buffer_unmap(b, &map);
            return GST_PAD_PROBE_OK;
          },
          nullptr, nullptr);
      gst_object_unref(pad);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

bool Shell(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
  return rc == 0;
}

// Replays the clip, one access unit per frame token; a key-frame request restarts at the IDR.
// While above 0, every so many frames the replay restarts at the key frame (bursts of a whole
// key frame's packets, after the measured frames).
std::atomic<int> g_keyFrameEvery{0};
std::atomic<int> g_keyFramesSent{0};

class ReplayEncoder : public webrtc::VideoEncoder {
 public:
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* cb) override {
    callback_ = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  void SetRates(const RateControlParameters&) override {}
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* types) override {
    if (types && !types->empty() && (*types)[0] == webrtc::VideoFrameType::kVideoFrameKey)
      index_ = 0;
    const int every = g_keyFrameEvery.load();
    if (every > 0 && ++sinceKey_ >= every) {
      sinceKey_ = 0;
      index_ = 0;
    }
    if (index_ == 0)
      ++g_keyFramesSent;
    const auto& au = g_clip[index_];
    index_ =
        index_ + 1 < g_clip.size() ? index_ + 1 : 1;  // after a pass, loop over the delta frames
    webrtc::EncodedImage image;
    image._encodedWidth = kWidth;
    image._encodedHeight = kHeight;
    image.SetTimestamp(frame.timestamp());
    image._frameType =
        au.key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(au.bytes.data(), au.bytes.size()));
    webrtc::CodecSpecificInfo info;
    info.codecType = webrtc::kVideoCodecH264;
    {
      platform::MutexLock hold(&g_lock);
      g_handedOver.push_back(NowUs());
    }
    callback_->OnEncodedImage(image, &info);
    return 0;
  }

 private:
  webrtc::EncodedImageCallback* callback_ = nullptr;
  size_t index_ = 0;
  int sinceKey_ = 0;
};

class ReplayFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat("H264")};
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<ReplayEncoder>();
  }
};

size_t HandedOver() {
  platform::MutexLock hold(&g_lock);
  return g_handedOver.size();
}

bool ProbeNiceSink(GstElement* webrtcbin) {
  bool found = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::string(GST_OBJECT_NAME(f)) == "nicesink") {
      GstPad* pad = gst_element_get_static_pad(e, "sink");
      ProbeVideoPackets(pad, [](int64_t now, uint16_t, uint32_t, bool last) {
        platform::MutexLock hold(&g_lock);
        ++g_videoPacketsSent;
        if (last)
          g_leftAt.push_back(now);
      });
      bench::WatchSinkReturns(pad, [](int64_t now) {
        platform::MutexLock hold(&g_lock);
        g_sentAt.push_back(now);
      });
      gst_object_unref(pad);
      found = true;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

class Observer : public webrtc::PeerConnectionObserver,
                 public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState s) override {
    state = s;
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    std::string t;
    c->ToString(&t);
    if (fd >= 0)
      WriteMsg(fd, 'C', std::to_string(c->sdp_mline_index()) + " " + t);
  }
  void AddRef() const override {}
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    desc->ToString(&offer);
    local.reset(desc);
  }
  void OnFailure(webrtc::RTCError) override {}

  int fd = -1;
  int state = 0;
  std::string offer;
  std::unique_ptr<webrtc::SessionDescriptionInterface> local;
};

class NoopSet : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override {}
  void OnFailure(webrtc::RTCError e) override {
    std::fprintf(stderr, "set description failed: %s\n", e.message());
  }
};

void Pump(const std::function<bool()>& pred, int ms) {
  const int64_t end = NowUs() + ms * 1000LL;
  platform::ThreadMessage msg;
  while (!pred() && NowUs() < end)
    platform::GetMessageFor(&msg, 10);
}

struct Percentiles {
  double median, p99, max;
};

Percentiles Of(const std::vector<int64_t>& v) {
  const std::vector<double> us(v.begin(), v.end());
  return {Percentile(us, 0.5) / 1000.0, Percentile(us, 0.99) / 1000.0, Percentile(us, 1) / 1000.0};
}

// A connection with both tracks and the channel, up to its offer; used once to load GStreamer's
// plugins before anything is measured.
void WarmUp() {
  Observer warm;
  auto f = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               std::make_unique<ReplayFactory>(), nullptr, nullptr,
                                               nullptr);
  auto p = f->CreatePeerConnection({}, nullptr, nullptr, &warm);
  auto s = rtc::make_ref_counted<rtc::test::PacedVideoSource>(kWidth, kHeight, kFps);
  p->CreateDataChannel("warm", nullptr);
  p->AddTrack(f->CreateAudioTrack("a", f->CreateAudioSource({}).get()), {"s"});
  p->AddTrack(f->CreateVideoTrack("v", s.get()), {"s"});
  p->CreateOffer(&warm, {});
  Pump([&] { return warm.local != nullptr; }, 5000);
  p->Close();
  Pump([] { return false; }, 100);
}

// The constrained link: the far side sits behind v0, whose egress is limited with a token bucket.
constexpr int kLimitedMs = 5000, kAfterMs = 3000;
const char kLimit[] = "tc qdisc add dev v0 root tbf rate 5mbit burst 32kbit latency 50ms";
const char kLift[] = "tc qdisc del dev v0 root";

int RunSender(int fd, bool constrained) {
  gst_init(nullptr, nullptr);
  std::printf("encoding a %d-frame clip at %dx%d, %d kbit/s ...\n", kClipFrames, kWidth, kHeight,
              kBitrate / 1000);
  {
    rtc::test::OpenH264Encoder encoder(kWidth, kHeight, kFps, kBitrate);
    encoder.SetNoise(kNoise);
    for (int i = 0; i < kClipFrames; ++i) {
      rtc::test::OpenH264Encoder::AccessUnit au;
      if (!encoder.EncodeNext(i == 0, &au) || au.bytes.empty()) {
        std::fprintf(stderr, "encoder failed\n");
        return 1;
      }
      g_clip.push_back(std::move(au));
    }
  }
  size_t total = 0;
  for (auto& au : g_clip)
    total += au.bytes.size();
  std::printf("clip: key frame %zu bytes, mean %zu bytes per frame (%.1f Mbit/s at %d fps)\n",
              g_clip[0].bytes.size(), total / g_clip.size(),
              total * 8.0 * kFps / g_clip.size() / 1e6, kFps);

  platform::GetCurrentThreadId();
  WarmUp();
  const long rss0 = RssKb(), heap0 = HeapKb();

  auto adm = rtc::make_ref_counted<rtc::PushAudioDeviceModule>();
  auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, adm, nullptr,
                                                     nullptr, std::make_unique<ReplayFactory>(),
                                                     nullptr, nullptr, nullptr);
  Observer obs;
  obs.fd = fd;
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  auto pc = factory->CreatePeerConnection(config, nullptr, nullptr, &obs);
  webrtc::DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 0;
  auto channel = pc->CreateDataChannel("option_label", &init);
  pc->AddTrack(factory->CreateAudioTrack("audio_label", factory->CreateAudioSource({}).get()),
               {"stream_id"});
  auto source = rtc::make_ref_counted<rtc::test::PacedVideoSource>(kWidth, kHeight, kFps);
  pc->AddTrack(factory->CreateVideoTrack("video_label", source.get()), {"stream_id"});
  pc->CreateOffer(&obs, {});
  Pump([&] { return obs.local != nullptr; }, 5000);
  pc->SetLocalDescription(new rtc::RefCountedObject<NoopSet>(), obs.local.release());
  Pump([&] { return pc->local_description() != nullptr; }, 5000);
  const long rssSetUp = RssKb(), heapSetUp = HeapKb();

  // Messages from the far side are handled on this thread.
  const platform::ThreadId main = platform::GetCurrentThreadId();
  std::vector<int64_t> arrivals;
  std::atomic<bool> arrivalsIn{false};
  uint64_t farPackets = 0, farMissed = 0;
  std::vector<std::pair<uint32_t, int64_t>> shown;  // the far side's pictures: RTP time, when
  // Last packets out of the far side's socket: RTP time, when.
  std::vector<std::pair<uint32_t, int64_t>> ended;
  std::thread reader([&, main] {
    char tag;
    std::string payload;
    while (ReadMsg(fd, &tag, &payload)) {
      if (tag == 'P') {
        const size_t bar = payload.find('|');
        std::istringstream in(payload.substr(0, bar)), rest(payload.substr(bar + 1));
        uint32_t rtpTime;
        int64_t at;
        while (in >> rtpTime >> at)
          shown.emplace_back(rtpTime, at);
        while (rest >> rtpTime >> at)
          ended.emplace_back(rtpTime, at);
        continue;
      }
      if (tag == 'T') {
        std::istringstream in(payload);
        int64_t t;
        std::vector<int64_t> all;
        while (in >> t)
          all.push_back(t);
        if (all.size() >= 2) {
          farPackets = static_cast<uint64_t>(all[0]);
          farMissed = static_cast<uint64_t>(all[1]);
          all.erase(all.begin(), all.begin() + 2);
        }
        platform::PostThreadTask(main, [&, all] { arrivals = all, arrivalsIn = true; });
        return;
      }
      platform::PostThreadTask(main, [&, tag, payload] {
        if (tag == 'A') {
          pc->SetRemoteDescription(
              new rtc::RefCountedObject<NoopSet>(),
              webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, payload).release());
        } else if (tag == 'C') {
          const size_t space = payload.find(' ');
          std::unique_ptr<webrtc::IceCandidateInterface> c(webrtc::CreateIceCandidate(
              "", std::stoi(payload.substr(0, space)), payload.substr(space + 1), nullptr));
          if (c && pc->remote_description())
            pc->AddIceCandidate(c.get());
        }
      });
    }
  });
  WriteMsg(fd, 'O', obs.offer);
  Pump([&] { return obs.state == 2 || obs.state == 3; }, 10000);
  if (obs.state != 2 && obs.state != 3) {
    std::fprintf(stderr, "no connection (state %d)\n", obs.state);
    return 1;
  }
  if (!ProbeNiceSink(static_cast<rtc::gst::GstPeerConnection*>(pc.get())->webrtcbin())) {
    std::fprintf(stderr, "no nicesink found\n");
    return 1;
  }
  Pump([] { return false; }, 500);  // DTLS done before the first frame
  if (constrained)
    ProbePayloader(
        GST_ELEMENT_PARENT(static_cast<rtc::gst::GstPeerConnection*>(pc.get())->webrtcbin()));
  source->Start();
  Pump([&] { return HandedOver() >= kWarmupFrames; }, 20000);
  if (constrained) {
    const int64_t limitedAt = NowUs();
    if (!Shell(kLimit))
      return 1;
    Pump([] { return false; }, kLimitedMs);
    const int64_t liftedAt = NowUs();
    Shell(kLift);
    Pump([] { return false; }, kAfterMs);
    const int64_t endAt = NowUs();
    source->Stop();
    Pump([] { return false; }, 300);
    WriteMsg(fd, 'Q', "");
    Pump([&] { return arrivalsIn.load(); }, 5000);
    reader.join();
    const uint64_t keyRequests =
        static_cast<rtc::gst::GstPeerConnection*>(pc.get())->keyFrameRequests();
    pc->Close();
    struct Phase {
      const char* name;
      int64_t from, to;
      int sent = 0, pictures = 0;
      std::vector<int64_t> behind, lastPacketBehind;
    } phases[] = {{"before the limit", 0, limitedAt, 0, 0, {}, {}},
                  {"limited to 5 Mbit/s", limitedAt, liftedAt, 0, 0, {}, {}},
                  {"after the limit", liftedAt, endAt, 0, 0, {}, {}}};
    int64_t firstAfterLift = -1;
    {
      platform::MutexLock hold(&g_lock);
      phases[0].from =
          g_handedOver[std::min<size_t>(kFps, g_handedOver.size() - 1)];  // set-up done
      for (const auto& end : ended) {
        auto it = g_handedOverByRtpTime.find(end.first);
        for (Phase& phase : phases) {
          if (it != g_handedOverByRtpTime.end() && it->second >= phase.from &&
              it->second < phase.to)
            phase.lastPacketBehind.push_back(end.second - it->second);
        }
      }
      for (int64_t t : g_handedOver) {
        for (Phase& phase : phases)
          phase.sent += t >= phase.from && t < phase.to;
      }
      for (const auto& picture : shown) {
        auto it = g_handedOverByRtpTime.find(picture.first);
        if (it == g_handedOverByRtpTime.end())
          continue;
        for (Phase& phase : phases) {
          if (it->second >= phase.from && it->second < phase.to) {
            ++phase.pictures;
            phase.behind.push_back(picture.second - it->second);
          }
        }
        if (it->second >= liftedAt && firstAfterLift < 0)
          firstAfterLift = picture.second;
      }
    }
    std::printf("\nconstrained link: %s for %d ms under the %d kbit/s stream, then lifted\n",
                kLimit, kLimitedMs, kBitrate / 1000);
    std::printf("%-22s %7s %7s  %-25s %s\n", "", "frames", "shown", "picture shown behind (ms)",
                "last packet out of the far socket behind (ms)");
    std::printf("%-22s %7s %7s  %7s %7s %7s    %7s %7s %7s %7s\n", "", "sent", "", "median", "p99",
                "max", "frames", "median", "p99", "max");
    for (const Phase& phase : phases) {
      std::printf("%-22s %7d %7d  ", phase.name, phase.sent, phase.pictures);
      if (phase.behind.empty()) {
        std::printf("%-25s  ", "(none shown)");
      } else {
        const Percentiles p = Of(phase.behind);
        std::printf("%7.1f %7.1f %7.1f    ", p.median, p.p99, p.max);
      }
      if (phase.lastPacketBehind.empty()) {
        std::printf("(none came)\n");
      } else {
        const Percentiles p = Of(phase.lastPacketBehind);
        std::printf("%7zu %7.1f %7.1f %7.1f\n", phase.lastPacketBehind.size(), p.median, p.p99,
                    p.max);
      }
    }
    if (firstAfterLift >= 0) {
      std::printf("first picture shown %.0f ms after the limit was lifted\n",
                  (firstAfterLift - liftedAt) / 1000.0);
    } else {
      std::printf("no picture shown after the limit was lifted\n");
    }
    std::printf("key-frame requests that reached the encoder: %llu\n",
                static_cast<unsigned long long>(keyRequests));
    return 0;
  }
  const double cpu0 = CpuSeconds();
  const size_t first = HandedOver();
  Pump([&] { return HandedOver() >= first + kMeasuredFrames; }, 30000);
  const double cpu1 = CpuSeconds();
  const size_t last = HandedOver();
  const long rssSession = RssKb(), heapSession = HeapKb();
  // Key-frame bursts: ten a second for three seconds; the far side's lost packets (printed
  // below) count them too.
  const int keyFramesBefore = g_keyFramesSent.load();
  g_keyFrameEvery = kFps / 10;
  Pump([] { return false; }, 3000);
  g_keyFrameEvery = 0;
  const int keyFrameBursts = g_keyFramesSent.load() - keyFramesBefore;
  source->Stop();
  Pump([] { return false; }, 300);
  WriteMsg(fd, 'Q', "");
  Pump([&] { return arrivalsIn.load(); }, 5000);
  reader.join();

  bench::PathFigures layer;
  {
    platform::MutexLock hold(&g_lock);
    for (size_t k = first; k < last; ++k) {
      if (k < g_leftAt.size())
        layer.intoSinkUs.push_back(g_leftAt[k] - g_handedOver[k]);
      if (k < g_sentAt.size())
        layer.sentUs.push_back(g_sentAt[k] - g_handedOver[k]);
      if (k < arrivals.size())
        layer.outOfFarSocketUs.push_back(arrivals[k] - g_handedOver[k]);
    }
  }
  if (layer.intoSinkUs.empty() || layer.sentUs.empty() || layer.outOfFarSocketUs.empty()) {
    std::fprintf(stderr, "no latency samples\n");
    return 1;
  }
  layer.cpuMsPerFrame = (cpu1 - cpu0) * 1000.0 / static_cast<double>(last - first);
  {
    platform::MutexLock hold(&g_lock);
    layer.packetsSent = g_videoPacketsSent;
  }
  layer.packetsReceived = farPackets;
  std::printf("frames measured: %zu\n", last - first);
  std::printf("memory, heap in use: set-up %+ld KiB, running %+ld KiB\n", heapSetUp - heap0,
              heapSession - heap0);
  std::printf("memory, resident: set-up %+ld KiB, running %+ld KiB\n", rssSetUp - rss0,
              rssSession - rss0);
  pc->Close();
  pc = nullptr;
  channel = nullptr;
  factory = nullptr;
  Pump([] { return false; }, 300);
  std::printf("memory after the session closed: heap %+ld KiB, resident %+ld KiB\n",
              HeapKb() - heap0, RssKb() - rss0);

  std::vector<std::vector<uint8_t>> clip;
  for (const auto& au : g_clip)
    clip.push_back(au.bytes);
  bench::PathFigures reference, floor;
  std::string why;
  if (!bench::RunBareReference(clip, kWarmupFrames, kMeasuredFrames, kFps, &reference, &why) ||
      !bench::RunWireFloor(clip, kWarmupFrames, kMeasuredFrames, kFps, &floor, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  // The layer's far side is a webrtcbin that takes each packet through its receiving elements
  // before it reads the next, so its "out of the far socket" comes later than a bare socket's.
  std::printf(
      "\nhand-over to last packet (ms)  into the sink        handed to the kernel   out of the "
      "far socket  CPU/frame  video packets\n"
      "                               median    p99     median    p99    max     median    p99   "
      "     ms        sent / lost\n");
  auto row = [](const char* name, const bench::PathFigures& f, uint64_t lost) {
    const Percentiles sent = Of(f.sentUs), out = Of(f.outOfFarSocketUs);
    if (f.intoSinkUs.empty()) {
      std::printf("%-30s %7s %7s", name, "-", "-");
    } else {
      const Percentiles in = Of(f.intoSinkUs);
      std::printf("%-30s %7.3f %7.3f", name, in.median, in.p99);
    }
    std::printf("   %7.3f %7.3f %7.3f   %7.3f %7.3f   %6.3f   %7llu / %llu\n", sent.median,
                sent.p99, sent.max, out.median, out.p99, f.cpuMsPerFrame,
                static_cast<unsigned long long>(f.packetsSent),
                static_cast<unsigned long long>(lost));
  };
  row("layer (webrtcbin, ICE, DTLS)", layer, farMissed);
  std::printf(
      "  (the layer's video packets include %d key frames of %zu bytes sent 100 ms apart)\n",
      keyFrameBursts, g_clip[0].bytes.size());
  row("bare GStreamer reference", reference,
      reference.packetsSent - std::min(reference.packetsSent, reference.packetsReceived));
  row("wire floor (sendmmsg)", floor,
      floor.packetsSent - std::min(floor.packetsSent, floor.packetsReceived));
  auto ratios = [&](const char* name, const bench::PathFigures& base) {
    const Percentiles l = Of(layer.sentUs), b = Of(base.sentUs);
    std::printf("layer / %-22s median %.2fx, p99 %.2fx, CPU per frame %.2fx\n", name,
                l.median / b.median, l.p99 / b.p99, layer.cpuMsPerFrame / base.cpuMsPerFrame);
  };
  std::printf("handed to the kernel:\n");
  ratios("reference", reference);
  ratios("floor", floor);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}

}  // namespace

// --constrained: instead of the speed figures, the far side gets a network namespace of its own
// behind the veth pair, and the link is limited for a while (see kLimit).
int main(int argc, char** argv) {
  const bool constrained = argc > 1 && std::string(argv[1]) == "--constrained";
  std::string why;
  if (!testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair)) {
    std::fprintf(stderr, "cannot make a private network namespace: %s\n", why.c_str());
    return 1;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    return 1;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (constrained) {
      // Into a namespace of its own; the sending side moves v1 in, then this side sets it up.
      char go = 0;
      if (unshare(CLONE_NEWNET) != 0 || write(fds[1], "R", 1) != 1 || read(fds[1], &go, 1) != 1 ||
          !Shell("ip link set lo up") || !Shell("ip addr add 10.200.0.2/24 dev v1") ||
          !Shell("ip link set v1 up")) {
        _exit(1);
      }
    }
    _exit(RunFarSide(fds[1]));
  }
  close(fds[1]);
  if (constrained) {
    char ready = 0;
    if (read(fds[0], &ready, 1) != 1 || !Shell("ip link set v1 netns " + std::to_string(child)) ||
        write(fds[0], "G", 1) != 1) {
      return 1;
    }
  }
  const int rc = RunSender(fds[0], constrained);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return rc;
}
