/*
 * Runs a peer connection on a GStreamer pipeline holding one webrtcbin. Build starts the pipeline;
 * webrtcbin signal handlers reach the connection only through a shared Link, whose pointer
 * Shutdown clears under the link's lock. Offer, descriptions and stats are webrtcbin action
 * signals carrying a promise from MakePromise, whose callback runs on a GStreamer thread and posts
 * results through reporter_. ICE states pass through tracker_, fed by webrtcbin, the watchdog and
 * local channel closes; Apply reports them and switches the send streams. The code takes the
 * link's lock before lock_, and lock_ before stateLock_.
 */
#include "rtc/gst/GstPeerConnection.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cstdio>

#include "rtc/HostNameCandidateDrops.h"
#include "rtc/Logging.h"
#include "rtc/SdpCheck.h"
#include "rtc/Tracks.h"
#include "rtc/gst/AudioSendStream.h"
#include "rtc/gst/ChannelErrorRelease.h"
#include "rtc/gst/FecPassthrough.h"
#include "rtc/gst/GstDataChannel.h"
#include "rtc/gst/ReceiveBinRelease.h"
#include "rtc/gst/SendBranch.h"
#include "rtc/gst/StatsJson.h"
#include "rtc/gst/VideoSendStream.h"
#include "rtc/gst/WebrtcbinConfiguration.h"

namespace rtc {
namespace gst {
namespace {

// Set while a GStreamer thread runs one of our callbacks: a connection released there must not
// stop its pipeline from inside that pipeline's own thread.
thread_local bool t_inGstCallback = false;

// Marks the current thread as inside a GStreamer callback for the scope's life and restores the
// previous value, so nested scopes unwind to the outer state.
struct GstCallbackScope {
  GstCallbackScope() : outer(t_inGstCallback) { t_inGstCallback = true; }
  ~GstCallbackScope() { t_inGstCallback = outer; }
  bool outer;
};

using PC = webrtc::PeerConnectionInterface;

// Stable and any value not listed map to kStable.
PC::SignalingState MapSignaling(GstWebRTCSignalingState gst) {
  switch (gst) {
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return PC::kClosed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return PC::kHaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return PC::kHaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return PC::kHaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return PC::kHaveRemotePrAnswer;
    default:
      return PC::kStable;
  }
}

// Any state other than gathering or complete maps to kIceGatheringNew.
PC::IceGatheringState MapGathering(GstWebRTCICEGatheringState gst) {
  switch (gst) {
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return PC::kIceGatheringGathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return PC::kIceGatheringComplete;
    default:
      return PC::kIceGatheringNew;
  }
}

// New and any value not listed map to kNew.
PC::PeerConnectionState MapConnection(GstWebRTCPeerConnectionState gst) {
  switch (gst) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PC::PeerConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PC::PeerConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PC::PeerConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PC::PeerConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PC::PeerConnectionState::kClosed;
    default:
      return PC::PeerConnectionState::kNew;
  }
}

// New and any value not listed map to kIceConnectionNew.
PC::IceConnectionState MapIceConnection(GstWebRTCICEConnectionState gst) {
  switch (gst) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return PC::kIceConnectionChecking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return PC::kIceConnectionConnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return PC::kIceConnectionCompleted;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return PC::kIceConnectionFailed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return PC::kIceConnectionDisconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return PC::kIceConnectionClosed;
    default:
      return PC::kIceConnectionNew;
  }
}

// The "error" of a promise reply, or empty when the reply carries none.
std::string ReplyError(GstPromise* promise) {
  // Called from a promise's change callback, where the result is already set; any result other
  // than replied becomes "no reply".
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    return "no reply";
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (!reply || !gst_structure_has_field(reply, "error"))
    return std::string();
  GError* error = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  std::string text = error ? error->message : "unknown error";
  if (error)
    g_error_free(error);
  // An error field with empty text still comes back non-empty, because callers take an empty
  // string to mean success.
  return text.empty() ? "unknown error" : text;
}

// No one pops the pipeline's bus, so every message (state changes, tags, latency, errors) would
// stay queued there for the life of the connection. Messages are dropped as they are posted;
// errors and warnings are logged first. A sync handler that drops a message owns it: unless it is
// released here, each one keeps its source element (the pipeline, webrtcbin) alive for good, and
// with them every socket and thread of the connection. Runs on the posting thread and touches no
// connection.
GstBusSyncReply DropBusMessage(GstBus*, GstMessage* message, gpointer) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    if (type == GST_MESSAGE_ERROR) {
      gst_message_parse_error(message, &error, nullptr);
    } else {
      gst_message_parse_warning(message, &error, nullptr);
    }
    const std::string text =
        std::string(GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "?") +
        ": " + (error ? error->message : "?");
    if (type == GST_MESSAGE_ERROR) {
      RTC_LOG(LS_ERROR) << "GStreamer error from " << text;
    } else {
      RTC_LOG(LS_WARNING) << "GStreamer warning from " << text;
    }
    if (error)
      g_error_free(error);
  }
  // Every message, logged or not, is released and dropped, so the bus queue never grows.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace

