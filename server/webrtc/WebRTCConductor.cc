/*
 * Runs one WebRTC session at a time for the server. StartPeerConnection builds the audio device
 * module, the factory, the peer connection, an unordered data channel and the tracks. It stores
 * each object in peer_ under peerLock_ as soon as it exists, then asks for an offer. OnSuccess
 * applies that offer locally, raises the video sender's limits and hands the SDP to the observer.
 * Remote descriptions and candidates come in through AddSdp and AddRemoteCandidate; candidates
 * wait in remoteCandidates_ until the description's observer flushes them. ICE state changes start
 * and stop the cursor pump, and outgoing records all go through SendRecord. TURN lists are merged
 * and capped, and their names are fed to the resolver, whose addresses configure the next peer
 * connection.
 */
#include "server/webrtc/WebRTCConductor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/DisplaySettings.h"
#include "platform/IniFile.h"
#include "rtc/Logging.h"
#include "server/core/AudioCapture.h"
#include "server/core/CursorProcessor.h"
#include "server/core/InputService.h"
#include "server/core/SdpForLog.h"
#include "server/core/VideoLimits.h"
#include "server/core/VideoProcessor.h"
#include "server/webrtc/BuiltAvcDecoderFactory.h"
#include "server/webrtc/BuiltAvcEncoderFactory.h"
#include "server/webrtc/CursorRecordSender.h"
#include "server/webrtc/DataChannelRecords.h"

namespace Sarvon {

namespace {

// Applies the local offer; the result only goes to the WebRTC layer's log.
class DummySetSessionDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override {
    RTC_LOG(LS_INFO) << "Sarvon::DummySetSessionDescriptionObserver::OnSuccess";
  }
  // A failure is only logged: the conductor's OnSuccess hands the offer to the observer whatever
  // this reports.
  void OnFailure(webrtc::RTCError error) override {
    RTC_LOG(LS_INFO) << "Sarvon::DummySetSessionDescriptionObserver::OnFailure "
                     << webrtc::ToString(error.type()) << ": " << error.message();
  }
};

// Applies the client's description and then the candidates that came before it.
class SetRemoteDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  // queue_ is the conductor's remoteCandidates_, not owned; a new observer is made for each AddSdp
  // call.
  explicit SetRemoteDescriptionObserver(RemoteCandidateQueue* queue) : queue_(queue) {}
  void OnSuccess() override {
    WRITE_LOG_LIMITED(kLogWhite, "INFO",
                      "SetRemoteDescription Success. Start processing queued candidates.");
    // The flush happens only on success. After a failure the queued candidates stay queued until
    // the next start or stop clears them.
    queue_->Flush();
  }
  void OnFailure(webrtc::RTCError error) override {
    WRITE_LOG_LIMITED(kLogRed, "INFO", "SetRemoteDescription Failed: %s", error.message());
  }

 private:
  RemoteCandidateQueue* queue_;
};

// Client messages go to the input library and the observer.
class MessageTarget : public ClientMessageTarget {
 public:
  // Either pointer may be null, and then that call is dropped. OnMessage builds one of these per
  // message, so each message sees the current wiring.
  MessageTarget(InputService* input, WebRTCConductorObserver* observer)
      : input_(input), observer_(observer) {}
  void NotifyCursorStatus(int status) override {
    if (input_)
      input_->NotifyCursorStatus(status);
  }
  void InputZmarlOptions(const uint8_t* data, int length, int mode) override {
    if (input_)
      input_->InputZmarlOptions(data, length, mode);
  }
  // Client commands go to the observer, never to the input service.
  void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) override {
    if (observer_)
      observer_->OnClientCommand(a, b, c);
  }

 private:
  InputService* input_;
  WebRTCConductorObserver* observer_;
};

}  // namespace

// The constructor is private, so every conductor is built here on the heap. Its lambdas capture
// this, so the object must stay where it was made.
std::unique_ptr<WebRTCConductor> WebRTCConductor::Create(IceSettings settings,
                                                         IceHostResolver::Lookup lookup) {
  return std::unique_ptr<WebRTCConductor>(
      new WebRTCConductor(std::move(settings), std::move(lookup)));
}

