// The peer connection factory and the peer connection, in libwebrtc's shape.
//
// Threads: the factory's signalling thread is the thread named at creation, or the calling
// thread when none is named. Every observer call (peer connection, data channel, description
// observers, statistics) is posted to that thread's message queue (platform::PostThreadTask) and
// runs inside its GetMessage/PeekMessage loop; none runs on a GStreamer thread. After Close()
// no further observer call is made, except the closed state that Close() reports itself.
// The operations may be called from any thread. Close() a connection before releasing its last
// reference (the server does): Close() stops its pipeline and waits for webrtcbin's threads,
// while a release without it leaves that to the destructor, which GStreamer callbacks may still
// be racing.
//
// ICE connection states are reported as libwebrtc does (see rtc/IceStateTracker.h for how
// webrtcbin's states are turned into them): connected always comes before completed, and a peer
// that goes silent for RTCConfiguration::ice_connection_receiving_timeout (5000 ms by default),
// closes the data channel, or fails after connecting is reported disconnected.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/AudioCodecs.h"
#include "rtc/AudioDeviceModule.h"
#include "rtc/DataChannel.h"
#include "rtc/IceCandidate.h"
#include "rtc/MediaStream.h"
#include "rtc/RtcError.h"
#include "rtc/RtpSender.h"
#include "rtc/ScopedRefptr.h"
#include "rtc/SessionDescription.h"
#include "rtc/Stats.h"
#include "rtc/Thread.h"
#include "rtc/VideoEncoder.h"

namespace cricket {
// Not used here: the GStreamer stack (libnice) gathers its own candidates.
class PortAllocator {
 public:
  virtual ~PortAllocator() = default;
};
}  // namespace cricket

namespace rtc {
// Not used here: webrtcbin makes its own DTLS certificate.
class RTCCertificateGeneratorInterface {
 public:
  virtual ~RTCCertificateGeneratorInterface() = default;
};
}  // namespace rtc

namespace webrtc {

enum class SdpSemantics { kPlanB, kUnifiedPlan };

class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  // The observer takes ownership of desc.
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~CreateSessionDescriptionObserver() override = default;
};

class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(RTCError error) = 0;

 protected:
  ~SetSessionDescriptionObserver() override = default;
};

class PeerConnectionInterface : public rtc::RefCountInterface {
 public:
  enum SignalingState {
    kStable,
    kHaveLocalOffer,
    kHaveLocalPrAnswer,
    kHaveRemoteOffer,
    kHaveRemotePrAnswer,
    kClosed
  };
  enum IceGatheringState { kIceGatheringNew, kIceGatheringGathering, kIceGatheringComplete };
  enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
  enum IceConnectionState {
    kIceConnectionNew,
    kIceConnectionChecking,
    kIceConnectionConnected,
    kIceConnectionCompleted,
    kIceConnectionFailed,
    kIceConnectionDisconnected,
    kIceConnectionClosed,
    kIceConnectionMax,
  };
  enum IceTransportsType { kNone, kRelay, kNoHost, kAll };
  enum BundlePolicy { kBundlePolicyBalanced, kBundlePolicyMaxBundle, kBundlePolicyMaxCompat };
  enum RtcpMuxPolicy { kRtcpMuxPolicyNegotiate, kRtcpMuxPolicyRequire };
  enum TcpCandidatePolicy { kTcpCandidatePolicyEnabled, kTcpCandidatePolicyDisabled };

  struct IceServer {
    std::string uri;                // deprecated in libwebrtc in favour of urls; both are read
    std::vector<std::string> urls;  // "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]"
    std::string username;
    std::string password;
  };
  typedef std::vector<IceServer> IceServers;

  struct PortAllocatorConfig {
    int min_port = 0;  // 0: any
    int max_port = 0;
  };

