// The server's central object: creates every component, wires them through their observer
// interfaces, owns them for the life of the process, and turns the events of the signalling link,
// the launcher link and the streaming conductors into the server's behaviour: a client's
// handshake becomes a configured audio capture, video processor and WebRTC peer; quality requests
// go to QualityControl; the launcher's key and the TURN lists are kept in SessionKeyState; the end
// of a client tears its peer down once.
//
// Threads: Create, Start, Stop and the two peer handlers run on the main thread (the WebRTC
// layer's signalling thread). The observer calls arrive on their callers' threads: the signalling
// library's thread and ControlStream's connect worker, the launcher link's window thread, the main
// thread (WebRTCConductor), the UDP transport's threads. The peer connection is started and
// stopped only on the main thread, through WM_PEER_AUTHED and WM_PEER_CLOSE, each carrying the
// number of the client session it was posted for.
//
// Owner: main, in a process-wide pointer. The telemetry start thread, the report thread, the heart
// thread and the launcher link's threads use the Conductor until the process ends, so the server
// never destroys it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/AudioModuleApi.h"
#include "server/core/ControlStreamObserver.h"
#include "server/core/HeartThread.h"
#include "server/core/PeerSessions.h"
#include "server/core/ReportThread.h"
#include "server/core/SarvonManagementObserver.h"
#include "server/core/ServerConfig.h"
#include "server/core/SessionKeyState.h"
#include "server/core/VideoConfig.h"
#include "server/core/ZMarlAppMode.h"
#include "server/program/ConductorInterface.h"
#include "server/program/QualityControl.h"
#include "server/program/StreamMode.h"
#include "server/udp/SarvonConductorObserver.h"
#include "server/webrtc/WebRTCConductorObserver.h"

namespace Sarvon {

class AudioCapture;
class ControlStream;
class CursorProcessor;
class DataService;
class InputService;
class ProcessMonitor;
class SarvonConductor;
class SarvonManagement;
class VideoProcessor;
class WebRTCConductor;

class Conductor final : public ControlStreamObserver,
                        public WebRTCConductorObserver,
                        public SarvonManagementObserver,
                        public SarvonConductorObserver,
                        public ConductorInterface {
 public:
  // Creates and wires every component; null when one that the server cannot run without fails.
  static std::unique_ptr<Conductor> Create(const ServerConfig& config);
  ~Conductor() override;
  Conductor(const Conductor&) = delete;
  Conductor& operator=(const Conductor&) = delete;

  // Starts the 3D-process monitor, binds the signalling library and submits a fresh session key
  // (returns once the agent has answered or the library gave up).
  void Start() override;
  // Stops the 3D-process monitor.
  void Stop() override;
  void DoZMarlPeerAuthed(uint64_t session) override;
  void DoZMarlPeerClosed(uint64_t session) override;

  // ControlStreamObserver.
  void OnClientConnected(int kind, int clientId, ZmarlInputMode inputMode) override;
  void OnSignalClosed(int clientId) override;
  void OnClientEvent(int, int) override {}
  void OnInOutTime(std::string userName,
                   std::string inTime,
                   std::string outTime,
                   int outReason,
                   int connectionTimes) override;
  void OnRemoteSdp(std::string type, std::string sdp, int clientId) override;
  void OnRemoteCandidate(std::string candidate,
                         std::string sdpMid,
                         int sdpMLineIndex,
                         int clientId) override;
  void OnRequestKeyFrame() override;
  int OnRepairApp(int mode, int value) override;
  void OnChangeBitrate(int kbps, int clientId) override;
  ClientConnectResult OnSarvonClientConnect(ClientConfig client) override;
  ClientConnectResult OnZMarlClientConnect(ClientConfig client) override;
  void OnChangeFps(int fps) override;
  void OnTurnServers(std::string list) override;
  void OnChangeQuality(int width, int height, int bitrate, int fps) override;

  // WebRTCConductorObserver.
  void OnLocalSdp(std::string type, std::string sdp) override;
  void OnLocalCandidate(std::string candidate, int sdpMLineIndex, std::string sdpMid) override;
  void OnIceState(IceReport state) override;
  void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) override;

  // SarvonManagementObserver.
  void OnSessionKey(std::string sk) override;
  void OnLauncherTurnServers(std::string list) override;
  void OnCloseSignal() override;