// remoteCandidates_ gets a function that reads the connection afresh under peerLock_ each time it
// is called. Queued candidates therefore go to whichever connection is current when they are
// applied. cursorPump_ is the last member, so everything its callbacks and the cursorHidden_
// pointer refer to is built before it.
WebRTCConductor::WebRTCConductor(IceSettings settings, IceHostResolver::Lookup lookup)
    : settings_(std::move(settings)),
      resolver_(std::move(lookup)),
      remoteCandidates_([this] { return peer().connection; }),
      cursorPump_(
          CursorPump::Callbacks{
              [this](CursorFrame* frame) {
                // Returns -1 in place of a capture result while no cursor processor is set.
                return cursorProcessor_ ? cursorProcessor_->CaptureCursor(frame) : -1;
              },
              CursorRecordSender(
                  webrtc::DataChannelInterface::kMaxMessageSize,
                  [this](int status) {
                    if (inputService_)
                      inputService_->NotifyCursorStatus(status);
                  },
                  [this](const uint8_t* data, size_t size) { SendRecord(data, size); })},
          &cursorHidden_) {
  // The encoder factory made in StartPeerConnection receives &binding_. These pointers therefore
  // refer to members that must outlive every factory.
  binding_.frameArg = &frameArg_;
  binding_.cursorHidden = &cursorHidden_;
  // A lookup of the STUN server's name is under way before any peer connection is configured.
  resolver_.Want(IceHostName(settings_.stunServer));
}

// The pump's thread calls back into this object through lambdas that capture this, so it must stop
// before any member is destroyed.
WebRTCConductor::~WebRTCConductor() {
  // The pump uses this object; the peer objects are released, not closed.
  cursorPump_.Stop();
}

void WebRTCConductor::SetVideoProcessor(VideoProcessor* processor) {
  videoProcessor_ = processor;
  // The screen size is read at wiring time and used for the video source in AddTracks. A later
  // resolution change is not seen until this is called again.
  screenWidth_ = platform::GetScreenWidth();
  screenHeight_ = platform::GetScreenHeight();
  binding_.processor = processor;
}

void WebRTCConductor::SetAudioCapture(AudioCapture* capture) {
  audioCapture_ = capture;
  if (capture)
    capture->SetObserver(this);
}

void WebRTCConductor::SetInputService(InputService* service) {
  inputService_ = service;
  if (service)
    service->SetObserver(this);
}

WebRTCConductor::PeerObjects WebRTCConductor::peer() const {
  // A copy of the references is taken under the lock. Callers use the objects after the lock is
  // released, and StopPeerConnection cannot free them while a copy is held.
  platform::MutexLock hold(&peerLock_);
  return peer_;
}

