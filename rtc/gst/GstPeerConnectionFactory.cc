#include "rtc/gst/GstPeerConnectionFactory.h"

#include "rtc/Logging.h"
#include "rtc/Tracks.h"
#include "rtc/gst/AudioSendStream.h"
#include "rtc/gst/GstPeerConnection.h"
#include "rtc/gst/SctpStackHold.h"

namespace rtc {
namespace gst {

GstPeerConnectionFactory::GstPeerConnectionFactory(
    platform::ThreadId signaling,
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
    std::unique_ptr<webrtc::VideoEncoderFactory> videoEncoderFactory,
    std::unique_ptr<webrtc::VideoDecoderFactory> videoDecoderFactory)
    : poster_(signaling),
      adm_(std::move(adm)),
      videoEncoderFactory_(std::move(videoEncoderFactory)),
      videoDecoderFactory_(std::move(videoDecoderFactory)),
      hub_(new AudioHub) {
  if (adm_) {
    adm_->Init();
    adm_->RegisterAudioCallback(hub_.get());
    adm_->InitRecording();
    adm_->StartRecording();
  }
}

GstPeerConnectionFactory::~GstPeerConnectionFactory() {
  // The module calls the hub no more once it is unregistered; the hub goes after this.
  if (adm_) {
    adm_->StopRecording();
    adm_->RegisterAudioCallback(nullptr);
    adm_->Terminate();
  }
}

rtc::scoped_refptr<webrtc::PeerConnectionInterface> GstPeerConnectionFactory::CreatePeerConnection(
    const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    std::unique_ptr<cricket::PortAllocator>,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface>,
    webrtc::PeerConnectionObserver* observer) {
  if (!observer)
    return nullptr;
  // Before this peer's data channel can start GStreamer's SCTP stack, so that the stack's first
  // start is the hold's and it never finishes. Not earlier: its timer thread ticks every 10 ms,
  // and a server waiting for its first client, or serving the UDP mode, needs no SCTP.
  SctpStackHold::Take();
  return GstPeerConnection::Create(rtc::scoped_refptr<GstPeerConnectionFactory>(this),
                                   configuration, observer);
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> GstPeerConnectionFactory::CreateAudioSource(
    const cricket::AudioOptions& options) {
  return rtc::make_ref_counted<LocalAudioSource>(options);
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> GstPeerConnectionFactory::CreateAudioTrack(
    const std::string& label,
    webrtc::AudioSourceInterface* source) {
  return rtc::make_ref_counted<LocalAudioTrack>(label, source);
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> GstPeerConnectionFactory::CreateVideoTrack(
    const std::string& label,
    webrtc::VideoTrackSourceInterface* source) {
  if (!source)
    return nullptr;
  return rtc::make_ref_counted<LocalVideoTrack>(label, source);
}

}  // namespace gst
}  // namespace rtc

namespace webrtc {

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread*,
    rtc::Thread*,
    rtc::Thread* signaling_thread,
    rtc::scoped_refptr<AudioDeviceModule> default_adm,
    rtc::scoped_refptr<AudioEncoderFactory>,
    rtc::scoped_refptr<AudioDecoderFactory>,
    std::unique_ptr<VideoEncoderFactory> video_encoder_factory,
    std::unique_ptr<VideoDecoderFactory> video_decoder_factory,
    rtc::scoped_refptr<AudioMixer>,
    rtc::scoped_refptr<AudioProcessing>,
    AudioFrameProcessor*) {
  if (!rtc::gst::GstRuntime::EnsureInitialized())
    return nullptr;
  platform::ThreadId signaling;
  if (signaling_thread) {
    signaling = signaling_thread->id();
  } else if (rtc::Thread* current = rtc::Thread::Current()) {
    signaling = current->id();
  } else {
    signaling = platform::GetCurrentThreadId();
  }
  return rtc::make_ref_counted<rtc::gst::GstPeerConnectionFactory>(
      signaling, std::move(default_adm), std::move(video_encoder_factory),
      std::move(video_decoder_factory));
}

}  // namespace webrtc
