// The peer connection factory on GStreamer. It registers its audio transport with the audio
// device module and routes every PCM block to the audio send paths of its connections. The first
// connection any factory makes holds GStreamer's SCTP stack up for the rest of the process
// (rtc/gst/SctpStackHold.h).
#pragma once

#include <memory>

#include "rtc/PeerConnection.h"
#include "rtc/gst/AudioHub.h"
#include "rtc/gst/GstRuntime.h"

namespace rtc {
namespace gst {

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
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(
      const cricket::AudioOptions& options) override;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(
      const std::string& label,
      webrtc::AudioSourceInterface* source) override;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(
      const std::string& label,
      webrtc::VideoTrackSourceInterface* source) override;

  const SignalingPoster& poster() const { return poster_; }
  AudioHub* audio() const { return hub_.get(); }
  webrtc::VideoEncoderFactory* videoEncoderFactory() const { return videoEncoderFactory_.get(); }

 protected:
  ~GstPeerConnectionFactory() override;

 private:
  SignalingPoster poster_;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
  std::unique_ptr<webrtc::VideoEncoderFactory> videoEncoderFactory_;
  std::unique_ptr<webrtc::VideoDecoderFactory> videoDecoderFactory_;
  const std::unique_ptr<AudioHub> hub_;
};

}  // namespace gst
}  // namespace rtc
