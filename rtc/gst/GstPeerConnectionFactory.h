// The peer connection factory on GStreamer. It registers its audio transport with the audio
// device module and routes every PCM block to the audio send paths of its connections.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "rtc/PeerConnection.h"
#include "rtc/gst/GstRuntime.h"

namespace rtc {
namespace gst {

class AudioSendStream;

// The audio transport handed to the device module. Never destroyed: a device module may call it
// from its capture thread at any time, even after the factory is gone; a detached hub drops
// every block.
class AudioHub : public webrtc::AudioTransport {
 public:
  void Add(AudioSendStream* stream);
  void Remove(AudioSendStream* stream);
  void Detach();

  int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                  size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                  int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                  uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                           uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;

 private:
  std::mutex lock_;
  std::vector<AudioSendStream*> streams_;
  bool detached_ = false;
};

class GstPeerConnectionFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  GstPeerConnectionFactory(platform::ThreadId signaling,
                           rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
                           std::unique_ptr<webrtc::VideoEncoderFactory> videoEncoderFactory,
                           std::unique_ptr<webrtc::VideoDecoderFactory> videoDecoderFactory);

  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      webrtc::PeerConnectionObserver* observer) override;
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions& options) override;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                                   webrtc::AudioSourceInterface* source) override;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(
      const std::string& label, webrtc::VideoTrackSourceInterface* source) override;

  const SignalingPoster& poster() const { return poster_; }
  AudioHub* audio() const { return hub_; }
  webrtc::VideoEncoderFactory* videoEncoderFactory() const { return videoEncoderFactory_.get(); }

 protected:
  ~GstPeerConnectionFactory() override;

 private:
  SignalingPoster poster_;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
  std::unique_ptr<webrtc::VideoEncoderFactory> videoEncoderFactory_;
  std::unique_ptr<webrtc::VideoDecoderFactory> videoDecoderFactory_;
  AudioHub* hub_;
};

}  // namespace gst
}  // namespace rtc
