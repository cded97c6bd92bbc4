// The server's binding of the signalling library TolvaneSignalClient.dll: loads it from the
// program's folder, hands it the SignalApi block and the SignalCallbacks table (both owned here
// for the life of the process), turns every callback into a call on ControlStreamObserver (the
// Conductor) and forwards the Conductor's outgoing signalling to the library. It also keeps the
// current client's ClientConfig and decides, in the resolution step, when that client counts as
// connected.
//
// Every number a callback brings is checked before anything is stored or handed on (the ranges
// are in VideoLimits.h): a handshake whose bitrate the encoder cannot take is refused (the
// previous client is still closed, the new one never connects), a frame rate, bitrate or quality
// request out of range is refused whole. A refusal changes nothing and logs one line, throttled.
//
// Threads: the callbacks run on the library's WebSocket thread (OnConnClose also on its fall-back
// thread); Create, SubmitSk, SendSdp, SendCandidate, SetIceState and the other operations run on
// the Conductor's thread. A direct connect runs the observer's OnZMarlClientConnect on a detached
// worker thread. Client state (the client record, the handshake mark and the resolution step's
// counters) is guarded by one lock, which the connect step also holds, so a connect worker and
// the next callback never run over each other. The observer's OnZMarlClientConnect runs with that
// lock held (on the WebSocket thread or the worker) and so must not wait for the library's
// thread; the Conductor hands the session's start to the main thread instead.
//
// Owner: the Conductor; one object per process. The library is never unloaded; its control is
// released by Stop at the server's end.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "common/SignalApi.h"
#include "platform/Module.h"
#include "platform/Mutex.h"
#include "platform/NamedEvent.h"
#include "platform/ThreadMessageQueue.h"
#include "server/core/ClientConfig.h"
#include "server/core/ControlStreamObserver.h"
#include "server/core/RefusalLog.h"

namespace Sarvon {

struct ControlStreamConfig {
  int reserved = 1;        // always 1, not read
  int version = 1;         // the SignalApi version word
  int signalPort = 58008;  // kept, never handed to the library
  std::string sk;          // the launcher's session key at creation; only logged (shortened)
};

class ControlStream {
 public:
  // The display sizes offered to the first client: at most this many.
  static constexpr int kMaxResolutions = 128;

  // Loads and binds the library; null when the library, one of its two exports or its handle is
  // missing (only the missing library is logged here).
  static std::unique_ptr<ControlStream> Create(const ControlStreamConfig& config);
  ~ControlStream();
  ControlStream(const ControlStream&) = delete;
  ControlStream& operator=(const ControlStream&) = delete;

  void SetObserver(ControlStreamObserver* observer) { observer_ = observer; }
  void SetReportThread(platform::ThreadId thread) { reportThreadId_ = thread; }

  // Submits a session key to the agent; blocks until it is acknowledged or the library's tries
  // run out: 0 acknowledged, 1 not, -1 no key.
  int SubmitSk(const std::string& sk);
  int SetIceState(IceReport state);
  void SendSdp(const std::string& type, const std::string& sdp);
  void SendCandidate(const std::string& candidate, int sdpMLineIndex, const std::string& sdpMid);
  // Splits the launcher's TURN list at ';' and only warns when it is empty: the TURN servers
  // reach the WebRTC session through the Conductor.
  void SetTurnList(const std::string& list);
  // The server's last step with the library: releases the control, which joins its helper
  // threads (waiting at most the library's limit for one inside a callback). Later operations
  // return -1. The Conductor's thread, at the end; more than once is harmless.
  void Stop();
  void OnClientCommand(uint8_t, uint8_t, uint8_t) {}
  void ClearConnected() { connected_ = 0; }
  int GetCachedBitrate() const { return cachedBitrate_; }
  int GetCachedFps() const { return cachedFps_; }

  // The clipboard callback (the library never calls it): sets the clipboard's text.
  static void OnClipboardText(const char* text, int clientId, void* user);

  // The resolution list as offered to the first client (for tests and the log).
  static int CachedResolutionCount();

 private:
  explicit ControlStream(const ControlStreamConfig& config);
  bool Init();

