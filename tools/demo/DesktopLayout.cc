#include "tools/demo/DesktopLayout.h"

#include <algorithm>

namespace demo {

namespace {

constexpr int kMargin = 40;
constexpr int kGap = 20;
constexpr int kTermBorder = 6;  // xterm's border and inner padding on both sides

}  // namespace

std::string DesktopLayout::TermGeometry() const {
  return std::to_string(columns) + "x" + std::to_string(rows) + "+" + std::to_string(termX) + "+" +
         std::to_string(termY);
}

std::string DesktopLayout::ClockGeometry() const {
  const std::string side = std::to_string(clockSide);
  return side + "x" + side + "+" + std::to_string(clockX) + "+" + std::to_string(clockY);
}

int DesktopLayout::TermRight() const {
  return termX + columns * kCellWidth + kTermBorder;
}

DesktopLayout LayOut(int width, int height) {
  DesktopLayout layout;
  // The clock keeps its size on the usual desktops and shrinks on the smallest ones.
  layout.clockSide = std::min(220, width / 5);
  layout.clockX = width - kMargin - layout.clockSide;
  layout.columns = std::max(10, (layout.clockX - kGap - kTermBorder - layout.termX) / kCellWidth);
  // 24 rows, or down to the middle of a tall desktop, where the click goes.
  const int fitting = (height - 2 * kMargin) / kCellHeight;
  const int toMiddle = (height / 2 - layout.termY) / kCellHeight;
  layout.rows = std::max(5, std::min(fitting, std::max(24, toMiddle)));
  return layout;
}

}  // namespace demo
