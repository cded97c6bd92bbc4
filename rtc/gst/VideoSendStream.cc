#include "rtc/gst/VideoSendStream.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>

#include "rtc/Logging.h"
#include "rtc/gst/SendBranch.h"

namespace rtc {
namespace gst {
namespace {

constexpr int kVideoPayload = 96;
// The video format offered and sent: H.264 Constrained Baseline 3.1, packetization mode 1.
const char kProfileLevelId[] = "42e01f";

const char kAccessUnitCaps[] = "video/x-h264,stream-format=byte-stream,alignment=au";

void ReleaseImageBuffer(gpointer data) {
  static_cast<webrtc::EncodedImageBufferInterface*>(data)->Release();
}

// The payloader takes its profile-level-id from the stream's SPS; the session announces 42e01f.
// Instead of a caps-setting element (which would split the payloader's packet lists into single
// buffers), a probe on the payloader's output lets any profile-level-id through downstream's
// caps and accept-caps queries and rewrites the caps event to the announced value.
GstCaps* WithProfile(GstCaps* caps) {
  GstCaps* fixed = gst_caps_copy(caps);
  gst_caps_set_simple(fixed, "profile-level-id", G_TYPE_STRING, kProfileLevelId,
                      "packetization-mode", G_TYPE_STRING, "1", nullptr);
  return fixed;
}

GstPadProbeReturn FixVideoCaps(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
      return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstCaps* fixed = WithProfile(caps);
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(fixed);
    gst_caps_unref(fixed);
    gst_event_unref(event);
    return GST_PAD_PROBE_OK;
  }
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (!query ||
      (GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS && GST_QUERY_TYPE(query) != GST_QUERY_CAPS)) {
    return GST_PAD_PROBE_OK;
  }
  // Asked of the peer pad itself, so the question does not come back through this probe.
  GstPad* peerPad = gst_pad_get_peer(pad);
  if (!peerPad)
    return GST_PAD_PROBE_OK;  // not linked yet: the payloader answers alone
  GstPadProbeReturn result = GST_PAD_PROBE_HANDLED;
  if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
    GstCaps* caps = nullptr;
    gst_query_parse_accept_caps(query, &caps);
    GstCaps* fixed = WithProfile(caps);
    const gboolean ok = gst_pad_query_accept_caps(peerPad, fixed);
    gst_caps_unref(fixed);
    gst_query_set_accept_caps_result(query, ok);
  }
  if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
    GstCaps* filter = nullptr;
    gst_query_parse_caps(query, &filter);
    GstCaps* open = gst_caps_make_writable(gst_pad_query_caps(peerPad, nullptr));
    for (guint i = 0; i < gst_caps_get_size(open); ++i) {
      gst_structure_remove_field(gst_caps_get_structure(open, i), "profile-level-id");
    }
    if (filter) {
      GstCaps* both = gst_caps_intersect_full(filter, open, GST_CAPS_INTERSECT_FIRST);
      gst_caps_unref(open);
      open = both;
    }
    gst_query_set_caps_result(query, open);
    gst_caps_unref(open);
  }
  gst_object_unref(peerPad);
  return result;
}

}  // namespace

std::unique_ptr<VideoSendStream> VideoSendStream::Create(GstElement* pipeline,
                                                         GstElement* webrtcbin,
                                                         webrtc::VideoTrackSourceInterface* source,
                                                         std::string* error) {
  // No parser: the encoder hands over whole Annex B access units, which the payloader splits
  // into NAL units itself; it also puts the SPS and PPS it has seen before every IDR.
  GstElement* pay = SendBranch::MakeElement("rtph264pay");
  if (!pay) {
    *error = "GStreamer element missing";
    return nullptr;
  }
  g_object_set(pay, "pt", kVideoPayload, "mtu", 1200u, "aggregate-mode", 1 /* zero-latency */,
               "config-interval", -1, nullptr);
  // The stream's own SPS may name another profile or level; see FixVideoCaps.
  GstPad* payOut = gst_element_get_static_pad(pay, "src");
  gst_pad_add_probe(payOut,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                 GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                    FixVideoCaps, nullptr, nullptr);
  gst_object_unref(payOut);
  const std::string prefs =
      std::string(
          "application/x-rtp,media=(string)video,encoding-name=(string)H264,payload=(int)") +
      std::to_string(kVideoPayload) +
      ",clock-rate=(int)90000,packetization-mode=(string)1,profile-level-id=(string)" +
      kProfileLevelId +
      ",rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";
  if (!SendBranch::Link(pipeline, webrtcbin, {pay}, prefs, /*nack=*/true)) {
    *error = "cannot link the send branch to webrtcbin";
    return nullptr;
  }
  return std::make_unique<VideoSendStream>(pay, source);
}

