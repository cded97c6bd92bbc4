/*
 * Runs a GStreamer pipeline around webrtcbin that answers an offer, receives its streams and uses
 * the data channel the offer brings. The constructor sets max-bundle, turns off UPnP on the ICE
 * agent when it has that property, connects the candidate, pad and data-channel signals, and puts
 * the pipeline into PLAYING. SetOffer applies the remote description and asks for an answer; the
 * promise callback applies that answer locally and passes its text to onAnswer. Each new source
 * pad gets a receiving branch whose counters are updated on streaming threads. lock_ guards
 * stopped_, channel_, lastData_ and the description calls, so Stop and a late answer cannot
 * interleave.
 */
#include "GstAnswerer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "rtc/gst/ReceiveBinRelease.h"

namespace {
// The unary plus turns a lambda without captures into a plain function pointer, so only lambdas
// that capture nothing can be passed here.
template <class F>
GCallback Cb(F f) {
  return reinterpret_cast<GCallback>(+f);
}
}  // namespace

void GstAnswerer::InitGStreamer() {
  gst_init(nullptr, nullptr);
}

GstAnswerer::GstAnswerer(bool decode) : decode_(decode) {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  // Max-bundle puts every stream on one transport.
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // A client in a private network has no router to ask for ports: no UPnP discovery.
  GObject* ice = nullptr;
  // The ICE agent or its inner agent may be absent; the upnp property is set only when the agent's
  // class has one, and both references are released.
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
      g_object_set(agent, "upnp", FALSE, nullptr);
    if (agent)
      g_object_unref(agent);
    g_object_unref(ice);
  }
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // Empty candidate strings are not passed on to onCandidate.
  g_signal_connect(webrtc_, "on-ice-candidate",
                   Cb([](GstElement*, guint mline, gchar* candidate, gpointer self) {
                     auto* me = static_cast<GstAnswerer*>(self);
                     if (candidate && *candidate && me->onCandidate)
                       me->onCandidate(mline, candidate);
                   }),
                   this);
  g_signal_connect(webrtc_, "pad-added", G_CALLBACK(OnPadAdded), this);
  g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(OnDataChannel), this);
  // A plain GStreamer receiver sends its RTCP every 5 s or so; a browser every 0.4-1 s. The far
  // side here behaves like the browser, so the watchdog sees what it sees in service.
  g_signal_connect(pipeline_, "deep-element-added",
                   Cb([](GstBin*, GstBin*, GstElement* element, gpointer) {
                     GstElementFactory* f = gst_element_get_factory(element);
                     // deep-element-added fires for elements at any depth, so the rtpsession
                     // inside webrtcbin's own bins is caught by its factory name.
                     if (f && std::string(GST_OBJECT_NAME(f)) == "rtpsession") {
                       g_object_set(element, "rtcp-min-interval",
                                    static_cast<guint64>(500 * GST_MSECOND), nullptr);
                     }
                   }),
                   nullptr);
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

GstAnswerer::~GstAnswerer() {
  Stop();
  // exchange hands the depayloader reference over once, so it is released exactly once.
  if (GstElement* depay = videoDepay_.exchange(nullptr))
    gst_object_unref(depay);
  gst_object_unref(pipeline_);
}

void GstAnswerer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // stopped_ is set before anything else, so the answer callback, which checks it under the same
    // lock, applies no description from here on.
    stopped_ = true;
  }
  // Drops the handlers connected on webrtcbin with this as their data, so candidates, pads and
  // channels arriving later no longer reach this object.
  g_signal_handlers_disconnect_by_data(webrtc_, this);
  // A client that leaves right after its answer stops with the answer still queued; webrtcbin
  // 1.22 would then keep this peer's ICE agent and sockets (see ReceiveBinRelease).
  rtc::gst::ReceiveBinRelease::BeforeStop(webrtc_);
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  std::lock_guard<std::mutex> hold(lock_);
  // The channel is released under the lock because SendData and OnDataChannel use it under the
  // same lock.
  if (channel_) {
    g_signal_handlers_disconnect_by_data(channel_, this);
    gst_object_unref(channel_);
    channel_ = nullptr;
  }
}

