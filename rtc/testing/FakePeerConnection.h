// A peer connection for unit tests of the server's WebRTC code. It records every call and lets
// the test play the GStreamer side: complete or fail the offer and the descriptions, report
// ICE states and local candidates. Observer calls are made synchronously on the calling thread
// (the test's "signalling thread"), except where a Simulate/Complete call makes them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/PeerConnection.h"
#include "rtc/testing/FakeDataChannel.h"
#include "rtc/testing/FakeVideoSink.h"

namespace rtc {
namespace test {

class FakePeerConnectionFactory;

class FakePeerConnection : public webrtc::PeerConnectionInterface {
 public:
  FakePeerConnection(FakePeerConnectionFactory* factory,
                     const RTCConfiguration& config,
                     webrtc::PeerConnectionObserver* observer);

  webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
      const std::vector<std::string>& stream_ids) override;
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> GetSenders() const override {
    return senders_;
  }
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
  const webrtc::SessionDescriptionInterface* local_description() const override {
    return local_.get();
  }
  const webrtc::SessionDescriptionInterface* remote_description() const override {
    return remote_.get();
  }
  bool AddIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void GetStats(webrtc::RTCStatsCollectorCallback* callback) override;
  SignalingState signaling_state() override { return closed_ ? kClosed : kStable; }
  IceConnectionState ice_connection_state() override { return iceState_; }
  IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
  PeerConnectionState peer_connection_state() override { return PeerConnectionState::kNew; }
  RTCConfiguration GetConfiguration() override { return config_; }
  void Close() override;

  // --- test side ---
  const RTCConfiguration& config() const { return config_; }
  webrtc::PeerConnectionObserver* observer() const { return observer_; }
  bool closed() const { return closed_; }
  const std::vector<rtc::scoped_refptr<FakeDataChannel>>& dataChannels() const { return channels_; }
  FakeVideoSink& videoSink() { return videoSink_; }
  // Texts of the candidates AddIceCandidate applied, in order.
  const std::vector<std::string>& appliedCandidates() const { return candidates_; }
  int createOfferCalls() const { return createOfferCalls_; }

  // Descriptions complete at once with success unless this is set to false; then the test
  // completes them with CompleteSetLocal/CompleteSetRemote.
  void SetAutoComplete(bool autoComplete) { autoComplete_ = autoComplete; }
  void SetAddIceCandidateResult(bool result) { addCandidateResult_ = result; }

  // Completes the pending CreateOffer with this text (a default offer when empty), or fails it.
  void CompleteOffer(const std::string& sdp = std::string());
  void FailOffer(const std::string& message);
  void CompleteSetLocal(bool ok, const std::string& message = std::string());
  void CompleteSetRemote(bool ok, const std::string& message = std::string());
  void SimulateIceConnectionState(IceConnectionState state);
  void SimulateIceGatheringState(IceGatheringState state);
  void SimulateLocalCandidate(const std::string& mid, int mline, const std::string& candidate);

  static std::string DefaultOffer();

 private:
  FakePeerConnectionFactory* factory_;
  RTCConfiguration config_;
  webrtc::PeerConnectionObserver* observer_;
  bool closed_ = false;
  bool autoComplete_ = true;
  bool addCandidateResult_ = true;
  int createOfferCalls_ = 0;
  IceConnectionState iceState_ = kIceConnectionNew;
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> senders_;
  std::vector<rtc::scoped_refptr<FakeDataChannel>> channels_;
  std::vector<std::string> candidates_;
  std::unique_ptr<webrtc::SessionDescriptionInterface> local_;
  std::unique_ptr<webrtc::SessionDescriptionInterface> remote_;
  std::unique_ptr<webrtc::SessionDescriptionInterface> pendingLocal_;
  std::unique_ptr<webrtc::SessionDescriptionInterface> pendingRemote_;
  rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> offerObserver_;
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> localObserver_;
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> remoteObserver_;
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> videoSource_;
  FakeVideoSink videoSink_;

 protected:
  ~FakePeerConnection() override;
};

}  // namespace test
}  // namespace rtc