webrtc::SdpVideoFormat VideoSendStream::SendFormat() {
  return webrtc::SdpVideoFormat("H264", {{"profile-level-id", kProfileLevelId},
                                         {"level-asymmetry-allowed", "1"},
                                         {"packetization-mode", "1"}});
}

VideoSendStream::VideoSendStream(GstElement* first, webrtc::VideoTrackSourceInterface* source)
    : first_(GST_ELEMENT(gst_object_ref(first))),
      src_(GST_PAD(gst_object_ref_sink(gst_pad_new("video_src", GST_PAD_SRC)))),
      source_(source) {
  // The pad may be asked about by a streaming thread until it is unlinked in Stop; its functions
  // keep the key-frame state alive on their own.
  gst_pad_set_event_function_full(
      src_, reinterpret_cast<GstPadEventFunction>(&VideoSendStream::OnUpstreamEvent),
      new std::shared_ptr<KeyFrameState>(keys_),
      [](gpointer keys) { delete static_cast<std::shared_ptr<KeyFrameState>*>(keys); });
  gst_pad_set_query_function(src_,
                             reinterpret_cast<GstPadQueryFunction>(&VideoSendStream::OnQuery));
  gst_pad_set_active(src_, TRUE);
  // Sticky events: stored on the pad now, they go downstream before the first access unit.
  gchar* id = g_strdup_printf("video-%08x%08x", g_random_int(), g_random_int());
  gst_pad_push_event(src_, gst_event_new_stream_start(id));
  g_free(id);
  GstCaps* caps = gst_caps_from_string(kAccessUnitCaps);
  gst_pad_push_event(src_, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(src_, gst_event_new_segment(&segment));
  GstPad* sink = gst_element_get_static_pad(first_, "sink");
  if (!sink || gst_pad_link(src_, sink) != GST_PAD_LINK_OK)
    RTC_LOG(LS_ERROR) << "video send branch: cannot link the access-unit pad";
  if (sink)
    gst_object_unref(sink);
  thread_ = std::thread(&VideoSendStream::Run, this);
  if (source_)
    source_->AddOrUpdateSink(this, VideoSinkWants());
}

VideoSendStream::~VideoSendStream() {
  Stop();
  gst_object_unref(src_);
  gst_object_unref(first_);
}

int VideoSendStream::OnUpstreamEvent(GstPad* pad, GstObject*, GstEvent* event) {
  const bool keyUnit = gst_video_event_is_force_key_unit(event);
  if (keyUnit) {
    KeyFrameState& state = **static_cast<std::shared_ptr<KeyFrameState>*>(pad->eventdata);
    state.requested = true;
    ++state.requests;
  }
  gst_event_unref(event);
  return keyUnit;
}

int VideoSendStream::OnQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_LATENCY:
      // A live source that hands over each access unit as soon as it is made.
      gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
      return TRUE;
    case GST_QUERY_CAPS: {
      GstCaps* caps = gst_caps_from_string(kAccessUnitCaps);
      gst_query_set_caps_result(query, caps);
      gst_caps_unref(caps);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

void VideoSendStream::SetFormat(webrtc::VideoEncoderFactory* factory,
                                const webrtc::SdpVideoFormat& format) {
  {
    platform::MutexLock hold(&lock_);
    if (encoder_ || format_)
      return;
    factory_ = factory;
    format_ = format;
  }
  wake_.notify_one();
}

bool VideoSendStream::HasEncoder() {
  platform::MutexLock hold(&lock_);
  return encoder_ != nullptr;
}

// Runs on the encoder thread with lock_ released.
std::unique_ptr<webrtc::VideoEncoder> VideoSendStream::MakeEncoder() {
  std::unique_ptr<webrtc::VideoEncoder> encoder =
      factory_ ? factory_->CreateVideoEncoder(*format_) : nullptr;
  if (!encoder) {
    RTC_LOG(LS_WARNING) << "video encoder factory gave no encoder for " << format_->ToString();
    return nullptr;
  }
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecH264;
  codec.maxFramerate = 60;
  codec.mode = webrtc::VideoCodecMode::kScreensharing;
  const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), 2, 1200);
  if (encoder->InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_WARNING) << "video encoder InitEncode failed";
    return nullptr;
  }
  encoder->RegisterEncodeCompleteCallback(this);
  return encoder;
}

void VideoSendStream::SetActive(bool active) {
  if (active && !active_.exchange(true))
    keys_->requested = true;
  if (!active)
    active_ = false;
}

void VideoSendStream::OnFrame(const webrtc::VideoFrame& frame) {
  {
    platform::MutexLock hold(&lock_);
    if (stopping_)
      return;
    if (pending_)
      ++replaced_;
    pending_ = frame;  // a frame not yet taken by the encoder thread is replaced (dropped)
  }
  wake_.notify_one();
}