void GstAnswerer::SetOffer(const std::string& sdp) {
  GstSDPMessage* msg = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &msg);
  GstWebRTCSessionDescription* offer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg);
  // The check and the set-remote-description call share one hold of the lock, so a Stop cannot
  // slip in between them.
  bool stopped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped = stopped_;
    if (!stopped)
      g_signal_emit_by_name(webrtc_, "set-remote-description", offer, nullptr);
  }
  gst_webrtc_session_description_free(offer);
  if (stopped)
    return;  // nothing to answer
  // Runs when webrtcbin replies to create-answer; with no reply or no answer in it, nothing is
  // applied or reported.
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer self) {
        auto* me = static_cast<GstAnswerer*>(self);
        const GstStructure* reply = gst_promise_get_reply(p);
        GstWebRTCSessionDescription* answer = nullptr;
        if (reply)
          gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        if (!answer)
          return;
        {
          // Once Stop has begun, no description is queued on webrtcbin.
          std::lock_guard<std::mutex> hold(me->lock_);
          if (me->stopped_) {
            gst_webrtc_session_description_free(answer);
            return;
          }
          g_signal_emit_by_name(me->webrtc_, "set-local-description", answer, nullptr);
        }
        // onAnswer receives a std::string built from this text before the text is freed.
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        if (me->onAnswer)
          me->onAnswer(text);
        g_free(text);
        gst_webrtc_session_description_free(answer);
      },
      this, nullptr);
  g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
  gst_promise_unref(promise);
}

void GstAnswerer::AddCandidate(unsigned mline, const std::string& candidate) {
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
}

void GstAnswerer::OnPadAdded(GstElement*, GstPad* pad, void* self) {
  auto* me = static_cast<GstAnswerer*>(self);
  // Only source pads carry received media; any other pad is ignored.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
    return;
  // Before negotiation a pad may have no current caps, so its possible caps are queried instead.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps)
    caps = gst_pad_query_caps(pad, nullptr);
  const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
  const bool video = media && std::string(media) == "video";
  gst_caps_unref(caps);
  // Without decoding, an identity named depay stands in front of the sink, so videoDepay_ and
  // RequestKeyFrame still work; video is depayloaded, parsed and decoded to H.264 pictures, and
  // anything else is decoded as Opus.
  GstElement* bin = gst_parse_bin_from_description(
      !me->decode_ ? "identity name=depay ! appsink name=sink emit-signals=true sync=false"
      : video      ? "rtph264depay name=depay ! h264parse ! openh264dec ! appsink name=sink "
                     "emit-signals=true sync=false"
                   : "rtpopusdepay ! opusdec ! appsink name=sink emit-signals=true sync=false",
      TRUE, nullptr);
  // The bin is added, then brought to the pipeline's state, and only then linked to webrtcbin's
  // pad.
  gst_bin_add(GST_BIN(me->pipeline_), bin);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
  if (video) {
    GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
    if (me->decode_) {
      // Delta frames before the first picture: the key frame was lost (for instance sent before
      // this side had its SRTP keys). Ask again, at most every 300 ms.
      GstPad* out = gst_element_get_static_pad(depay, "src");
      gst_pad_add_probe(
          out, GST_PAD_PROBE_TYPE_BUFFER,
          [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* m = static_cast<GstAnswerer*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            // Requests are made only for delta units that arrive before the first decoded picture;
            // key frames, and everything once a picture exists, pass untouched.
            if (m->videoFrames > 0 || !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
              return GST_PAD_PROBE_OK;
            }
            const int64_t now = g_get_monotonic_time() / 1000;
            int64_t last = m->lastOwnKeyRequestMs_.load();
            // compare_exchange lets a single streaming thread claim each window: with last at
            // 1000, a delta unit at 1250 asks nothing, while one at 1300 asks and moves last to
            // 1300.
            if (now - last >= 300 && m->lastOwnKeyRequestMs_.compare_exchange_strong(last, now)) {
              m->RequestKeyFrame();
            }
            return GST_PAD_PROBE_OK;
          },
          me, nullptr);
      gst_object_unref(out);
    }
    // The reference from gst_bin_get_by_name is kept here and released in the destructor.
    me->videoDepay_ = depay;
    g_signal_connect(sink, "new-sample", Cb([](GstElement* s, gpointer data) -> GstFlowReturn {
                       auto* m = static_cast<GstAnswerer*>(data);
                       GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(s));
                       if (sample) {
                         // Width and height come from the sample's caps; when a field is missing
                         // the value stays 0.
                         const GstStructure* st =
                             gst_caps_get_structure(gst_sample_get_caps(sample), 0);
                         int w = 0, h = 0;
                         if (st)
                           gst_structure_get_int(st, "width", &w);
                         if (st)
                           gst_structure_get_int(st, "height", &h);
                         m->width = w;
                         m->height = h;
                         ++m->videoFrames;
                         gst_sample_unref(sample);
                       }
                       return GST_FLOW_OK;
                     }),
                     me);
  } else {
    g_signal_connect(sink, "new-sample", Cb([](GstElement* s, gpointer data) -> GstFlowReturn {
                       GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(s));
                       if (sample)
                         gst_sample_unref(sample);
                       // audioBuffers counts every new-sample signal, including one whose pull
                       // returned nothing.
                       ++static_cast<GstAnswerer*>(data)->audioBuffers;
                       return GST_FLOW_OK;
                     }),
                     me);
  }
  gst_object_unref(sink);
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

