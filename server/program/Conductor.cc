/*
 * Conductor builds and wires the server's parts in the order Init runs them: reporting and
 * telemetry, the launcher link, input and cursor services, the UDP and WebRTC streaming
 * conductors, quality control, then video and audio capture. Start binds the signalling
 * ControlStream and submits session keys, and the conductor then observes signalling, both
 * streaming paths and the launcher. A client connect picks one streaming mode, stops the other,
 * prepares audio and video, and hands the shared components to the chosen conductor. WebRTC peer
 * starts and closes are posted to the main thread as WM_PEER_AUTHED and WM_PEER_CLOSE, carrying a
 * session number from sessions_; DoZMarlPeerAuthed and DoZMarlPeerClosed act on them there.
 * Running.ini records whether client video has been set up, which decides whether a later WebRTC
 * client may reconfigure it.
 */
#include "server/program/Conductor.h"

#include <chrono>
#include <thread>

#include "common/LocalAddress.h"
#include "common/Log.h"
#include "common/ReportRecords.h"
#include "common/SessionKey.h"
#include "common/Utility.h"
#include "platform/DisplaySettings.h"
#include "platform/IniFile.h"
#include "server/core/AudioCapture.h"
#include "server/core/ControlStream.h"
#include "server/core/CursorProcessor.h"
#include "server/core/DataService.h"
#include "server/core/InputService.h"
#include "server/core/ProcessMonitor.h"
#include "server/core/SarvonManagement.h"
#include "server/core/VideoProcessor.h"
#include "server/udp/SarvonConductor.h"
#include "server/udp/SarvonConductorConfig.h"
#include "server/webrtc/WebRTCConductor.h"

