/*
 * Backs webrtc::CreatePeerConnectionFactory with a fake factory and records, in a process-wide
 * registry, the newest factory and how many were made, so tests can reach factories that the code
 * under test created. Each factory makes FakePeerConnections and keeps them, creates local audio
 * and video tracks, and carries one-shot failure switches that FakePeerConnection consumes. When
 * given an audio device module, the factory initialises it and registers a transport that copies
 * every recorded block.
 */
#include "rtc/testing/FakePeerConnectionFactory.h"

#include <cstring>

#include "rtc/Thread.h"
#include "rtc/Tracks.h"

namespace rtc {
namespace test {
namespace {

// Every field is read and written only while lock is held.
struct Registry {
  platform::Mutex lock;
  rtc::scoped_refptr<FakePeerConnectionFactory> last GUARDED_BY(lock);
  int created GUARDED_BY(lock) = 0;
  bool failNext GUARDED_BY(lock) = false;
};

Registry& Reg() {
  // The heap object is never destroyed, so calls made during static destruction still find a valid
  // registry.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

int32_t FakeAudioTransport::RecordedDataIsAvailable(const void* audioSamples,
                                                    size_t nSamples,
                                                    size_t nBytesPerSample,
                                                    size_t nChannels,
                                                    uint32_t samplesPerSec,
                                                    uint32_t totalDelayMS,
                                                    int32_t,
                                                    uint32_t,
                                                    bool,
                                                    uint32_t& newMicLevel) {
  // Always reports a microphone level of 0 back to the device module.
  newMicLevel = 0;
  // The trailing braces leave bytes empty, which is what a null audioSamples produces.
  RecordedAudio block{nSamples, nBytesPerSample, nChannels, samplesPerSec, totalDelayMS, {}};
  if (audioSamples) {
    const auto* p = static_cast<const uint8_t*>(audioSamples);
    // Copies nSamples times nBytesPerSample bytes; for example, 480 samples of 4 bytes copy 1920
    // bytes.
    block.bytes.assign(p, p + nSamples * nBytesPerSample);
  }
  // The copy is made before locking, so only the append runs under the lock.
  platform::MutexLock hold(&lock_);
  blocks_.push_back(std::move(block));
  return 0;
}

std::vector<RecordedAudio> FakeAudioTransport::blocks() const {
  platform::MutexLock hold(&lock_);
  // Returns a copy, so the caller can read it while the device module keeps appending.
  return blocks_;
}

FakePeerConnectionFactory::FakePeerConnectionFactory(
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm,
    std::unique_ptr<webrtc::VideoEncoderFactory> encoders,
    std::unique_ptr<webrtc::VideoDecoderFactory> decoders)
    : adm_(std::move(adm)), encoders_(std::move(encoders)), decoders_(std::move(decoders)) {
  // Without a device module no transport is registered, and blocks() stays empty.
  if (adm_) {
    adm_->Init();
    adm_->RegisterAudioCallback(&transport_);
  }
}

FakePeerConnectionFactory::~FakePeerConnectionFactory() {
  // Unregisters so the device module no longer calls a transport that is being destroyed.
  if (adm_)
    adm_->RegisterAudioCallback(nullptr);
}

rtc::scoped_refptr<webrtc::PeerConnectionInterface> FakePeerConnectionFactory::CreatePeerConnection(
    const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    std::unique_ptr<cricket::PortAllocator>,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface>,
    webrtc::PeerConnectionObserver* observer) {
  // The switch is cleared on every refused call, so a null observer also consumes a pending
  // failure.
  if (failPeerConnection_ || !observer) {
    failPeerConnection_ = false;
    return nullptr;
  }
  auto pc = rtc::make_ref_counted<FakePeerConnection>(this, configuration, observer);
  // The factory keeps a reference to each connection for peerConnections() and
  // LastPeerConnection().
  pcs_.push_back(pc);
  return pc;
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> FakePeerConnectionFactory::CreateAudioSource(
    const cricket::AudioOptions& options) {
  return rtc::make_ref_counted<LocalAudioSource>(options);
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> FakePeerConnectionFactory::CreateAudioTrack(
    const std::string& label,
    webrtc::AudioSourceInterface* source) {
  return rtc::make_ref_counted<LocalAudioTrack>(label, source);
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> FakePeerConnectionFactory::CreateVideoTrack(
    const std::string& label,
    webrtc::VideoTrackSourceInterface* source) {
  // A video track needs a source, and a null source gives a null track; audio tracks accept a null
  // source.
  if (!source)
    return nullptr;
  return rtc::make_ref_counted<LocalVideoTrack>(label, source);
}

bool FakePeerConnectionFactory::TakeAddTrackFailure() {
  // Reads and clears the switch, so repeated FailNextAddTrack calls before one use still cause a
  // single failure.
  const bool fail = failAddTrack_;
  failAddTrack_ = false;
  return fail;
}

bool FakePeerConnectionFactory::TakeDataChannelFailure() {
  const bool fail = failDataChannel_;
  failDataChannel_ = false;
  return fail;
}

rtc::scoped_refptr<FakePeerConnection> FakePeerConnectionFactory::LastPeerConnection() const {
  return pcs_.empty() ? nullptr : pcs_.back();
}

rtc::scoped_refptr<FakePeerConnectionFactory> FakePeerConnectionFactory::Last() {
  Registry& reg = Reg();
  platform::MutexLock hold(&reg.lock);
  return reg.last;
}

int FakePeerConnectionFactory::Created() {
  Registry& reg = Reg();
  platform::MutexLock hold(&reg.lock);
  return reg.created;
}

// Clears only the registry; switches set on a factory itself stay as they are.
void FakePeerConnectionFactory::Reset() {
  Registry& reg = Reg();
  platform::MutexLock hold(&reg.lock);
  reg.last = nullptr;
  reg.created = 0;
  reg.failNext = false;
}

void FakePeerConnectionFactory::FailNextFactory() {
  Registry& reg = Reg();
  platform::MutexLock hold(&reg.lock);
  reg.failNext = true;
}

}  // namespace test

// The fake needs no runtime.
bool InitializeSSL() {
  return true;
}

}  // namespace rtc

namespace webrtc {

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread*,
    rtc::Thread*,
    rtc::Thread*,
    rtc::scoped_refptr<AudioDeviceModule> default_adm,
    rtc::scoped_refptr<AudioEncoderFactory>,
    rtc::scoped_refptr<AudioDecoderFactory>,
    std::unique_ptr<VideoEncoderFactory> video_encoder_factory,
    std::unique_ptr<VideoDecoderFactory> video_decoder_factory,
    rtc::scoped_refptr<AudioMixer>,
    rtc::scoped_refptr<AudioProcessing>,
    AudioFrameProcessor*) {
  // failNext is checked and cleared under the lock, the factory is built outside it, and the lock
  // is taken again to publish; created counts only factories actually returned.
  auto& reg = rtc::test::Reg();
  {
    platform::MutexLock hold(&reg.lock);
    if (reg.failNext) {
      reg.failNext = false;
      return nullptr;
    }
  }
  auto factory = rtc::make_ref_counted<rtc::test::FakePeerConnectionFactory>(
      std::move(default_adm), std::move(video_encoder_factory), std::move(video_decoder_factory));
  platform::MutexLock hold(&reg.lock);
  // Replacing last drops the registry's reference to the previous factory.
  reg.last = factory;
  ++reg.created;
  return factory;
}

}  // namespace webrtc
