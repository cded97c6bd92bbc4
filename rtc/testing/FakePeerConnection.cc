/*
 * Stands in for a WebRTC peer connection: calls are recorded and checked against simple state, and
 * the test decides every outcome through the Complete, Fail and Simulate methods. CreateOffer
 * parks its observer until CompleteOffer or FailOffer takes it. SetLocalDescription and
 * SetRemoteDescription park the description and its observer, and complete at once unless
 * auto-completion is off. The factory supplies one-shot failure switches for AddTrack and
 * CreateDataChannel. A video track added here has its source feed videoSink_, which is detached on
 * Close or destruction; Close sets closed_, which AddTrack, CreateDataChannel and AddIceCandidate
 * check.
 */
#include "rtc/testing/FakePeerConnection.h"

#include "rtc/SdpCheck.h"
#include "rtc/Tracks.h"
#include "rtc/testing/FakePeerConnectionFactory.h"

namespace rtc {
namespace test {

FakePeerConnection::FakePeerConnection(FakePeerConnectionFactory* factory,
                                       const RTCConfiguration& config,
                                       webrtc::PeerConnectionObserver* observer)
    : factory_(factory), config_(config), observer_(observer) {}

FakePeerConnection::~FakePeerConnection() {
  // Detaches the sink so the source stops delivering frames to a member that is about to be
  // destroyed; Close may already have removed it.
  if (videoSource_)
    videoSource_->RemoveSink(&videoSink_);
}

// A fixed offer with bundled audio, video and data-channel sections, used by CompleteOffer when
// the test passes no text; the H.264 fmtp values match the format OpenH264EncoderFactory
// advertises.
std::string FakePeerConnection::DefaultOffer() {
  return "v=0\r\n"
         "o=- 1 0 IN IP4 0.0.0.0\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE audio0 video1 application2\r\n"
         "a=ice-ufrag:fake\r\n"
         "a=ice-pwd:fakefakefakefakefakefake\r\n"
         "a=fingerprint:sha-256 "
         "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
         "DD:EE:FF\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
         "a=mid:audio0\r\n"
         "a=rtpmap:111 OPUS/48000/2\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
         "a=mid:video1\r\n"
         "a=rtpmap:96 H264/90000\r\n"
         "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
         "a=mid:application2\r\n"
         "a=sctp-port:5000\r\n";
}

webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>> FakePeerConnection::AddTrack(
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
    const std::vector<std::string>& stream_ids) {
  // Checks run in this order so a requested failure is consumed only by a call that would
  // otherwise have succeeded.
  if (closed_)
    return webrtc::RTCError(webrtc::RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
  if (!track)
    return webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, "Track is null.");
  if (factory_->TakeAddTrackFailure()) {
    return webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR,
                            "AddTrack failure requested by the test");
  }
  // Only a video track hooks videoSink_ to its source, which lets the test count the frames the
  // source produces.
  if (track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
    // The cast relies on kind() having reported video.
    videoSource_ = static_cast<webrtc::VideoTrackInterface*>(track.get())->GetSource();
    if (videoSource_)
      videoSource_->AddOrUpdateSink(&videoSink_, VideoSinkWants());
  }
  // The third argument counts from 1: the first sender gets 1 and the second gets 2.
  auto sender = rtc::make_ref_counted<LocalRtpSender>(track, stream_ids,
                                                      static_cast<uint32_t>(senders_.size() + 1));
  senders_.push_back(sender);
  return rtc::scoped_refptr<webrtc::RtpSenderInterface>(sender);
}

rtc::scoped_refptr<webrtc::DataChannelInterface> FakePeerConnection::CreateDataChannel(
    const std::string& label,
    const webrtc::DataChannelInit* config) {
  // Because of short-circuiting, a requested failure is not consumed while the connection is
  // closed.
  if (closed_ || factory_->TakeDataChannelFailure())
    return nullptr;
  // A null config gets a default-constructed DataChannelInit.
  auto channel =
      rtc::make_ref_counted<FakeDataChannel>(label, config ? *config : webrtc::DataChannelInit());
  channels_.push_back(channel);
  return channel;
}

void FakePeerConnection::CreateOffer(webrtc::CreateSessionDescriptionObserver* observer,
                                     const RTCOfferAnswerOptions&) {
  // Every call is counted; a newer observer replaces one still pending, and the replaced one never
  // hears back.
  ++createOfferCalls_;
  offerObserver_ = observer;
}

void FakePeerConnection::CreateAnswer(webrtc::CreateSessionDescriptionObserver* observer,
                                      const RTCOfferAnswerOptions&) {
  // Always fails, since this fake plays only the offering side.
  if (observer)
    observer->OnFailure(
        webrtc::RTCError(webrtc::RTCErrorType::UNSUPPORTED_OPERATION, "this side only offers"));
}

void FakePeerConnection::CompleteOffer(const std::string& sdp) {
  // Moving the observer out clears the pending slot first, so a second CompleteOffer or FailOffer
  // does nothing, and a callback that calls CreateOffer again can park a new observer.
  auto observer = std::move(offerObserver_);
  if (!observer)
    return;
  observer->OnSuccess(new webrtc::JsepSessionDescription(webrtc::SdpType::kOffer,
                                                         sdp.empty() ? DefaultOffer() : sdp));
}

void FakePeerConnection::FailOffer(const std::string& message) {
  auto observer = std::move(offerObserver_);
  if (observer)
    observer->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR, message));
}