namespace Sarvon {
namespace {

// Opus for the capture made at start and for the UDP transport mode; the WebRTC mode takes raw
// PCM and encodes in the WebRTC layer.
constexpr AudioCaptureConfig kOpusCapture{1, 2, 48000, 16, 480};
constexpr AudioCaptureConfig kPcmCapture{0, 2, 48000, 16, 480};
// This is the floor of the video frame rate: a display that reports a lower or unknown refresh
// rate still gets 60 fps (see VideoFpsForDisplay).
constexpr int kMinVideoFps = 60;
constexpr char kVoiceDevice[] = "4.0";
constexpr int kServerConnectSkMode = 2;  // the launcher's key
// This is the starting bitrate for a UDP client that names none; autoBitrate is then set so the
// encoder steps from it.
constexpr int kUdpAutoBitrateKbps = 2000;

// Running.ini [Running] connected: 1 once a server of this installation has set up a client's
// video; something outside the server sets it back.
constexpr char kRunningSection[] = "Running";
constexpr char kRunningConnectedKey[] = "connected";
constexpr int kRunningVideoSetUp = 1;

// Running.ini sits in the program's own folder, so every server started from this installation
// shares one flag.
std::string RunningIniPath() {
  return GetModuleDirA() + "Running.ini";
}

// A missing file or key reads as 0, so the video then counts as not yet set up.
bool VideoSetUp(const platform::IniFile& running) {
  return running.ReadInt(kRunningSection, kRunningConnectedKey, 0) == kRunningVideoSetUp;
}

void MarkVideoSetUp(platform::IniFile& running) {
  running.WriteString(kRunningSection, kRunningConnectedKey, std::to_string(kRunningVideoSetUp));
}

}  // namespace

// Construction is kept apart from Init so the object exists, and `this` can be captured by the
// report thread's callbacks, before any part starts.
std::unique_ptr<Conductor> Conductor::Create(const ServerConfig& config) {
  std::unique_ptr<Conductor> conductor(new Conductor(config));
  if (!conductor->Init()) {
    // The report thread and the telemetry start thread already use it: it stays until the
    // process ends.
    conductor.release();
    return nullptr;
  }
  return conductor;
}

Conductor::Conductor(const ServerConfig& config) : config_(config) {}

// Stops the process monitor before the members go away, because its callback uses sarvon_ and
// zmarl_.
Conductor::~Conductor() {
  if (monitor_)
    monitor_->Stop();
  // The launcher link's threads are detached and run until the process ends.
  management_.release();
}

// The short-circuit chain fixes the order: each step uses what earlier ones made (the report
// thread id, the input and cursor services), and the first failure skips the rest. The launcher is
// told the process started only once every step succeeded.
bool Conductor::Init() {
  if (!StartReporting() || !CheckHeartEvent() || !StartManagement() || !CreateInputModules() ||
      !CreateStreamingConductors() || !CreateCaptures())
    return false;
  if (management_) {
    management_->SendProcessStartStatus(0);
    WriteLog(kLogRed, "INFO", "start savon management. ");
  }
  WriteLog(kLogRed, "INFO", "create conduct success. ");
  return true;
}

// PickLocalAddress fills innerIp_ for the report identity; the address kind it also returns is not
// used.
bool Conductor::StartReporting() {
  std::string kind;
  PickLocalAddress(&innerIp_, &kind);

  dataService_ = DataService::Create();
  if (!dataService_)
    return false;  // the loader has printed why
  DataService* data = dataService_.get();
  // DataInitLoop retries the telemetry service's Init in the background, so start-up does not wait
  // for it to succeed.
  std::thread(&Conductor::DataInitLoop, data).detach();

  // The callbacks are called per record: the data service sends it, and Identity is asked for the
  // key, address and user name at that moment, so a key that arrives later is still reported.
  reportThread_ = ReportThread::Start(
      [data](const void* record, int32_t recordKind) {
        return data->SendErrMsg(record, recordKind);
      },
      [this] { return Identity(); });
  reportThreadId_ = reportThread_->threadId();
  return true;
}

bool Conductor::CheckHeartEvent() {
  if (heart_.hasEvent())
    return true;
  WriteLog(kLogRed, "ERROR", "can not create heart event. ");
  return false;
}

// The link starts only when the program got an argument and it parsed to a nonzero window.
// Otherwise management_ stays null, and every later use checks for that.
bool Conductor::StartManagement() {
  if (config_.argc <= 1 || config_.launcherWindow == 0)
    return true;  // no launcher
  management_ =
      SarvonManagement::Create(static_cast<platform::WindowHandle>(config_.launcherWindow));
  if (!management_) {
    WriteLog(kLogRed, "ERROR", "create management failed. ");
    return false;
  }
  WriteLog(kLogWhite, "INFO", "create management succes. ");
  // The observer is in place before the link's window can take the launcher's first message.
  management_->SetObserver(this);
  management_->Start();
  return true;
}

// Both services post to the report thread, so StartReporting must have run first.
bool Conductor::CreateInputModules() {
  inputService_ = InputService::Create();
  if (!inputService_) {
    WriteLog(kLogRed, "ERROR", "create InputService failed. ");
    return false;
  }
  inputService_->SetReportThread(reportThreadId_);
  WriteLog(kLogWhite, "INFO", "Create input service success.");

  cursorProcessor_ = CursorProcessor::Create();
  if (!cursorProcessor_) {
    WriteLog(kLogRed, "ERROR", "create CursorProcessor failed. ");
    return false;
  }
  cursorProcessor_->SetReportThread(reportThreadId_);
  WriteLog(kLogWhite, "INFO", "Create cursor capture success.");
  return true;
}

bool Conductor::CreateStreamingConductors() {
  // Transport settings come from Server.ini, but the port is always overwritten with the one from
  // the start configuration.
  SarvonConductorConfig transport = ReadSarvonConductorConfig(GetModuleDirA() + "Server.ini");
  transport.port = static_cast<int32_t>(config_.transportPort);
  sarvon_ = SarvonConductor::Create(transport);
  if (!sarvon_) {
    WriteLog(kLogRed, "ERROR", "create SarvonConductor failed. ");
    return false;
  }
  WriteLog(kLogWhite, "INFO", "Create sarvon conductor success.");
  sarvon_->SetObserver(this);
  sarvon_->SetInputService(inputService_.get());
  sarvon_->SetCursorProcessor(cursorProcessor_.get());

  zmarl_ = WebRTCConductor::Create();
  if (!zmarl_) {
    WriteLog(kLogRed, "ERROR", "create WebRTCConductor failed. ");
    return false;
  }
  WriteLog(kLogWhite, "INFO", "Create zmarl conductor success.");
  zmarl_->SetObserver(this);
  zmarl_->SetInputService(inputService_.get());
  zmarl_->SetCursorProcessor(cursorProcessor_.get());

  // QualityControl gets lambdas rather than values for the mode, the video processor and the
  // identity, because each can change after start: a connect sets mode_ and PrepareVideo may
  // create videoProcessor_.
  QualityControl::Targets quality;
  quality.udp = sarvon_.get();
  quality.webRtc = zmarl_.get();
  quality.data = dataService_.get();
  quality.mode = [this] { return mode_.load(); };
  quality.videoProcessor = [this] { return videoProcessor_.get(); };
  quality.identity = [this] { return Identity(); };
  quality_ = std::make_unique<QualityControl>(std::move(quality));
  return true;
}

// Only the frame rate is set from the display; the other fields keep VideoConfig's defaults until
// a client connects and PrepareVideo reconfigures the processor.
bool Conductor::CreateCaptures() {
  VideoConfig video;
  video.fps = VideoFpsForDisplay();
  videoProcessor_ = VideoProcessor::Create(video);
  if (!videoProcessor_) {
    WriteLog(kLogRed, "ERROR", "Create video caputre failed. ");
    return false;
  }
  videoProcessor_->SetNotifyThread(reportThreadId_);
  WriteLog(kLogWhite, "INFO", "Create video processor success, width : %d, height : %d.",
           video.width, video.height);

  // Start-up captures Opus; a WebRTC client later resets this capture to raw PCM in PrepareAudio.
  audioCapture_ = AudioCapture::Create(kOpusCapture);
  if (!audioCapture_) {
    WriteLog(kLogRed, "ERROR", "create audio capture failed. ");
    return false;
  }
  audioCapture_->SetReportThread(reportThreadId_);
  WriteLog(kLogWhite, "INFO", "Create audio capture success.");
  return true;
}

// Runs on a detached thread until Init succeeds, tearing down each failed attempt before a
// one-second wait. It never gives up.
void Conductor::DataInitLoop(DataService* dataService) {
  while (!dataService->Init()) {
    dataService->Uninit();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

// A 144 Hz display gives 144 fps. A 50 Hz display, or a failed query that leaves the rate at 0,
// gives 60.
int Conductor::VideoFpsForDisplay() {
  platform::DisplayMode mode{};
  int rate = platform::GetCurrentDisplayMode(&mode) ? static_cast<int>(mode.refreshHz) : 0;
  int fps = rate > kMinVideoFps ? rate : kMinVideoFps;
  WriteLog(kLogWhite, "INFO", "current display frequence %d Hz. video work at %d Hz. ", rate, fps);
  return fps;
}

// The monitor's callback hides or shows the cursor on both streaming paths at once, whichever one
// is streaming.
void Conductor::Start() {
  monitor_ = std::make_unique<ProcessMonitor>([this](bool hidden) {
    sarvon_->SetCursorHidden(hidden);
    zmarl_->SetCursorHidden(hidden);
  });
  monitor_->Start();

  // The stream starts with whatever key is known now: a launcher key taken before Start, or an
  // empty one.
  ControlStreamConfig signal;
  signal.signalPort = static_cast<int>(config_.signalPort);
  signal.sk = keyState_.SessionKey();
  std::unique_ptr<ControlStream> made = ControlStream::Create(signal);
  if (!made) {
    WriteLog(kLogRed, "ERROR", "create ControlStream failed. ");
    return;
  }
  made->SetObserver(this);
  made->SetReportThread(reportThreadId_);
  ControlStream* stream = made.get();  // lives until the process ends
  // After Bind, TakeLauncherKey hands back this stream, so a launcher key arriving from here on is
  // submitted directly in OnSessionKey.
  keyState_.Bind(std::move(made));
  WriteLog(kLogRed, "INFO", "conductor started. ");

  const std::string key = MakeSessionToken();
  stream->SubmitSk(key);
  WriteLog(kLogYellow, "INFO", "generate session key %s. ", SessionKeyForLog(key).c_str());

  // A launcher key that came while the signalling was not yet bound is submitted now, after the
  // start's own key, so the agent ends up with the launcher's.
  const std::string launcherKey = keyState_.TakePendingLauncherKey();
  if (!launcherKey.empty())
    stream->SubmitSk(launcherKey);
}

// The streaming conductors and captures are left as they are. Only the monitor, the signalling
// control and the telemetry service are stopped.
void Conductor::Stop() {
  if (monitor_)
    monitor_->Stop();
  // The libraries that own threads are stopped, so that they join them: the signalling
  // control's helpers and the telemetry session's threads. The signalling connection's thread
  // stays for the life of the process.
  if (ControlStream* signal = keyState_.stream())
    signal->Stop();
  if (dataService_)
    dataService_->Stop();
  WriteLog(kLogWhite, "INFO", "signalling control released, telemetry session ended. ");
}

// Called from the report thread for each record, so the key is whichever one SessionKeyState holds
// at that moment.
ReportIdentity Conductor::Identity() const {
  return ReportIdentity{keyState_.SessionKey(), innerIp_, userName_};
}

// The record borrows the strings' buffers through c_str and is only valid during the SendErrMsg
// call.
void Conductor::ReportServerConnect(const std::string& sessionKey,
                                    const std::string& innerIp,
                                    const std::string& userName,
                                    int skMode,
                                    const std::string& skTime,
                                    const std::string& clientInTime,
                                    const std::string& clientOutTime,
                                    int outReason,
                                    int connectionTimes) {
  ServerConnectReport record{};
  record.sessionKey = sessionKey.c_str();
  record.innerIp = innerIp.c_str();
  record.userName = userName.c_str();
  record.skMode = skMode;
  record.skTime = skTime.c_str();
  record.clientInTime = clientInTime.c_str();
  record.clientOutTime = clientOutTime.c_str();
  record.outReason = outReason;
  record.connectionTimes = connectionTimes;
  dataService_->SendErrMsg(&record, kReportServerConnect);
}

// --- Client sessions -------------------------------------------------------------------------

ClientConnectResult Conductor::OnZMarlClientConnect(ClientConfig client) {
  return ConnectClient(StreamMode::kWebRtc, client);
}

ClientConnectResult Conductor::OnSarvonClientConnect(ClientConfig client) {
  return ConnectClient(StreamMode::kUdpTransport, client);
}

// mode_ keeps the new value even when preparation then fails, so the close handlers act on the
// path this client asked for.
ClientConnectResult Conductor::ConnectClient(StreamMode mode, const ClientConfig& client) {
  const bool webRtc = mode == StreamMode::kWebRtc;
  mode_ = mode;
  // One path streams at a time: the other one's client ends.
  if (webRtc) {
    if (sarvon_)
      sarvon_->Stop();
  } else if (zmarl_) {
    zmarl_->StopPeerConnection();
  }

  // Audio is prepared before video. A failure of either returns its own result code, and nothing
  // is handed to a conductor.
  ClientConnectResult result = PrepareAudio(webRtc ? kPcmCapture : kOpusCapture);
  if (result == kClientConnected)
    result = PrepareVideo(mode, client);
  if (result != kClientConnected)
    return result;

  if (webRtc) {
    HandComponents(zmarl_.get());
  } else {
    HandComponents(sarvon_.get());
    sarvon_->UpdateSessionId(client.sessionId.c_str());
    sarvon_->Start();
    sarvon_->SetBitrate(client.bitrate);
  }
  WRITE_LOG_LIMITED(kLogRed, "WARN",
                    webRtc ? "Change2 voice device to 4. " : "Change1 voice device to 4. ");
  audioCapture_->SetVoiceDevice(kVoiceDevice);
  // The UDP path ends here: no peer is posted to the main thread, no app is started and the heart
  // is not started.
  if (!webRtc)
    return kClientConnected;

  // The peer starts on the main thread; this thread holds the signalling binding's lock.
  const uint64_t session = sessions_.Begin();
  platform::PostThreadMessage(config_.mainThreadId, WM_PEER_AUTHED, session, 0);
  // Only app-mode clients start the designated application.
  if (client.runLevel == kRunLevelAppMode)
    StartAppCode(appMode_, client.appcode, kRunLevelAppMode);
  WRITE_LOG_LIMITED(kLogWhite, "INFO", "one [%d] client %d connect success. ", client.connectMode,
                    client.clientId);
  heart_.Start();
  return kClientConnected;
}

// The capture made at start is reused by resetting it to the new format; one is created here only
// when it is null. For example, a WebRTC client resets the Opus capture to kPcmCapture.
ClientConnectResult Conductor::PrepareAudio(const AudioCaptureConfig& audio) {
  if (audioCapture_)
    return audioCapture_->Reset(audio) == 0 ? kClientConnected : kClientAudioResetFailed;
  audioCapture_ = AudioCapture::Create(audio);
  return audioCapture_ ? kClientConnected : kClientAudioCreateFailed;
}

// A UDP client asking 1920x1080 with bitrate 0 gets the display's rate (at least 60), bitrate 2000
// and autoBitrate 1. With bitrate 8000 it gets 8000 and autoBitrate 0. A WebRTC client's bitrate
// and fps are taken as given.
VideoConfig Conductor::VideoForClient(StreamMode mode, const ClientConfig& client) {
  VideoConfig video;
  video.width = client.width;
  video.height = client.height;
  video.format = client.format;
  if (mode == StreamMode::kWebRtc) {
    video.bitrate = client.bitrate;
    video.fps = client.fps;
    return video;
  }
  // The UDP transport paces by the display and steps the bitrate itself unless the client names
  // one.
  video.fps = VideoFpsForDisplay();
  if (client.bitrate > 0) {
    video.bitrate = client.bitrate;
    video.autoBitrate = 0;
  } else {
    video.bitrate = kUdpAutoBitrateKbps;
    video.autoBitrate = 1;
  }
  return video;
}

// There are three outcomes. With no processor yet, one is created from the client's settings. A
// UDP client always reconfigures. A WebRTC client reconfigures only while Running.ini says the
// video is not set up, and then marks it.
ClientConnectResult Conductor::PrepareVideo(StreamMode mode, const ClientConfig& client) {
  const bool webRtc = mode == StreamMode::kWebRtc;
  const VideoConfig video = VideoForClient(mode, client);
  platform::IniFile running(RunningIniPath());
  if (!videoProcessor_) {
    videoProcessor_ = VideoProcessor::Create(video);
    if (!videoProcessor_)
      return kClientVideoCreateFailed;
    videoProcessor_->SetNotifyThread(reportThreadId_);
    WRITE_LOG_LIMITED(kLogWhite, "INFO",
                      webRtc ? "create sarvon video success width:%d, height:%d. "
                             : "recreate sarvon video success width:%d, height:%d. ",
                      video.width, video.height);
    // Only the WebRTC path marks Running.ini; a processor created for a UDP client leaves the flag
    // unchanged.
    if (webRtc)
      MarkVideoSetUp(running);
    return kClientConnected;
  }
  if (!webRtc)
    return videoProcessor_->Reconfigure(video) == 0 ? kClientConnected
                                                    : kClientVideoReconfigureFailed;

  if (VideoSetUp(running)) {
    // This installation's server has set the video up before: the processor keeps its creation
    // settings, whatever the client asks.
    VideoConfig kept = videoProcessor_->GetConfig();
    WRITE_LOG_LIMITED(kLogRed, "INFO", "non first connection width %d, height %d. ", kept.width,
                      kept.height);
    WRITE_LOG_LIMITED(kLogRed, "INFO", "First and not need rest!");
    return kClientConnected;
  }
  if (videoProcessor_->Reconfigure(video) != 0) {
    WRITE_LOG_LIMITED(kLogRed, "INFO", "zmarl reset fail!");
    return kClientVideoReconfigureFailed;
  }
  MarkVideoSetUp(running);
  WRITE_LOG_LIMITED(kLogRed, "INFO", "non first zmarl connection video. ");
  return kClientConnected;
}

// Works with either conductor type, as long as it offers these four setters.
template <typename StreamingConductor>
void Conductor::HandComponents(StreamingConductor* conductor) {
  conductor->SetAudioCapture(audioCapture_.get());
  conductor->SetVideoProcessor(videoProcessor_.get());
  conductor->SetInputService(inputService_.get());
  conductor->SetCursorProcessor(cursorProcessor_.get());
}

// running is read before Authed so the log can name the session whose peer was running; 0 means no
// peer ran.
void Conductor::DoZMarlPeerAuthed(uint64_t session) {
  const uint64_t running = sessions_.peer();
  if (!sessions_.Authed(session)) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN",
                      "DoZMarlPeerAuthed: client session %llu is gone, no peer.",
                      static_cast<unsigned long long>(session));
    return;
  }
  // A client that left while its offer was on its way was never closed: its peer is stopped
  // here, as the new peer starts.
  if (running != 0) {
    WRITE_LOG_LIMITED(kLogWhite, "INFO",
                      "DoZMarlPeerAuthed: peer of client session %llu stopped first.",
                      static_cast<unsigned long long>(running));
  }
  // Cached bitrate and fps are applied only after the peer has started. A value of 0 or below
  // means nothing was cached, and it is skipped.
  if (!zmarl_->StartPeerConnection()) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN", "DoZMarlPeerAuthed: StartPeerConnection failed.");
    return;
  }
  ControlStream* signal = keyState_.stream();
  if (!signal)
    return;
  const int bitrate = signal->GetCachedBitrate();
  const int fps = signal->GetCachedFps();
  if (bitrate > 0)
    zmarl_->SetBitrate(bitrate);
  if (fps > 0)
    zmarl_->ChangeFPS(fps);
  WRITE_LOG_LIMITED(kLogWhite, "INFO", "DoZMarlPeerAuthed apply cached quality: bitrate=%d fps=%d",
                    bitrate, fps);
}

