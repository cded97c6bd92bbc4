/*
 * Adapts a webrtcbin data channel to DataChannelInterface. The constructor reads the label,
 * ordering and retransmit limit once, and connects five signal handlers with this as their data.
 * The handlers run on GStreamer threads and turn events into state changes or received messages,
 * which Post sends to the signalling thread. A posted task reaches only the shared Sink and reads
 * the observer there under its lock. Detach closes the poster and disconnects the handlers, so
 * nothing is reported afterwards.
 */
#include "rtc/gst/GstDataChannel.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "rtc/Logging.h"

namespace rtc {
namespace gst {
namespace {

// Any other value, the initial connecting state included, maps to kConnecting.
webrtc::DataChannelInterface::DataState FromGst(GstWebRTCDataChannelState state) {
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return webrtc::DataChannelInterface::kOpen;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return webrtc::DataChannelInterface::kClosing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return webrtc::DataChannelInterface::kClosed;
    default:
      return webrtc::DataChannelInterface::kConnecting;
  }
}

}  // namespace

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel,
                               const SignalingPoster& poster,
                               std::function<void()> onClosed)
    : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))),
      poster_(poster),
      sink_(std::make_shared<Sink>()),
      onClosed_(std::move(onClosed)) {
  // These defaults stay in place for any property the call does not fill; the label is copied into
  // a std::string and the GLib copy freed, and a null label becomes empty.
  gchar* label = nullptr;
  gboolean ordered = TRUE;
  gint maxRetransmits = -1;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(channel_, "label", &label, "ordered", &ordered, "max-retransmits", &maxRetransmits,
               "ready-state", &state, nullptr);
  label_ = label ? label : "";
  g_free(label);
  ordered_ = ordered;
  maxRetransmits_ = maxRetransmits;
  state_ = FromGst(state);
  // Every handler is connected with this as its data, so one disconnect by data in Detach or the
  // destructor removes all five at once.
  g_signal_connect(channel_, "on-open", G_CALLBACK(OnOpen), this);
  g_signal_connect(channel_, "on-close", G_CALLBACK(OnClose), this);
  g_signal_connect(channel_, "on-error", G_CALLBACK(OnError), this);
  g_signal_connect(channel_, "on-message-data", G_CALLBACK(OnMessageData), this);
  g_signal_connect(channel_, "on-message-string", G_CALLBACK(OnMessageString), this);
}

GstDataChannel::~GstDataChannel() {
  // The handlers go before the channel reference is dropped, so no signal can reach this object
  // through the channel afterwards.
  g_signal_handlers_disconnect_by_data(channel_, this);
  gst_object_unref(channel_);
}

void GstDataChannel::Detach() {
  // Closing the poster first makes tasks that are already queued skip their call, and any handler
  // that checks the flag afterwards posts nothing; disconnecting then stops later runs.
  poster_.Close();
  g_signal_handlers_disconnect_by_data(channel_, this);
}

void GstDataChannel::RegisterObserver(webrtc::DataChannelObserver* observer) {
  platform::MutexLock hold(&sink_->lock);
  sink_->observer = observer;
}

void GstDataChannel::UnregisterObserver() {
  platform::MutexLock hold(&sink_->lock);
  sink_->observer = nullptr;
}

int GstDataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

uint64_t GstDataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

void GstDataChannel::Close() {
  // A second Close, or one after the peer closed the channel, does nothing.
  if (state_ == kClosed || state_ == kClosing)
    return;
  if (poster_.closed()) {
    // The connection is closed and its pipeline stopped (perhaps gone): nothing to tell the peer.
    state_ = kClosed;
    return;
  }
  closedHere_ = true;  // our own close says nothing about the peer
  // The state is not changed here: it changes when on-close fires, and closedHere_ makes that
  // handler skip onClosed.
  gst_webrtc_data_channel_close(channel_);
}