void GstAnswerer::OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, void* self) {
  auto* me = static_cast<GstAnswerer*>(self);
  // These defaults stay if the channel does not report the properties.
  gboolean ordered = TRUE;
  gint maxRetransmits = -1;
  g_object_get(channel, "ordered", &ordered, "max-retransmits", &maxRetransmits, nullptr);
  me->channelOrdered = ordered;
  me->channelMaxRetransmits = maxRetransmits;
  {
    std::lock_guard<std::mutex> hold(me->lock_);
    // An extra reference is held until Stop releases it.
    me->channel_ = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
  }
  g_signal_connect(channel, "on-open", Cb([](GstWebRTCDataChannel*, gpointer data) {
                     static_cast<GstAnswerer*>(data)->channelOpen = true;
                   }),
                   me);
  // The channel may already be open before on-open is connected; reading ready-state covers that
  // case.
  GstWebRTCDataChannelState state;
  g_object_get(channel, "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
    me->channelOpen = true;
  g_signal_connect(channel, "on-message-data",
                   Cb([](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                     auto* m = static_cast<GstAnswerer*>(data);
                     gsize size = 0;
                     const auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
                     std::lock_guard<std::mutex> hold(m->lock_);
                     // Each message replaces the previous one, so only the last is kept.
                     m->lastData_.assign(p, p + size);
                     ++m->dataMessages;
                   }),
                   me);
}

std::vector<uint8_t> GstAnswerer::LastData() {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy taken under the lock.
  return lastData_;
}

bool GstAnswerer::SendData(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  // Fails before a channel has arrived and after Stop has released it.
  if (!channel_)
    return false;
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  const gboolean ok = gst_webrtc_data_channel_send_data_full(channel_, b, nullptr);
  g_bytes_unref(b);
  return ok;
}

void GstAnswerer::RequestKeyFrame() {
  // Read without the lock; before a video pad exists there is no depayloader and nothing is asked.
  GstElement* depay = videoDepay_.load();
  if (!depay)
    return;
  GstPad* pad = gst_element_get_static_pad(depay, "sink");
  // Sent from the depayloader's sink pad, the event travels upstream toward webrtcbin, asking for
  // all headers with count 0.
  gst_pad_push_event(pad,
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(pad);
}
