/*
 * Applies a client's quality requests to the targets the Conductor hands in when it builds this
 * object. The stream mode, the video processor and the report texts come through getters that are
 * called anew on each request, so a change of mode or processor takes effect at once.
 * ChangeBitrate reads the region from Server.ini beside the module on every call and clamps the
 * rate through LimitBitrate. It sends the rate to the conductor of the current mode and then
 * reports the switch in every case, including when no mode runs or WebRTC skipped the rate.
 * ChangeQuality tries the display mode first, then reconfigures the processor with the size that
 * is actually in effect.
 */
#include "server/program/QualityControl.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/Log.h"
#include "common/ReportRecords.h"
#include "common/Utility.h"
#include "platform/Clock.h"
#include "platform/DisplaySettings.h"
#include "platform/IniFile.h"
#include "server/core/DataService.h"
#include "server/core/VideoConfig.h"
#include "server/core/VideoProcessor.h"
#include "server/udp/SarvonConductor.h"
#include "server/webrtc/WebRTCConductor.h"

namespace Sarvon {
namespace {

// Written as changeReason in every bitrate switch report.
constexpr int kBitrateChangeReason = 1;

}  // namespace

QualityControl::QualityControl(Targets targets) : targets_(std::move(targets)) {}

void QualityControl::ChangeBitrate(int kbps) {
  platform::IniFile server(GetModuleDirA() + "Server.ini");
  // A missing file or key gives region 0.
  const int region = server.ReadInt("config", "Region", 0);
  const int bitrate = LimitBitrate(region, kbps);
  WRITE_LOG_LIMITED(kLogYellow, "INFO", "try to change bitrate to %d. ", bitrate);

  // With no stream mode or any other mode no conductor is told, but the switch is still reported
  // below.
  switch (targets_.mode()) {
    case StreamMode::kUdpTransport:
      WRITE_LOG_LIMITED(kLogYellow, "INFO", "[SARVON] change bitrate to %d. ", bitrate);
      targets_.udp->SetBitrate(bitrate);
      break;
    case StreamMode::kWebRtc:
      WRITE_LOG_LIMITED(kLogYellow, "INFO", "[WEBRTC] change bitrate to %d. ", bitrate);
      // The encoder takes only a positive rate.
      if (bitrate > 0)
        targets_.webRtc->SetBitrate(bitrate);
      break;
    default:
      break;
  }
  ReportSwitch(bitrate);
  WRITE_LOG_LIMITED(kLogYellow, "INFO", "Change bitrate is complete.");
}

void QualityControl::ReportSwitch(int bitrate) {
  // The memory records this bitrate with the current tick, and what it returns fills the report's
  // lastBitrate and minutes.
  const BitrateSwitchMemory::Switch previous = switches_.Record(bitrate, platform::TickCount64());
  const ReportIdentity identity = targets_.identity();
  // The record holds raw pointers into identity and now, so both must stay alive until SendErrMsg
  // returns.
  const std::string now = NowString();
  BitrateSwitchReport record{};
  record.sessionKey = identity.sessionKey.c_str();
  record.innerIp = identity.innerIp.c_str();
  record.userName = identity.userName.c_str();
  record.lastBitrate = previous.lastBitrate;
  record.changeTime = now.c_str();
  record.minutes = previous.minutes;
  record.newBitrate = bitrate;
  record.changeReason = kBitrateChangeReason;
  targets_.data->SendErrMsg(&record, kReportBitrateSwitch);
}

void QualityControl::ChangeFps(int fps) {
  WRITE_LOG_LIMITED(kLogRed, "WARN", "change fps %d", fps);
  // Goes to the WebRTC session whatever the stream mode is, and fps is passed on unchecked.
  targets_.webRtc->ChangeFPS(fps);
}

void QualityControl::ChangeQuality(int width, int height, int bitrate, int fps) {
  WRITE_LOG_LIMITED(kLogWhite, "INFO", "OnChangeQuality: %dx%d bitrate=%d fps=%d", width, height,
                    bitrate, fps);
  VideoProcessor* processor = targets_.videoProcessor();
  // Without a processor the display is left alone as well.
  if (!processor) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN", "OnChangeQuality: video processor not ready.");
    return;
  }
  if (width <= 0 || height <= 0)
    return;

  // Asking for the current size skips the mode change but still reconfigures, so bitrate and fps
  // still apply: 1920x1080 on a 1920x1080 display only resets the encoder.
  if (width == platform::GetScreenWidth() && height == platform::GetScreenHeight()) {
    WRITE_LOG_LIMITED(
        kLogYellow, "WARN",
        "OnChangeQuality: requested resolution is the same as current %dx%d, skip change.", width,
        height);
  } else {
    platform::DisplayModeRequest request{};
    // Only the size fields are flagged, so no other part of the display mode is requested.
    request.fields = platform::kDmPelsWidth | platform::kDmPelsHeight;
    request.width = static_cast<uint32_t>(width);
    request.height = static_cast<uint32_t>(height);
    const int32_t result = platform::ChangeDisplayMode(request);
    if (result != platform::kDispChangeSuccessful) {
      WRITE_LOG_LIMITED(kLogYellow, "WARN",
                        "OnChangeQuality: ChangeDisplaySettings(%dx%d) failed: %d", width, height,
                        result);
      // The encoder follows the display's real size: a refused 2560x1440 on a 1920x1080 screen
      // reconfigures at 1920x1080.
      width = platform::GetScreenWidth();
      height = platform::GetScreenHeight();
    } else {
      WRITE_LOG_LIMITED(kLogWhite, "INFO", "OnChangeQuality: display resolution changed to %dx%d",
                        width, height);
    }
  }

  // Starts from the processor's own configuration, so fields the request leaves out are kept:
  // bitrate 0 with fps 30 keeps the old bitrate and sets 30.
  VideoConfig video = processor->GetConfig();
  video.width = width;
  video.height = height;
  if (bitrate > 0)
    video.bitrate = bitrate;
  if (fps > 0)
    video.fps = fps;
  WRITE_LOG_LIMITED(kLogYellow, "WARN",
                    "OnChangeQuality: ResetVideoProcessor config:display:%dx%d,fps:%d,bitrate:%d.",
                    video.width, video.height, video.fps, video.bitrate);
  // A nonzero result is only logged, and a display mode that was already changed stays changed.
  const int result = processor->Reconfigure(video);
  if (result != 0) {
    WRITE_LOG_LIMITED(kLogYellow, "WARN", "OnChangeQuality: ResetVideoProcessor failed: %d",
                      result);
  } else {
    WRITE_LOG_LIMITED(kLogWhite, "INFO", "OnChangeQuality: encoder reset to %dx%d", video.width,
                      video.height);
  }
}

}  // namespace Sarvon