void VideoSendStream::Run() {
  platform::MutexLock hold(&lock_);
  for (;;) {
    hold.Wait(&wake_, [this]() REQUIRES(lock_) {
      return stopping_ || pending_.has_value() || (format_ && !encoder_ && !encoderFailed_);
    });
    if (stopping_)
      break;
    if (format_ && !encoder_ && !encoderFailed_) {
      hold.Unlock();
      std::unique_ptr<webrtc::VideoEncoder> made = MakeEncoder();
      hold.Lock();
      encoderFailed_ = !made;
      encoder_ = std::move(made);
      continue;
    }
    webrtc::VideoFrame frame = *pending_;
    pending_.reset();
    if (!encoder_ || !active_)
      continue;
    std::vector<webrtc::VideoFrameType> types{keys_->requested.exchange(false)
                                                  ? webrtc::VideoFrameType::kVideoFrameKey
                                                  : webrtc::VideoFrameType::kVideoFrameDelta};
    webrtc::VideoEncoder* encoder = encoder_.get();
    hold.Unlock();
    encoder->Encode(frame, &types);
    hold.Lock();
  }
}

webrtc::EncodedImageCallback::Result VideoSendStream::OnEncodedImage(
    const webrtc::EncodedImage& image,
    const webrtc::CodecSpecificInfo*) {
  rtc::scoped_refptr<webrtc::EncodedImageBufferInterface> data = image.GetEncodedData();
  if (!data || image.size() == 0 || image.size() > data->size()) {
    return Result(Result::ERROR_SEND_FAILED);
  }
  // The access unit goes to GStreamer without a copy: the buffer keeps a reference to it.
  webrtc::EncodedImageBufferInterface* raw = data.release();
  GstBuffer* buffer =
      gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(raw->data()),
                                  raw->size(), 0, image.size(), raw, ReleaseImageBuffer);
  if (image._frameType != webrtc::VideoFrameType::kVideoFrameKey) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  // Stamped with the pipeline's running time, as a live source does; the payloader makes the
  // RTP time from it.
  if (GstClock* clock = gst_element_get_clock(first_)) {
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime base = gst_element_get_base_time(first_);
    GST_BUFFER_PTS(buffer) = now > base ? now - base : 0;
    gst_object_unref(clock);
  }
  GstFlowReturn flow;
  int64_t tookMs;
  {
    platform::MutexLock hold(&pushLock_);
    const auto start = std::chrono::steady_clock::now();
    // Marked before closing_ is read, as Stop sets closing_ before it reads pushing_: one of
    // the two sees the other, so a push Stop has missed is refused here.
    pushing_ = true;
    if (closing_) {
      gst_buffer_unref(buffer);
      flow = GST_FLOW_FLUSHING;
    } else {
      flow = gst_pad_push(src_, buffer);
    }
    pushing_ = false;
    tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
  }
  if (tookMs > kStallMs) {
    const uint64_t count = ++stalls_;
    if (count == 1 || count % 100 == 0) {
      RTC_LOG(LS_WARNING) << "video send path stalled " << tookMs << " ms on an access unit; "
                          << replaced_.load() << " frames replaced before encoding so far ("
                          << count << " stalls)";
    }
  }
  if (flow != GST_FLOW_OK) {
    // The far side misses this access unit: the next frame must not refer to it.
    keys_->requested = true;
    const uint64_t count = ++dropped_;
    if (count == 1 || count % 100 == 0) {
      RTC_LOG(LS_WARNING) << "video send path refused an access unit of " << image.size()
                          << " bytes (" << gst_flow_get_name(flow) << ", " << count
                          << " so far); asking for a key frame";
    }
    return Result(Result::ERROR_SEND_FAILED);
  }
  return Result(Result::OK);
}

void VideoSendStream::Stop() {
  {
    platform::MutexLock hold(&lock_);
    if (stopped_)
      return;
    stopped_ = true;
  }
  if (source_)
    source_->RemoveSink(this);
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
    pending_.reset();
  }
  wake_.notify_one();
  // A push held downstream (a blocked sink) is let go: the branch is being torn down.
  closing_ = true;
  if (pushing_)
    gst_pad_push_event(src_, gst_event_new_flush_start());
  if (thread_.joinable())
    thread_.join();
  if (encoder_) {
    encoder_->Release();
    encoder_.reset();
  }
  // No push is under way now (the encoder thread has gone); later calls find the pad inactive.
  platform::MutexLock hold(&pushLock_);
  gst_pad_set_active(src_, FALSE);
  if (GstPad* peer = gst_pad_get_peer(src_)) {
    gst_pad_unlink(src_, peer);
    gst_object_unref(peer);
  }
}

}  // namespace gst
}  // namespace rtc
