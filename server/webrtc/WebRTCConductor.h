// The server's WebRTC side of a client session. One per process, made by the Conductor at start
// with no peer objects; for each authenticated client the main thread calls StartPeerConnection
// (a new peer connection factory, the peer connection, the data channel "option_label" and the
// audio and video tracks, then the offer) and StopPeerConnection when the session ends. What the
// WebRTC layer reports (the offer, local candidates, ICE states, data-channel messages) becomes
// calls on the WebRTCConductorObserver (the Conductor).
//
// Threads:
//  - main thread (the WebRTC layer's signalling thread): StartPeerConnection, StopPeerConnection
//    and every callback of the WebRTC layer (peer connection, description and data-channel
//    observers);
//  - the signalling library's thread: AddSdp, AddRemoteCandidate, AddTurnServers (a whole list;
//    also the launcher link's thread), ChangeFPS, SetBitrate;
//  - the audio capture thread: OnAudioFrame; the 3D-process monitor: SetCursorHidden; the cursor
//    pump's own thread.
// peerLock_ guards the session's reference-counted objects: readers on other threads take
// references under it (peer()) and use the objects after, so nothing is used after
// StopPeerConnection dropped it (a closed channel or connection refuses what comes late). The
// remote-candidate queue has a lock of its own, taken before peerLock_. turnLock_ guards the TURN
// host list and is held while the resolver is told which names to keep (the resolver's own lock
// after it), so that two lists arriving at once leave the resolver with the names the list holds.
//
// A start while a session runs stops it first; queued remote candidates and the local candidate
// tables are cleared at every start and stop, so nothing of one client reaches the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "rtc/PeerConnection.h"
#include "rtc/PushAudioDeviceModule.h"
#include "server/core/AudioCaptureObserver.h"
#include "server/core/CursorPump.h"
#include "server/core/InputServiceObserver.h"
#include "server/webrtc/AvcEncoderBinding.h"
#include "server/webrtc/CandidatePolicy.h"
#include "server/webrtc/DXGITrackSourceDevice.h"
#include "server/webrtc/IceHostResolver.h"
#include "server/webrtc/IceServerSettings.h"
#include "server/webrtc/RemoteCandidateQueue.h"
#include "server/webrtc/WebRTCConductorObserver.h"

namespace Sarvon {

class AudioCapture;
class CursorProcessor;
class InputService;
class VideoProcessor;

class WebRTCConductor : public webrtc::PeerConnectionObserver,
                        public webrtc::CreateSessionDescriptionObserver,
                        public webrtc::DataChannelObserver,
                        public AudioCaptureObserver,
                        public InputServiceObserver {
 public:
  // settings: the ICE server settings (IceSettingsFromServerIni() in the product). lookup: how
  // the ICE servers' host names are resolved, on a thread of the resolver's (the system's
  // resolver unless a test passes its own); the STUN server's name is looked up at once.
  static std::unique_ptr<WebRTCConductor> Create(
      IceSettings settings = IceSettingsFromServerIni(),
      IceHostResolver::Lookup lookup = IceHostResolver::SystemLookup);
  ~WebRTCConductor() override;

  // Wiring by the Conductor (at start and at each client connect); none is owned.
  void SetObserver(WebRTCConductorObserver* observer) { observer_ = observer; }
  // Reads the screen size and binds the encoder factory to the processor.
  void SetVideoProcessor(VideoProcessor* processor);
  void SetAudioCapture(AudioCapture* capture);
  void SetCursorProcessor(CursorProcessor* processor) { cursorProcessor_ = processor; }
  void SetInputService(InputService* service);

  bool StartPeerConnection();
  void StopPeerConnection();

  // The TURN hosts kept: the agent may send lists at will. As many as the resolver keeps names
  // for, so that every kept host's name is looked up.
  static constexpr size_t kMaxTurnServers = IceHostResolver::kMaxTurnNames;

  // One TURN list of the agent's or the launcher's, applied at once: its hosts become the ones
  // named last, in its order, ahead of the hosts of earlier lists, which keep the order in which
  // they were last named. A malformed host is refused with a (throttled) log line; a host known
  // already is not logged again. With more than kMaxTurnServers hosts the ones named longest ago
  // drop out (a throttled log line names each: past its burst, only a count of those held back),
  // never one of this list; of a list longer than that, its first hosts are kept. A dropped
  // host's name is no longer looked up unless another kept host or the STUN server uses it.
  // Takes effect at the next StartPeerConnection: the peer is given the kept hosts whose names
  // have an address, newest first, while its ICE layer has relays for them (BuildIceServers: a
  // host that does not fit is passed over, so an older host with "?transport=" may take the last
  // relay); new names are looked up from here on, in the background.
  void AddTurnServers(const std::vector<std::string>& hosts) EXCLUDES(turnLock_);
  // A list of one host.
  void AddTurnServer(const std::string& host) EXCLUDES(turnLock_);
  // 1 when the remote description is being applied, 0 on any failure (logged).
  int AddSdp(const std::string& sdp, const std::string& type);
  // 1 when applied or queued until the remote description is set, 0 otherwise: a candidate
  // that does not parse, or one the queue refuses (RemoteCandidateQueue).
  int AddRemoteCandidate(const std::string& candidate,
                         int sdpMLineIndex,
                         const std::string& sdpMid);
  // A rate outside 1..kMaxVideoFps (VideoLimits.h) is dropped.
  void ChangeFPS(int fps);
  void SetBitrate(int kbps);
  void SetCursorHidden(bool hidden);
  void SetRelativeMouse(bool relative) { relativeMouse_ = relative ? 1 : 0; }
  void SendControlEvent(int code);
  void SendMousePosition(int x, int y);

  // For tests: state this class keeps private.
  bool connected() const { return connected_.load() == 1; }
  size_t queuedRemoteCandidates() const { return remoteCandidates_.size(); }
  // Newest first.
  const std::vector<std::string> turnServers() const EXCLUDES(turnLock_);
  const AvcEncoderBinding& binding() const { return binding_; }
  IceHostResolver& iceHostResolver() { return resolver_; }

  // webrtc::PeerConnectionObserver
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;

  // webrtc::CreateSessionDescriptionObserver: not reference counted, lives as long as the process.
  void AddRef() const override {}
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(webrtc::RTCError error) override;

  // webrtc::DataChannelObserver
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t) override {}