bool GstDataChannel::Send(const webrtc::DataBuffer& buffer) {
  // A channel that is not open by our own record, or whose connection has closed, refuses the
  // send; an empty buffer is refused too.
  if (state_ != kOpen || poster_.closed())
    return false;
  if (buffer.size() == 0)
    return false;
  // webrtcbin closes a channel whose association failed before it says so, and GStreamer 1.22
  // keeps every message it refuses as not open: its own state is asked first.
  GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel_, "ready-state", &ready, nullptr);
  if (ready != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
    return false;
  if (buffer.size() > kMaxMessageSize) {
    // A sender may retry every few milliseconds (the cursor thread does): log the first refusal
    // and then one in a thousand.
    const uint32_t count = ++oversized_;
    // The counter is atomic, so concurrent senders each get their own number; the 1st, 1000th and
    // 2000th refusals log, and the 999th does not.
    if (count == 1 || count % 1000 == 0) {
      RTC_LOG(LS_WARNING) << "data channel " << label_ << ": message of " << buffer.size()
                          << " bytes is above the limit of " << kMaxMessageSize
                          << " bytes; not sent (" << count << " so far)";
    }
    return false;
  }
  GError* error = nullptr;
  gboolean ok;
  // Binary data goes into a GBytes copy; text is copied into a std::string so the C call gets a
  // terminating null.
  if (buffer.binary) {
    GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.size());
    ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
  } else {
    std::string text(reinterpret_cast<const char*>(buffer.data.data()), buffer.size());
    ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
  }
  // A failed send logs webrtcbin's message and frees the GError; sent_ rises only on success.
  if (!ok) {
    RTC_LOG(LS_WARNING) << "data channel " << label_
                        << ": send failed: " << (error ? error->message : "?");
    if (error)
      g_error_free(error);
    return false;
  }
  ++sent_;
  return true;
}

void GstDataChannel::Post(std::function<void(webrtc::DataChannelObserver*)> call) {
  // The task holds the sink, never the channel.
  poster_.Post([sink = sink_, call = std::move(call)] {
    // The observer is read under the sink's lock and called after that lock is released, so an
    // observer that registers or unregisters from inside its callback does not take the lock while
    // it is held.
    webrtc::DataChannelObserver* observer = nullptr;
    {
      platform::MutexLock hold(&sink->lock);
      observer = sink->observer;
    }
    // The observer is (un)registered on this thread: it cannot go while it is called.
    if (observer)
      call(observer);
  });
}

void GstDataChannel::SetState(DataState state) {
  // exchange stores the new state and returns the old one, so a repeated signal for the same state
  // posts nothing; after Detach the state is still stored but not reported.
  if (state_.exchange(state) == state || poster_.closed())
    return;
  Post([](webrtc::DataChannelObserver* o) { o->OnStateChange(); });
}

void GstDataChannel::Deliver(const webrtc::DataBuffer& buffer) {
  if (poster_.closed())
    return;
  // Counted only while the poster is open; the task keeps its own copy of the buffer.
  ++received_;
  Post([buffer](webrtc::DataChannelObserver* o) { o->OnMessage(buffer); });
}

void GstDataChannel::OnOpen(GstWebRTCDataChannel*, gpointer self) {
  static_cast<GstDataChannel*>(self)->SetState(kOpen);
}

void GstDataChannel::OnClose(GstWebRTCDataChannel*, gpointer self) {
  auto* me = static_cast<GstDataChannel*>(self);
  // onClosed runs directly on this GStreamer thread, not posted, and only when the close was not
  // started by Close and the connection is still open.
  me->SetState(kClosed);
  if (me->onClosed_ && !me->poster_.closed() && !me->closedHere_)
    me->onClosed_();
}

void GstDataChannel::OnError(GstWebRTCDataChannel*, GError* error, gpointer self) {
  auto* me = static_cast<GstDataChannel*>(self);
  RTC_LOG(LS_WARNING) << "data channel " << me->label_
                      << " error: " << (error ? error->message : "?");
}

void GstDataChannel::OnMessageData(GstWebRTCDataChannel*, GBytes* data, gpointer self) {
  gsize size = 0;
  // A null GBytes is delivered as an empty binary message.
  const void* bytes = data ? g_bytes_get_data(data, &size) : nullptr;
  static_cast<GstDataChannel*>(self)->Deliver(
      webrtc::DataBuffer(rtc::CopyOnWriteBuffer(static_cast<const uint8_t*>(bytes), size), true));
}

void GstDataChannel::OnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer self) {
  // A null string is delivered as an empty text message.
  static_cast<GstDataChannel*>(self)->Deliver(webrtc::DataBuffer(std::string(text ? text : "")));
}

}  // namespace gst
}  // namespace rtc
