// The video track source of a session ("video_label"): a local source whose frames come from the
// owned DXGICaptureSource. Made by the WebRTC conductor per session, started there, stopped when
// the peer connection stops; reference-counted (the track holds it too).
#pragma once

#include <memory>

#include "rtc/ScopedRefptr.h"
#include "rtc/VideoTrackSource.h"
#include "server/webrtc/DXGICaptureSource.h"

namespace Sarvon {

class DXGITrackSourceDevice : public webrtc::VideoTrackSource {
 public:
  // Null when the capture source cannot be made (see DXGICaptureSource::Create).
  static rtc::scoped_refptr<DXGITrackSourceDevice> Create(int width,
                                                          int height,
                                                          int third,
                                                          int fps,
                                                          VideoProcessor* processor);

  bool StartCapture() { return capture_->Start(); }
  void StopCapture() { capture_->Stop(); }
  void SetFps(int fps) { capture_->SetFps(fps); }
  DXGICaptureSource* capture() { return capture_.get(); }

 protected:
  explicit DXGITrackSourceDevice(std::unique_ptr<DXGICaptureSource> capture)
      : webrtc::VideoTrackSource(false), capture_(std::move(capture)) {}
  rtc::VideoSourceInterface<webrtc::VideoFrame>* source() override { return capture_.get(); }

 private:
  std::unique_ptr<DXGICaptureSource> capture_;
};

}  // namespace Sarvon