// The session Closed returns is the one whose peer is stopped, and it is the number the log line
// shows.
void Conductor::DoZMarlPeerClosed(uint64_t closed) {
  const uint64_t session = sessions_.Closed(closed);
  if (session == 0)
    return;  // no peer of that client or an earlier one runs
  if (zmarl_)
    zmarl_->StopPeerConnection();
  // A client the agent ends (its close or sign-out) may still hold keys and buttons; the ICE
  // report that releases them on a lost connection does not come for a peer stopped here.
  if (inputService_)
    inputService_->ClientClosed();
  // Not throttled: one line for each peer that ends (a whole session each), which the churn test
  // counts.
  WriteLog(kLogWhite, "INFO", "DoZMarlPeerClosed: peer of client session %llu stopped.",
           static_cast<unsigned long long>(session));
}

// This is the client-facing end shared by the close paths: the heart stops, the launcher is told,
// and audio stops. Streams are left to the caller.
void Conductor::EndClient() {
  heart_.Stop();
  if (management_)
    management_->SendClientDisconnected();
  if (audioCapture_)
    audioCapture_->Stop();
}

void Conductor::ClosePeer(uint64_t session) {
  if (sessions_.Close(session))
    platform::PostThreadMessage(config_.mainThreadId, WM_PEER_CLOSE, session, 0);
}

