// What ControlStream reports to the Conductor, on the signalling library's thread (and the connect
// worker for OnZMarlClientConnect).
#pragma once

#include <string>

#include "common/InputModuleApi.h"
#include "server/core/ClientConfig.h"

namespace Sarvon {

// What the Conductor's connect handlers return. A failed step leaves the earlier ones in place and
// starts no peer; ControlStream ignores the result.
enum ClientConnectResult : int {
  kClientConnected = 0,
  kClientAudioResetFailed = -1,
  kClientAudioCreateFailed = -2,
  kClientVideoCreateFailed = -3,
  kClientVideoReconfigureFailed = -4,
};

class ControlStreamObserver {
 public:
  // ControlStream does not report it.
  virtual void OnClientConnected(int kind, int clientId, ZmarlInputMode inputMode) = 0;
  virtual void OnSignalClosed(int clientId) = 0;
  virtual void OnClientEvent(int code, int value) = 0;  // ControlStream does not report it
  virtual void OnInOutTime(std::string userName,
                           std::string inTime,
                           std::string outTime,
                           int outReason,
                           int connectionTimes) = 0;
  virtual void OnRemoteSdp(std::string type, std::string sdp, int clientId) = 0;
  virtual void OnRemoteCandidate(std::string candidate,
                                 std::string sdpMid,
                                 int sdpMLineIndex,
                                 int clientId) = 0;
  virtual void OnRequestKeyFrame() = 0;  // ControlStream does not report it
  virtual int OnRepairApp(int mode, int value) = 0;
  virtual void OnChangeBitrate(int kbps, int clientId) = 0;
  // UDP transport mode; ControlStream does not report it.
  virtual ClientConnectResult OnSarvonClientConnect(ClientConfig client) = 0;
  virtual ClientConnectResult OnZMarlClientConnect(ClientConfig client) = 0;
  virtual void OnChangeFps(int fps) = 0;
  virtual void OnTurnServers(std::string list) = 0;
  virtual void OnChangeQuality(int width, int height, int bitrate, int fps) = 0;

 protected:
  // Implementers are never deleted through this interface.
  ~ControlStreamObserver() = default;
};

}  // namespace Sarvon