bool WebRTCConductor::StartPeerConnection() {
  const PeerObjects running = peer();
  // Any object left from before, including those left by a start that failed partway, triggers a
  // full stop first.
  if (running.connection || running.factory || running.source || running.adm || running.channel)
    StopPeerConnection();
  // Cleared even when nothing ran, so candidates queued while no session existed never reach this
  // one.
  ClearCandidates();

  // Each object is stored as soon as it is made. A failure further on leaves the earlier ones in
  // peer_ until the next start or stop releases them.
  auto adm = rtc::make_ref_counted<rtc::PushAudioDeviceModule>();
  if (adm->Init() != 0) {
    printf("init audio module failed. \n");
    return false;
  }
  {
    platform::MutexLock hold(&peerLock_);
    peer_.adm = adm;
  }

  // The encoder factory works through binding_ (processor, frameArg_, cursorHidden_), while the
  // decoder factory takes the processor directly.
  auto factory = webrtc::CreatePeerConnectionFactory(
      nullptr, nullptr, nullptr, adm, webrtc::CreateBuiltinAudioEncoderFactory(),
      webrtc::CreateBuiltinAudioDecoderFactory(), MakeBuiltAvcEncoderFactory(&binding_),
      MakeBuiltAvcDecoderFactory(videoProcessor_), nullptr, nullptr);
  if (!factory) {
    printf("can not create peerconnection factory. \n");
    return false;
  }
  {
    platform::MutexLock hold(&peerLock_);
    peer_.factory = factory;
  }

  webrtc::PeerConnectionInterface::RTCConfiguration config;
  // Max-bundle and required RTCP mux put all media on one transport. A pool of 2 begins gathering
  // candidates before they are needed.
  config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
  config.ice_candidate_pool_size = 2;
  config.enable_dtls_srtp = true;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  // Built from a copy of the TURN list taken under turnLock_, with names resolved through the
  // resolver's table rather than by the peer.
  config.servers = BuildIceServers(turnServers(), settings_,
                                   [this](const std::string& name, std::string* address) {
                                     return resolver_.Find(name, address);
                                   });
  config.port_allocator_config.min_port = settings_.minPort;
  config.port_allocator_config.max_port = settings_.maxPort;

  // Reset before the connection exists, so the first Connected of this session is reported even if
  // the previous session ended without a Disconnected.
  iceConnected_ = false;
  auto pc = factory->CreatePeerConnection(config, nullptr, nullptr, this);
  if (!pc) {
    printf("can not cteate peerconnection. \n");
    return false;
  }
  {
    platform::MutexLock hold(&peerLock_);
    peer_.connection = pc;
  }

  webrtc::DataChannelInit init;
  // Each message is sent once and may arrive out of order; a lost message is not resent.
  init.ordered = false;
  init.maxRetransmits = 0;
  auto channel = pc->CreateDataChannel("option_label", &init);
  if (!channel) {
    printf("can not create data channel. \n");
    return false;
  }
  channel->RegisterObserver(this);
  {
    platform::MutexLock hold(&peerLock_);
    peer_.channel = channel;
  }

  // AddTracks reads the connection and factory through peer(), so both must already be stored.
  if (!AddTracks())
    return false;

  // The result arrives asynchronously in OnSuccess or OnFailure on this object. AddRef and Release
  // do nothing here, so the conductor has to outlive the request.
  pc->CreateOffer(this, webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  return true;
}

bool WebRTCConductor::AddTracks() {
  const PeerObjects objects = peer();
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface>& pc = objects.connection;
  const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& factory = objects.factory;
  // A connection that already has senders is refused, so tracks are added only once per
  // connection.
  if (!pc->GetSenders().empty())
    return false;

  // The audio source takes default options; its samples come from OnAudioFrame pushing into the
  // stored audio device module.
  auto audioTrack = factory->CreateAudioTrack(
      "audio_label", factory->CreateAudioSource(cricket::AudioOptions()).get());
  if (!audioTrack || !pc->AddTrack(audioTrack, {"stream_id"}).ok()) {
    printf("fail to add audio track. \n");
    return false;
  }

  platform::IniFile ini(GetModuleDirA() + "Server.ini");
  // Read at every start: videomode 2, which is also the default when the key is missing, gives 30
  // fps; any other value gives 60.
  const int fps = ini.ReadInt("config", "videomode", 2) == 2 ? 30 : 60;
  auto source =
      DXGITrackSourceDevice::Create(screenWidth_, screenHeight_, 20, fps, videoProcessor_);
  rtc::scoped_refptr<webrtc::VideoTrackInterface> videoTrack;
  if (source)
    videoTrack = factory->CreateVideoTrack("video_label", source.get());
  {
    platform::MutexLock hold(&peerLock_);
    // The source is stored even when the track could not be made, so StopPeerConnection still
    // stops its capture.
    peer_.source = source;
  }
  if (!videoTrack || !pc->AddTrack(videoTrack, {"stream_id"}).ok()) {
    printf("fail to add video track. \n");
    return false;
  }

  // source cannot be null here, because videoTrack exists only when source does. Capture and audio
  // begin only after both tracks were added.
  source->StartCapture();
  if (audioCapture_)
    audioCapture_->Start();
  return true;
}

void WebRTCConductor::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  std::string sdp;
  // The text is taken first because desc is handed over next: it is deleted here when no
  // connection exists, otherwise passed to SetLocalDescription.
  desc->ToString(&sdp);
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peer().connection;
  if (!pc) {
    delete desc;
    return;
  }
  pc->SetLocalDescription(rtc::make_ref_counted<DummySetSessionDescriptionObserver>().get(), desc);

  // For each video sender with at least one encoding, the first encoding is held between 9 and 20
  // Mbit/s with a frame-rate cap of 500. The message is printed whether or not SetParameters
  // succeeded.
  for (const auto& sender : pc->GetSenders()) {
    if (sender->media_type() != cricket::MEDIA_TYPE_VIDEO)
      continue;
    webrtc::RtpParameters parameters = sender->GetParameters();
    if (parameters.encodings.empty())
      continue;
    parameters.encodings[0].max_bitrate_bps = 20000000;
    parameters.encodings[0].min_bitrate_bps = 9000000;
    parameters.encodings[0].max_framerate = 500;
    webrtc::RTCError error = sender->SetParameters(parameters);
    printf("change default bitrate limitation :%s .\n", error.message());
  }

  // The offer is passed on regardless of how the local description turns out.
  if (observer_)
    observer_->OnLocalSdp("offer", sdp);
  WriteLog(kLogRed, "INFO", "get sdp %s \n", SdpForLog(sdp).c_str());
}