  // Callbacks (the user pointer is this object).
  static int SignalCallbackStub();
  static int OnTurnServers(const char* list, int clientId, void* user);
  static int OnHttpHandshake(int version,
                             int bitrate,
                             int fps,
                             int numlock,
                             int capslock,
                             int deviceState,
                             const char* channel,
                             int deviceType,
                             const char* endpointType,
                             int runLevel,
                             const char* appcode,
                             int clientId,
                             void* user);
  static int OnResolutionGet(int* count, int** heights, int** widths, int clientId, void* user);
  static int OnClientResolutionSet(int height, int width, int clientId, void* user);
  static int OnChangeBitrate(int bitrate, int clientId, void* user);
  static int OnChangeFps(int fps, int clientId, void* user);
  static int OnRemoteSdp(const char* type, const char* sdp, int clientId, void* user);
  static int OnRemoteCandidate(const char* candidate,
                               const char* sdpMid,
                               int sdpMLineIndex,
                               int clientId,
                               void* user);
  static void OnInOutTime(const char* userName,
                          const char* inTime,
                          const char* outTime,
                          int outReason,
                          int connectionTimes,
                          void* user);
  static int OnRepairApp(int mode, int clientId, void* user);
  static void OnSignalError(int code, const char* text, int clientId, void* user);
  static void OnSignalLog(void* a, void* b, void* c, void* d, const char* format, ...);
  static void OnConnClose(int clientId, void* user);
  static int OnRuntimeSetQuality(int width,
                                 int height,
                                 int bitrate,
                                 int fps,
                                 int clientId,
                                 void* user);

  // Fills the list of distinct display sizes, ascending by height then width.
  static void PreCacheResolutionList();
  // The handshake and close handlers, with the session lock held.
  void TakeHandshake(int version,
                     int bitrate,
                     const char* channel,
                     int runLevel,
                     const char* appcode,
                     int clientId) REQUIRES(sessionLock_);
  void CloseClient(int clientId) REQUIRES(sessionLock_);
  // The connect step: refreshes the screen size and hands a copy of the client to the observer
  // on the calling thread; the caller holds the session lock.
  void ConnectClient() REQUIRES(sessionLock_);
  // The direct connect's worker: takes the session lock, then connects.
  void ConnectClientThread() EXCLUDES(sessionLock_);
  void ApplyBitrate(int bitrate, int clientId);
  void ApplyFps(int fps, int clientId);
  // Refuse (with the log line) the requests no consumer can take.
  bool HandshakeAccepted(int bitrate);
  bool BitrateRequestAccepted(int bitrate);
  bool FpsRequestAccepted(int fps);
  bool QualityRequestAccepted(int width, int height, int bitrate, int fps);

  const ControlStreamConfig config_;
  platform::Module library_;
  InitSarvonSignalClientFn init_ = nullptr;
  UninitSarvonSignalClientFn uninit_ = nullptr;  // called once, by Stop
  ControlStreamObserver* observer_ = nullptr;
  SignalApi api_{};
  std::atomic<void*> handle_{nullptr};
  SignalCallbacks callbacks_{};
  std::atomic<platform::ThreadId> reportThreadId_{0};
  std::unique_ptr<platform::NamedEvent> connectEvent_;
  std::atomic<int> cachedBitrate_{0};
  std::atomic<int> cachedFps_{60};
  std::atomic<int> connected_{0};  // nothing in this system sets it
  std::atomic<int> clientId_{0};   // the client id the outgoing messages carry
  RefusalLog refusals_;

  // Guards the client record, the handshake marks and the resolution step's statics.
  platform::Mutex sessionLock_;
  int handshake_ GUARDED_BY(sessionLock_) = 0;  // 1 from a handshake until the client is closed
  // Set by a handshake, used up by the connect it leads to: a resolution request without a new
  // handshake (the library refuses a handshake while a client is active) never reconnects.
  bool handshakeUnconnected_ GUARDED_BY(sessionLock_) = false;
  ClientConfig client_ GUARDED_BY(sessionLock_);
};

}  // namespace Sarvon