void FakePeerConnection::SetLocalDescription(webrtc::SetSessionDescriptionObserver* observer,
                                             webrtc::SessionDescriptionInterface* desc) {
  // Takes ownership of desc; a description still pending from an earlier call is deleted, and its
  // observer is replaced.
  pendingLocal_.reset(desc);
  localObserver_ = observer;
  // With auto-completion on, a null description fails at once with INVALID_PARAMETER.
  if (autoComplete_)
    CompleteSetLocal(desc != nullptr, desc ? "" : "SessionDescription is NULL.");
}

void FakePeerConnection::SetRemoteDescription(webrtc::SetSessionDescriptionObserver* observer,
                                              webrtc::SessionDescriptionInterface* desc) {
  pendingRemote_.reset(desc);
  remoteObserver_ = observer;
  if (autoComplete_)
    CompleteSetRemote(desc != nullptr, desc ? "" : "SessionDescription is NULL.");
}

void FakePeerConnection::CompleteSetLocal(bool ok, const std::string& message) {
  auto observer = std::move(localObserver_);
  // Only success promotes the pending description; a failure drops it and leaves the previous
  // local_ in place.
  if (ok && pendingLocal_)
    local_ = std::move(pendingLocal_);
  pendingLocal_.reset();
  // Pending state is cleared even when there is no observer to tell.
  if (!observer)
    return;
  if (ok)
    observer->OnSuccess();
  else
    observer->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, message));
}

void FakePeerConnection::CompleteSetRemote(bool ok, const std::string& message) {
  auto observer = std::move(remoteObserver_);
  if (ok && pendingRemote_)
    remote_ = std::move(pendingRemote_);
  pendingRemote_.reset();
  if (!observer)
    return;
  if (ok)
    observer->OnSuccess();
  else
    observer->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, message));
}

bool FakePeerConnection::AddIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  // Candidates are rejected while closed, when null, or before any remote description has been
  // applied.
  if (closed_ || !candidate || !remote_)
    return false;
  std::string text;
  candidate->ToString(&text);
  // A malformed candidate fails here even when the test has set the result to true.
  if (!SdpCheck::CheckCandidate(text, nullptr, nullptr))
    return false;
  // Candidates rejected by the test-set result are not recorded in appliedCandidates().
  if (!addCandidateResult_)
    return false;
  candidates_.push_back(text);
  return true;
}

void FakePeerConnection::GetStats(webrtc::RTCStatsCollectorCallback* callback) {
  if (!callback)
    return;
  // The report is delivered synchronously, before GetStats returns.
  rtc::scoped_refptr<const webrtc::RTCStatsReport> report(
      new rtc::RefCountedObject<webrtc::RTCStatsReport>("{}"));
  callback->OnStatsDelivered(report);
}

void FakePeerConnection::Close() {
  // Makes Close idempotent: a second call sends no callbacks.
  if (closed_)
    return;
  closed_ = true;
  if (videoSource_)
    videoSource_->RemoveSink(&videoSink_);
  // Each data channel is told it is closed before the observer hears of the signalling change.
  for (auto& channel : channels_)
    channel->SimulateState(webrtc::DataChannelInterface::kClosed);
  observer_->OnSignalingChange(kClosed);
  // Skips a duplicate event when the test has already simulated the closed ICE state.
  if (iceState_ != kIceConnectionClosed) {
    iceState_ = kIceConnectionClosed;
    observer_->OnIceConnectionChange(kIceConnectionClosed);
  }
}

void FakePeerConnection::SimulateIceConnectionState(IceConnectionState state) {
  // Recording the state lets ice_connection_state() report it and lets Close avoid repeating a
  // closed event.
  iceState_ = state;
  observer_->OnIceConnectionChange(state);
}

void FakePeerConnection::SimulateIceGatheringState(IceGatheringState state) {
  observer_->OnIceGatheringChange(state);
}

void FakePeerConnection::SimulateLocalCandidate(const std::string& mid,
                                                int mline,
                                                const std::string& candidate) {
  // The candidate lives on the stack, so the observer may use the pointer only during the call.
  webrtc::JsepIceCandidate parsed(mid, mline, candidate);
  observer_->OnIceCandidate(&parsed);
}

}  // namespace test
}  // namespace rtc
