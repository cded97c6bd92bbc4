#include "rtc/gst/GstPeerConnectionFactory.h"

#include "rtc/Logging.h"
#include "rtc/Tracks.h"
#include "rtc/gst/AudioSendStream.h"
#include "rtc/gst/GstPeerConnection.h"

namespace rtc {
namespace gst {

void AudioHub::Add(AudioSendStream* stream) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!detached_) streams_.push_back(stream);
}

void AudioHub::Remove(AudioSendStream* stream) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (*it == stream) {
      streams_.erase(it);
      return;
    }
  }
}

void AudioHub::Detach() {
  std::lock_guard<std::mutex> hold(lock_);
  detached_ = true;
  std::vector<AudioSendStream*>().swap(streams_);  // only the hub's few bytes stay
}

int32_t AudioHub::RecordedDataIsAvailable(const void* audioSamples, size_t nSamples,
                                          size_t nBytesPerSample, size_t nChannels,
                                          uint32_t samplesPerSec, uint32_t, int32_t, uint32_t, bool,
                                          uint32_t& newMicLevel) {
  newMicLevel = 0;
  // Only interleaved 16-bit samples: a sample frame is two bytes per channel.
  if (!audioSamples || nSamples == 0 || nChannels == 0 || nBytesPerSample != nChannels * 2) return -1;
  std::lock_guard<std::mutex> hold(lock_);
  for (AudioSendStream* stream : streams_) stream->Push(audioSamples, nSamples, nChannels, samplesPerSec);
  return 0;
}

int32_t AudioHub::NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t& nSamplesOut,
                                   int64_t*, int64_t*) {
  nSamplesOut = 0;  // nothing is ever played
  return 0;
}

void AudioHub::PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) {}

GstPeerConnectionFactory::GstPeerConnectionFactory(
    platform::ThreadId signaling, rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
    std::unique_ptr<webrtc::VideoEncoderFactory> videoEncoderFactory,
    std::unique_ptr<webrtc::VideoDecoderFactory> videoDecoderFactory)
    : poster_(signaling),
      adm_(std::move(adm)),
      videoEncoderFactory_(std::move(videoEncoderFactory)),
      videoDecoderFactory_(std::move(videoDecoderFactory)),
      hub_(new AudioHub) {
  if (adm_) {
    adm_->Init();
    adm_->RegisterAudioCallback(hub_);
    adm_->InitRecording();
    adm_->StartRecording();
  }
}

GstPeerConnectionFactory::~GstPeerConnectionFactory() {
  hub_->Detach();  // the hub itself stays: see AudioHub
  if (adm_) {
    adm_->StopRecording();
    adm_->RegisterAudioCallback(nullptr);
    adm_->Terminate();
  }
}

rtc::scoped_refptr<webrtc::PeerConnectionInterface> GstPeerConnectionFactory::CreatePeerConnection(
    const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    std::unique_ptr<cricket::PortAllocator>, std::unique_ptr<rtc::RTCCertificateGeneratorInterface>,
    webrtc::PeerConnectionObserver* observer) {
  if (!observer) return nullptr;
  return GstPeerConnection::Create(rtc::scoped_refptr<GstPeerConnectionFactory>(this), configuration,
                                   observer);
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> GstPeerConnectionFactory::CreateAudioSource(
    const cricket::AudioOptions& options) {
  return rtc::make_ref_counted<LocalAudioSource>(options);
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> GstPeerConnectionFactory::CreateAudioTrack(
    const std::string& label, webrtc::AudioSourceInterface* source) {
  return rtc::make_ref_counted<LocalAudioTrack>(label, source);
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> GstPeerConnectionFactory::CreateVideoTrack(
    const std::string& label, webrtc::VideoTrackSourceInterface* source) {
  if (!source) return nullptr;
  return rtc::make_ref_counted<LocalVideoTrack>(label, source);
}

}  // namespace gst
}  // namespace rtc

namespace webrtc {

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread*, rtc::Thread*, rtc::Thread* signaling_thread,
    rtc::scoped_refptr<AudioDeviceModule> default_adm, rtc::scoped_refptr<AudioEncoderFactory>,
    rtc::scoped_refptr<AudioDecoderFactory>, std::unique_ptr<VideoEncoderFactory> video_encoder_factory,
    std::unique_ptr<VideoDecoderFactory> video_decoder_factory, rtc::scoped_refptr<AudioMixer>,
    rtc::scoped_refptr<AudioProcessing>, AudioFrameProcessor*) {
  if (!rtc::gst::GstRuntime::EnsureInitialized()) return nullptr;
  platform::ThreadId signaling;
  if (signaling_thread) {
    signaling = signaling_thread->id();
  } else if (rtc::Thread* current = rtc::Thread::Current()) {
    signaling = current->id();
  } else {
    signaling = platform::GetCurrentThreadId();
  }
  return rtc::make_ref_counted<rtc::gst::GstPeerConnectionFactory>(
      signaling, std::move(default_adm), std::move(video_encoder_factory), std::move(video_decoder_factory));
}

}  // namespace webrtc