void WebRTCConductor::OnFailure(webrtc::RTCError error) {
  // Nothing retries the offer; the session stays without one until the next start.
  printf("sdp create failed :%s .\n", error.message());
}

int WebRTCConductor::AddSdp(const std::string& sdp, const std::string& type) {
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peer().connection;
  if (!pc) {
    WRITE_LOG_LIMITED(kLogRed, "INFO", "AddSdp failed: PeerConnection is NULL.");
    return 0;
  }
  // The type string must be one SdpTypeFromString knows, such as "offer" or "answer"; anything
  // else returns 0.
  std::optional<webrtc::SdpType> sdpType = webrtc::SdpTypeFromString(type);
  if (!sdpType) {
    WRITE_LOG_LIMITED(kLogRed, "INFO", "Invalid SDP type: %s", type.c_str());
    return 0;
  }
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::SessionDescriptionInterface> desc =
      webrtc::CreateSessionDescription(*sdpType, sdp, &error);
  if (!desc) {
    WRITE_LOG_LIMITED(kLogRed, "INFO", "Can not create sessionDesc: %s", error.description.c_str());
    return 0;
  }
  // Ownership of the description passes to the connection. The returned 1 means the request was
  // made, not that the description was applied.
  pc->SetRemoteDescription(
      rtc::make_ref_counted<SetRemoteDescriptionObserver>(&remoteCandidates_).get(),
      desc.release());
  WRITE_LOG_LIMITED(kLogWhite, "INFO", "SetRemoteDescription call initiated for type: %s",
                    type.c_str());
  return 1;
}

int WebRTCConductor::AddRemoteCandidate(const std::string& candidate,
                                        int sdpMLineIndex,
                                        const std::string& sdpMid) {
  // A candidate that does not parse never reaches the queue. The queue's Add decides whether to
  // apply it now or hold it.
  std::unique_ptr<webrtc::IceCandidateInterface> parsed =
      webrtc::CreateIceCandidate(sdpMid, sdpMLineIndex, candidate);
  if (!parsed)
    return 0;
  return remoteCandidates_.Add(std::move(parsed));
}

void WebRTCConductor::OnIceConnectionChange(
    webrtc::PeerConnectionInterface::IceConnectionState state) {
  WRITE_LOG_LIMITED(kLogRed, "INFO", "OnIceConnectionChange:%d. ", static_cast<int>(state));
  printf("ice connection state changed [%d] \n", static_cast<int>(state));
  switch (state) {
    // iceConnected_ makes Connected take effect once per start or disconnect, even when it is
    // reported again.
    case webrtc::PeerConnectionInterface::kIceConnectionConnected:
      if (iceConnected_)
        return;
      iceConnected_ = true;
      if (observer_)
        observer_->OnIceState(kIceReportConnected);
      if (inputService_)
        inputService_->ClientConnected();
      connected_ = 1;
      cursorPump_.Start();
      return;
    case webrtc::PeerConnectionInterface::kIceConnectionFailed:
    // Only iceConnected_ is cleared here. The observer, input service, connected_ and the pump are
    // left as they were, and a later Connected reports again.
    case webrtc::PeerConnectionInterface::kIceConnectionClosed:
      WRITE_LOG_LIMITED(kLogRed, "INFO", "WebRtc::Connect Faild or Closed.");
      iceConnected_ = false;
      return;
    case webrtc::PeerConnectionInterface::kIceConnectionDisconnected:
      // Undoes what Connected did: reports to the observer, closes the client in the input
      // service, clears connected_ and stops the pump.
      iceConnected_ = false;
      if (observer_)
        observer_->OnIceState(kIceReportDisconnected);
      WRITE_LOG_LIMITED(kLogRed, "INFO", "WebRtc::Connect disconnected.");
      if (inputService_)
        inputService_->ClientClosed();
      connected_ = 0;
      cursorPump_.Stop();
      return;
    default:
      return;
  }
}

