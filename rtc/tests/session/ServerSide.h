// The server's side of a test session, built only through the layer's libwebrtc-shaped API as
// the server's conductor does: factory with an audio device module and an encoder factory,
// peer connection, the unordered "option_label" channel, audio and video tracks, the offer.
// Every observer call must arrive on the thread that made it; Pump runs that thread's queue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc/PeerConnection.h"
#include "rtc/PushAudioDeviceModule.h"
#include "rtc/testing/PacedVideoSource.h"
#include "rtc/testing/media/OpenH264Encoder.h"

class ServerSide : public webrtc::PeerConnectionObserver,
                   public webrtc::CreateSessionDescriptionObserver,
                   public webrtc::DataChannelObserver {
 public:
  struct Options {
    int width = 320;
    int height = 240;
    int fps = 30;
    int bitrate = 500000;
    int watchdogMs = 5000;
    // The created offer is kept in heldOffer instead of being applied at once.
    bool holdOffer = false;
    // The local UDP ports ICE may take (0, 0: any).
    int minPort = 0;
    int maxPort = 0;
    webrtc::PeerConnectionInterface::IceServers iceServers;
  };
  explicit ServerSide(const Options& options);
  ~ServerSide() override;

  // Creates everything and the offer; false on the first failing step.
  bool Start();
  // Runs the queue of this thread until pred() holds or the time is up.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  void SetAnswer(const std::string& sdp);
  // Applied at once when the answer is in, else queued until it is.
  void AddRemoteCandidate(const std::string& mid, int mline, const std::string& candidate);
  bool Send(const std::vector<uint8_t>& bytes);
  void Close();

  std::function<void(const std::string& candidate, const std::string& mid, int mline)>
      onLocalCandidate;
  std::string offer;
  std::vector<std::string> localCandidates;  // every candidate reported, in order
  std::vector<int> iceStates;
  int64_t disconnectedAtMs = 0;
  bool remoteSet = false;
  std::string remoteError;
  bool channelOpen = false;
  std::vector<std::vector<uint8_t>> received;
  int wrongThreadCalls = 0;

  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  rtc::test::OpenH264EncoderFactory* encoders = nullptr;
  rtc::scoped_refptr<rtc::test::PacedVideoSource> video;
  rtc::scoped_refptr<rtc::PushAudioDeviceModule> adm;
  std::unique_ptr<webrtc::SessionDescriptionInterface> heldOffer;

  // PeerConnectionObserver
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {
    CheckThread();
  }
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override { CheckThread(); }
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {
    CheckThread();
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  // CreateSessionDescriptionObserver (not reference counted: lives as long as the test)
  void AddRef() const override {}
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(webrtc::RTCError error) override;
  // DataChannelObserver
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;

 private:
  void CheckThread();
  void AudioLoop();

  Options options_;
  platform::ThreadId thread_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> pending_;
  std::atomic<bool> audioRunning_{false};
  std::thread audio_;
};
