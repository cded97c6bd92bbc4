// The video configuration the Conductor builds and the VideoProcessor is created with. Start
// values: no automatic bitrate, 10,000 kbit/s, 1920x1080, word4 2, the configured frame rate,
// format 2, word7 0.
#pragma once

namespace Sarvon {

struct VideoConfig {
  int autoBitrate = 0;
  int bitrate = 10000;  // kbit/s
  int width = 1920;
  int height = 1080;
  int word4 = 2;
  int fps = 30;
  int format = 2;
  int word7 = 0;
};

}  // namespace Sarvon