void WebRTCConductor::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  printf("ice gathering state changed[%d] \n", static_cast<int>(state));
}

void WebRTCConductor::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  std::string text;
  if (!candidate || !candidate->ToString(&text)) {
    printf("Failed to serialize candidate. \n");
    return;
  }
  // The policy may return zero or more candidates for each one gathered, and each of them goes to
  // the observer.
  for (const LocalCandidate& out : candidatePolicy_.OnLocalCandidate(
           text, candidate->sdp_mline_index(), candidate->sdp_mid())) {
    if (observer_)
      observer_->OnLocalCandidate(out.text, out.sdpMLineIndex, out.sdpMid);
  }
}

void WebRTCConductor::OnMessage(const webrtc::DataBuffer& buffer) {
  MessageTarget target(inputService_, observer_);
  // The cursor-hidden and relative-mouse flags are read afresh for every message.
  RouteClientMessage(buffer.data.data(), buffer.size(), cursorHidden_.load() != 0,
                     relativeMouse_.load() != 0, target);
}

void WebRTCConductor::OnAudioFrame(int sampleRate, int length, const uint8_t* data) {
  const rtc::scoped_refptr<rtc::PushAudioDeviceModule> adm = peer().adm;
  // The audio library's frames are 16-bit stereo.
  if (adm && length > 0)
    adm->Push(data, static_cast<size_t>(length), 2, static_cast<uint32_t>(sampleRate));
}

void WebRTCConductor::StopPeerConnection() {
  // The flags are cleared and the pump stopped before the objects go, so no new cursor record is
  // started for a session that is ending.
  connected_ = 0;
  iceConnected_ = false;
  cursorPump_.Stop();

  PeerObjects stopping;
  {
    platform::MutexLock hold(&peerLock_);
    // Swapped out under the lock and torn down outside it. Other threads' peer() calls see nulls
    // at once, and the Close calls never run while peerLock_ is held.
    stopping = std::exchange(peer_, PeerObjects());
  }
  if (stopping.source) {
    stopping.source->StopCapture();
    stopping.source = nullptr;
  }
  // Only this reference is dropped; a thread holding a copy from peer() keeps the module until it
  // finishes.
  stopping.adm = nullptr;
  if (stopping.channel) {
    // The channel observer is unregistered before Close, so no OnMessage arrives during teardown.
    // The factory is released last, after the objects made from it.
    stopping.channel->UnregisterObserver();
    stopping.channel->Close();
    stopping.channel = nullptr;
  }
  if (stopping.connection) {
    stopping.connection->Close();
    stopping.connection = nullptr;
  }
  stopping.factory = nullptr;
  ClearCandidates();
}

void WebRTCConductor::ClearCandidates() {
  candidatePolicy_.Clear();
  remoteCandidates_.Clear();
}

void WebRTCConductor::AddTurnServer(const std::string& host) {
  AddTurnServers({host});
}

