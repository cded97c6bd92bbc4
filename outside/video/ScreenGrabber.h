// The picture of the X desktop: the root window of the display named by DISPLAY, read with the
// MIT-SHM extension (XGetImage when the server offers no shared memory, as over a network),
// scaled to the size asked (nearest pixel) and converted to I420 (BT.601, limited range).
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
  std::vector<int> columns_;  // source column of each output column
};

}  // namespace tolvane_video
