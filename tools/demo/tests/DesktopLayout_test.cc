#include "tools/demo/DesktopLayout.h"

#include <gtest/gtest.h>

#include "tools/demo/DemoOptions.h"

namespace demo {
namespace {

// On every size the demo takes, the terminal and the clock stay apart and on the desktop, and
// the browser's click lands in the terminal, where the typed line goes.
TEST(DesktopLayoutTest, TheTerminalAndTheClockNeverOverlapAndTheClickHitsTheTerminal) {
  const struct {
    int width;
    int height;
  } sizes[] = {{kMinWidth, kMinHeight},
               {640, 480},
               {1024, 576},
               {1280, 720},
               {1920, 1080},
               {2304, 4096},
               {4096, 2304}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const DesktopLayout layout = LayOut(size.width, size.height);
    EXPECT_LT(layout.TermRight(), layout.clockX);
    EXPECT_GE(layout.clockX, 0);
    EXPECT_LE(layout.clockX + layout.clockSide, size.width);
    EXPECT_LE(layout.clockY + layout.clockSide, size.height);
    EXPECT_LE(layout.termY + layout.rows * kCellHeight, size.height);
    const double clickX = kClickX * size.width;
    const double clickY = kClickY * size.height;
    EXPECT_GT(clickX, layout.termX);
    EXPECT_LT(clickX, layout.TermRight());
    EXPECT_GT(clickY, layout.termY);
    EXPECT_LT(clickY, layout.termY + layout.rows * kCellHeight);
  }
  // The usual desktop keeps the clock's full size.
  EXPECT_EQ(LayOut(1280, 720).ClockGeometry(), "220x220+1020+40");
  EXPECT_EQ(LayOut(1280, 720).TermGeometry(), "86x24+40+40");
}

}  // namespace
}  // namespace demo
