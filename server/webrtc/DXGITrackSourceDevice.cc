/*
 * Builds the reference-counted track source around a new DXGICaptureSource. It returns null when
 * the capture source refuses the size or rate, so no source exists without its capture object.
 */
#include "server/webrtc/DXGITrackSourceDevice.h"

namespace Sarvon {

rtc::scoped_refptr<DXGITrackSourceDevice> DXGITrackSourceDevice::Create(int width,
                                                                        int height,
                                                                        int third,
                                                                        int fps,
                                                                        VideoProcessor* processor) {
  std::unique_ptr<DXGICaptureSource> capture =
      DXGICaptureSource::Create(width, height, third, fps, processor);
  if (!capture)
    return nullptr;
  return rtc::make_ref_counted<DXGITrackSourceDevice>(std::move(capture));
}

}  // namespace Sarvon
