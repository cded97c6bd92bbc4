#include "modules/input/HostCursor.h"

#include <X11/Xlib.h>

namespace zq {

HostCursor::~HostCursor() {
  if (display_ != nullptr)
    XCloseDisplay(static_cast<Display*>(display_));
}

bool HostCursor::Read(int* x, int* y, int* width, int* height) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!tried_) {
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
  }
  Display* display = static_cast<Display*>(display_);
  if (display == nullptr)
    return false;
  const int screen = DefaultScreen(display);
  Window root, child;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, RootWindow(display, screen), &root, &child, &rootX, &rootY, &winX,
                     &winY, &mask)) {
    return false;  // the pointer is on another screen
  }
  *x = rootX;
  *y = rootY;
  *width = DisplayWidth(display, screen);
  *height = DisplayHeight(display, screen);
  return true;
}

}  // namespace zq
