// The picture without a display: a moving diagonal gradient and a bright square crossing it,
// with the frame counter and the wall-clock time (HH:MM:SS.mmm) drawn top left, so that a
// viewer sees motion and can read how old a picture is.
#pragma once

#include <cstdint>

#include "outside/video/PictureSource.h"

namespace tolvane_video {

class TestPattern : public PictureSource {
 public:
  bool Fill(int width, int height, uint8_t* i420) override;
  uint32_t frames() const { return index_; }

 private:
  uint32_t index_ = 0;
};

}  // namespace tolvane_video
