// A peer connection on one GStreamer pipeline around webrtcbin. See rtc/PeerConnection.h for
// the threading contract and rtc/IceStateTracker.h for how ICE states are reported.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "rtc/IceStateTracker.h"
#include "rtc/PeerConnection.h"
#include "rtc/SessionDescription.h"
#include "rtc/gst/ClosablePoster.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/LivenessWatchdog.h"

typedef struct _GParamSpec GParamSpec;
typedef struct _GstElement GstElement;
typedef struct _GstPromise GstPromise;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace rtc {
namespace gst {

class AudioSendStream;
class GstDataChannel;
class VideoSendStream;

class GstPeerConnection : public webrtc::PeerConnectionInterface {
 public:
  // Null when the configuration is refused or the pipeline cannot be built.
  static rtc::scoped_refptr<GstPeerConnection> Create(
      rtc::scoped_refptr<GstPeerConnectionFactory> factory,
      const RTCConfiguration& configuration,
      webrtc::PeerConnectionObserver* observer);

  webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
      const std::vector<std::string>& stream_ids) override;
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> GetSenders() const override;
  rtc::scoped_refptr<webrtc::DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const webrtc::DataChannelInit* config) override;
  void CreateOffer(webrtc::CreateSessionDescriptionObserver* observer,
                   const RTCOfferAnswerOptions& options) override;
  void CreateAnswer(webrtc::CreateSessionDescriptionObserver* observer,
                    const RTCOfferAnswerOptions& options) override;
  void SetLocalDescription(webrtc::SetSessionDescriptionObserver* observer,
                           webrtc::SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(webrtc::SetSessionDescriptionObserver* observer,
                            webrtc::SessionDescriptionInterface* desc) override;
  const webrtc::SessionDescriptionInterface* local_description() const override;
  const webrtc::SessionDescriptionInterface* remote_description() const override;
  bool AddIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void GetStats(webrtc::RTCStatsCollectorCallback* callback) override;
  SignalingState signaling_state() override;
  IceConnectionState ice_connection_state() override;
  IceGatheringState ice_gathering_state() override;
  PeerConnectionState peer_connection_state() override;
  RTCConfiguration GetConfiguration() override { return config_; }
  void Close() override;

  // For benchmarks and tests of this layer: the webrtcbin element, and how many key-frame
  // requests reached the video send path.
  GstElement* webrtcbin() const { return webrtcbin_; }
  uint64_t keyFrameRequests() const;

  GstPeerConnection(rtc::scoped_refptr<GstPeerConnectionFactory> factory,
                    const RTCConfiguration& configuration,
                    webrtc::PeerConnectionObserver* observer);

 protected:
  ~GstPeerConnection() override;

 public:
  // What a pending webrtcbin operation and a signal handler reach of their connection: Close()
  // clears it, waiting for a result being applied or a handler that is running, so neither keeps
  // the connection, or the pipeline that holds them, alive, and neither reaches it once closed.
  struct Link {
    platform::Mutex lock;
    GstPeerConnection* pc GUARDED_BY(lock) = nullptr;
  };

 private:
  struct PromiseJob;

  bool Build();
  // Close(); reportClosed false for a connection that was never handed out.
  void Shutdown(bool reportClosed);
  void Apply(const std::vector<IceConnectionState>& states) REQUIRES(lock_, stateLock_);
  void OnWatchdogTick(int64_t inboundMs, int64_t nowMs) EXCLUDES(lock_, stateLock_);
  rtc::scoped_refptr<GstDataChannel> WrapChannel(GstWebRTCDataChannel* channel, bool local);
  GstPromise* MakePromise(std::function<void(GstPromise*)> done);
  void OnRemoteApplied(std::unique_ptr<webrtc::SessionDescriptionInterface> desc);

  // webrtcbin's signals, run on its own thread (`webrtc:pc`); each reaches the connection through
  // the link it was connected with (`self`) and posts what the observer hears.
  static void OnIceCandidateSignal(GstElement* webrtc, unsigned mline, char* candidate, void* self);
  static void OnIceStateNotify(GstElement* webrtc, GParamSpec* pspec, void* self);
  // The gathering, signalling and connection states: `pspec` names the one that changed.
  static void OnStateNotify(GstElement* webrtc, GParamSpec* pspec, void* self);
  static void OnNegotiationNeeded(GstElement* webrtc, void* self);
  static void OnDataChannelSignal(GstElement* webrtc, GstWebRTCDataChannel* channel, void* self);
  // Run on the thread that adds the element (the caller's, webrtcbin's or a streaming thread),
  // which may hold the connection's locks: it runs only the hook it was connected with (`hook`).
  static void OnDeepElementAdded(GstElement* bin,
                                 GstElement* subBin,
                                 GstElement* element,
                                 void* hook);

  rtc::scoped_refptr<GstPeerConnectionFactory> factory_;
  const RTCConfiguration config_;
  webrtc::PeerConnectionObserver* observer_;
  SignalingPoster poster_;
  ClosablePoster reporter_;  // observer calls, until Close()
  const std::shared_ptr<Link> link_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtcbin_ = nullptr;
  std::vector<unsigned long> handlers_;  // of webrtcbin_, made by Build, gone with Shutdown
  unsigned long pipelineHandler_ = 0;

  // lock_ guards the session: its descriptions, senders, channels and send streams. stateLock_
  // guards the states it reports; where both are held (a new ICE state switches the send
  // streams on or off), lock_ is taken first.
  mutable platform::Mutex lock_;
  std::unique_ptr<webrtc::SessionDescriptionInterface> local_ GUARDED_BY(lock_);
  std::unique_ptr<webrtc::SessionDescriptionInterface> remote_ GUARDED_BY(lock_);
  std::vector<std::string> offeredMids_
      GUARDED_BY(lock_);  // of the offer last given to SetLocalDescription
  std::vector<std::unique_ptr<webrtc::SessionDescriptionInterface>> oldDescriptions_
      GUARDED_BY(lock_);
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> senders_ GUARDED_BY(lock_);
  std::vector<rtc::scoped_refptr<GstDataChannel>> channels_ GUARDED_BY(lock_);
  std::unique_ptr<VideoSendStream> video_ GUARDED_BY(lock_);
  std::unique_ptr<AudioSendStream> audio_ GUARDED_BY(lock_);

  mutable platform::Mutex stateLock_ ACQUIRED_AFTER(lock_);
  IceStateTracker tracker_ GUARDED_BY(stateLock_);
  IceGatheringState gathering_ GUARDED_BY(stateLock_) = kIceGatheringNew;
  SignalingState signaling_ GUARDED_BY(stateLock_) = kStable;
  PeerConnectionState connection_ GUARDED_BY(stateLock_) = PeerConnectionState::kNew;

  std::atomic<bool> closed_{false};
  LivenessWatchdog watchdog_;  // started by Build(), stopped by Shutdown()
};

}  // namespace gst
}  // namespace rtc
