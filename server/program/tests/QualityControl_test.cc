// QualityControl's resolution requests against the display stand-in and the real stand-in
// TolvaneVideo.dll: an offered size changes the display and the encoder, one the display does
// not offer leaves the display and gives the encoder its current size, the same size changes only
// the encoder, and a request without a size changes nothing. A bitrate or frame rate of 0 or less
// keeps the processor's own.
#include "server/program/QualityControl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "common/Log.h"
#include "platform/DisplaySettings.h"
#include "platform/PlatformRoot.h"
#include "server/core/VideoProcessor.h"
#include "server/core/tests/support/StandInVideo.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

using video_test::InstallFolder;
using video_test::StandInVideo;

struct ResolutionCase {
  const char* name;
  int width, height, bitrate, fps;  // the request
  int screenWidth, screenHeight;    // the display after it
  int reconfigures;                 // of the encoder
  int encodedWidth, encodedHeight, encodedBitrate, encodedFps;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
  *os << c.name;
}

class QualityControlTest : public testing::TestWithParam<ResolutionCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok());
    module_.Reset();
    unsetenv("DISPLAY");
    machine_.emplace(platform::kPlatformRootVariable, root_.path());
    std::ofstream(root_.path() + "/display.cfg")
        << "mode 1920 1080 60\nmode 1280 720 60\ncurrent 1920 1080 60\n";
    InitLog();
    VideoConfig config;
    config.width = 1920;
    config.height = 1080;
    config.bitrate = 4000;
    config.fps = 30;
    config.format = 2;
    processor_ = VideoProcessor::CreateFromFolder(InstallFolder(), config);
    ASSERT_TRUE(processor_);
  }

  StandInVideo module_;
  testing_support::TempFolder root_{"quality-control-"};
  // Ends after processor_, which may still read the display state as it goes.
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;
  std::unique_ptr<VideoProcessor> processor_;
};

TEST_P(QualityControlTest, ResolutionRequest) {
  const ResolutionCase& c = GetParam();
  QualityControl::Targets targets;
  targets.videoProcessor = [this] { return processor_.get(); };
  QualityControl quality(std::move(targets));
  quality.ChangeQuality(c.width, c.height, c.bitrate, c.fps);

  EXPECT_EQ(platform::GetScreenWidth(), c.screenWidth);
  EXPECT_EQ(platform::GetScreenHeight(), c.screenHeight);
  const TolvaneVideoState state = module_.State();
  EXPECT_EQ(state.reconfigures, c.reconfigures);
  EXPECT_EQ(state.current.width, c.encodedWidth);
  EXPECT_EQ(state.current.height, c.encodedHeight);
  EXPECT_EQ(state.current.bitrate, c.encodedBitrate);
  EXPECT_EQ(state.current.fps, c.encodedFps);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    QualityControlTest,
    testing::Values(
        ResolutionCase{"OfferedSize", 1280, 720, 8000, 60, 1280, 720, 1, 1280, 720, 8000, 60},
        ResolutionCase{"SizeNotOffered", 1000, 700, 8000, 0, 1920, 1080, 1, 1920, 1080, 8000, 30},
        ResolutionCase{"SameSize", 1920, 1080, -1, 0, 1920, 1080, 1, 1920, 1080, 4000, 30},
        ResolutionCase{"NoSize", 0, 720, 8000, 60, 1920, 1080, 0, 1920, 1080, 4000, 30}),
    [](const testing::TestParamInfo<ResolutionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Sarvon