  struct RTCConfiguration {
    IceServers servers;
    IceTransportsType type = kAll;
    BundlePolicy bundle_policy = kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyRequire;
    TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyEnabled;
    int ice_candidate_pool_size = 0;
    std::optional<bool> enable_dtls_srtp;  // DTLS-SRTP is always on with webrtcbin
    SdpSemantics sdp_semantics = SdpSemantics::kUnifiedPlan;
    // Time without inbound traffic after which a connected peer is reported disconnected.
    std::optional<int> ice_connection_receiving_timeout;
    PortAllocatorConfig port_allocator_config;
  };

  struct RTCOfferAnswerOptions {
    int offer_to_receive_video = -1;
    int offer_to_receive_audio = -1;
    bool voice_activity_detection = true;
    bool ice_restart = false;
    bool use_rtp_mux = true;
  };

  virtual RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<MediaStreamTrackInterface> track,
      const std::vector<std::string>& stream_ids) = 0;
  virtual std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const = 0;
  // Must be made before the offer for the offer to carry it. Null on failure.
  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const DataChannelInit* config) = 0;
  virtual void CreateOffer(CreateSessionDescriptionObserver* observer,
                           const RTCOfferAnswerOptions& options) = 0;
  // The server only offers: CreateAnswer reports UNSUPPORTED_OPERATION.
  virtual void CreateAnswer(CreateSessionDescriptionObserver* observer,
                            const RTCOfferAnswerOptions& options) = 0;
  // Both take ownership of desc.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer,
                                   SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                    SessionDescriptionInterface* desc) = 0;
  // Valid until the next description of the same side is applied or the connection is released.
  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;
  // False when there is no remote description yet, the candidate names no media section of it,
  // or the connection is closed.
  virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual void GetStats(RTCStatsCollectorCallback* callback) = 0;
  virtual SignalingState signaling_state() = 0;
  virtual IceConnectionState ice_connection_state() = 0;
  virtual IceGatheringState ice_gathering_state() = 0;
  virtual PeerConnectionState peer_connection_state() = 0;
  virtual RTCConfiguration GetConfiguration() = 0;
  virtual void Close() = 0;

 protected:
  ~PeerConnectionInterface() override = default;
};

class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void OnSignalingChange(PeerConnectionInterface::SignalingState new_state) = 0;
  // A data channel opened by the peer.
  virtual void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> data_channel) = 0;
  virtual void OnRenegotiationNeeded() {}
  virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState /*new_state*/) {}
  virtual void OnConnectionChange(PeerConnectionInterface::PeerConnectionState /*new_state*/) {}
  virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) = 0;
  // The candidate is valid during the call only.
  virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
};

class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 public:
  // Null when the configuration is refused (a malformed ICE server address, a TURN server
  // without user name or password) or the GStreamer elements are missing.
  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      PeerConnectionObserver* observer) = 0;
  virtual rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const cricket::AudioOptions& options) = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label,
      AudioSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(
      const std::string& label,
      VideoTrackSourceInterface* source) = 0;

 protected:
  ~PeerConnectionFactoryInterface() override = default;
};

// Threads left null are made by the factory; a null signalling thread means the calling thread.
// The factory registers its audio transport with default_adm (which must not be null for audio)
// and asks video_encoder_factory for the video encoder once the peer's answer is applied.
// Null when GStreamer or one of its needed elements is missing.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread,
    rtc::Thread* worker_thread,
    rtc::Thread* signaling_thread,
    rtc::scoped_refptr<AudioDeviceModule> default_adm,
    rtc::scoped_refptr<AudioEncoderFactory> audio_encoder_factory,
    rtc::scoped_refptr<AudioDecoderFactory> audio_decoder_factory,
    std::unique_ptr<VideoEncoderFactory> video_encoder_factory,
    std::unique_ptr<VideoDecoderFactory> video_decoder_factory,
    rtc::scoped_refptr<AudioMixer> audio_mixer,
    rtc::scoped_refptr<AudioProcessing> audio_processing,
    AudioFrameProcessor* audio_frame_processor = nullptr);

}  // namespace webrtc