// Holds one promise's completion callback; the promise's destroy notification frees it.
struct GstPeerConnection::PromiseJob {
  std::function<void(GstPromise*)> done;
};

namespace {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// One run of a signal handler over the data it was connected with. GLib frees that data once the
// handler is disconnected and no run of it is left, handing it from the last run to the free by
// the closure's reference count, which ThreadSanitizer cannot see (GLib is not instrumented): the
// end of each run and the free are marked for it.
class HandlerRun {
 public:
  explicit HandlerRun(void* data) : data_(data) {}
  // The release at the end of each run pairs with the acquire in BeforeFree, so ThreadSanitizer
  // sees every run as ordered before the free.
  ~HandlerRun() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(data_);
#endif
  }
  HandlerRun(const HandlerRun&) = delete;
  HandlerRun& operator=(const HandlerRun&) = delete;
  template <typename T>
  T* data() const {
    return static_cast<T*>(data_);
  }
  // Called by the data's destroy notification, before it frees the data.
  static void BeforeFree(void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(data);
#else
    (void)data;
#endif
  }

 private:
  void* const data_;
};

using LinkRef = std::shared_ptr<GstPeerConnection::Link>;
using ElementHook = std::function<void(GstElement*)>;

}  // namespace

rtc::scoped_refptr<GstPeerConnection> GstPeerConnection::Create(
    rtc::scoped_refptr<GstPeerConnectionFactory> factory,
    const RTCConfiguration& configuration,
    webrtc::PeerConnectionObserver* observer) {
  // When Build fails, Shutdown still runs so the handlers are disconnected and the pipeline is
  // stopped before the object is released.
  auto pc = rtc::make_ref_counted<GstPeerConnection>(std::move(factory), configuration, observer);
  if (!pc->Build()) {
    pc->Shutdown(/*reportClosed=*/false);  // never handed out: its observer hears nothing
    return nullptr;
  }
  return pc;
}

// tracker_ and watchdog_ get the same timeout: the configured receiving timeout, or the tracker's
// default. The watchdog's callback captures this, and Shutdown stops the watchdog before the
// object goes.
GstPeerConnection::GstPeerConnection(rtc::scoped_refptr<GstPeerConnectionFactory> factory,
                                     const RTCConfiguration& configuration,
                                     webrtc::PeerConnectionObserver* observer)
    : factory_(std::move(factory)),
      config_(configuration),
      observer_(observer),
      poster_(factory_->poster()),
      reporter_(poster_),
      link_(std::make_shared<Link>()),
      tracker_(configuration.ice_connection_receiving_timeout.value_or(
          IceStateTracker::kDefaultWatchdogMs)),
      watchdog_(configuration.ice_connection_receiving_timeout.value_or(
                    IceStateTracker::kDefaultWatchdogMs),
                [this](int64_t inboundMs, int64_t nowMs) { OnWatchdogTick(inboundMs, nowMs); }) {
  // The link points back at the connection only once construction is done; Shutdown sets it back
  // to null.
  link_->pc = this;
}

GstPeerConnection::~GstPeerConnection() {
  // Close returns at once if Create already shut down. Shutdown's stop step holds its own pipeline
  // reference, so this one can be dropped even while that step runs on a detached thread.
  Close();
  if (pipeline_)
    gst_object_unref(pipeline_);
}

bool GstPeerConnection::Build() {
  // Any false return leaves the cleanup to Create's Shutdown call and the destructor.
  pipeline_ = gst_pipeline_new(nullptr);
  webrtcbin_ = SendBranch::MakeElement("webrtcbin", "webrtc");
  if (!pipeline_ || !webrtcbin_)
    return false;
  gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Installed before the pipeline plays, so no message ever waits on the bus.
  gst_bus_set_sync_handler(bus, DropBusMessage, nullptr, nullptr);
  gst_object_unref(bus);

  if (!WebrtcbinConfiguration::Apply(config_, webrtcbin_))
    return false;

  // Each handler holds the link, never the connection: one that runs while the connection
  // closes finds it gone (Close waits for one that has reached it), and GLib keeps a handler's
  // data until a run that began before the handler was disconnected has returned.
  auto connect = [this](const char* signal, GCallback callback) {
    // Each connection gets its own heap copy of the link's shared pointer, freed by the destroy
    // notification, so the link outlives every run of every handler.
    handlers_.push_back(g_signal_connect_data(
        webrtcbin_, signal, callback, new LinkRef(link_),
        [](gpointer data, GClosure*) {
          HandlerRun::BeforeFree(data);
          delete static_cast<LinkRef*>(data);
        },
        GConnectFlags(0)));
  };
  connect("on-ice-candidate", G_CALLBACK(OnIceCandidateSignal));
  connect("notify::ice-connection-state", G_CALLBACK(OnIceStateNotify));
  // The three state notifications share one handler, which tells them apart by the property's
  // name.
  for (const char* state :
       {"notify::ice-gathering-state", "notify::signaling-state", "notify::connection-state"}) {
    connect(state, G_CALLBACK(OnStateNotify));
  }
  connect("on-negotiation-needed", G_CALLBACK(OnNegotiationNeeded));
  connect("on-data-channel", G_CALLBACK(OnDataChannelSignal));
  // Elements are added on threads that may hold the connection's locks: this handler needs none
  // of it, only the watchdog's probe, which outlives the connection safely.
  pipelineHandler_ = g_signal_connect_data(
      pipeline_, "deep-element-added", G_CALLBACK(OnDeepElementAdded),
      new ElementHook([probe = watchdog_.ElementProbe()](GstElement* element) {
        // The first two hooks return at once for elements that are not theirs; the watchdog's
        // probe runs last.
        FecPassthrough::OnElementAdded(element);
        ChannelErrorRelease::OnElementAdded(element);
        probe(element);
      }),
      [](gpointer data, GClosure*) {
        HandlerRun::BeforeFree(data);
        delete static_cast<ElementHook*>(data);
      },
      GConnectFlags(0));

  // On a failed start the watchdog is never started.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    RTC_LOG(LS_ERROR) << "webrtcbin pipeline does not start";
    return false;
  }
  watchdog_.Start();
  return true;
}