void Conductor::OnSignalClosed(int clientId) {
  WRITE_LOG_LIMITED(kLogRed, "INFO", "client [%d] signal closed . ", clientId);
  EndClient();
  // mode_ is reset to kNone afterwards, so a further signal close stops no stream until a client
  // connects again.
  switch (mode_.load()) {
    case StreamMode::kWebRtc:
      ClosePeer(sessions_.current());
      break;
    case StreamMode::kUdpTransport:
      sarvon_->Stop();
      break;
    case StreamMode::kNone:
      break;
  }
  mode_ = StreamMode::kNone;
}

// Every ICE state is forwarded to the signalling; only states other than connected go on to end
// the client.
void Conductor::OnIceState(IceReport state) {
  if (ControlStream* signal = keyState_.stream())
    signal->SetIceState(state);
  if (state == kIceReportConnected)
    return;
  // The report comes from the running peer, which may belong to a client that has gone already;
  // only the current client's end touches the heart, the launcher and the audio.
  uint64_t session = sessions_.peer();
  // With no peer running, peer() is 0 and the current session is used, so the current client is
  // ended.
  if (session == 0)
    session = sessions_.current();
  if (session == sessions_.current())
    EndClient();
  // The peer close is posted only in WebRTC mode, and ClosePeer still leaves the decision to
  // sessions_.Close.
  if (mode_ == StreamMode::kWebRtc)
    ClosePeer(session);
}

