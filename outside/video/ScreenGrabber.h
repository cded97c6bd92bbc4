// The picture of the X desktop: the root window of the display named by DISPLAY, read with the
// MIT-SHM extension (XGetImage when the server offers no shared memory, as over a network) and
// converted by libyuv (BT.601, limited range) straight from the X image into the caller's I420
// planes; when the size asked differs from the screen's, it is scaled first (bilinear). 32-bit
// pixels with red, green and blue each in a byte only (what a 24-bit X screen gives); other
// layouts make Fill fail.
//
// One caller at a time. A display that goes away makes Fill fail; the next Fill connects again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/video/PictureSource.h"

typedef struct _XDisplay Display;
struct _XImage;

namespace tolvane_video {

class ScreenGrabber : public PictureSource {
 public:
  ScreenGrabber();
  ~ScreenGrabber() override;
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Connects to the display; false when none is reachable.
  bool Open();
  bool Fill(int width, int height, uint8_t* i420) override;

 private:
  bool MakeImage();
  bool Convert(const _XImage& picture, int width, int height, uint8_t* i420);
  void FreeImage();
  void Close();

  Display* display_ = nullptr;
  std::atomic<bool> lost_{false};
  unsigned long root_ = 0;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  bool useShm_ = false;
  _XImage* image_ = nullptr;
  // The shared segment of image_; Xlib keeps a pointer to it for the image's life.
  struct Segment;
  std::unique_ptr<Segment> segment_;
  bool shmAttached_ = false;
  std::vector<uint8_t> scaled_;  // the picture at the size asked, when that differs
};

}  // namespace tolvane_video
