// The fake WebRTC layer for unit tests. Link tolvane_rtc_fake instead of tolvane_rtc: then
// webrtc::CreatePeerConnectionFactory makes a FakePeerConnectionFactory, and the test reaches it
// (and the connections it made) through FakePeerConnectionFactory::Last().
//
// Like the real factory, it registers its audio transport with the audio device module it is
// given (Init, RegisterAudioCallback); the transport records every block it receives.
#pragma once

#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "rtc/PeerConnection.h"
#include "rtc/testing/FakePeerConnection.h"

namespace rtc {
namespace test {

// What the device module handed to the factory's audio transport.
struct RecordedAudio {
  size_t samples;
  size_t bytesPerSample;
  size_t channels;
  uint32_t rate;
  uint32_t delayMs;
  std::vector<uint8_t> bytes;
};

class FakeAudioTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* audioSamples,
                                  size_t nSamples,
                                  size_t nBytesPerSample,
                                  size_t nChannels,
                                  uint32_t samplesPerSec,
                                  uint32_t totalDelayMS,
                                  int32_t clockDrift,
                                  uint32_t currentMicLevel,
                                  bool keyPressed,
                                  uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(size_t,
                           size_t,
                           size_t,
                           uint32_t,
                           void*,
                           size_t& nSamplesOut,
                           int64_t*,
                           int64_t*) override {
    nSamplesOut = 0;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  std::vector<RecordedAudio> blocks() const EXCLUDES(lock_);

 private:
  mutable platform::Mutex lock_;
  std::vector<RecordedAudio> blocks_ GUARDED_BY(lock_);
};

class FakePeerConnectionFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  FakePeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
                            std::unique_ptr<webrtc::VideoEncoderFactory> encoders,
                            std::unique_ptr<webrtc::VideoDecoderFactory> decoders);

  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      webrtc::PeerConnectionObserver* observer) override;
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(
      const cricket::AudioOptions& options) override;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(
      const std::string& label,
      webrtc::AudioSourceInterface* source) override;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(
      const std::string& label,
      webrtc::VideoTrackSourceInterface* source) override;

  // --- test side ---
  // The factory most recently made by webrtc::CreatePeerConnectionFactory (null before any),
  // and how many were made. Reset() forgets them and the failure switches below. The registry
  // holds a reference to the newest factory until the next one is made or Reset() is called.
  static rtc::scoped_refptr<FakePeerConnectionFactory> Last();
  static int Created();
  static void Reset();
  // Make the next webrtc::CreatePeerConnectionFactory return null.
  static void FailNextFactory();

  void FailNextPeerConnection() { failPeerConnection_ = true; }
  void FailNextDataChannel() { failDataChannel_ = true; }
  void FailNextAddTrack() { failAddTrack_ = true; }
  bool TakeAddTrackFailure();
  bool TakeDataChannelFailure();

  webrtc::AudioDeviceModule* adm() const { return adm_.get(); }
  FakeAudioTransport& audioTransport() { return transport_; }
  webrtc::VideoEncoderFactory* videoEncoderFactory() const { return encoders_.get(); }
  webrtc::VideoDecoderFactory* videoDecoderFactory() const { return decoders_.get(); }
  // Every connection made, in order; LastPeerConnection() is the newest or null.
  const std::vector<rtc::scoped_refptr<FakePeerConnection>>& peerConnections() const {
    return pcs_;
  }
  rtc::scoped_refptr<FakePeerConnection> LastPeerConnection() const;

 protected:
  ~FakePeerConnectionFactory() override;

 private:
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
  std::unique_ptr<webrtc::VideoEncoderFactory> encoders_;
  std::unique_ptr<webrtc::VideoDecoderFactory> decoders_;
  FakeAudioTransport transport_;
  std::vector<rtc::scoped_refptr<FakePeerConnection>> pcs_;
  bool failPeerConnection_ = false;
  bool failDataChannel_ = false;
  bool failAddTrack_ = false;
};

}  // namespace test
}  // namespace rtc