void GstPeerConnection::Apply(const std::vector<IceConnectionState>& states) {
  // Each state the tracker returns, in order, turns both send streams on for connected or
  // completed and off otherwise, and posts one report. Callers hold lock_ for the streams and
  // stateLock_ for the tracker.
  for (IceConnectionState state : states) {
    const bool up = state == IceStateTracker::kConnected || state == IceStateTracker::kCompleted;
    if (video_)
      video_->SetActive(up);
    if (audio_)
      audio_->SetActive(up);
    RTC_LOG(LS_INFO) << "ICE connection state " << state;
    reporter_.Post([observer = observer_, state] { observer->OnIceConnectionChange(state); });
  }
}

void GstPeerConnection::OnWatchdogTick(int64_t inboundMs, int64_t nowMs) {
  platform::MutexLock hold(&lock_);
  platform::MutexLock holdState(&stateLock_);
  // A nonzero inboundMs goes to the tracker as traffic before the timer check at nowMs; zero is
  // skipped.
  if (inboundMs)
    Apply(tracker_.OnTraffic(inboundMs));
  Apply(tracker_.OnTimer(nowMs));
}

GstPromise* GstPeerConnection::MakePromise(std::function<void(GstPromise*)> done) {
  // The job is freed by the destroy notification when the promise's last reference goes; clearing
  // done after it has run means it runs at most once.
  auto* job = new PromiseJob{std::move(done)};
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        // A connection released from inside done then stops its pipeline on another thread rather
        // than this one.
        GstCallbackScope scope;
        auto* j = static_cast<PromiseJob*>(data);
        if (j->done)
          j->done(promise);
        j->done = nullptr;  // what it holds goes here, on this thread, flagged above
      },
      job,
      [](gpointer data) {
        GstCallbackScope scope;
        delete static_cast<PromiseJob*>(data);
      });
}

webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>> GstPeerConnection::AddTrack(
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
    const std::vector<std::string>& stream_ids) {
  using webrtc::RTCError;
  using webrtc::RTCErrorType;
  // closed_ is read without lock_; lock_ then guards the stream checks and the creation.
  if (closed_)
    return RTCError(RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
  if (!track)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Track is null.");
  const bool isVideo = track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind;
  platform::MutexLock hold(&lock_);
  if ((isVideo && video_) || (!isVideo && audio_)) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Only one track of each kind can be sent.");
  }
  // Tracks are refused once a local description exists or an offer has been passed to
  // SetLocalDescription, which fills offeredMids_.
  if (local_ || !offeredMids_.empty()) {
    return RTCError(RTCErrorType::INVALID_STATE, "Tracks must be added before the offer.");
  }

  std::string error;
  if (isVideo) {
    auto* videoTrack = static_cast<webrtc::VideoTrackInterface*>(track.get());
    video_ = VideoSendStream::Create(pipeline_, webrtcbin_, videoTrack->GetSource(), &error);
    if (!video_)
      return RTCError(RTCErrorType::INTERNAL_ERROR, error);
  } else {
    audio_ = AudioSendStream::Create(pipeline_, webrtcbin_, &error);
    if (!audio_)
      return RTCError(RTCErrorType::INTERNAL_ERROR, error);
    // The stream is registered with the factory's audio; Shutdown removes it before the stream is
    // destroyed.
    factory_->audio()->Add(audio_.get());
  }
  auto sender = rtc::make_ref_counted<LocalRtpSender>(track, stream_ids, 0);
  senders_.push_back(sender);
  return rtc::scoped_refptr<webrtc::RtpSenderInterface>(sender);
}

std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> GstPeerConnection::GetSenders() const {
  platform::MutexLock hold(&lock_);
  return senders_;
}