// The launcher hears of the connect and the heart starts. Relative mouse mode is only switched on
// here, never off.
void Conductor::OnClientConnected(int kind, int clientId, ZmarlInputMode inputMode) {
  if (management_)
    management_->SendClientConnected();
  if (inputMode == kZmarlInputRelativeMouse)
    zmarl_->SetRelativeMouse(true);
  WRITE_LOG_LIMITED(kLogWhite, "INFO", "one [%d] client %d connect success. ", kind, clientId);
  heart_.Start();
}

// Clears the signalling's connected state without running EndClient, so the launcher and audio are
// left as they are.
void Conductor::OnPeerTimeout() {
  heart_.Stop();
  if (ControlStream* signal = keyState_.stream())
    signal->ClearConnected();
  WRITE_LOG_LIMITED(kLogRed, "WARN", "peerconnection timeout and should close signal. ");
}

void Conductor::OnPeerClosed() {
  heart_.Stop();
  if (ControlStream* signal = keyState_.stream())
    signal->ClearConnected();
  WRITE_LOG_LIMITED(kLogRed, "WARN", "peerconnection closed and should close signal. ");
}

// --- Quality ---------------------------------------------------------------------------------

void Conductor::OnChangeBitrate(int kbps, int /*clientId*/) {
  // QualityControl holds both conductors and a view of mode_; the requested change is handed to it
  // as is, and the client id is unused.
  quality_->ChangeBitrate(kbps);
}