  // AudioCaptureObserver
  void OnAudioFrame(int sampleRate, int length, const uint8_t* data) override;

  // InputServiceObserver: the WebRTC path carries no feedback to the client.
  void OnInputStatus(int, int) override {}
  void OnInputFeedback(const uint8_t*, int) override {}

 private:
  // The session's objects; all null while no session runs.
  struct PeerObjects {
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
    rtc::scoped_refptr<rtc::PushAudioDeviceModule> adm;
    rtc::scoped_refptr<DXGITrackSourceDevice> source;
  };

  WebRTCConductor(IceSettings settings, IceHostResolver::Lookup lookup);
  // References to the session's objects, taken under peerLock_; any thread.
  PeerObjects peer() const EXCLUDES(peerLock_);
  bool AddTracks();
  bool SendRecord(const uint8_t* data, size_t size);
  void ClearCandidates();
  // Tells the resolver to stop looking the name up unless a kept TURN host or the STUN server
  // uses it.
  void ForgetUnusedName(const std::string& name) REQUIRES(turnLock_);

  std::atomic<uint8_t> relativeMouse_{0};
  std::atomic<uint8_t> cursorHidden_{0};
  int frameArg_ = 0;
  AvcEncoderBinding binding_;
  const IceSettings settings_;
  // Numeric addresses for the ICE servers' names: a peer given a name would look it up itself.
  IceHostResolver resolver_;

  mutable platform::Mutex turnLock_;
  // Named last first.
  std::vector<std::string> turnServers_ GUARDED_BY(turnLock_);

  CandidatePolicy candidatePolicy_;  // main thread

  mutable platform::Mutex peerLock_;
  PeerObjects peer_ GUARDED_BY(peerLock_);

  RemoteCandidateQueue remoteCandidates_;

  int screenWidth_ = 0;
  int screenHeight_ = 0;
  WebRTCConductorObserver* observer_ = nullptr;
  AudioCapture* audioCapture_ = nullptr;
  VideoProcessor* videoProcessor_ = nullptr;
  InputService* inputService_ = nullptr;
  CursorProcessor* cursorProcessor_ = nullptr;
  std::atomic<int> connected_{0};
  bool iceConnected_ = false;  // main thread
  CursorPump cursorPump_;
};

}  // namespace Sarvon