rtc::scoped_refptr<GstDataChannel> GstPeerConnection::WrapChannel(GstWebRTCDataChannel* channel,
                                                                  bool local) {
  // Only channels created on this side get onClosed: their close goes to the tracker, which may
  // report a new ICE state. A channel the peer opened does not.
  std::function<void()> onClosed;
  if (local) {
    onClosed = [link = link_] {
      // The same lock order as the signal handlers: the link first, then lock_, then stateLock_; a
      // null pc means Shutdown has run.
      platform::MutexLock reach(&link->lock);
      GstPeerConnection* self = link->pc;
      if (!self)
        return;  // closed meanwhile
      platform::MutexLock hold(&self->lock_);
      platform::MutexLock holdState(&self->stateLock_);
      self->Apply(self->tracker_.OnDataChannelClosed());
    };
  }
  auto wrapped = rtc::make_ref_counted<GstDataChannel>(channel, poster_, std::move(onClosed));
  platform::MutexLock hold(&lock_);
  channels_.push_back(wrapped);
  return wrapped;
}

rtc::scoped_refptr<webrtc::DataChannelInterface> GstPeerConnection::CreateDataChannel(
    const std::string& label,
    const webrtc::DataChannelInit* config) {
  if (closed_)
    return nullptr;
  // A null config uses the defaults. Negative values mean the option is not set and leave it out
  // of the structure.
  webrtc::DataChannelInit init = config ? *config : webrtc::DataChannelInit();
  if (init.maxRetransmits >= 0 && init.maxRetransmitTime >= 0)
    return nullptr;  // as libwebrtc
  GstStructure* opts =
      gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered ? TRUE : FALSE,
                        "negotiated", G_TYPE_BOOLEAN, init.negotiated ? TRUE : FALSE, "protocol",
                        G_TYPE_STRING, init.protocol.c_str(), nullptr);
  if (init.maxRetransmits >= 0)
    gst_structure_set(opts, "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
  if (init.maxRetransmitTime >= 0)
    gst_structure_set(opts, "max-packet-lifetime", G_TYPE_INT, init.maxRetransmitTime, nullptr);
  if (init.id >= 0)
    gst_structure_set(opts, "id", G_TYPE_INT, init.id, nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  // webrtcbin returns its own reference in channel; GstDataChannel takes another, so this one is
  // dropped after wrapping.
  g_signal_emit_by_name(webrtcbin_, "create-data-channel", label.c_str(), opts, &channel);
  gst_structure_free(opts);
  if (!channel) {
    RTC_LOG(LS_WARNING) << "webrtcbin did not create data channel " << label;
    return nullptr;
  }
  auto wrapped = WrapChannel(channel, true);
  gst_object_unref(channel);
  return wrapped;
}

void GstPeerConnection::CreateOffer(webrtc::CreateSessionDescriptionObserver* observer,
                                    const RTCOfferAnswerOptions&) {
  if (!observer)
    return;
  // Held by reference count, so the observer outlives any posted task that calls it.
  rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> obs(observer);
  if (closed_) {
    poster_.Post([obs] {
      obs->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INVALID_STATE,
                                      "CreateOffer called when PeerConnection is closed."));
    });
    return;
  }
  // The reply is read on a GStreamer thread; both success and failure go through reporter_, so
  // nothing arrives after Close.
  GstPromise* promise = MakePromise([reporter = reporter_, obs](GstPromise* p) {
    std::string error = ReplyError(p);
    GstWebRTCSessionDescription* offer = nullptr;
    if (error.empty()) {
      gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                        &offer, nullptr);
      if (!offer)
        error = "no offer in the reply";
    }
    if (!error.empty()) {
      reporter.Post([obs, error] {
        obs->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR, error));
      });
      return;
    }
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    // The description is held in a shared pointer so the copyable task can hand it to OnSuccess; a
    // task that never runs frees it.
    auto desc = std::make_shared<std::unique_ptr<webrtc::SessionDescriptionInterface>>(
        std::make_unique<webrtc::JsepSessionDescription>(webrtc::SdpType::kOffer, text));
    g_free(text);
    gst_webrtc_session_description_free(offer);
    reporter.Post([obs, desc] { obs->OnSuccess(desc->release()); });
  });
  // webrtcbin keeps the promise for the operation, so the local reference is dropped at once.
  g_signal_emit_by_name(webrtcbin_, "create-offer", nullptr, promise);
  gst_promise_unref(promise);
}

void GstPeerConnection::CreateAnswer(webrtc::CreateSessionDescriptionObserver* observer,
                                     const RTCOfferAnswerOptions&) {
  if (!observer)
    return;
  rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> obs(observer);
  // Always fails, whatever the connection's state.
  poster_.Post([obs] {
    obs->OnFailure(
        webrtc::RTCError(webrtc::RTCErrorType::UNSUPPORTED_OPERATION, "this side only offers"));
  });
}

