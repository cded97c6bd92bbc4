/*
 * Drives the server's side of a test session from one thread. Start builds the factory, peer
 * connection, data channel and tracks and asks for the offer, and the observer callbacks then fill
 * the public fields the tests read. Callbacks arrive through this thread's queue, which PumpUntil
 * runs, and CheckThread counts any that come from elsewhere. SetAnswer and AddRemoteCandidate feed
 * in the client's replies. A separate thread pushes a tone into the audio device module until
 * Close stops it.
 */
#include "ServerSide.h"

#include <cmath>

#include "rtc/gst/GstRuntime.h"

namespace {

// Hands a set-description result to a callback: true with an empty text, or false with the error's
// message.
class SetObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  explicit SetObserver(std::function<void(bool, std::string)> done) : done_(std::move(done)) {}
  void OnSuccess() override { done_(true, ""); }
  void OnFailure(webrtc::RTCError error) override { done_(false, error.message()); }

 private:
  std::function<void(bool, std::string)> done_;
};

}  // namespace

ServerSide::ServerSide(const Options& options)
    : options_(options), thread_(platform::GetCurrentThreadId()) {}

ServerSide::~ServerSide() {
  Close();
}

// Counts, rather than fails on, each observer call made on a thread other than the constructing
// one, so a test can check wrongThreadCalls afterwards.
void ServerSide::CheckThread() {
  if (platform::GetCurrentThreadId() != thread_)
    ++wrongThreadCalls;
}

bool ServerSide::Start() {
  adm = rtc::make_ref_counted<rtc::PushAudioDeviceModule>();
  auto encoders = std::make_unique<rtc::test::OpenH264EncoderFactory>(
      options_.width, options_.height, options_.fps, options_.bitrate);
  // A non-owning pointer is kept before the unique_ptr is moved into the factory.
  this->encoders = encoders.get();
  factory_ = webrtc::CreatePeerConnectionFactory(
      nullptr, nullptr, nullptr, adm, webrtc::CreateBuiltinAudioEncoderFactory(),
      webrtc::CreateBuiltinAudioDecoderFactory(), std::move(encoders), nullptr, nullptr, nullptr);
  if (!factory_)
    return false;
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
  config.ice_candidate_pool_size = 2;
  config.enable_dtls_srtp = true;
  config.ice_connection_receiving_timeout = options_.watchdogMs;
  config.port_allocator_config.min_port = options_.minPort;
  config.port_allocator_config.max_port = options_.maxPort;
  config.servers = options_.iceServers;
  pc = factory_->CreatePeerConnection(config, nullptr, nullptr, this);
  if (!pc)
    return false;
  webrtc::DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 0;
  // Unordered with no retransmissions, so a lost message is dropped rather than resent.
  channel = pc->CreateDataChannel("option_label", &init);
  if (!channel)
    return false;
  channel->RegisterObserver(this);
  auto audioTrack = factory_->CreateAudioTrack(
      "audio_label", factory_->CreateAudioSource(cricket::AudioOptions()).get());
  if (!pc->AddTrack(audioTrack, {"stream_id"}).ok())
    return false;
  video = rtc::make_ref_counted<rtc::test::PacedVideoSource>(options_.width, options_.height,
                                                             options_.fps);
  auto videoTrack = factory_->CreateVideoTrack("video_label", video.get());
  if (!pc->AddTrack(videoTrack, {"stream_id"}).ok())
    return false;
  // Media starts only once both tracks are in. The offer is asked for last so it carries both, and
  // its result comes back through OnSuccess or OnFailure.
  video->Start();
  audioRunning_ = true;
  audio_ = std::thread(&ServerSide::AudioLoop, this);
  pc->CreateOffer(this, webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  return true;
}

// 10 ms blocks of a 440 Hz tone, 48 kHz stereo, as the audio library delivers them.
void ServerSide::AudioLoop() {
  // One block is 480 frames, 10 ms at 48 kHz, interleaved as left and right.
  std::vector<int16_t> block(480 * 2);
  // n counts frames across blocks so the tone's phase carries on; after 100 blocks it is 48000,
  // one second.
  int n = 0;
  auto next = std::chrono::steady_clock::now();
  while (audioRunning_) {
    for (int i = 0; i < 480; ++i, ++n) {
      const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * n / 48000.0));
      block[2 * i] = block[2 * i + 1] = v;
    }
    adm->Push(block.data(), block.size() * 2, 2, 48000);
    // The deadline advances by a fixed 10 ms, so a late wake-up shortens the next sleep and the
    // rate does not drift.
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
}

