// What WebRTCConductor reports to the Conductor, from its peer-connection callbacks on the main
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/SignalApi.h"

namespace Sarvon {

class WebRTCConductorObserver {
 public:
  virtual void OnLocalSdp(std::string type, std::string sdp) = 0;
  virtual void OnLocalCandidate(std::string candidate, int sdpMLineIndex, std::string sdpMid) = 0;
  // kIceReportConnected or kIceReportDisconnected.
  virtual void OnIceState(IceReport state) = 0;
  virtual void OnClientCommand(uint8_t a, uint8_t b, uint8_t c) = 0;

 protected:
  ~WebRTCConductorObserver() = default;
};

}  // namespace Sarvon
