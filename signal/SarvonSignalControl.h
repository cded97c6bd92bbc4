// The protocol engine behind the library's handle: keeps the caller's callbacks and the state of
// the one client session that the agent relays. The session key's submission and the helper
// threads are classes of their own (SessionKeySubmitter, HelperThreads), each with its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/SignalApi.h"
#include "platform/Mutex.h"
#include "signal/HelperThreads.h"
#include "signal/SessionKeySubmitter.h"
#include "signal/SignalSettings.h"
#include "signal/WebsocketClientObserver.h"

namespace Json {
class Value;
}

namespace Sarvon {

// Session states.
enum SignalState : int32_t {
  kSignalInit = 0,
  kSignalHandshake = 1,
  kSignalAnswer = 2,
  kSignalCandidate = 3,
  kSignalIceConnected = 4,
};

class SarvonSignalControl : public WebsocketClientObserver,
                            public std::enable_shared_from_this<SarvonSignalControl> {
 public:
  // Where outgoing texts go (the WebSocket client's send).
  using Sender = std::function<void(const std::string& text)>;
  // Makes a fresh session key (empty when none can be made).
  using KeyMaker = std::function<std::string()>;
  // The primary screen's width and height.
  using ScreenSize = std::function<std::pair<int, int>()>;

  SarvonSignalControl(Sender sender, SignalSettings settings);
  ~SarvonSignalControl() override;  // Shutdown

  // WebsocketClientObserver.
  void OnMessage(std::string text) override EXCLUDES(stateLock_);
  int SubmitSk(const char* sk) override;
  void OnOpen() override EXCLUDES(stateLock_);

  // Ends a waiting key submission and the helper threads' waits early, and joins the helper
  // threads (not the calling one). Safe to call more than once.
  void Shutdown();

  // The SignalApi slots.
  void SetCallbacks(const SignalCallbacks* table, void* user) EXCLUDES(stateLock_);
  int SendCreate() EXCLUDES(stateLock_);
  int SendSdp(const char* type, const char* sdp) EXCLUDES(stateLock_);
  int SendCandidate(const char* candidate, const char* sdpMid, int sdpMLineIndex)
      EXCLUDES(stateLock_);
  int SetIceState(int state) EXCLUDES(stateLock_);

  // Receive path: checks, parses and dispatches one received text.
  int RecvSdp(const std::string& text) EXCLUDES(stateLock_);

  // Session-key submission: 0 acknowledged, 1 not acknowledged, -1 empty key.
  int SubmitSkAndWait(const std::string& key, bool wait, int tries);

  // For tests and the fuzz target.
  int32_t State() const EXCLUDES(stateLock_);
  bool ClientActive() const EXCLUDES(stateLock_);
  bool SdpSeen() const EXCLUDES(stateLock_);
  void SetKeyMaker(KeyMaker maker);
  void SetScreenSize(ScreenSize size);
  // Where the acknowledged key's start counter is written (default: Server.ini next to the
  // host program).
  void SetServerIniPath(std::string path);

 private:
  struct CallbackSnapshot {
    SignalCallbacks table;
    void* user;
  };

  int SendText(const std::string& text) EXCLUDES(stateLock_);
  CallbackSnapshot Callbacks() const EXCLUDES(stateLock_);
  void ReportClose(const CallbackSnapshot& callbacks) EXCLUDES(stateLock_);

  // Receive handlers.
  int Dispatch(const std::string& type, const Json::Value& message) EXCLUDES(stateLock_);
  int RecvHandshake(const Json::Value& message) EXCLUDES(stateLock_);
  int RecvSetResolution(const Json::Value& message);
  int RecvRemoteSdp(const Json::Value& message) EXCLUDES(stateLock_);
  int RecvCandidate(const Json::Value& message) EXCLUDES(stateLock_);
  int RecvChangeRate(const Json::Value& message);
  int RecvChangeFps(const Json::Value& message);
  int RecvClientSetQuality(const Json::Value& message);
  int RecvTurnServers(const Json::Value& message);
  int RecvSetTurnServer(const Json::Value& message);
  int RecvPcDisconnect(const Json::Value& message) EXCLUDES(stateLock_);
  int RecvPcSignOut() EXCLUDES(stateLock_);
  void CheckAcknowledgement(const Json::Value& message);
  int ReportResoulution(const CallbackSnapshot& callbacks,
                        const std::string& from,
                        const std::string& to);
  int NotifyPcDisconnect(const Json::Value& request) EXCLUDES(stateLock_);
  void PcDisconnectFallbackThread(uint64_t generation) EXCLUDES(stateLock_);

  // Starts a helper thread that holds the control alive while it runs.
  bool StartHelper(std::function<void()> body);

  Sender sender_;
  SignalSettings settings_;
  KeyMaker keyMaker_;
  ScreenSize screenSize_;

  // Guards the session members below; never held while a callback runs or a text is sent.
  mutable platform::Mutex stateLock_;
  void* user_ GUARDED_BY(stateLock_) = nullptr;
  SignalCallbacks callbacks_ GUARDED_BY(stateLock_){};
  int32_t state_ GUARDED_BY(stateLock_) = kSignalInit;
  bool clientActive_ GUARDED_BY(stateLock_) = false;
  bool sdpSeen_ GUARDED_BY(stateLock_) = false;
  std::string localId_ GUARDED_BY(stateLock_);
  std::string remoteId_ GUARDED_BY(stateLock_);
  // Names the client session; grows when one starts or ends.
  uint64_t generation_ GUARDED_BY(stateLock_) = 0;
  bool fallbackArmed_ GUARDED_BY(stateLock_) = false;       // a fall-back close waits
  uint64_t fallbackGeneration_ GUARDED_BY(stateLock_) = 0;  // the session it was armed for

  SessionKeySubmitter keys_;
  // Last, so that its threads are joined before any member they use goes.
  HelperThreads helpers_;
};

}  // namespace Sarvon