void Conductor::OnChangeFps(int fps) {
  quality_->ChangeFps(fps);
}

void Conductor::OnChangeQuality(int width, int height, int bitrate, int fps) {
  quality_->ChangeQuality(width, height, bitrate, fps);
}

// --- Signalling ------------------------------------------------------------------------------

void Conductor::OnRemoteSdp(std::string type, std::string sdp, int /*clientId*/) {
  // AddSdp takes the SDP first and the type second, the reverse of this callback's order.
  zmarl_->AddSdp(sdp, type);
}

void Conductor::OnRemoteCandidate(std::string candidate,
                                  std::string sdpMid,
                                  int sdpMLineIndex,
                                  int clientId) {
  if (!zmarl_) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN", "Receive candidate but m_zmarl is null. ClientId: %d",
                      clientId);
    return;
  }
  // AddRemoteCandidate takes the line index before the mid.
  zmarl_->AddRemoteCandidate(candidate, sdpMLineIndex, sdpMid);
}

// Local SDP and candidates are dropped while no ControlStream is bound.
void Conductor::OnLocalSdp(std::string type, std::string sdp) {
  if (ControlStream* signal = keyState_.stream())
    signal->SendSdp(type, sdp);
}

void Conductor::OnLocalCandidate(std::string candidate, int sdpMLineIndex, std::string sdpMid) {
  if (ControlStream* signal = keyState_.stream())
    signal->SendCandidate(candidate, sdpMLineIndex, sdpMid);
}