void GstPeerConnection::SetLocalDescription(webrtc::SetSessionDescriptionObserver* observer,
                                            webrtc::SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> obs(observer);
  // The description is taken over: owned frees it on each early return, or once the promise's task
  // is gone.
  std::shared_ptr<webrtc::SessionDescriptionInterface> owned(desc);
  // A failure is posted only when an observer was given.
  auto fail = [this, obs](webrtc::RTCErrorType type, std::string text) {
    if (obs)
      poster_.Post([obs, type, text] { obs->OnFailure(webrtc::RTCError(type, text)); });
  };
  if (closed_)
    return fail(webrtc::RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
  if (!owned)
    return fail(webrtc::RTCErrorType::INTERNAL_ERROR, "SessionDescription is NULL.");
  if (owned->GetType() != webrtc::SdpType::kOffer) {
    return fail(webrtc::RTCErrorType::UNSUPPORTED_OPERATION, "this side only offers");
  }
  std::string text;
  owned->ToString(&text);
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK) {
    return fail(webrtc::RTCErrorType::SYNTAX_ERROR, "offer does not parse");
  }
  GstWebRTCSessionDescription* gdesc =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  {
    // webrtcbin runs its operations in order, so an answer may be given before this one has
    // completed (the peer can answer faster than the promise comes back); it is checked against
    // the offer given here.
    platform::MutexLock hold(&lock_);
    offeredMids_ = SdpCheck::MediaIds(text);
  }
  GstPromise* promise =
      MakePromise([link = link_, reporter = reporter_, obs, owned](GstPromise* p) {
        const std::string error = ReplyError(p);
        if (!error.empty()) {
          if (obs)
            reporter.Post([obs, error] {
              obs->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, error));
            });
          return;
        }
        {
          platform::MutexLock reach(&link->lock);
          GstPeerConnection* self = link->pc;
          if (!self)
            return;  // closed meanwhile
          platform::MutexLock hold(&self->lock_);
          // A replaced description moves to oldDescriptions_ rather than being freed, so a pointer
          // already returned by local_description stays valid.
          if (self->local_)
            self->oldDescriptions_.push_back(std::move(self->local_));
          std::string copy;
          owned->ToString(&copy);
          // A new JsepSessionDescription is built from owned's type and text.
          self->local_ = std::make_unique<webrtc::JsepSessionDescription>(owned->GetType(), copy);
        }
        if (obs)
          reporter.Post([obs] { obs->OnSuccess(); });
      });
  g_signal_emit_by_name(webrtcbin_, "set-local-description", gdesc, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(gdesc);
}

void GstPeerConnection::SetRemoteDescription(webrtc::SetSessionDescriptionObserver* observer,
                                             webrtc::SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> obs(observer);
  std::shared_ptr<webrtc::SessionDescriptionInterface> owned(desc);
  auto fail = [this, obs](webrtc::RTCErrorType type, std::string text) {
    RTC_LOG(LS_WARNING) << "remote description refused: " << text;
    if (obs)
      poster_.Post([obs, type, text] { obs->OnFailure(webrtc::RTCError(type, text)); });
  };
  if (closed_)
    return fail(webrtc::RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
  if (!owned)
    return fail(webrtc::RTCErrorType::INTERNAL_ERROR, "SessionDescription is NULL.");
  const webrtc::SdpType type = owned->GetType();
  if (type != webrtc::SdpType::kAnswer && type != webrtc::SdpType::kPrAnswer) {
    return fail(webrtc::RTCErrorType::UNSUPPORTED_OPERATION,
                "this side only offers; expected an answer");
  }
  std::string text;
  owned->ToString(&text);
  // The description may come from another implementation of the interface: check it here too.
  std::string why;
  if (!SdpCheck::CheckSessionDescription(text, &why))
    return fail(webrtc::RTCErrorType::SYNTAX_ERROR, why);
  std::vector<std::string> localMids;
  {
    platform::MutexLock hold(&lock_);
    // An answer needs offeredMids_ from an earlier SetLocalDescription, and its media ids must
    // match the offer's in the same order: an offer with mids [0, 1] refuses an answer with [1,
    // 0].
    if (offeredMids_.empty())
      return fail(webrtc::RTCErrorType::INVALID_STATE, "no local offer to answer");
    localMids = offeredMids_;
  }
  const std::vector<std::string> remoteMids = SdpCheck::MediaIds(text);
  if (remoteMids != localMids) {
    return fail(webrtc::RTCErrorType::INVALID_PARAMETER,
                "the answer's media sections do not match the offer");
  }
  // webrtcbin applies the answer's candidates as it applies trickled ones (AddIceCandidate).
  size_t named = 0;
  // named counts the host-name candidate lines removed; the unfiltered text is still what is
  // stored as the remote description.
  const std::string applied = SdpCheck::WithoutHostNameCandidates(text, &named);
  if (named > 0)
    HostNameCandidateDrops::Process().Count(named);
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(applied.c_str(), &sdp) != GST_SDP_OK) {
    return fail(webrtc::RTCErrorType::SYNTAX_ERROR, "answer does not parse");
  }
  // GStreamer's parse must still find as many media sections as the check found, or the answer is
  // refused.
  if (gst_sdp_message_medias_len(sdp) != remoteMids.size()) {
    gst_sdp_message_free(sdp);
    return fail(webrtc::RTCErrorType::SYNTAX_ERROR, "answer does not parse");
  }
  GstWebRTCSessionDescription* gdesc = gst_webrtc_session_description_new(
      type == webrtc::SdpType::kAnswer ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_PRANSWER,
      sdp);
  GstPromise* promise =
      MakePromise([link = link_, reporter = reporter_, obs, owned, type, text](GstPromise* p) {
        const std::string error = ReplyError(p);
        if (!error.empty()) {
          RTC_LOG(LS_WARNING) << "webrtcbin refused the remote description: " << error;
          if (obs)
            reporter.Post([obs, error] {
              obs->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, error));
            });
          return;
        }
        {
          platform::MutexLock reach(&link->lock);
          if (!link->pc)
            return;  // closed meanwhile
          // The description is stored only after webrtcbin accepted it, and only while the
          // connection is open.
          link->pc->OnRemoteApplied(std::make_unique<webrtc::JsepSessionDescription>(type, text));
        }
        if (obs)
          reporter.Post([obs] { obs->OnSuccess(); });
      });
  g_signal_emit_by_name(webrtcbin_, "set-remote-description", gdesc, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(gdesc);
}