void WebRTCConductor::AddTurnServers(const std::vector<std::string>& hosts) {
  std::vector<std::string> list;
  size_t beyond = 0;
  for (const std::string& host : hosts) {
    // Refused hosts are logged by size only, never by content.
    if (!IsValidTurnHost(host)) {
      WRITE_LOG_LIMITED(kLogRed, "INFO", "Refused TURN server: malformed host (%zu bytes)",
                        host.size());
      continue;
    }
    // A repeat within the same list is skipped before the cap is checked, so it uses no slot.
    if (std::find(list.begin(), list.end(), host) != list.end())
      continue;
    // Only the first kMaxTurnServers valid, distinct hosts of the list are kept; the rest are only
    // counted.
    if (list.size() == kMaxTurnServers) {
      ++beyond;
      continue;
    }
    list.push_back(host);
  }
  if (beyond > 0) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN", "TURN list too long: its first %zu hosts kept, %zu not",
                      kMaxTurnServers, beyond);
  }
  // A list with nothing valid leaves the stored list and the resolver untouched.
  if (list.empty())
    return;

  platform::MutexLock hold(&turnLock_);
  std::vector<std::string> added;
  // Checked against the old list before it is replaced, so only hosts new to it are logged and
  // looked up.
  for (const std::string& host : list) {
    if (std::find(turnServers_.begin(), turnServers_.end(), host) == turnServers_.end())
      added.push_back(host);
  }
  // The agent's latest list comes first, then the hosts of earlier lists as they were named.
  std::vector<std::string> kept = list;
  for (const std::string& host : turnServers_) {
    if (std::find(list.begin(), list.end(), host) == list.end())
      kept.push_back(host);
  }
  std::vector<std::string> dropped;
  // Were the cap 2, stored [A,B] and a new list [C,A] would give kept [C,A,B]. B would then be
  // dropped and its name forgotten unless still in use.
  if (kept.size() > kMaxTurnServers) {
    dropped.assign(kept.begin() + kMaxTurnServers, kept.end());
    kept.resize(kMaxTurnServers);
  }
  turnServers_ = std::move(kept);
  for (const std::string& host : dropped) {
    WRITE_LOG_LIMITED(kLogWhite, "INFO", "Dropped TURN server: %s (named longest ago; %zu kept)",
                      host.c_str(), kMaxTurnServers);
  }
  for (const std::string& host : added)
    WRITE_LOG_LIMITED(kLogWhite, "INFO", "Added TURN server: %s", host.c_str());
  // Forgotten before the new names are wanted, so the resolver's table never holds more names
  // than the list and the STUN server use.
  for (const std::string& host : dropped)
    ForgetUnusedName(IceHostName(host));
  for (const std::string& host : added)
    resolver_.Want(IceHostName(host));
}

void WebRTCConductor::ForgetUnusedName(const std::string& name) {
  // A name stays while the STUN server or any kept host uses it.
  if (name == IceHostName(settings_.stunServer))
    return;
  for (const std::string& kept : turnServers_) {
    if (IceHostName(kept) == name)
      return;
  }
  resolver_.Forget(name);
}

const std::vector<std::string> WebRTCConductor::turnServers() const {
  // Returns a copy made under the lock, so callers can iterate without holding it.
  platform::MutexLock hold(&turnLock_);
  return turnServers_;
}

void WebRTCConductor::ChangeFPS(int fps) {
  // The rate is checked before the source is looked at, so an out-of-range rate is dropped without
  // a log line.
  if (!VideoFpsInRange(fps))
    return;
  // The reference taken here stays valid even if a stop runs at the same moment.
  const rtc::scoped_refptr<DXGITrackSourceDevice> source = peer().source;
  if (!source) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN", "ChangeFPS ignored: video device not ready. fps=%d", fps);
    return;
  }
  source->SetFps(fps);
}

void WebRTCConductor::SetBitrate(int kbps) {
  // Passed on without a range check; ignored while no processor is set.
  if (videoProcessor_)
    videoProcessor_->SetBitrate(kbps);
}

void WebRTCConductor::SetCursorHidden(bool hidden) {
  // The flag is always updated, but a record goes out only when hiding during a connection.
  // Showing the cursor sends nothing here.
  cursorHidden_ = hidden ? 1 : 0;
  if (connected_.load() != 0 && hidden) {
    std::vector<uint8_t> record = CursorHiddenRecord();
    SendRecord(record.data(), record.size());
  }
}

void WebRTCConductor::SendControlEvent(int code) {
  std::vector<uint8_t> record = ControlEventRecord(code);
  const bool sent = SendRecord(record.data(), record.size());
  // Logs 1 when the channel accepted the record, 0 otherwise.
  WriteLog(kLogRed, "INFO", "send mouse input event %d. ", sent ? 1 : 0);
}

void WebRTCConductor::SendMousePosition(int x, int y) {
  if (!relativeMouse_.load())
    return;
  std::vector<uint8_t> record;
  // The screen size is read at each call, unlike the video source's size fixed at wiring. Nothing
  // is sent when the builder returns false.
  if (BuildMousePositionRecord(x, y, platform::GetScreenWidth(), platform::GetScreenHeight(),
                               &record))
    SendRecord(record.data(), record.size());
}

bool WebRTCConductor::SendRecord(const uint8_t* data, size_t size) {
  const rtc::scoped_refptr<webrtc::DataChannelInterface> channel = peer().channel;
  // Refuses when there is no session or the record is empty. The bytes are copied into the buffer,
  // and true marks the message as binary.
  if (!channel || size == 0)
    return false;
  return channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(data, size), true));
}

}  // namespace Sarvon