// Take "a;;b": it splits into three pieces, the log says turn size 3, the empty piece is skipped,
// and zmarl_ gets {a, b}. Both kinds of list are stored in keyState_, but only a launcher list is
// passed to the signalling.
void Conductor::TakeTurnList(const std::string& list, bool fromLauncher) {
  keyState_.SetTurnList(list);
  const std::vector<std::string> pieces = SplitString(list, ";");
  WRITE_LOG_LIMITED(kLogWhite, "INFO", "turn size %d. ", static_cast<int>(pieces.size()));
  if (fromLauncher) {
    if (ControlStream* signal = keyState_.stream())
      signal->SetTurnList(list);
  }
  std::vector<std::string> hosts;
  for (const std::string& piece : pieces) {
    if (piece.empty())
      continue;  // an empty server would be handed on as a broken address
    hosts.push_back(piece);
    WRITE_LOG_LIMITED(kLogWhite, "INFO", "recv turns from daemon %s. ", piece.c_str());
  }
  // As one list: its hosts come first, in its order, for the next client.
  zmarl_->AddTurnServers(hosts);
}

void Conductor::OnTurnServers(std::string list) {
  TakeTurnList(list, false);
}

void Conductor::OnLauncherTurnServers(std::string list) {
  TakeTurnList(list, true);
}

