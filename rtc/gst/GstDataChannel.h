// A data channel on webrtcbin's GstWebRTCDataChannel. Its observer calls are posted to the
// signalling thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "rtc/DataChannel.h"
#include "rtc/gst/ClosablePoster.h"
#include "rtc/gst/GstRuntime.h"

#include <glib.h>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace rtc {
namespace gst {

class GstDataChannel : public webrtc::DataChannelInterface {
 public:
  // Takes a reference to the channel. onClosed (may be empty) runs on a GStreamer thread when
  // the channel closes, unless Close() closed it.
  GstDataChannel(GstWebRTCDataChannel* channel,
                 const SignalingPoster& poster,
                 std::function<void()> onClosed);

  void RegisterObserver(webrtc::DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool ordered() const override { return ordered_; }
  int maxRetransmits() const override { return maxRetransmits_; }
  int id() const override;
  DataState state() const override { return state_.load(); }
  uint64_t buffered_amount() const override;
  uint32_t messages_sent() const override { return sent_.load(); }
  uint32_t messages_received() const override { return received_.load(); }
  void Close() override;
  bool Send(const webrtc::DataBuffer& buffer) override;

  // Stops every later observer call; the connection's Close() calls this.
  void Detach();

 protected:
  ~GstDataChannel() override;

 private:
  // The channel's state signals, run on its webrtcbin's own thread (`webrtc:pc`).
  static void OnOpen(GstWebRTCDataChannel* channel, gpointer self);
  static void OnClose(GstWebRTCDataChannel* channel, gpointer self);
  static void OnError(GstWebRTCDataChannel* channel, GError* error, gpointer self);
  // A message, run on the SCTP receive path's streaming thread. All five post to the signalling
  // thread through the poster, which Detach() closes; OnClose also tells the connection.
  static void OnMessageData(GstWebRTCDataChannel* channel, GBytes* data, gpointer self);
  static void OnMessageString(GstWebRTCDataChannel* channel, gchar* text, gpointer self);
  void Post(std::function<void(webrtc::DataChannelObserver*)> call);
  void SetState(DataState state);
  void Deliver(const webrtc::DataBuffer& buffer);

  // What a posted task reaches of its channel.
  struct Sink {
    platform::Mutex lock;
    webrtc::DataChannelObserver* observer GUARDED_BY(lock) = nullptr;
  };

  GstWebRTCDataChannel* channel_;
  ClosablePoster poster_;  // closed by Detach()
  const std::shared_ptr<Sink> sink_;
  std::function<void()> onClosed_;
  std::string label_;
  bool ordered_ = true;
  int maxRetransmits_ = -1;
  std::atomic<DataState> state_{kConnecting};
  std::atomic<uint32_t> sent_{0};
  std::atomic<uint32_t> received_{0};
  std::atomic<uint32_t> oversized_{0};
  std::atomic<bool> closedHere_{false};
};

}  // namespace gst
}  // namespace rtc