  // SarvonConductorObserver.
  void OnPeerTimeout() override;
  void OnPeerClosed() override;

  // Sends a session record (kind 1) to the telemetry library on the calling thread.
  void ReportServerConnect(const std::string& sessionKey,
                           const std::string& innerIp,
                           const std::string& userName,
                           int skMode,
                           const std::string& skTime,
                           const std::string& clientInTime,
                           const std::string& clientOutTime,
                           int outReason,
                           int connectionTimes);

  // The telemetry start thread: logs in until the telemetry library succeeds, once a second.
  static void DataInitLoop(DataService* dataService);

 private:
  explicit Conductor(const ServerConfig& config);
  // The creation steps in their order; each false ends Init at once, with its line logged.
  bool Init();
  // The local address, the telemetry wrapper with its start thread, and the report thread.
  bool StartReporting();
  bool CheckHeartEvent();
  // The launcher link, when the command line names a launcher window.
  bool StartManagement();
  bool CreateInputModules();
  // Both streaming conductors, with the input and cursor modules, and the quality control.
  bool CreateStreamingConductors();
  // The video processor at the display's frame rate and the Opus audio capture.
  bool CreateCaptures();

  // A client's connect in either mode; the other mode's client ends first.
  ClientConnectResult ConnectClient(StreamMode mode, const ClientConfig& client);
  // Creates the audio capture with the mode's configuration, or resets the one there.
  ClientConnectResult PrepareAudio(const AudioCaptureConfig& audio);
  // The client's video configuration in a mode: WebRTC takes the client's rate and bitrate, the
  // UDP transport the display's rate and automatic bitrate when the client names none.
  static VideoConfig VideoForClient(StreamMode mode, const ClientConfig& client);
  // Creates the video processor or reconfigures it; in WebRTC mode a processor this
  // installation has set up before (Running.ini) keeps its creation settings.
  ClientConnectResult PrepareVideo(StreamMode mode, const ClientConfig& client);
  // Wires the audio, video, input and cursor modules into a streaming conductor.
  template <typename StreamingConductor>
  void HandComponents(StreamingConductor* conductor);

  // The video frame rate for the primary display: its refresh rate when above 60, else 60. Logs it.
  static int VideoFpsForDisplay();
  // The texts every report carries.
  ReportIdentity Identity() const;
  // Hands a TURN list to the WebRTC session: remembered, split at ';', empty pieces skipped.
  void TakeTurnList(const std::string& list, bool fromLauncher);
  // The end of the current client as the agent or ICE reports it: heart, launcher, audio.
  void EndClient();
  // Posts WM_PEER_CLOSE for a session when it is the first close of the current session.
  void ClosePeer(uint64_t session);

  std::string innerIp_;  // written by Init only
  platform::ThreadId reportThreadId_ = 0;
  std::atomic<StreamMode> mode_{StreamMode::kNone};
  const ServerConfig config_;
  const std::string userName_;  // nothing sets it; reports carry it empty
  HeartThread heart_;
  PeerSessions sessions_;
  // The application a WebRTC client's run level 1 starts, and its repair; locked on its own.
  AppModeState appMode_;

  // Components, destroyed in the reverse of this order: the process monitor (which the destructor
  // has stopped) first, then the report thread, then the data service and the rest up to the
  // audio capture. The destructor lets go of the management link without destroying it, as its
  // detached threads use it until the process ends.
  std::unique_ptr<AudioCapture> audioCapture_;
  std::unique_ptr<VideoProcessor> videoProcessor_;
  std::unique_ptr<InputService> inputService_;
  std::unique_ptr<CursorProcessor> cursorProcessor_;
  // The session key, the TURN list and the signalling binding (made by Start).
  SessionKeyState keyState_;
  std::unique_ptr<SarvonConductor> sarvon_;
  std::unique_ptr<WebRTCConductor> zmarl_;
  std::unique_ptr<QualityControl> quality_;
  std::unique_ptr<SarvonManagement> management_;
  std::unique_ptr<DataService> dataService_;
  std::unique_ptr<ReportThread> reportThread_;
  std::unique_ptr<ProcessMonitor> monitor_;
};

}  // namespace Sarvon