void GstPeerConnection::OnRemoteApplied(std::unique_ptr<webrtc::SessionDescriptionInterface> desc) {
  std::string text;
  desc->ToString(&text);
  // The answer may refuse video; no encoder is made then.
  const bool videoAccepted = SdpCheck::AcceptsVideo(text);
  platform::MutexLock hold(&lock_);
  // The previous remote description is kept for the same reason as a local one: a returned pointer
  // stays valid.
  if (remote_)
    oldDescriptions_.push_back(std::move(remote_));
  remote_ = std::move(desc);
  if (video_ && videoAccepted) {
    // Runs again on every applied answer that accepts video.
    video_->SetFormat(factory_->videoEncoderFactory(), VideoSendStream::SendFormat());
  }
}

const webrtc::SessionDescriptionInterface* GstPeerConnection::local_description() const {
  platform::MutexLock hold(&lock_);
  // The raw pointer outlives the lock because a replaced description is moved to oldDescriptions_,
  // not freed.
  return local_.get();
}

const webrtc::SessionDescriptionInterface* GstPeerConnection::remote_description() const {
  platform::MutexLock hold(&lock_);
  return remote_.get();
}

bool GstPeerConnection::AddIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  if (closed_ || !candidate)
    return false;
  std::string text;
  std::string normalized;
  std::string why;
  if (!candidate->ToString(&text) || !SdpCheck::CheckCandidate(text, &normalized, &why)) {
    RTC_LOG(LS_WARNING) << "remote candidate refused: " << why;
    return false;
  }
  int mline = -1;
  {
    platform::MutexLock hold(&lock_);
    // A candidate that comes before any remote description is refused, not queued.
    if (!remote_)
      return false;
    const auto& mids = static_cast<webrtc::JsepSessionDescription*>(remote_.get())->mids();
    const int index = candidate->sdp_mline_index();
    // A valid index wins; otherwise the mid is looked up. With mids [audio, video], index 5 and
    // mid video give mline 1; an unknown mid leaves -1 and the candidate is refused.
    if (index >= 0 && static_cast<size_t>(index) < mids.size()) {
      mline = index;
    } else if (!candidate->sdp_mid().empty()) {
      auto it = std::find(mids.begin(), mids.end(), candidate->sdp_mid());
      if (it != mids.end())
        mline = static_cast<int>(it - mids.begin());
    }
  }
  if (mline < 0) {
    RTC_LOG(LS_WARNING) << "remote candidate names no media section";
    return false;
  }
  // Given a host name, webrtcbin's ICE agent starts an asynchronous lookup from its own thread,
  // which has pushed no context of its own: the lookup's end is delivered on GLib's global
  // default context, which nothing in this process runs. The lookup's task, holding a reference
  // to the agent, then never ends, and the agent (its sockets, its thread and that thread's
  // context) outlives the connection for good, however fast the name server answers. This host
  // cannot resolve another network's mDNS name anyway: the browser's checks against our
  // candidates give the agent a peer-reflexive candidate for the same address. Dropped, not
  // refused: the candidate is sound, and libwebrtc takes such a candidate too.
  if (SdpCheck::NamesHost(normalized)) {
    HostNameCandidateDrops::Process().Count(1);
    return true;
  }
  // The normalized text from the check is what reaches webrtcbin.
  g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", static_cast<guint>(mline),
                        normalized.c_str());
  return true;
}