bool ServerSide::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    platform::ThreadMessage msg;
    // Waits at most 20 ms so pred is rechecked at least that often; with 35 ms left it waits 20,
    // then 15.
    platform::GetMessageFor(&msg, static_cast<uint32_t>(std::min<int64_t>(left, 20)));
  }
  return true;
}

void ServerSide::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  CheckThread();
  desc->ToString(&offer);
  if (options_.holdOffer) {
    // The offer's text is already kept; heldOffer takes ownership and nothing is applied.
    heldOffer.reset(desc);
    return;
  }
  pc->SetLocalDescription(new rtc::RefCountedObject<SetObserver>([](bool, std::string) {}), desc);
}

void ServerSide::OnFailure(webrtc::RTCError error) {
  CheckThread();
  remoteError = std::string("offer: ") + error.message();
}

void ServerSide::SetAnswer(const std::string& sdp) {
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::SessionDescriptionInterface> desc =
      webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, sdp, &error);
  if (!desc) {
    remoteError = error.description;
    return;
  }
  // Runs once the answer is applied or refused. remoteSet and remoteError take its result, with
  // empty text on success, and the candidates that came before it are added either way and the
  // queue emptied.
  pc->SetRemoteDescription(
      new rtc::RefCountedObject<SetObserver>([this](bool ok, std::string text) {
        CheckThread();
        remoteSet = ok;
        remoteError = text;
        for (auto& c : pending_)
          pc->AddIceCandidate(c.get());
        pending_.clear();
      }),
      desc.release());
}

void ServerSide::AddRemoteCandidate(const std::string& mid,
                                    int mline,
                                    const std::string& candidate) {
  std::unique_ptr<webrtc::IceCandidateInterface> c(
      webrtc::CreateIceCandidate(mid, mline, candidate, nullptr));
  if (!c)
    return;
  // Until the answer's callback has run, candidates wait in pending_; one that cannot be parsed is
  // dropped.
  if (remoteSet)
    pc->AddIceCandidate(c.get());
  else
    pending_.push_back(std::move(c));
}

bool ServerSide::Send(const std::vector<uint8_t>& bytes) {
  return channel && channel->Send(webrtc::DataBuffer(
                        rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), true));
}

void ServerSide::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  CheckThread();
  iceStates.push_back(state);
  // Only the first disconnect is timed; 0 means none yet, so later disconnects leave it unchanged.
  if (state == webrtc::PeerConnectionInterface::kIceConnectionDisconnected && !disconnectedAtMs) {
    disconnectedAtMs = rtc::gst::GstRuntime::NowMs();
  }
}

void ServerSide::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  CheckThread();
  std::string text;
  candidate->ToString(&text);
  localCandidates.push_back(text);
  if (onLocalCandidate)
    onLocalCandidate(text, candidate->sdp_mid(), candidate->sdp_mline_index());
}

void ServerSide::OnStateChange() {
  CheckThread();
  channelOpen = channel && channel->state() == webrtc::DataChannelInterface::kOpen;
}

void ServerSide::OnMessage(const webrtc::DataBuffer& buffer) {
  CheckThread();
  received.emplace_back(buffer.data.data(), buffer.data.data() + buffer.size());
}

void ServerSide::Close() {
  // The audio thread is stopped and joined first so no push runs during teardown. A second call,
  // as from the destructor, finds audio_ not joinable and pc and channel null; only the video
  // source is stopped again.
  audioRunning_ = false;
  if (audio_.joinable())
    audio_.join();
  if (video)
    video->Stop();
  if (channel)
    channel->UnregisterObserver();
  if (pc)
    pc->Close();
  pc = nullptr;
  channel = nullptr;
  factory_ = nullptr;
}
