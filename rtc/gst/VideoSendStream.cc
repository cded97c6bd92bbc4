#include "rtc/gst/VideoSendStream.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "rtc/Logging.h"
#include "rtc/gst/SendBranch.h"

namespace rtc {
namespace gst {
namespace {

constexpr int kVideoPayload = 96;
// The video format offered and sent: H.264 Constrained Baseline 3.1, packetization mode 1.
const char kProfileLevelId[] = "42e01f";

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
  GstElement* src = SendBranch::MakeElement("appsrc");
  GstElement* parse = SendBranch::MakeElement("h264parse");
  GstElement* pay = SendBranch::MakeElement("rtph264pay");
  if (!src || !parse || !pay) {
    SendBranch::DropUnused({src, parse, pay});
    *error = "GStreamer element missing";
    return nullptr;
  }
  GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
  g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
               "max-bytes", static_cast<guint64>(64 * 1024 * 1024), "block", FALSE, nullptr);
  gst_caps_unref(caps);
  g_object_set(parse, "config-interval", -1, nullptr);
  g_object_set(pay, "pt", kVideoPayload, "mtu", 1200u, "aggregate-mode", 1 /* zero-latency */,
               nullptr);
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
  if (!SendBranch::Link(pipeline, webrtcbin, {src, parse, pay}, prefs, /*nack=*/true)) {
    *error = "cannot link the send branch to webrtcbin";
    return nullptr;
  }
  return std::make_unique<VideoSendStream>(src, source);
}

webrtc::SdpVideoFormat VideoSendStream::SendFormat() {
  return webrtc::SdpVideoFormat("H264", {{"profile-level-id", kProfileLevelId},
                                         {"level-asymmetry-allowed", "1"},
                                         {"packetization-mode", "1"}});
}

VideoSendStream::VideoSendStream(GstElement* appsrc, webrtc::VideoTrackSourceInterface* source)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), source_(source) {
  GstPad* pad = gst_element_get_static_pad(appsrc_, "src");
  probeId_ = gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      reinterpret_cast<GstPadProbeCallback>(&VideoSendStream::OnUpstreamEvent),
      new std::shared_ptr<KeyFrameState>(keys_),
      [](gpointer keys) { delete static_cast<std::shared_ptr<KeyFrameState>*>(keys); });
  gst_object_unref(pad);
  thread_ = std::thread(&VideoSendStream::Run, this);
  if (source_)
    source_->AddOrUpdateSink(this, VideoSinkWants());
}

VideoSendStream::~VideoSendStream() {
  Stop();
  gst_object_unref(appsrc_);
}

unsigned int VideoSendStream::OnUpstreamEvent(GstPad*, void* info, void* keys) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(static_cast<GstPadProbeInfo*>(info));
  if (event && gst_video_event_is_force_key_unit(event)) {
    KeyFrameState& state = **static_cast<std::shared_ptr<KeyFrameState>*>(keys);
    state.requested = true;
    ++state.requests;
  }
  return GST_PAD_PROBE_OK;
}

void VideoSendStream::SetFormat(webrtc::VideoEncoderFactory* factory,
                                const webrtc::SdpVideoFormat& format) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (encoder_ || format_)
      return;
    factory_ = factory;
    format_ = format;
  }
  wake_.notify_one();
}

bool VideoSendStream::HasEncoder() {
  std::lock_guard<std::mutex> hold(lock_);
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
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_)
      return;
    pending_ = frame;  // a frame not yet taken by the encoder thread is replaced (dropped)
  }
  wake_.notify_one();
}

void VideoSendStream::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] {
      return stopping_ || pending_.has_value() || (format_ && !encoder_ && !encoderFailed_);
    });
    if (stopping_)
      break;
    if (format_ && !encoder_ && !encoderFailed_) {
      hold.unlock();
      std::unique_ptr<webrtc::VideoEncoder> made = MakeEncoder();
      hold.lock();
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
    hold.unlock();
    encoder->Encode(frame, &types);
    hold.lock();
  }
}

webrtc::EncodedImageCallback::Result VideoSendStream::OnEncodedImage(
    const webrtc::EncodedImage& image,
    const webrtc::CodecSpecificInfo*) {
  rtc::scoped_refptr<webrtc::EncodedImageBufferInterface> data = image.GetEncodedData();
  if (!data || image.size() == 0 || image.size() > data->size()) {
    return Result(Result::ERROR_SEND_FAILED);
  }
  // appsrc's max-bytes only signals "enough data": the queue would grow without end while the
  // send path is blocked. Above the limit the access unit is dropped, and the next one is made a
  // key frame so the picture recovers.
  guint64 limit = 0;
  g_object_get(appsrc_, "max-bytes", &limit, nullptr);
  if (limit && gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc_)) + image.size() > limit) {
    keys_->requested = true;
    const uint64_t count = ++dropped_;
    if (count == 1 || count % 100 == 0) {
      RTC_LOG(LS_WARNING) << "video send queue full: access unit of " << image.size()
                          << " bytes dropped (" << count << " so far)";
    }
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
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) {
    return Result(Result::ERROR_SEND_FAILED);
  }
  return Result(Result::OK);
}

void VideoSendStream::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_)
      return;
    stopped_ = true;
  }
  if (source_)
    source_->RemoveSink(this);
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    pending_.reset();
  }
  wake_.notify_one();
  if (thread_.joinable())
    thread_.join();
  if (encoder_) {
    encoder_->Release();
    encoder_.reset();
  }
  if (probeId_) {
    GstPad* pad = gst_element_get_static_pad(appsrc_, "src");
    gst_pad_remove_probe(pad, probeId_);
    gst_object_unref(pad);
    probeId_ = 0;
  }
}

}  // namespace gst
}  // namespace rtc
