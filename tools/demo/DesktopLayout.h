// Where the demo puts its xterm and its clock on a desktop of the chosen size: the clock in the
// top right corner, the terminal left of it with a gap, both inside the desktop, and the point
// the browser clicks (kClickX, kClickY of the picture) inside the terminal. The terminal's width
// is counted in characters of its font (DejaVu Sans Mono at 13 points: at most kCellWidth pixels
// wide and kCellHeight high).
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace demo {

constexpr int kCellWidth = 11;
constexpr int kCellHeight = 21;
constexpr double kClickX = 0.3;
constexpr double kClickY = 0.3;

struct DesktopLayout {
  int termX = 40;
  int termY = 40;
  int columns = 0;
  int rows = 0;
  int clockX = 0;
  int clockY = 40;
  int clockSide = 0;

  // X geometries: "<columns>x<rows>+<x>+<y>" for xterm, "<w>x<h>+<x>+<y>" for xclock.
  std::string TermGeometry() const;
  std::string ClockGeometry() const;
  // The terminal's right edge at most (its border and padding counted).
  int TermRight() const;
};

DesktopLayout LayOut(int width, int height);

}  // namespace demo
