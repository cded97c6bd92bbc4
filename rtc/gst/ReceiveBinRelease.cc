#include "rtc/gst/ReceiveBinRelease.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/Logging.h"

namespace rtc {
namespace gst {
namespace {

constexpr char kReceiveBinType[] = "TransportReceiveBin";
constexpr std::chrono::milliseconds kQueueTimeout{5000};

// Objects held for the walk; released when it ends.
class Held {
 public:
  ~Held() {
    for (gpointer object : objects_)
      g_object_unref(object);
  }
  // Takes `object` (a reference the caller got) unless it is null or already held.
  void Take(gpointer object) {
    if (!object)
      return;
    if (std::find(objects_.begin(), objects_.end(), object) != objects_.end()) {
      g_object_unref(object);
      return;
    }
    objects_.push_back(object);
  }
  const std::vector<gpointer>& objects() const { return objects_; }

 private:
  std::vector<gpointer> objects_;
};

// The ICE transport under a sender, receiver or SCTP transport (each has a DTLS "transport").
void TakeIceTransport(gpointer owner, Held* transports) {
  if (!owner)
    return;
  GObject* dtls = nullptr;
  g_object_get(owner, "transport", &dtls, nullptr);
  if (!dtls)
    return;
  GObject* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  transports->Take(ice);
  g_object_unref(dtls);
}

// Waits until webrtcbin has run every operation queued before this call: its operations run in
// order on its own thread, and a request for an answer is one that changes nothing (on the side
// that offered, which has no offer to answer, it is refused at once). A statistics request would
// do as well but makes lasting names (GLib keeps every field name) for each peer. False if that
// took longer than `timeout`.
bool WaitForQueuedOperations(GstElement* webrtcbin, std::chrono::milliseconds timeout) {
  struct Reply {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  auto reply = std::make_shared<Reply>();
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise*, gpointer data) {
        auto* r = static_cast<std::shared_ptr<Reply>*>(data);
        std::lock_guard<std::mutex> hold((*r)->lock);
        (*r)->done = true;
        (*r)->cv.notify_all();
      },
      new std::shared_ptr<Reply>(reply),
      [](gpointer data) { delete static_cast<std::shared_ptr<Reply>*>(data); });
  g_signal_emit_by_name(webrtcbin, "create-answer", nullptr, promise);
  bool done;
  {
    std::unique_lock<std::mutex> hold(reply->lock);
    done = reply->cv.wait_for(hold, timeout, [&] { return reply->done; });
  }
  gst_promise_unref(promise);
  return done;
}

void TakeReceiveBins(GstElement* webrtcbin, Held* bins) {
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(webrtcbin));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        GObject* element = G_OBJECT(g_value_get_object(&item));
        if (std::strcmp(G_OBJECT_TYPE_NAME(element), kReceiveBinType) == 0)
          bins->Take(g_object_ref(element));
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

// The ICE transports of every transceiver and of the data channels' SCTP transport (one under
// max-bundle).
void TakeIceTransports(GstElement* webrtcbin, Held* transports) {
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &transceivers);
  if (transceivers) {
    for (guint i = 0; i < transceivers->len; ++i) {
      GstWebRTCRTPTransceiver* transceiver =
          g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
      GObject* sender = nullptr;
      GObject* receiver = nullptr;
      g_object_get(transceiver, "sender", &sender, "receiver", &receiver, nullptr);
      for (GObject* owner : {sender, receiver}) {
        TakeIceTransport(owner, transports);
        if (owner)
          g_object_unref(owner);
      }
    }
    g_array_unref(transceivers);
  }
  GObject* sctp = nullptr;
  g_object_get(webrtcbin, "sctp-transport", &sctp, nullptr);
  if (sctp) {
    TakeIceTransport(sctp, transports);
    g_object_unref(sctp);
  }
}

}  // namespace

void ReceiveBinRelease::BeforeStop(GstElement* webrtcbin) {
  if (!webrtcbin)
    return;
  // webrtcbin runs its operations on a thread it starts with the pipeline; before that there is
  // nothing queued and nothing to wait on.
  GST_OBJECT_LOCK(webrtcbin);
  const GstState state = GST_STATE(webrtcbin);
  GST_OBJECT_UNLOCK(webrtcbin);
  if (state == GST_STATE_NULL)
    return;
  if (!WaitForQueuedOperations(webrtcbin, kQueueTimeout)) {
    RTC_LOG(LS_WARNING) << "webrtcbin has not run its queued operations within "
                        << kQueueTimeout.count() << " ms; stopping it all the same";
  }

  Held bins;
  TakeReceiveBins(webrtcbin, &bins);
  if (bins.objects().empty())
    return;
  Held transports;
  TakeIceTransports(webrtcbin, &transports);
  // The bin is the watch's data; nothing else on an ICE transport has a receive bin as its data.
  for (gpointer transport : transports.objects()) {
    for (gpointer bin : bins.objects())
      g_signal_handlers_disconnect_by_data(transport, bin);
  }
}

}  // namespace gst
}  // namespace rtc
