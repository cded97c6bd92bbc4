#include "modules/input/HostCursor.h"

#include <X11/Xlib.h>

#include "common/XConnectionWatch.h"

namespace zq {

HostCursor::~HostCursor() {
  Close();
}

void HostCursor::Close() {
  if (display_ == nullptr)
    return;
  common::CloseXConnection(static_cast<Display*>(display_));
  display_ = nullptr;
}

bool HostCursor::Read(int* x, int* y, int* width, int* height) {
  platform::MutexLock guard(&lock_);
  if (lost_) {
    Close();
    tried_ = false;
  }
  if (!tried_) {
    tried_ = true;
    lost_ = false;
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr)
      common::WatchXConnection(static_cast<Display*>(display_), &lost_);
  }
  Display* display = static_cast<Display*>(display_);
  if (display == nullptr)
    return false;
  const int screen = DefaultScreen(display);
  Window root, child;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, RootWindow(display, screen), &root, &child, &rootX, &rootY, &winX,
                     &winY, &mask) ||
      lost_) {
    return false;  // the pointer is on another screen, or the desktop has gone
  }
  *x = rootX;
  *y = rootY;
  *width = DisplayWidth(display, screen);
  *height = DisplayHeight(display, screen);
  return true;
}

}  // namespace zq