void GstPeerConnection::GetStats(webrtc::RTCStatsCollectorCallback* callback) {
  if (!callback || closed_)
    return;
  rtc::scoped_refptr<webrtc::RTCStatsCollectorCallback> cb(callback);
  GstPromise* promise = MakePromise([reporter = reporter_, cb](GstPromise* p) {
    // Stats are still delivered when webrtcbin gives no reply; StatsJson then gets null.
    const std::string json = StatsJson::FromStructure(
        gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(p) : nullptr);
    rtc::scoped_refptr<const webrtc::RTCStatsReport> report(
        new rtc::RefCountedObject<webrtc::RTCStatsReport>(json));
    reporter.Post([cb, report] { cb->OnStatsDelivered(report); });
  });
  g_signal_emit_by_name(webrtcbin_, "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

webrtc::PeerConnectionInterface::SignalingState GstPeerConnection::signaling_state() {
  // closed_ overrides the stored state, which Shutdown does not update.
  if (closed_)
    return kClosed;
  platform::MutexLock hold(&stateLock_);
  return signaling_;
}

webrtc::PeerConnectionInterface::IceConnectionState GstPeerConnection::ice_connection_state() {
  platform::MutexLock hold(&stateLock_);
  // The state reported is the tracker's, not webrtcbin's raw value.
  return tracker_.reported();
}

webrtc::PeerConnectionInterface::IceGatheringState GstPeerConnection::ice_gathering_state() {
  platform::MutexLock hold(&stateLock_);
  return gathering_;
}

webrtc::PeerConnectionInterface::PeerConnectionState GstPeerConnection::peer_connection_state() {
  if (closed_)
    return PeerConnectionState::kClosed;
  platform::MutexLock hold(&stateLock_);
  return connection_;
}

uint64_t GstPeerConnection::keyFrameRequests() const {
  platform::MutexLock hold(&lock_);
  return video_ ? video_->keyFrameRequests() : 0;
}

void GstPeerConnection::Close() {
  Shutdown(/*reportClosed=*/true);
}

void GstPeerConnection::Shutdown(bool reportClosed) {
  // exchange makes the body run once; later calls, including the destructor's Close after a failed
  // Create, return at once.
  if (closed_.exchange(true))
    return;
  // Closed first, so no operation result or handler report is posted after this point.
  reporter_.Close();
  {
    // Waits for an operation's result or a signal handler that is running on a GStreamer thread.
    platform::MutexLock reach(&link_->lock);
    link_->pc = nullptr;
  }
  // Stopped before anything else goes, because its callback uses this.
  watchdog_.Stop();
  // After disconnecting, GLib frees each LinkRef once its last running call has returned.
  for (gulong handler : handlers_)
    g_signal_handler_disconnect(webrtcbin_, handler);
  handlers_.clear();
  if (pipelineHandler_)
    g_signal_handler_disconnect(pipeline_, pipelineHandler_);
  pipelineHandler_ = 0;

  std::vector<rtc::scoped_refptr<GstDataChannel>> channels;
  std::unique_ptr<VideoSendStream> video;
  std::unique_ptr<AudioSendStream> audio;
  bool iceClosed = false;
  {
    // Channels and streams are moved out under the locks, and Detach, Stop and Remove then run
    // without lock_ held.
    platform::MutexLock hold(&lock_);
    channels.swap(channels_);
    video = std::move(video_);
    audio = std::move(audio_);
    platform::MutexLock holdState(&stateLock_);
    // A non-empty result means the tracker has a closing ICE state to report.
    iceClosed = !tracker_.OnClose().empty();
  }
  for (auto& channel : channels)
    channel->Detach();
  if (video)
    video->Stop();
  if (audio)
    factory_->audio()->Remove(audio.get());

  // libwebrtc reports the closed states from inside Close(); so does this layer when Close runs on
  // the signalling thread (otherwise they are posted).
  webrtc::PeerConnectionObserver* observer = observer_;
  // Captures the observer pointer, not the connection, so a posted report does not need the
  // connection alive.
  auto report = [observer, iceClosed] {
    observer->OnSignalingChange(kClosed);
    if (iceClosed)
      observer->OnIceConnectionChange(kIceConnectionClosed);
  };
  // Goes through poster_ rather than reporter_, which is already closed and would drop it.
  if (reportClosed && poster_.IsCurrent()) {
    report();
  } else if (reportClosed) {
    poster_.Post(report);
  }

  if (pipeline_) {
    // stop holds its own reference, so a detached stop still works if the destructor drops
    // pipeline_ meanwhile; webrtcbin stays valid as the held pipeline's child.
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
    auto stop = [pipeline, webrtcbin = webrtcbin_] {
      ReceiveBinRelease::BeforeStop(webrtcbin);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    };
    if (t_inGstCallback) {
      // Stopping a pipeline from inside one of its own threads would wait for itself.
      std::thread(stop).detach();
    } else {
      stop();
    }
  }
}

void GstPeerConnection::OnIceCandidateSignal(GstElement*,
                                             unsigned mline,
                                             char* candidate,
                                             void* data) {
  GstCallbackScope scope;
  if (!candidate || !*candidate)
    return;  // end of candidates
  // Held for the handler's run: Close waits for it.
  HandlerRun run(data);
  Link* link = run.data<LinkRef>()->get();
  platform::MutexLock reach(&link->lock);
  GstPeerConnection* self = link->pc;
  if (!self)
    return;  // closed
  std::string text = candidate;
  // A leading "a=" is stripped so the text is a bare candidate line.
  if (text.compare(0, 2, "a=") == 0)
    text.erase(0, 2);
  std::string mid;
  {
    platform::MutexLock hold(&self->lock_);
    // The mid comes from the offer's media ids; an index beyond them leaves it empty.
    if (mline < self->offeredMids_.size())
      mid = self->offeredMids_[mline];
  }
  // Shared so the candidate lives until the posted call runs; the observer gets a pointer valid
  // only during that call.
  auto parsed = std::make_shared<webrtc::JsepIceCandidate>(mid, static_cast<int>(mline), text);
  self->reporter_.Post(
      [observer = self->observer_, parsed] { observer->OnIceCandidate(parsed.get()); });
}

void GstPeerConnection::OnIceStateNotify(GstElement* webrtc, GParamSpec*, void* data) {
  GstCallbackScope scope;
  // Held for the handler's run: Close waits for it.
  HandlerRun run(data);
  Link* link = run.data<LinkRef>()->get();
  platform::MutexLock reach(&link->lock);
  GstPeerConnection* self = link->pc;
  if (!self)
    return;  // closed
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  // The current value is read from the element rather than taken from the notification.
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  RTC_LOG(LS_VERBOSE) << "webrtcbin ICE state " << static_cast<int>(state);
  platform::MutexLock hold(&self->lock_);
  platform::MutexLock holdState(&self->stateLock_);
  // The raw state goes to the tracker with the current time, and Apply reports whatever the
  // tracker decides.
  self->Apply(self->tracker_.OnRawState(MapIceConnection(state), GstRuntime::NowMs()));
}

void GstPeerConnection::OnStateNotify(GstElement* webrtc, GParamSpec* pspec, void* data) {
  GstCallbackScope scope;
  // Held for the handler's run: Close waits for it.
  HandlerRun run(data);
  Link* link = run.data<LinkRef>()->get();
  platform::MutexLock reach(&link->lock);
  GstPeerConnection* self = link->pc;
  if (!self)
    return;  // closed
  // The property's name tells which of the three connected notifications fired; any other name
  // posts nothing.
  const std::string property = g_param_spec_get_name(pspec);
  std::function<void()> report;
  if (property == "ice-gathering-state") {
    GstWebRTCICEGatheringState raw = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &raw, nullptr);
    const IceGatheringState state = MapGathering(raw);
    {
      platform::MutexLock hold(&self->stateLock_);
      self->gathering_ = state;
    }
    report = [observer = self->observer_, state] { observer->OnIceGatheringChange(state); };
  } else if (property == "signaling-state") {
    GstWebRTCSignalingState raw = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(webrtc, "signaling-state", &raw, nullptr);
    const SignalingState state = MapSignaling(raw);
    {
      platform::MutexLock hold(&self->stateLock_);
      self->signaling_ = state;
    }
    report = [observer = self->observer_, state] { observer->OnSignalingChange(state); };
  } else if (property == "connection-state") {
    GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &raw, nullptr);
    const PeerConnectionState state = MapConnection(raw);
    {
      platform::MutexLock hold(&self->stateLock_);
      self->connection_ = state;
    }
    report = [observer = self->observer_, state] { observer->OnConnectionChange(state); };
  } else {
    return;
  }
  // Posted after stateLock_ is released; the getters already return the new value.
  self->reporter_.Post(std::move(report));
}

