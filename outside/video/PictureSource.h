// Where the stand-in video module's pictures come from.
#pragma once

#include <cstdint>

namespace tolvane_video {

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // Writes one tightly packed I420 picture of width x height (both even) into i420. False when
  // no picture could be made (the caller then falls back to another source).
  virtual bool Fill(int width, int height, uint8_t* i420) = 0;
};

}  // namespace tolvane_video
