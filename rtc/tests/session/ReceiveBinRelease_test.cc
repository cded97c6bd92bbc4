// A webrtcbin that answered and is stopped before ICE connects must let go of its transport: its
// receive bin, the nicesrc in it and with that the ICE agent's sockets. webrtcbin 1.22 keeps
// them when the bin is told to block again after it stopped; ReceiveBinRelease, run before the
// stop, prevents that.
#include "rtc/gst/ReceiveBinRelease.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "tests/support/Wait.h"

namespace {

constexpr int kReleaseTimeoutMs = 10000;

// Runs `signal` on `webrtcbin` with a promise and returns webrtcbin's reply (owned by the
// promise, which the caller unrefs), or null if it replied with none.
const GstStructure* Ask(GstElement* webrtcbin,
                        const char* signal,
                        GstWebRTCSessionDescription* description,
                        GstPromise** promise) {
  *promise = gst_promise_new();
  if (description)
    g_signal_emit_by_name(webrtcbin, signal, description, *promise);
  else
    g_signal_emit_by_name(webrtcbin, signal, nullptr, *promise);
  if (gst_promise_wait(*promise) != GST_PROMISE_RESULT_REPLIED)
    return nullptr;
  return gst_promise_get_reply(*promise);
}

GstWebRTCSessionDescription* Create(GstElement* webrtcbin, const char* signal, const char* field) {
  GstPromise* promise = nullptr;
  const GstStructure* reply = Ask(webrtcbin, signal, nullptr, &promise);
  GstWebRTCSessionDescription* description = nullptr;
  if (reply)
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  gst_promise_unref(promise);
  return description;
}

bool Apply(GstElement* webrtcbin, const char* signal, GstWebRTCSessionDescription* description) {
  GstPromise* promise = nullptr;
  const GstStructure* reply = Ask(webrtcbin, signal, description, &promise);
  const bool ok = !reply || !gst_structure_has_field(reply, "error");
  gst_promise_unref(promise);
  return ok;
}

// A webrtcbin in a playing pipeline of its own.
struct Peer {
  Peer() {
    pipeline = gst_pipeline_new(nullptr);
    webrtcbin = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(webrtcbin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtcbin);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~Peer() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
  GstElement* pipeline;
  GstElement* webrtcbin;
};

// The receive bin of an answerer's transport, watched until it is finalized.
class ReceiveBinWatch {
 public:
  explicit ReceiveBinWatch(GstElement* webrtcbin) {
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(webrtcbin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      GObject* element = G_OBJECT(g_value_get_object(&item));
      if (!bin_ && std::strcmp(G_OBJECT_TYPE_NAME(element), "TransportReceiveBin") == 0) {
        bin_ = element;
        g_object_weak_ref(element, OnFinalized, this);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  ~ReceiveBinWatch() {
    if (bin_ && !gone_)
      g_object_weak_unref(bin_, OnFinalized, this);
  }
  bool found() const { return bin_ != nullptr; }
  bool WaitGone() {
    return testing_support::WaitUntil([this] { return gone_.load(); }, kReleaseTimeoutMs);
  }

 private:
  static void OnFinalized(gpointer data, GObject*) {
    static_cast<ReceiveBinWatch*>(data)->gone_ = true;
  }
  GObject* bin_ = nullptr;
  std::atomic<bool> gone_{false};
};

class ReceiveBinReleaseTest : public testing::Test {
 protected:
  // Has the offerer offer a video transceiver and the answerer take it and create its answer.
  GstWebRTCSessionDescription* OfferAndCreateAnswer(Peer* offerer, Peer* answerer) {
    GstCaps* caps = gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(offerer->webrtcbin, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, caps, &transceiver);
    gst_caps_unref(caps);
    if (transceiver)
      gst_object_unref(transceiver);
    GstWebRTCSessionDescription* offer = Create(offerer->webrtcbin, "create-offer", "offer");
    if (!offer)
      return nullptr;
    const bool applied = Apply(offerer->webrtcbin, "set-local-description", offer) &&
                         Apply(answerer->webrtcbin, "set-remote-description", offer);
    gst_webrtc_session_description_free(offer);
    if (!applied)
      return nullptr;
    return Create(answerer->webrtcbin, "create-answer", "answer");
  }

  // Stops and releases the answerer as a connection that closes does.
  static void Release(Peer* answerer) {
    rtc::gst::ReceiveBinRelease::BeforeStop(answerer->webrtcbin);
    gst_element_set_state(answerer->pipeline, GST_STATE_NULL);
  }
};

// libnice reports the checks of a peer that is gone as failed, at any time: here right after the
// stop. The receive bin's watch sets up a new block then unless it was disconnected.
TEST_F(ReceiveBinReleaseTest, IceStateChangeAfterTheStopKeepsNothing) {
  Peer offerer;
  auto answerer = std::make_unique<Peer>();
  GstWebRTCSessionDescription* answer = OfferAndCreateAnswer(&offerer, answerer.get());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(Apply(answerer->webrtcbin, "set-local-description", answer));
  gst_webrtc_session_description_free(answer);

  GArray* transceivers = nullptr;
  g_signal_emit_by_name(answerer->webrtcbin, "get-transceivers", &transceivers);
  ASSERT_TRUE(transceivers && transceivers->len > 0);
  GObject* receiver = nullptr;
  g_object_get(g_array_index(transceivers, GstWebRTCRTPTransceiver*, 0), "receiver", &receiver,
               nullptr);
  g_array_unref(transceivers);
  ASSERT_TRUE(receiver);
  GObject* dtls = nullptr;
  g_object_get(receiver, "transport", &dtls, nullptr);
  g_object_unref(receiver);
  ASSERT_TRUE(dtls);
  GObject* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  g_object_unref(dtls);
  ASSERT_TRUE(ice);
  ReceiveBinWatch watch(answerer->webrtcbin);
  ASSERT_TRUE(watch.found());

  Release(answerer.get());
  g_object_notify(ice, "state");  // as the ICE transport does when libnice reports a state
  g_object_unref(ice);
  answerer.reset();
  EXPECT_TRUE(watch.WaitGone()) << "the receive bin (with its nicesrc and ICE agent) is kept";
}

// A client that leaves right after its answer has the answer still queued on webrtcbin's thread
// when it stops. Applied after the receive bin stopped, the answer sets up a new block. Whether
// it comes in that gap is a race, so several peers go this way.
TEST_F(ReceiveBinReleaseTest, AnswerStillQueuedAtTheStopKeepsNothing) {
  constexpr int kPeers = 20;
  for (int i = 0; i < kPeers; ++i) {
    Peer offerer;
    auto answerer = std::make_unique<Peer>();
    GstWebRTCSessionDescription* answer = OfferAndCreateAnswer(&offerer, answerer.get());
    ASSERT_TRUE(answer);
    ReceiveBinWatch watch(answerer->webrtcbin);
    ASSERT_TRUE(watch.found());
    g_signal_emit_by_name(answerer->webrtcbin, "set-local-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
    Release(answerer.get());
    answerer.reset();
    ASSERT_TRUE(watch.WaitGone()) << "peer " << i << ": the receive bin is kept";
  }
}

}  // namespace