void GstPeerConnection::OnNegotiationNeeded(GstElement*, void* data) {
  GstCallbackScope scope;
  // Held for the handler's run: Close waits for it.
  HandlerRun run(data);
  Link* link = run.data<LinkRef>()->get();
  platform::MutexLock reach(&link->lock);
  GstPeerConnection* self = link->pc;
  if (!self)
    return;  // closed
  self->reporter_.Post([observer = self->observer_] { observer->OnRenegotiationNeeded(); });
}

void GstPeerConnection::OnDataChannelSignal(GstElement*,
                                            GstWebRTCDataChannel* channel,
                                            void* data) {
  GstCallbackScope scope;
  // Held for the handler's run: Close waits for it.
  HandlerRun run(data);
  Link* link = run.data<LinkRef>()->get();
  platform::MutexLock reach(&link->lock);
  GstPeerConnection* self = link->pc;
  if (!self)
    return;  // closed
  // A channel opened by the peer is wrapped without onClosed.
  rtc::scoped_refptr<webrtc::DataChannelInterface> wrapped = self->WrapChannel(channel, false);
  self->reporter_.Post([observer = self->observer_, wrapped] { observer->OnDataChannel(wrapped); });
}

void GstPeerConnection::OnDeepElementAdded(GstElement*,
                                           GstElement*,
                                           GstElement* element,
                                           void* data) {
  // No link is consulted: the hook keeps running until Shutdown disconnects it, and it uses no
  // connection state.
  HandlerRun run(data);
  (*run.data<ElementHook>())(element);
}

}  // namespace gst
}  // namespace rtc