void Conductor::OnClientCommand(uint8_t a, uint8_t b, uint8_t c) {
  if (ControlStream* signal = keyState_.stream())
    signal->OnClientCommand(a, b, c);
}

// The mode number is handed to Repair as text; value is not used.
int Conductor::OnRepairApp(int mode, int /*value*/) {
  return Repair(appMode_, std::to_string(mode));
}

void Conductor::OnInOutTime(std::string userName,
                            std::string inTime,
                            std::string outTime,
                            int outReason,
                            int connectionTimes) {
  // Reported with an empty key, key mode 0 and no key time. Only the user, the client's in and out
  // times, the reason and the count are filled.
  ReportServerConnect("", innerIp_, userName, 0, "", inTime, outTime, outReason, connectionTimes);
}

// Key frames are requested of the UDP conductor only.
void Conductor::OnRequestKeyFrame() {
  sarvon_->RequestKeyFrame();
}

// --- Launcher --------------------------------------------------------------------------------

void Conductor::OnSessionKey(std::string sk) {
  WriteLog(kLogYellow, "INFO", "recv sk from launcher %s. ", SessionKeyForLog(sk).c_str());
  // Before the binding, TakeLauncherKey stores the key for Start and returns null; afterwards it
  // returns the stream, and the key is submitted here. Either way the key is reported with mode 2
  // and the current time.
  if (ControlStream* signal = keyState_.TakeLauncherKey(sk))
    signal->SubmitSk(sk);
  ReportServerConnect(sk, innerIp_, userName_, kServerConnectSkMode, NowString(), "", "", 0, 0);
}

void Conductor::OnCloseSignal() {
  WriteLog(kLogWhite, "INFO", "recv close signal from deamon. ");
  // Only posts WM_SERVER_QUIT to the main thread; nothing is stopped on this thread.
  platform::PostThreadMessage(config_.mainThreadId, WM_SERVER_QUIT, 0, 0);
}

}  // namespace Sarvon
