// A client's quality requests, applied to the stream that runs: a bitrate (held to the limits of
// Server.ini [config] Region) goes to the conductor of the current stream mode and is reported to
// telemetry as a bitrate switch; a frame rate goes to the WebRTC session's capture; a resolution
// changes the display mode and reconfigures the video processor.
//
// Owner: the Conductor, for the life of the process. Nothing it is given is owned; each target
// lives as long as the Conductor.
// Threads: every call comes on the signalling library's thread (the Conductor's ControlStream
// callbacks). The getters are called on that thread; the switch memory is locked on its own.
#pragma once

#include <functional>

#include "server/core/BitrateLimits.h"
#include "server/core/ReportThread.h"
#include "server/program/StreamMode.h"

namespace Sarvon {

class DataService;
class SarvonConductor;
class VideoProcessor;
class WebRTCConductor;

class QualityControl {
 public:
  struct Targets {
    SarvonConductor* udp = nullptr;
    WebRTCConductor* webRtc = nullptr;
    DataService* data = nullptr;
    std::function<StreamMode()> mode;
    // The video processor, null while there is none.
    std::function<VideoProcessor*()> videoProcessor;
    // The texts the switch report carries.
    std::function<ReportIdentity()> identity;
  };

  explicit QualityControl(Targets targets);
  QualityControl(const QualityControl&) = delete;
  QualityControl& operator=(const QualityControl&) = delete;

  // kbps as the client asked; the limits of the region apply here. Sends the switch report.
  void ChangeBitrate(int kbps);
  void ChangeFps(int fps);
  // A size of 0 or less leaves everything as it is; bitrate and fps of 0 or less keep the
  // processor's own.
  void ChangeQuality(int width, int height, int bitrate, int fps);

 private:
  void ReportSwitch(int bitrate);

  const Targets targets_;
  BitrateSwitchMemory switches_;
};

}  // namespace Sarvon
